'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, day, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

// Events sit at noon UTC of day(offset), which is the same day in every zone the program could take
// by default.
function month(offset) {
  const at = new Date();
  at.setUTCDate(1);
  at.setUTCMonth(at.getUTCMonth() + offset);
  return at.toISOString().slice(0, 7);
}

let nextId = 0;
function insertEvent(dir, e) {
  nextId += 1;
  const text = (value) => (value === undefined || value === null ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`);
  sqlite(path.join(dir, 'mirelda.db'),
    'INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, url, detail, raw, highlighted) VALUES (' +
      [e.source || 'gitlab', `e2e-${nextId}`, e.type || 'commit', `${e.day} ${e.time || '12:00:00'}`, e.ended ? `${e.day} ${e.ended}` : undefined,
        e.title, e.project, e.ref, e.url, e.detail, e.raw ? JSON.stringify(e.raw) : '{}']
        .map(text).join(', ') + `, ${e.highlighted ? 1 : 0})`);
}

async function hash(session) {
  return session.executeScript('return window.location.hash');
}

async function waitForHash(session, expected) {
  await session.wait(async () => (await hash(session)) === expected, 5000, `the fragment never became ${expected}`);
}

async function waitForTitle(session, text) {
  await session.wait(async () => (await session.findElement(By.id('app')).getText()).includes(text), 5000,
    `the page never showed ${text}`);
}

// A key press aimed at the page itself, not at a control.
async function pressOnPage(session, key) {
  await session.executeScript('if (document.activeElement) document.activeElement.blur()');
  await session.actions().sendKeys(key).perform();
}

// The id (or, failing that, the tag) of the focused element.
async function focused(session) {
  return session.executeScript('const e = document.activeElement; return e ? e.id || e.tagName.toLowerCase() : null');
}

async function waitForFocus(session, id) {
  await session.wait(async () => (await focused(session)) === id, 5000, `the focus never came to #${id}`);
}

async function setWindowSize(session, width, height) {
  await session.manage().window().setRect({ width, height });
  await session.wait(async () => (await session.executeScript('return window.innerWidth')) === width, 5000);
}

// What sticks out sideways: the page's own overflow, and the elements wider than the window.
async function sidewaysOverflow(session) {
  return session.executeScript(`
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll('#app *')].filter((e) => e.getBoundingClientRect().right > width + 1)
      .map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + '.' + e.className).slice(0, 5);
    return { scroll: document.documentElement.scrollWidth - width, wide };`);
}

