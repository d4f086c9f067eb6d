'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const {
  By, day, screenshot, setFragment, sleep, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

function rows(dir, sql) {
  const out = execFileSync('sqlite3', ['-json', path.join(dir, 'mirelda.db'), sql], { encoding: 'utf8' });
  return out.trim() === '' ? [] : JSON.parse(out);
}

function manualRows(dir) {
  return rows(dir, "SELECT id, type, title, detail, occurred_at, ended_at FROM events WHERE source = 'manual' ORDER BY id");
}

async function dialogOpen(session) {
  return session.executeScript("return document.getElementById('manual-dialog').open");
}

async function waitForDialog(session, open) {
  await session.wait(async () => (await dialogOpen(session)) === open, 5000, `the dialog never became ${open ? 'open' : 'closed'}`);
}

// Everything the dialog shows, read in one go.
async function dialogState(session) {
  return session.executeScript(`const get = (id) => document.getElementById(id);
    return {
      heading: get('manual-title').textContent,
      kind: get('manual-kind-note').checked ? 'note' : (get('manual-kind-call').checked ? 'call' : ''),
      name: get('manual-name').value,
      date: get('manual-date').value,
      max: get('manual-date').max,
      start: get('manual-start').value,
      end: get('manual-end').value,
      text: get('manual-text').value,
      hint: !get('manual-ticket-hint').hidden,
      error: get('manual-error').hidden ? null : get('manual-error').textContent,
      invalid: [...document.querySelectorAll('#manual-form [aria-invalid="true"]')].map((e) => e.id),
      deleteShown: !get('manual-delete').hidden,
      deleteLabel: get('manual-delete').textContent,
      saveEnabled: !get('manual-save').disabled && get('manual-save').getAttribute('aria-disabled') !== 'true',
      focus: document.activeElement ? document.activeElement.id : null,
    }`);
}

async function setField(session, id, value) {
  await session.executeScript(
    'const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event("input", { bubbles: true }))',
    id, value);
}

// The timeline's rows as the user reads them: time, action, description.
async function timeline(session) {
  return session.executeScript(`const t = document.getElementById('timeline');
    if (!t) return [];
    return [...t.querySelectorAll('tbody tr')].filter((r) => r.querySelector('.cell-time')).map((r) => ({
      time: r.querySelector('.cell-time').textContent,
      action: r.querySelector('.cell-action').firstChild.textContent,
      edit: Boolean(r.querySelector('.cell-action button.edit-entry')),
      title: r.querySelector('.event-title').textContent,
      secondary: r.querySelector('.secondary') ? r.querySelector('.secondary').textContent : '',
    }))`);
}

