'use strict';

// Every page and dialog state checked by axe-core (WCAG 2.0/2.1, A and AA) in both palettes, and what
// axe cannot see: the keyboard's focus in sight past the sticky bars, controls that keep the focus while
// their operation runs, the window's zoom, and text at twice its size.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, callProgram, makeConfigDir, setFragment, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');
const { paletteViolations, usePalette } = require('../lib/axe');

const busyDay = '2025-03-07';
const quietDay = '2025-03-10';
const busyRows = 300;

function text(value) {
  return value === undefined || value === null ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

// A folder whose database the command line made (quicker than a first window), with the settings the
// program reads at start.
function folderWithDatabase(settings = {}) {
  const dir = makeConfigDir();
  execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'standup'], { stdio: 'ignore' });
  const rows = Object.entries(settings).map(([key, value]) => `(${text(key)}, ${text(value)})`);
  if (rows.length > 0) {
    sqlite(path.join(dir, 'mirelda.db'), `INSERT INTO settings (key, value) VALUES ${rows.join(', ')} ` +
      'ON CONFLICT (key) DO UPDATE SET value = excluded.value');
  }
  return dir;
}

// A busy day: ~300 rows from every source (pushes merged into one row, tickets, meetings, highlights),
// merge requests of the month, the open work of the last refresh and a source whose last run failed.
function busyFolder() {
  // No automatic collection: its run a few seconds after start would draw the page again under the
  // checks (the failed source in the footer is the sync_states row below).
  const dir = folderWithDatabase({ 'jira.url': 'https://acme.atlassian.net', 'teams.ics_url': 'https://calendar.example/feed.ics',
    auto_collect_minutes: '0' });
  const db = path.join(dir, 'mirelda.db');
  const sources = ['github', 'gitlab', 'jira', 'teams', 'manual'];
  const types = { github: 'commit', gitlab: 'commit', jira: 'transition', teams: 'meeting', manual: 'note' };
  const values = [];
  for (let i = 0; i < busyRows; i += 1) {
    const source = sources[i % sources.length];
    const minutes = 6 * 60 + i * 2;
    const at = `${busyDay} ${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}:00`;
    const ref = i % 3 === 0 ? `ABC-${1 + (i % 7)}` : null;
    values.push([source, `busy-${i}`, types[source], at, null, `Work item ${i} on the export of invoices`, 'grp/app', ref,
      i % 4 === 0 ? `https://gitlab.example/grp/app/-/commit/${i}` : null, i % 11 === 0 ? 1 : 0]);
  }
  for (const [n, at] of [[1, '05:10:00'], [2, '05:20:00'], [3, '05:30:00']]) {
    values.push(['gitlab', `push-${n}`, 'push', `${busyDay} ${at}`, null, `Push ${n} of the branch`, 'grp/app', 'ABC-1', null, 0,
      '{"push_data":{"commit_count":2,"ref":"feature/abc-1","action":"pushed to","ref_type":"branch"}}']);
  }
  for (const [id, type, title] of [['mr-1', 'mr_opened', '!41 Export the invoices'], ['mr-2', 'mr_merged', '!38 CSV writer'],
    ['mr-3', 'review', '!12 Refactor the cache']]) {
    values.push(['gitlab', id, type, `${busyDay} 04:00:00`, null, title, 'grp/app', 'ABC-1', null, 0]);
  }
  const rows = values.map(([source, id, type, at, ended, title, project, ref, url, highlighted, raw]) =>
    `(${[source, id, type, at, ended, title, project, ref, url, raw || '{}'].map(text).join(', ')}, ${highlighted})`);
  sqlite(db, `INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, url, raw, highlighted) VALUES ${rows.join(', ')}`);
  sqlite(db, "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', '2025-03-07 00:00:00')");
  sqlite(db, 'INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) VALUES ' +
    "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV des factures', 'In Progress', '2025-03-01 09:00:00', '{\"category\":\"indeterminate\"}', '2025-03-07 16:00:00'), " +
    "('gitlab', 'mr', 'grp/app!40', 'ABC-9', '!40 Fix the totals', 'conflict', '2025-03-06 09:00:00', '{\"pipeline\":\"failed\",\"approvals\":1}', '2025-03-07 16:00:00')");
  sqlite(db, "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES ('teams', '2025-03-07 00:00:00', '2025-03-07 13:05:00', 'HTTP 502 from calendar.example: Bad Gateway')");
  return dir;
}