describe('the day page', () => {
  const server = useWindowServer({ before, after });

  it('moves between days with the arrows and the picker, but not inside a field, on today or under a dialog', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-3), title: 'Alpha work' });
      insertEvent(dir, { day: day(-2), title: 'Beta work' });

      await setFragment(session, `#/?date=${day(-3)}`);
      await waitForTitle(session, 'Alpha work');
      await pressOnPage(session, Key.ARROW_RIGHT);
      await waitForHash(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'Beta work');
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForHash(session, `#/?date=${day(-3)}`);
      await waitForTitle(session, 'Alpha work');
      // Each move is a step in the history: going back and forth draws those days again.
      await session.executeScript('history.back()');
      await waitForHash(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'Beta work');
      await session.executeScript('history.forward()');
      await waitForHash(session, `#/?date=${day(-3)}`);
      await waitForTitle(session, 'Alpha work');

      // Inside the day picker the arrows belong to the field.
      const picker = await session.findElement(By.id('day-picker'));
      await picker.sendKeys(Key.ARROW_LEFT);
      await sleep(300);
      assert.equal(await hash(session), `#/?date=${day(-3)}`);

      // Picking a day navigates there.
      await session.executeScript(
        "const p = document.getElementById('day-picker'); p.value = arguments[0]; p.dispatchEvent(new Event('change'));",
        day(-2));
      await waitForHash(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'Beta work');

      // On today "next" is disabled and ArrowRight stays.
      await setFragment(session, `#/?date=${day(0)}`);
      await waitForTitle(session, 'No activity recorded for this day.');
      const next = await session.findElement(By.id('next'));
      assert.equal(await next.getAttribute('aria-disabled'), 'true');
      await pressOnPage(session, Key.ARROW_RIGHT);
      await sleep(300);
      assert.equal(await hash(session), `#/?date=${day(0)}`);

      // With the collect dialog open the arrows do nothing to the page behind it.
      await session.findElement(By.id('collect-open')).click();
      await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
      await session.executeScript(
        "document.getElementById('collect-cancel').focus(); document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }))");
      await sleep(300);
      assert.equal(await hash(session), `#/?date=${day(0)}`);
      await session.findElement(By.id('collect-cancel')).click();
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForHash(session, `#/?date=${day(-1)}`);
    });
  });

  it('keeps a highlight across a reload and lists only highlighted rows on request', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-2), time: '09:00:00', title: 'Keep me' });
      insertEvent(dir, { day: day(-2), time: '10:00:00', title: 'Forget me' });
      await setFragment(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'Keep me');
      assert.equal(await session.findElement(By.id('day-counts')).getText(), '2 events');

      const box = await session.findElement(By.css('#timeline tbody tr:first-child input.row-highlight'));
      await box.click();
      await session.wait(async () => (await box.isEnabled()) && (await box.isSelected()), 5000);
      await session.navigate().refresh();
      await waitForPage(session, 'day');
      await waitForTitle(session, 'Keep me');
      assert.equal(await session.findElement(By.css('#timeline tbody tr:first-child input.row-highlight')).isSelected(), true);
      assert.equal(await session.findElement(By.id('day-counts')).getText(), '2 events · 1 highlighted');

      await session.findElement(By.id('highlight-switch')).click();
      await waitForHash(session, `#/?date=${day(-2)}&highlighted=1`);
      await session.wait(async () => (await session.findElement(By.id('day-counts')).getText()) === '1 highlighted', 5000);
      const text = await session.findElement(By.id('timeline')).getText();
      assert.ok(text.includes('Keep me'));
      assert.ok(!text.includes('Forget me'));

      // The day arrows keep the mode.
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForHash(session, `#/?date=${day(-3)}&highlighted=1`);
      await waitForTitle(session, 'No highlighted rows for this day.');
    });
  });

  // `count` events on `date` titled "<label> 001", "<label> 002"… a minute apart, about ticket `ref`
  // if given (the stand-up then sums them up in one line); returns those titles.
  function insertLongDay(dir, date, label, count, ref = null) {
    const titles = [];
    const values = [];
    for (let i = 1; i <= count; i += 1) {
      const n = String(i).padStart(3, '0');
      const time = `${String(8 + Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:00`;
      titles.push(`${label} ${n}`);
      values.push(`('gitlab', '${label}-${n}', 'comment', '${date} ${time}', '${label} ${n}', ${ref ? `'${ref}'` : 'NULL'}, '{}', 0)`);
    }
    sqlite(path.join(dir, 'mirelda.db'),
      `INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw, highlighted) VALUES ${values.join(', ')}`);
    return titles;
  }

  // Waits until the timeline holds exactly the rows titled `titles`, in that order.
  async function waitForRows(session, titles) {
    await session.wait(async () => (await session.findElements(By.css('#timeline tbody tr'))).length === titles.length,
      5000, 'the later rows never came');
    const drawn = await session.executeScript(
      "return [...document.querySelectorAll('#timeline tbody tr')].map((r) => r.innerText.match(/(Long|Other) day note \\d+/)[0])");
    assert.deepEqual(drawn, titles);
  }

  it('draws a long day\'s later rows right after the first paint, working like the first ones', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      const longDay = insertLongDay(dir, day(-5), 'Long day note', 120);
      await session.executeScript('window.scrollTo(0, 0)');
      await setFragment(session, `#/?date=${day(-5)}`);
      await waitForTitle(session, 'Long day note 001');
      // Every row arrives, in order.
      await waitForRows(session, longDay);

      // A later row's highlight box is saved like any other; drawn again scrolled down (a reload keeps
      // the place), the page comes whole at once.
      await session.findElement(By.css('#timeline tbody tr:nth-child(100) input.row-highlight')).click();
      assert.ok(await session.executeScript('return window.scrollY') > 0);
      await session.wait(async () => {
        await session.executeScript('return window.mirelda.render()');
        return (await session.findElement(By.id('day-counts')).getText()) === '120 events · 1 highlighted';
      }, 5000, 'the later row\'s highlight was never saved');
      assert.equal(await session.executeScript("return document.querySelectorAll('#timeline tbody tr').length"), 120);
      assert.equal(await session.findElement(By.css('#timeline tbody tr:nth-child(100) input.row-highlight')).isSelected(), true);

      // Seen from its top, the next long day comes whole, with none of this day's rows (the page it
      // replaces is set aside, then taken out), and so does this day drawn again.
      const otherDay = insertLongDay(dir, day(-6), 'Other day note', 90);
      await session.executeScript('window.scrollTo(0, 0)');
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForHash(session, `#/?date=${day(-6)}`);
      await waitForRows(session, otherDay);
      await pressOnPage(session, Key.ARROW_RIGHT);
      await waitForHash(session, `#/?date=${day(-5)}`);
      await waitForRows(session, longDay);
      await session.executeScript('return window.mirelda.render()');
      await waitForRows(session, longDay);
      assert.equal(await session.findElement(By.css('#timeline tbody tr:nth-child(100) input.row-highlight')).isSelected(), true);
    });
  });

  it('paints first the rows in sight of a timeline that begins low, then brings the others, working', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      // Under a stand-up of sixty lines the rows begin below the window; under one of a line, halfway.
      const longStandUp = insertLongDay(dir, day(-5), 'Long day note', 60);
      const shortStandUp = insertLongDay(dir, day(-6), 'Other day note', 60, 'QWTR-7');
      // Notes, at the first frame of each new page view, the rows in the timeline and where they
      // begin and end.
      await session.executeScript(`
        window.firstFrames = [];
        new MutationObserver((changes) => {
          if (!changes.some((c) => [...c.addedNodes].some((n) => n.classList && n.classList.contains('page-view')))) return;
          requestAnimationFrame(() => {
            const body = document.querySelector('#timeline tbody');
            const rows = [...body.rows];
            window.firstFrames.push({
              rows: rows.length,
              rowsBegin: body.getBoundingClientRect().top,
              rowsEnd: rows.length ? rows[rows.length - 1].getBoundingClientRect().bottom : null,
              window: window.innerHeight,
              drawnRows: window.mireldaBoot.windowRows(),
            });
          });
        }).observe(document.getElementById('app'), { childList: true });`);
      const frames = [];
      for (const [date, titles] of [[day(-5), longStandUp], [day(-6), shortStandUp]]) {
        await session.executeScript('window.scrollTo(0, 0)');
        await setFragment(session, `#/?date=${date}`);
        await waitForRows(session, titles);
        frames.push((await session.executeScript('return window.firstFrames')).at(-1));
      }
      // Fewer rows than the program drew were laid out for the first paint, and yet nothing in sight
      // was missing: the rows began below the window, or reached past its bottom.
      const [below, halfway] = frames;
      assert.ok(below.rows === 0 && below.rowsBegin >= below.window, JSON.stringify(below));
      assert.ok(halfway.rows >= 1 && halfway.rows < halfway.drawnRows && halfway.rowsEnd >= halfway.window,
        JSON.stringify(halfway));

      // A row held until the paint works like the others.
      const held = halfway.rows + 1;
      await session.findElement(By.css(`#timeline tbody tr:nth-child(${held}) input.row-highlight`)).click();
      await session.wait(async () => {
        await session.executeScript('return window.mirelda.render()');
        return (await session.findElement(By.id('day-counts')).getText()) === '60 events · 1 highlighted';
      }, 5000, 'the held row\'s highlight was never saved');
      assert.equal(await session.findElement(By.css(`#timeline tbody tr:nth-child(${held}) input.row-highlight`)).isSelected(), true);
    });
  });

  it('shows a day drawn ahead at once, unless something was written since it was drawn', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-9), title: 'Ninth day commit' });
      insertEvent(dir, { day: day(-8), title: 'Eighth day commit' });
      // Notes the program's answers to the page's drawings.
      await session.executeScript(`
        window.answers = [];
        const handler = window.webkit.messageHandlers.mirelda;
        // Held from the window: a handler object nothing holds may be collected, and the page then
        // gets a fresh one without this hook.
        window.recordingHandler = handler;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
          const reply = post(message);
          if (message.operation === 'render' || message.operation === 'drawAhead') {
            reply.then((answer) => window.answers.push({
              operation: message.operation, fragment: message.args.fragment, drawnAhead: Boolean(answer && answer.drawnAhead),
            }));
          }
          return reply;
        };`);
      const answers = () => session.executeScript('return window.answers');
      const drawnAhead = (date) => session.wait(async () => (await answers())
        .some((a) => a.operation === 'drawAhead' && a.fragment === `#/?date=${date}`), 5000, `${date} was never drawn ahead`);
      const shownAs = async (date) => {
        const renders = (await answers()).filter((a) => a.operation === 'render');
        return renders.length === 1 && renders[0].fragment === `#/?date=${date}` ? renders[0].drawnAhead : 'not one render';
      };

      await session.executeScript('window.scrollTo(0, 0)');
      await setFragment(session, `#/?date=${day(-9)}`);
      await waitForTitle(session, 'Ninth day commit');
      await drawnAhead(day(-8));
      // Written by another process after the next day was drawn ahead: going there draws it afresh.
      insertEvent(dir, { day: day(-8), title: 'Written since' });
      await session.executeScript('window.answers.length = 0');
      await pressOnPage(session, Key.ARROW_RIGHT);
      await waitForTitle(session, 'Written since');
      assert.match(await session.findElement(By.id('app')).getText(), /Eighth day commit/);
      assert.equal(await shownAs(day(-8)), false);

      // Nothing written since: the day before is shown as drawn ahead, and works as any drawing does.
      await drawnAhead(day(-9));
      await session.executeScript('window.answers.length = 0');
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForTitle(session, 'Ninth day commit');
      assert.equal(await shownAs(day(-9)), true);

      // A redraw sets the page it replaces aside, unseen and without its ids, then takes it out.
      const redrawn = await session.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.mirelda.render().then(() => {
          const views = [...document.getElementById('app').children];
          done({
            views: views.length,
            timelines: document.querySelectorAll('#timeline').length,
            titleInNewView: views[0].contains(document.getElementById('day-title')),
            asideUnseen: views.slice(1).every((v) => v.getAttribute('aria-hidden') === 'true' && v.getBoundingClientRect().height === 0),
          });
        });`);
      assert.deepEqual(redrawn, { views: 2, timelines: 1, titleInNewView: true, asideUnseen: true });
      await session.wait(async () => (await session.executeScript("return document.getElementById('app').children.length")) === 1,
        5000, 'the page set aside was never taken out');
      const box = await session.findElement(By.css('#timeline tbody tr:first-child input.row-highlight'));
      await box.click();
      await session.wait(async () => (await box.isEnabled()) && (await box.isSelected()), 5000);
      await session.executeScript('return window.mirelda.render()');
      assert.equal(await session.findElement(By.id('day-counts')).getText(), '1 event · 1 highlighted');
    });
  });

  it('undoes a highlight that could not be saved and says so', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-2), title: 'Fragile' });
      await setFragment(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'Fragile');
      sqlite(path.join(dir, 'mirelda.db'), 'ALTER TABLE events RENAME TO events_away');
      const box = await session.findElement(By.css('input.row-highlight'));
      await box.click();
      const toast = await session.findElement(By.id('toast'));
      await session.wait(async () => (await toast.getText()) === 'Could not save the highlight, please retry.', 5000);
      await session.wait(async () => (await box.isEnabled()) && !(await box.isSelected()), 5000);
      sqlite(path.join(dir, 'mirelda.db'), 'ALTER TABLE events_away RENAME TO events');
    });
  });

  it('moves the month block without leaving the day, and keeps the picked month while moving days', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-2), title: 'The day shown' });
      insertEvent(dir, { day: `${month(-1)}-15`, type: 'mr_opened', title: '!12 Earlier request', project: 'grp/app' });
      await setFragment(session, `#/?date=${day(-2)}`);
      await waitForTitle(session, 'The day shown');
      const nextMonth = await session.findElement(By.id('month-next'));
      if (day(-2).slice(0, 7) === month(0)) assert.equal(await nextMonth.getAttribute('aria-disabled'), 'true');

      await session.findElement(By.id('month-prev')).click();
      const picked = day(-2).slice(0, 7) === month(0) ? month(-1) : month(-2);
      await waitForHash(session, `#/?date=${day(-2)}&month=${picked}`);
      await waitForTitle(session, 'The day shown');
      if (picked === month(-1)) {
        // The tile opens on its requests, by keyboard as by pointer.
        const tile = await session.findElement(By.css('.month-tile.opened'));
        assert.match(await tile.findElement(By.css('summary')).getText(), /^1\s*MR créée$/);
        assert.deepEqual(await session.executeScript(
          "return [...document.querySelectorAll('.month-tile.opened .month-titles li')].map((li) => li.textContent)"),
        ['!12 Earlier request (grp/app)']);
      }
      await pressOnPage(session, Key.ARROW_LEFT);
      await waitForHash(session, `#/?date=${day(-3)}&month=${picked}`);
      // The brand link drops both.
      await session.findElement(By.css('a.brand')).click();
      await waitForHash(session, '#/');
    });
  });

  it('reads well on a busy day, in light and in dark mode', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      const d = day(-1);
      const push = (time, n) => insertEvent(dir, {
        day: d, time, source: 'github', type: 'push', title: 'Pushed to feature/QWTR-12-login', project: 'me/mirelda',
        url: 'https://github.com/me/mirelda/tree/feature/QWTR-12-login', ref: 'QWTR-12',
        raw: { payload: { ref: 'refs/heads/feature/QWTR-12-login', size: n } },
      });
      insertEvent(dir, { day: d, time: '07:05:00', source: 'jira', type: 'transition', title: 'QWTR-12 Login page loses the session', detail: 'To Do → In Progress', ref: 'QWTR-12', url: 'https://acme.atlassian.net/browse/QWTR-12', highlighted: true });
      push('07:40:00', 2);
      push('08:10:00', 3);
      push('08:45:00', 1);
      insertEvent(dir, { day: d, time: '09:00:00', source: 'teams', type: 'meeting', ended: '09:15:00', title: 'Daily stand-up', detail: 'Microsoft Teams meeting' });
      insertEvent(dir, { day: d, time: '09:30:00', source: 'gitlab', type: 'mr_opened', title: '!38 Keep the session across reloads', project: 'grp/web', ref: 'QWTR-12', url: 'https://gitlab.example/grp/web/-/merge_requests/38', highlighted: true });
      insertEvent(dir, { day: d, time: '10:10:00', source: 'gitlab', type: 'comment', title: '!35 Cache the avatars', detail: 'Looks good, one question about the TTL <script>', project: 'grp/web', ref: 'QWTR-9' });
      insertEvent(dir, { day: d, time: '10:40:00', source: 'gitlab', type: 'review', title: '!35 Cache the avatars', detail: 'approved', project: 'grp/web', ref: 'QWTR-9' });
      insertEvent(dir, { day: d, time: '11:30:00', source: 'manual', type: 'meeting', ended: '12:00:00', title: 'Call with the support team', detail: 'Two customers lose their session' });
      insertEvent(dir, { day: d, time: '13:30:00', source: 'github', type: 'commit', title: 'Store the session in the keyring', project: 'me/mirelda', url: 'https://github.com/me/mirelda/commit/abc', ref: 'QWTR-12' });
      insertEvent(dir, { day: d, time: '14:00:00', source: 'teams', type: 'meeting', ended: '15:00:00', title: 'QWTR-12 design review', ref: 'QWTR-12' });
      insertEvent(dir, { day: d, time: '15:20:00', source: 'github', type: 'pr_merged', title: '#41 Login: keep the session', project: 'me/mirelda', url: 'https://github.com/me/mirelda/pull/41', ref: 'QWTR-12' });
      insertEvent(dir, { day: d, time: '16:00:00', source: 'jira', type: 'issue_created', title: 'QWTR-14 Export the stand-up as Markdown', ref: 'QWTR-14' });
      insertEvent(dir, { day: d, time: '16:45:00', source: 'manual', type: 'note', title: 'Ask ops about the certificate renewal' });
      sqlite(path.join(dir, 'mirelda.db'), "INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-12', 'Login page loses the session', '2025-01-01 00:00:00'), ('QWTR-9', 'Slow avatars', '2025-01-01 00:00:00')");
      sqlite(path.join(dir, 'mirelda.db'), "INSERT INTO sync_states VALUES ('github', '2025-01-01 00:00:00', '2025-03-03 13:05:00', NULL), ('gitlab', '2025-01-01 00:00:00', '2025-03-03 13:05:00', 'HTTP 502 from gitlab.example')");

      await setFragment(session, `#/?date=${d}`);
      await waitForTitle(session, 'Ask ops about the certificate renewal');
      const rows = await session.findElements(By.css('#timeline tbody tr'));
      assert.equal(rows.length, 12);
      assert.match(await rows[1].getText(), /push ×3/);
      assert.match(await rows[1].getText(), /3 pushes · 6 commits · on feature\/QWTR-12-login/);
      assert.equal(await session.findElement(By.id('day-counts')).getText(), '14 events · 2 highlighted');
      assert.ok((await session.findElement(By.css('.page-footer')).getText()).includes('gitlab: synced 3 Mar'));
      await sleep(300);
      screenshot(server, '/tmp/mirelda-day-light.png');

      // A linked title reads as a link (the link colour and an underline); a plain one does not.
      const look = await session.executeScript(`
        const style = (e) => getComputedStyle(e);
        const linked = document.querySelector('.cell-description a.event-title');
        const plain = document.querySelector('.cell-description span.event-title');
        return { linkColor: style(linked).color, plainColor: style(plain).color,
          line: style(linked).textDecorationLine };`);
      assert.notEqual(look.linkColor, look.plainColor);
      assert.equal(look.line, 'underline');

      await session.findElement(By.id('theme-switch')).click();
      await session.wait(async () => (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true', 3000);
      await sleep(300);
      screenshot(server, '/tmp/mirelda-day-dark.png');
    });
  });

  it('reads well from the smallest window up: nothing sticks out sideways, long words and links break', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      const d = day(-1);
      const long = 'Reconcile-the-session-store-with-the-keyring-after-every-reload-and-' + 'x'.repeat(120);
      insertEvent(dir, { day: d, time: '08:00:00', source: 'gitlab', type: 'mr_opened', title: `!51 ${long}`, project: 'grp/web-platform/very-long-subgroup-name/and-a-project', ref: 'QWTR-12', url: `https://gitlab.example/grp/web/-/merge_requests/51?${'q'.repeat(150)}`, detail: 'https://gitlab.example/' + 'a'.repeat(160) });
      insertEvent(dir, { day: d, time: '09:00:00', source: 'github', type: 'issue_comment_created', title: 'Keep the session when the window reloads after a long night in the background and the token is refreshed by the keyring', project: 'me/mirelda', url: 'https://github.com/me/mirelda/issues/7', ref: 'QWTR-9' });
      insertEvent(dir, { day: d, time: '10:00:00', source: 'jira', type: 'transition', title: 'QWTR-12 Login page loses the session', detail: 'To Do → In Progress', ref: 'QWTR-12', url: 'https://acme.atlassian.net/browse/QWTR-12', highlighted: true });
      insertEvent(dir, { day: d, time: '11:00:00', source: 'manual', type: 'note', title: `Note ${'y'.repeat(140)}`, detail: 'z'.repeat(200) });
      sqlite(path.join(dir, 'mirelda.db'), `INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-12', 'Login page loses the session when the keyring is locked after a suspend ${'w'.repeat(60)}', '2025-01-01 00:00:00')`);
      await setFragment(session, `#/?date=${d}`);
      await waitForTitle(session, 'Login page loses the session');

      for (const [width, height] of [[720, 480], [1280, 860]]) {
        await setWindowSize(session, width, height);
        for (const mode of ['light', 'dark']) {
          await session.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', mode);
          await sleep(300);
          assert.deepEqual(await sidewaysOverflow(session), { scroll: 0, wide: [] }, `${width}×${height} ${mode}`);
          screenshot(server, `/tmp/mirelda-day-${width}-${mode}.png`);
          await session.executeScript("window.scrollTo(0, document.getElementById('timeline').offsetTop - 80)");
          await sleep(200);
          screenshot(server, `/tmp/mirelda-day-${width}-${mode}-timeline.png`);
          await session.executeScript('window.scrollTo(0, 0)');
        }
      }
      // At the smallest size the Description column keeps the largest share of the row.
      await setWindowSize(session, 720, 480);
      const widths = await session.executeScript(
        "return [...document.querySelectorAll('#timeline thead th')].map((th) => th.getBoundingClientRect().width)");
      assert.ok(widths[4] > widths[3] && widths[4] > widths[5], JSON.stringify(widths));
    });
  });

  it('says why it opens on the stand-up day, and keeps its toolbar on one row with the search box open', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      assert.equal(await session.findElement(By.id('day-why')).getText(),
        'The stand-up day: yesterday, as no earlier day has activity yet.');
      await setWindowSize(session, 1280, 860);
      // The vertical centres of the brand and of the toolbar's controls: one value is one row (the title
      // beside them may wrap).
      const rows = () => session.executeScript(`
        const centre = (e) => { const r = e.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2); };
        const header = document.querySelector('.day-header');
        const pieces = [header.querySelector('.brand'), ...header.querySelectorAll('.header-actions > *')];
        return { centres: [...new Set(pieces.map(centre))], widths: [...header.children].map((e) => Math.round(e.getBoundingClientRect().width)) };`);
      // The stand-up day with its note, then the longest day name there is.
      for (const fragment of [null, '#/?date=2026-09-30']) {
        if (fragment) {
          await setFragment(session, fragment);
          await session.wait(async () => (await session.findElements(By.id('day-why'))).length === 0, 5000);
        }
        for (const mode of ['light', 'dark']) {
          await session.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', mode);
          const closed = await rows();
          await session.findElement(By.id('search-field')).click();
          await sleep(400);
          const open = await rows();
          for (const [state, seen] of [['closed', closed], ['open', open]]) {
            assert.ok(seen.centres.every((c) => Math.abs(c - seen.centres[0]) <= 2), `${fragment} ${mode} ${state}: ${JSON.stringify(seen)}`);
          }
          screenshot(server, `/tmp/mirelda-day-search-open-${fragment ? 'picked' : 'standup'}-${mode}.png`);
          await session.executeScript('document.activeElement.blur()');
        }
      }
    });
  });

  it('keeps disabled arrows out of the keyboard, toggles the switch with Space and Enter, and keeps the focus across redraws', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      await setFragment(session, `#/?date=${day(0)}`);
      await session.wait(async () => (await session.findElement(By.id('next')).getAttribute('aria-disabled')) === 'true', 5000);

      // Shift+Tab goes from Settings past the disabled "›" straight back to the day picker.
      await session.executeScript("document.querySelector('a.settings-link').focus()");
      await session.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      assert.equal(await focused(session), 'day-picker');
      // Even when it is given the focus, Enter on it goes nowhere.
      await session.executeScript("document.getElementById('next').focus()");
      await session.actions().sendKeys(Key.ENTER).perform();
      await sleep(300);
      assert.equal(await hash(session), `#/?date=${day(0)}`);
      // The same for the disabled next month.
      await session.executeScript("document.getElementById('month-next').focus()");
      await session.actions().sendKeys(Key.ENTER).perform();
      await sleep(300);
      assert.equal(await hash(session), `#/?date=${day(0)}`);
      assert.equal(await session.findElement(By.id('month-next')).getAttribute('tabindex'), '-1');

      // "Highlighted only" toggles on Space and on Enter, says its state, and keeps the focus.
      const toggleWith = async (key, expected, checked) => {
        await session.executeScript("document.getElementById('highlight-switch').focus()");
        await session.actions().sendKeys(key).perform();
        await waitForHash(session, expected);
        await session.wait(async () => (await session.findElement(By.id('highlight-switch')).getAttribute('aria-checked')) === checked, 5000);
        await waitForFocus(session, 'highlight-switch');
      };
      await toggleWith(Key.SPACE, `#/?date=${day(0)}&highlighted=1`, 'true');
      await toggleWith(Key.ENTER, `#/?date=${day(0)}`, 'false');
      await toggleWith(Key.SPACE, `#/?date=${day(0)}&highlighted=1`, 'true');

      // The day arrows keep the focus; "›" becoming disabled hands it to "‹".
      await session.executeScript("document.getElementById('prev').focus()");
      await session.actions().sendKeys(Key.ENTER).perform();
      await waitForHash(session, `#/?date=${day(-1)}&highlighted=1`);
      await waitForFocus(session, 'prev');
      await session.executeScript("document.getElementById('next').focus()");
      await session.actions().sendKeys(Key.ENTER).perform();
      await waitForHash(session, `#/?date=${day(0)}&highlighted=1`);
      await waitForFocus(session, 'prev');

      // A day picked in the field keeps the focus in the field.
      await session.executeScript(
        "const p = document.getElementById('day-picker'); p.focus(); p.value = arguments[0]; p.dispatchEvent(new Event('change'));",
        day(-4));
      await waitForHash(session, `#/?date=${day(-4)}&highlighted=1`);
      await waitForTitle(session, 'No highlighted rows for this day.');
      await waitForFocus(session, 'day-picker');
    });
  });

  it('offers a way back and a retry when the page cannot be drawn', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      sqlite(path.join(dir, 'mirelda.db'), 'ALTER TABLE events RENAME TO events_away');
      await setFragment(session, `#/?date=${day(-2)}`);
      const text = await waitForPage(session, 'notice');
      assert.match(text, /Something went wrong: /);
      assert.equal(await session.findElement(By.css('header a.brand')).getAttribute('title'), 'Back to the stand-up day');
      assert.equal(await session.executeScript("return document.getElementById('error-back').getAttribute('href')"), '#/');
      await session.findElement(By.id('error-back')).getText().then((t) => assert.equal(t, '‹ Back to the day'));
      screenshot(server, '/tmp/mirelda-error-light.png');

      sqlite(path.join(dir, 'mirelda.db'), 'ALTER TABLE events_away RENAME TO events');
      const retry = await session.findElement(By.id('error-retry'));
      assert.equal(await retry.getText(), 'Try again');
      await retry.click();
      await waitForPage(session, 'day');
      assert.equal(await hash(session), `#/?date=${day(-2)}`);
    });
  });
});
