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
        const tile = await session.findElement(By.css('.month-tile.opened'));
        assert.equal(await tile.getAttribute('title'), '!12 Earlier request (grp/app)');
        assert.match(await tile.getText(), /^1\s*MR créée$/);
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
      await session.findElement(By.id('theme-switch')).click();
      await session.wait(async () => (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true', 3000);
      await sleep(300);
      screenshot(server, '/tmp/mirelda-day-dark.png');
    });
  });
});