async function waitForTimeline(session, predicate, what) {
  let last;
  await session.wait(async () => {
    last = await timeline(session);
    return predicate(last);
  }, 5000, `the timeline never showed ${what}`).catch((failure) => {
    throw new Error(`${failure.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

async function openAdd(session) {
  await session.findElement(By.id('manual-open')).click();
  await waitForDialog(session, true);
}

async function openEdit(session, title) {
  const buttons = await session.findElements(By.css('#timeline button.edit-entry'));
  for (const button of buttons) {
    const rowTitle = await session.executeScript("return arguments[0].closest('tr').querySelector('.event-title').textContent", button);
    if (rowTitle === title) {
      await button.click();
      await waitForDialog(session, true);
      return;
    }
  }
  throw new Error(`no edit button for ${title}`);
}

async function waitForError(session) {
  await session.wait(async () => (await dialogState(session)).error !== null, 5000, 'no error was shown');
  return dialogState(session);
}

describe('manual entries', () => {
  const server = useWindowServer({ before, after });

  it('adds a call from a past day, edits it to another start, and deletes it with two clicks', async () => {
    await withApp(server, async (session, dir) => {
      const past = day(-3);
      await setFragment(session, `#/?date=${past}`);
      await waitForPage(session, 'day');
      await session.wait(async () => (await session.findElement(By.id('manual-open')).getAttribute('data-date')) === past, 5000);

      await openAdd(session);
      let state = await dialogState(session);
      assert.deepEqual(state, {
        heading: 'Add an entry', kind: 'call', name: '', date: past, max: day(0), start: '09:00', end: '', text: '',
        hint: false, error: null, invalid: [], deleteShown: false, deleteLabel: 'Delete', saveEnabled: true, focus: 'manual-name',
      });
      // The hint and the name's example follow the kind at once.
      const example = () => session.findElement(By.id('manual-name')).getAttribute('placeholder');
      assert.equal(await example(), 'Call avec Quenor');
      await session.findElement(By.id('manual-kind-note')).click();
      assert.equal((await dialogState(session)).hint, true);
      assert.equal(await example(), 'Préparation de la démo client');
      await session.findElement(By.id('manual-kind-call')).click();
      assert.equal((await dialogState(session)).hint, false);
      assert.equal(await example(), 'Call avec Quenor');

      await session.findElement(By.id('manual-name')).sendKeys('Call avec Quenor');
      await setField(session, 'manual-end', '09:45');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      let shown = await waitForTimeline(session, (r) => r.some((row) => row.title === 'Call avec Quenor'), 'the call');
      assert.deepEqual(shown, [{ time: '09:00', action: 'call', edit: true, title: 'Call avec Quenor', secondary: '→ 09:45' }]);
      assert.equal(manualRows(dir).length, 1);

      // Edit: the dialog opens on the entry; moving the start moves the row.
      await openEdit(session, 'Call avec Quenor');
      state = await dialogState(session);
      assert.deepEqual(
        [state.heading, state.kind, state.name, state.date, state.start, state.end, state.text, state.deleteShown, state.focus],
        ['Edit the entry', 'call', 'Call avec Quenor', past, '09:00', '09:45', '', true, 'manual-name']);
      await setField(session, 'manual-start', '14:30');
      await setField(session, 'manual-end', '');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      shown = await waitForTimeline(session, (r) => r.some((row) => row.time === '14:30'), 'the moved call');
      assert.deepEqual(shown, [{ time: '14:30', action: 'call', edit: true, title: 'Call avec Quenor', secondary: '' }]);
      assert.equal(manualRows(dir).length, 1);
      assert.equal(manualRows(dir)[0].ended_at, null);

      // The first click on Delete deletes nothing; opening the dialog again disarms it.
      await openEdit(session, 'Call avec Quenor');
      await session.findElement(By.id('manual-delete')).click();
      assert.equal((await dialogState(session)).deleteLabel, 'Click again to delete');
      await sleep(300);
      assert.equal(manualRows(dir).length, 1);
      await session.findElement(By.id('manual-cancel')).click();
      await waitForDialog(session, false);
      await openEdit(session, 'Call avec Quenor');
      assert.equal((await dialogState(session)).deleteLabel, 'Delete');
      await session.findElement(By.id('manual-delete')).click();
      await sleep(300);
      assert.equal(manualRows(dir).length, 1);
      await session.findElement(By.id('manual-delete')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 0, 'no row');
      assert.deepEqual(manualRows(dir), []);
    });
  });

  it('proposes the current time on today and closes quietly when the entry is gone meanwhile', async () => {
    await withApp(server, async (session, dir) => {
      await setFragment(session, `#/?date=${day(0)}`);
      await waitForPage(session, 'day');
      await session.wait(async () => (await session.findElement(By.id('manual-open')).getAttribute('data-date')) === day(0), 5000);
      await openAdd(session);
      const state = await dialogState(session);
      const minutesNow = await session.executeScript('return new Date().getMinutes()');
      // The page's zone may differ from the browser's, but the minutes agree in every whole-hour zone
      // (give or take the minute that may have turned meanwhile).
      assert.match(state.start, /^\d\d:\d\d$/);
      const apart = (minutesNow - Number(state.start.slice(3)) + 60) % 60;
      assert.ok(apart <= 1, `proposed ${state.start}, the minute is now ${minutesNow}`);

      await session.findElement(By.id('manual-name')).sendKeys('Note of today');
      await session.findElement(By.id('manual-kind-note')).click();
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.some((row) => row.title === 'Note of today' && row.action === 'note'), 'the note');

      await openEdit(session, 'Note of today');
      rows(dir, "DELETE FROM events WHERE source = 'manual'");
      await setField(session, 'manual-name', 'Renamed');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 0, 'no row');
      assert.deepEqual(manualRows(dir), []);
    });
  });

  it('names the refused fields, writes nothing on a refusal, and stores any text as typed but shows it escaped', async () => {
    await withApp(server, async (session, dir) => {
      const past = day(-2);
      await setFragment(session, `#/?date=${past}`);
      await waitForPage(session, 'day');
      await session.wait(async () => (await session.findElement(By.id('manual-open')).getAttribute('data-date')) === past, 5000);
      await openAdd(session);

      // Every field wrong that the form lets one get wrong.
      await setField(session, 'manual-name', '   ');
      await setField(session, 'manual-text', 'x'.repeat(5001));
      await setField(session, 'manual-date', day(2));
      await setField(session, 'manual-start', '10:00');
      await setField(session, 'manual-end', '10:00');
      await session.findElement(By.id('manual-save')).click();
      let state = await waitForError(session);
      assert.equal(state.error, [
        'The name is required.',
        'The text must not be longer than 5000 characters.',
        'The day cannot be in the future.',
        'The end must be after the start.',
      ].join('\n'));
      // In the form's order: the text area comes after the day and times.
      assert.deepEqual(state.invalid, ['manual-name', 'manual-date', 'manual-end', 'manual-text']);
      assert.equal(state.saveEnabled, true);
      assert.equal(await dialogOpen(session), true);
      assert.deepEqual(manualRows(dir), []);
      screenshot(server, '/tmp/mirelda-manual-error-light.png');

      // A start that is no time (an emptied field) and 256 characters of name.
      await setField(session, 'manual-text', '');
      await setField(session, 'manual-date', past);
      await setField(session, 'manual-name', '😀'.repeat(256));
      await setField(session, 'manual-start', '');
      await setField(session, 'manual-end', '');
      await session.findElement(By.id('manual-save')).click();
      await session.wait(async () => (await dialogState(session)).error !== state.error, 5000);
      state = await dialogState(session);
      assert.equal(state.error, 'The name must not be longer than 255 characters.\nThe start must be a time (HH:MM).');
      assert.deepEqual(state.invalid, ['manual-name', 'manual-start']);
      assert.equal(state.focus, 'manual-name');
      assert.deepEqual(manualRows(dir), []);

      // Any text is stored as typed (trimmed) and shown as text.
      const name = '  <img src=x id=injected> "Quenor" & \'co\' 😀  ';
      const text = `\n  <script>window.injected = true</script> ${'é🎉'.repeat(2400)} \n`;
      await setField(session, 'manual-name', name);
      await setField(session, 'manual-text', text);
      await setField(session, 'manual-start', '11:05');
      await session.findElement(By.id('manual-kind-note')).click();
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      const stored = manualRows(dir);
      assert.equal(stored.length, 1);
      assert.equal(stored[0].title, name.trim());
      assert.equal(stored[0].detail, text.trim());
      assert.equal(stored[0].type, 'note');
      const shown = await waitForTimeline(session, (r) => r.length === 1, 'the note');
      assert.equal(shown[0].title, name.trim());
      assert.equal(shown[0].secondary, text.trim());
      assert.equal(await session.executeScript(
        "return Boolean(document.getElementById('injected')) || window.injected === true || document.querySelectorAll('#timeline script').length > 0"), false);

      // The edit button hands the texts back unchanged.
      await openEdit(session, name.trim());
      state = await dialogState(session);
      assert.deepEqual([state.kind, state.name, state.text, state.start, state.hint], ['note', name.trim(), text.trim(), '11:05', true]);
    });
  });

  it('looks right in light and dark mode', async () => {
    await withApp(server, async (session) => {
      await setFragment(session, `#/?date=${day(-1)}`);
      await waitForPage(session, 'day');
      await openAdd(session);
      await session.findElement(By.id('manual-name')).sendKeys('Call avec Quenor');
      await session.findElement(By.id('manual-kind-note')).click();
      await setField(session, 'manual-end', '08:00');
      await session.findElement(By.id('manual-save')).click();
      await waitForError(session);
      await session.executeScript("document.documentElement.setAttribute('data-theme', 'light')");
      await sleep(200);
      screenshot(server, '/tmp/mirelda-manual-light.png');
      await session.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");
      await sleep(200);
      screenshot(server, '/tmp/mirelda-manual-dark.png');
      const invalidBorder = await session.executeScript(
        "return getComputedStyle(document.getElementById('manual-end')).borderTopColor === getComputedStyle(document.getElementById('manual-error')).color");
      assert.equal(invalidBorder, true);

      // The edit mode, with its delete button armed.
      await setField(session, 'manual-end', '');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 1, 'the note');
      await openEdit(session, 'Call avec Quenor');
      await session.findElement(By.id('manual-delete')).click();
      await sleep(200);
      screenshot(server, '/tmp/mirelda-manual-edit-dark.png');
      const colours = await session.executeScript(`const s = (id) => getComputedStyle(document.getElementById(id));
        return [s('manual-dialog').backgroundColor, s('manual-name').backgroundColor, s('manual-name').color]`);
      assert.notEqual(colours[1], 'rgb(255, 255, 255)');
      assert.notEqual(colours[2], 'rgb(0, 0, 0)');
    });
  });

  it('keeps its buttons in sight in the smallest window and gives the focus back after each redraw', async () => {
    await withApp(server, async (session) => {
      await session.manage().window().setRect({ width: 720, height: 480 });
      await session.wait(async () => (await session.executeScript('return window.innerHeight')) <= 480, 5000);
      const past = day(-2);
      await setFragment(session, `#/?date=${past}`);
      await waitForPage(session, 'day');
      await session.wait(async () => (await session.findElement(By.id('manual-open')).getAttribute('data-date')) === past, 5000);

      await openAdd(session);
      // Every button lies inside the window, whatever the dialog holds above it.
      const inside = async () => session.executeScript(`
        return ['manual-cancel', 'manual-save'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
        })`);
      assert.deepEqual(await inside(), [true, true]);
      // The empty End field shows no made-up time.
      assert.equal(await session.executeScript("return document.getElementById('manual-end').hasAttribute('data-empty')"), true);
      for (const mode of ['light', 'dark']) {
        await session.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', mode);
        await sleep(200);
        screenshot(server, `/tmp/mirelda-manual-720-${mode}.png`);
      }

      // A refused save puts the focus in the first field in error.
      await session.findElement(By.id('manual-save')).click();
      await waitForError(session);
      assert.equal((await dialogState(session)).focus, 'manual-name');
      assert.deepEqual(await inside(), [true, true]);

      // Saved: back on "Add…", which opened the dialog.
      await session.findElement(By.id('manual-name')).sendKeys('Call avec Quenor');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 1, 'the call');
      await session.wait(async () => (await session.executeScript('return document.activeElement.id')) === 'manual-open', 5000,
        'the focus did not come back to Add…');

      // Edited: back on the same entry's edit button; deleted: back on "Add…".
      await openEdit(session, 'Call avec Quenor');
      await setField(session, 'manual-name', 'Call avec Quenor et Tovar');
      await session.findElement(By.id('manual-save')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 1 && r[0].title === 'Call avec Quenor et Tovar', 'the new name');
      await session.wait(async () => session.executeScript(
        "return document.activeElement.matches('button.edit-entry') && document.activeElement.closest('tr').textContent.includes('Quenor et Tovar')"),
      5000, 'the focus did not come back to the edit button');
      await openEdit(session, 'Call avec Quenor et Tovar');
      await session.findElement(By.id('manual-delete')).click();
      await session.findElement(By.id('manual-delete')).click();
      await waitForDialog(session, false);
      await waitForTimeline(session, (r) => r.length === 0, 'no entry');
      await session.wait(async () => (await session.executeScript('return document.activeElement.id')) === 'manual-open', 5000,
        'the focus did not come back to Add… after the deletion');
    });
  });
});