async function withFolder(server, dir, body) {
  try {
    await withApp(server, body, dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function waitFor(session, script, what, ms = 10000) {
  await session.wait(async () => Boolean(await session.executeScript(script)), ms, what);
}

async function showDay(session, date) {
  await setFragment(session, `#/?date=${date}`);
  await waitFor(session, `return document.getElementById('day-picker') && document.getElementById('day-picker').value === '${date}'`,
    `the day ${date} never showed`);
}

async function openCollect(session) {
  await session.findElement(By.id('collect-open')).click();
  await waitFor(session, "return document.getElementById('collect-dialog').open", 'the collect dialog never opened');
}

async function openManual(session) {
  await session.findElement(By.id('manual-open')).click();
  await waitFor(session, "return document.getElementById('manual-dialog').open && document.activeElement.id === 'manual-name'",
    'the manual dialog never opened');
}

// The controls whose border (or, for a switch, whose track) is below 3:1 against what surrounds it:
// axe leaves this rule (non-text contrast) to people.
async function faintControls(session) {
  return session.executeScript(`
    const rgb = (text) => (text.match(/[\\d.]+/g) || []).map(Number);
    const luminance = ([r, g, b]) => {
      const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m); return (x + 0.05) / (y + 0.05); };
    const backgroundOf = (e) => {
      for (let at = e; at; at = at.parentElement) {
        const c = rgb(getComputedStyle(at).backgroundColor);
        if (c.length === 3 || c[3] > 0) return c.slice(0, 3);
      }
      return [255, 255, 255];
    };
    const faint = [];
    const controls = document.querySelectorAll('#app button, #app input:not([type="checkbox"]):not([type="radio"]), ' +
      '#app select, #app textarea, #app .header-actions a, #app .month-nav a');
    for (const e of controls) {
      if (e.getClientRects().length === 0 || e.getAttribute('aria-disabled') === 'true') continue;
      const style = getComputedStyle(e);
      const around = backgroundOf(e.parentElement);
      const border = rgb(style.borderTopColor).slice(0, 3);
      if (parseFloat(style.borderTopWidth) > 0 && ratio(border, around) < 3) {
        faint.push((e.id || e.className || e.tagName) + ' border ' + ratio(border, around).toFixed(2));
      }
      const track = getComputedStyle(e, '::before');
      if (e.getAttribute('role') === 'switch' && track.content !== 'none') {
        const colour = rgb(track.backgroundColor).slice(0, 3);
        const behind = backgroundOf(e);
        if (ratio(colour, behind) < 3) faint.push((e.id || e.className) + ' track ' + ratio(colour, behind).toFixed(2));
      }
    }
    return faint;`);
}

async function closeDialogs(session) {
  await session.executeScript("for (const d of document.querySelectorAll('dialog[open]')) d.close()");
}

describe('accessibility', () => {
  const server = useWindowServer({ before, after });

  it('has no WCAG A/AA violation on a fresh program: day page, dialogs, settings and search, light and dark', async () => {
    await withFolder(server, folderWithDatabase(), async (session) => {
      await waitForPage(session, 'day');
      const found = [];
      const check = async (state) => { found.push(...await paletteViolations(session, state)); };
      await check('day page with no source');
      for (const palette of ['light', 'dark']) {
        await usePalette(session, palette);
        for (const faint of await faintControls(session)) found.push(`day page, ${palette}: ${faint}`);
      }

      await openCollect(session);
      await check('collect dialog');
      await session.executeScript("document.getElementById('collect-from').value = '2999-01-01'");
      await session.findElement(By.id('collect-run')).click();
      await waitFor(session, "return !document.getElementById('collect-output').hidden", 'the collect dialog never refused the day');
      await check('collect dialog refusing a day');
      await closeDialogs(session);

      await openManual(session);
      await check('manual dialog');
      await session.findElement(By.id('manual-save')).click();
      await waitFor(session, "return !document.getElementById('manual-error').hidden", 'the manual dialog never refused the entry');
      await check('manual dialog refusing an entry');
      await closeDialogs(session);

      await setFragment(session, '#/settings');
      await waitForPage(session, 'settings');
      await check('settings page');
      for (const palette of ['light', 'dark']) {
        await usePalette(session, palette);
        for (const faint of await faintControls(session)) found.push(`settings page, ${palette}: ${faint}`);
      }
      const minutes = await session.findElement(By.id('setting-auto-collect-minutes'));
      await minutes.clear();
      await minutes.sendKeys('1441');
      await session.executeScript("document.getElementById('settings-save').click()");
      await waitFor(session, "return document.querySelector('.field-error') !== null", 'the save was never refused');
      await check('settings page refusing a save');
      await session.executeScript("document.getElementById('test-jira').click()");
      await waitFor(session, "return document.getElementById('test-jira-result').dataset.state === 'failure'", 'the test never failed');
      await check('settings page after a failed test');
      for (const box of await session.findElements(By.css('input.backfill-source'))) {
        if (await box.isSelected()) await session.executeScript('arguments[0].click()', box);
      }
      await session.executeScript("document.getElementById('backfill-start').click()");
      await waitFor(session, "return !document.getElementById('toast').hidden", 'no notice for a backfill without sources');
      await check('settings page with an error notice');

      for (const [fragment, state] of [['#/search?q=', 'blank search'], ['#/search?q=nothing', 'search finding nothing']]) {
        await setFragment(session, fragment);
        await waitForPage(session, 'search');
        await check(state);
      }
      assert.equal(found.length, 0, found.join('\n'));
    });
  });

  it('has no WCAG A/AA violation on a busy day with its stand-up, its highlights and its search, light and dark', async () => {
    await withFolder(server, busyFolder(), async (session) => {
      await waitForPage(session, 'day');
      const found = [];
      const check = async (state) => { found.push(...await paletteViolations(session, state)); };
      await showDay(session, busyDay);
      await waitFor(session, `return document.querySelectorAll('#timeline tbody tr').length >= ${busyRows}`, 'the later rows never came');
      assert.equal(await session.executeScript("return document.querySelectorAll('#standup [lang=\"fr\"]').length > 0"), true);
      await check('busy day');
      await session.executeScript("document.querySelector('details.month-tile').open = true; document.querySelector('details.push-list').open = true");
      await check('busy day with a month tile and a push list open');
      await setFragment(session, `#/?date=${busyDay}&highlighted=1`);
      await waitFor(session, "return document.getElementById('highlight-switch').getAttribute('aria-checked') === 'true'", 'no highlighted mode');
      await check('busy day, highlighted only');
      await showDay(session, quietDay);
      await check('day without events, sources set up');
      await setFragment(session, '#/search?q=export');
      await waitForPage(session, 'search');
      await check('search with results');
      assert.equal(found.length, 0, found.join('\n'));
    });
  });
});

// What covers part of the window whatever scrolls under it: the bars that stick or are fixed.
const coverScript = `
  const bars = [...document.querySelectorAll('#app .page-header, #app .save-bar, #app thead th:first-child, #toast')]
    .filter((bar) => ['sticky', 'fixed'].includes(getComputedStyle(bar).position) && bar.getClientRects().length > 0);
  const inSight = (e) => {
    const r = e.getBoundingClientRect();
    if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) return false;
    return !bars.some((bar) => {
      if (bar.contains(e)) return false;
      const b = bar.getBoundingClientRect();
      return r.top < b.bottom - 0.5 && r.bottom > b.top + 0.5 && r.left < b.right && r.right > b.left;
    });
  };`;

// Presses Tab (or Shift+Tab) `count` times and names every control the focus reached that was not
// wholly in sight. Shift is held down around Tab as a user holds it: `Key.chord(Key.SHIFT, Key.TAB)`
// given to the actions releases Shift before Tab and ends with Key.NULL, which this driver types into
// the focused field as an empty text, wiping its selected value.
async function focusWalk(session, direction, count) {
  const hidden = [];
  await session.executeScript(`window.walkTyped = [];
    if (!window.walkWatched) document.addEventListener('input', (event) => window.walkTyped.push(event.target.id || event.target.name), true);
    window.walkWatched = true;`);
  for (let i = 0; i < count; i += 1) {
    const press = session.actions();
    if (direction === 'Shift+Tab') await press.keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    else await press.sendKeys(Key.TAB).perform();
    const where = await session.executeScript(`${coverScript}
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return resolve(null);
        const name = e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30) || e.tagName;
        resolve(inSight(e) ? null : name + ' at ' + Math.round(e.getBoundingClientRect().top));
      })));`);
    if (where) hidden.push(`${direction} ${i + 1}: ${where}`);
  }
  for (const field of await session.executeScript('return window.walkTyped')) hidden.push(`${direction} changed ${field}`);
  return hidden;
}

async function setWindowSize(session, width, height) {
  await session.manage().window().setRect({ width, height });
  await waitFor(session, `return window.outerWidth === ${width} && window.outerHeight === ${height}`, `the window never became ${width}×${height}`);
}

// Ctrl and `key` (a GDK key name) on the window, as the window system delivers them.
async function zoomKey(session, key) {
  const width = await session.executeScript('return window.innerWidth');
  await callProgram(session, 'test.windowKey', { key, control: true });
  await session.wait(async () => (await session.executeScript('return window.innerWidth')) !== width, 3000, `Ctrl+${key} changed nothing`);
}

// How much of the window the bars cover, from 0 to 1.
async function coveredShare(session) {
  return session.executeScript(`${coverScript}
    let covered = 0;
    for (const bar of bars) {
      const b = bar.getBoundingClientRect();
      covered += Math.max(0, Math.min(b.bottom, window.innerHeight) - Math.max(b.top, 0));
    }
    return covered / window.innerHeight;`);
}

describe('the keyboard and the zoom', () => {
  const server = useWindowServer({ before, after });

  it('zooms with Ctrl+plus, Ctrl+minus and Ctrl+0, keeps the level for the next start, and lets the bars yield at 200 %', async () => {
    const dir = busyFolder();
    try {
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        await setWindowSize(session, 720, 480);
        assert.equal(await session.executeScript('return window.innerWidth'), 720);
        for (const key of ['plus', 'equal', 'KP_Add', 'plus', 'plus']) await zoomKey(session, key);
        assert.equal(await session.executeScript('return window.innerWidth'), 360);
      }, dir);
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        await setWindowSize(session, 720, 480);
        await session.wait(async () => (await session.executeScript('return window.innerWidth')) === 360, 3000, 'the zoom was not kept');
        await showDay(session, busyDay);
        for (const [fragment, page] of [[`#/?date=${busyDay}`, 'day'], ['#/settings', 'settings'], ['#/search?q=export', 'search']]) {
          await setFragment(session, fragment);
          await waitForPage(session, page);
          await session.executeScript('window.scrollTo(0, document.documentElement.scrollHeight / 2)');
          const share = await coveredShare(session);
          assert.ok(share < 0.25, `the bars cover ${Math.round(share * 100)} % of the ${page} page at 200 %`);
        }
        await zoomKey(session, 'minus');
        assert.equal(await session.executeScript('return window.innerWidth'), 411);
        await zoomKey(session, '0');
        await zoomKey(session, 'KP_Subtract');
        assert.equal(await session.executeScript('return window.innerWidth'), 800);
        await zoomKey(session, 'KP_0');
        assert.equal(await session.executeScript('return window.innerWidth'), 720);
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('says that a slow drawing is coming, and stops saying it once the page is in', async () => {
    await withFolder(server, folderWithDatabase(), async (session) => {
      await waitForPage(session, 'day');
      await callProgram(session, 'test.delayRoute', { route: '/settings', ms: 2500 });
      await setFragment(session, '#/settings');
      await waitFor(session, "return document.getElementById('app').getAttribute('aria-busy') === 'true' && " +
        "getComputedStyle(document.getElementById('app'), '::after').content.includes('Loading')", 'the slow drawing showed no sign', 2000);
      assert.equal(await session.executeScript("return document.getElementById('app').dataset.page"), 'day');
      await waitForPage(session, 'settings');
      assert.equal(await session.executeScript("return document.getElementById('app').hasAttribute('aria-busy')"), false);
    });
  });

  it('keeps every Tab and Shift+Tab stop of the settings page and of a busy day in sight, clear of the sticky bars', async () => {
    await withFolder(server, busyFolder(), async (session) => {
      await waitForPage(session, 'day');
      const hidden = [];
      for (const [width, height] of [[1280, 860], [720, 480]]) {
        await setWindowSize(session, width, height);
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        const stops = await session.executeScript(
          "return [...document.querySelectorAll('#app button, #app input, #app select, #app textarea, #app a[href], #app [tabindex=\"0\"]')]" +
            '.filter((e) => e.getClientRects().length > 0 && !e.disabled && e.tabIndex >= 0).length');
        await session.executeScript('document.activeElement.blur(); window.scrollTo(0, 0)');
        hidden.push(...(await focusWalk(session, 'Tab', stops)).map((line) => `settings ${width}×${height}, ${line}`));
        hidden.push(...(await focusWalk(session, 'Shift+Tab', stops)).map((line) => `settings ${width}×${height}, ${line}`));

        await showDay(session, busyDay);
        await waitFor(session, `return document.querySelectorAll('#timeline tbody tr').length >= ${busyRows}`, 'the later rows never came');
        await session.executeScript("document.getElementById('theme-switch').focus()");
        hidden.push(...(await focusWalk(session, 'Shift+Tab', 120)).map((line) => `busy day ${width}×${height}, ${line}`));
      }
      assert.equal(hidden.length, 0, hidden.join('\n'));
    });
  });

  it('keeps the control the keyboard is on clear of an error notice at the foot of the window', async () => {
    await withFolder(server, busyFolder(), async (session) => {
      await waitForPage(session, 'day');
      await setWindowSize(session, 1280, 860);
      await showDay(session, busyDay);
      await waitFor(session, `return document.querySelectorAll('#timeline tbody tr').length >= ${busyRows}`, 'the later rows never came');
      // The next line's time sits where the notice comes, when the time just typed is refused.
      await session.executeScript(`window.scrollBy(0, document.getElementById('time-1').getBoundingClientRect().bottom - window.innerHeight + 30);
        document.getElementById('time-0').focus();`);
      await session.actions().sendKeys('soon', Key.TAB).perform();
      await waitFor(session, "return !document.getElementById('toast').hidden", 'the wrong time was never refused');
      const where = await session.executeScript(`${coverScript}
        return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
          const e = document.activeElement;
          resolve(e.id + (inSight(e) ? ' in sight' : ' at ' + Math.round(e.getBoundingClientRect().top)));
        })));`);
      assert.equal(where, 'time-1 in sight');
    });
  });

  it('keeps the focus on a control that is busy with its own operation', async () => {
    await withFolder(server, busyFolder(), async (session) => {
      await waitForPage(session, 'day');
      await showDay(session, busyDay);
      // Once the later rows are in: the drawing is then settled, and the box focused is the one that stays.
      await waitFor(session, `return document.querySelectorAll('#timeline tbody tr').length >= ${busyRows}`, 'the later rows never came');
      const focusedId = () => session.executeScript('const e = document.activeElement; return e.id || e.className || e.tagName');
      await session.executeScript("document.querySelector('#timeline input.row-highlight').focus()");
      await session.actions().sendKeys(Key.SPACE).perform();
      await waitFor(session, "const box = document.querySelector('input.row-highlight'); return box.checked && !box.hasAttribute('aria-disabled')",
        'the highlight was never saved');
      assert.equal(await focusedId(session), 'row-highlight');

      await setFragment(session, '#/settings');
      await waitForPage(session, 'settings');
      for (const [id, presses, result] of [['test-github', 1, 'test-github-result'], ['delete-teams', 2, 'delete-teams-result']]) {
        await session.executeScript('document.getElementById(arguments[0]).focus()', id);
        for (let press = 0; press < presses; press += 1) await session.actions().sendKeys(Key.ENTER).perform();
        await waitFor(session, `return ['success', 'failure'].includes(document.getElementById('${result}').dataset.state)`, `#${id} never answered`);
        assert.equal(await focusedId(session), id);
      }
    });
  });

  it('shows whole times and tool names at 150 % and 200 % text, and in the smallest window', async () => {
    await withFolder(server, busyFolder(), async (session) => {
      await waitForPage(session, 'day');
      const cut = [];
      for (const [width, height, percent] of [[1280, 860, 150], [1280, 860, 200], [720, 480, 100], [720, 480, 200]]) {
        await setWindowSize(session, width, height);
        await callProgram(session, 'test.textZoom', { percent });
        for (const [fragment, page] of [[`#/?date=${busyDay}`, 'day'], ['#/search?q=export', 'search']]) {
          await setFragment(session, fragment);
          await waitForPage(session, page);
          const cells = await session.executeScript(`return [...document.querySelectorAll('#app .cell-time, #app .cell-tool')]
            .filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent)`);
          if (cells.length > 0) cut.push(`${page} at ${width}×${height}, ${percent} % text: ${cells.length} cut, such as ${cells[0]}`);
        }
      }
      assert.equal(cut.length, 0, cut.join('\n'));
    });
  });
});
