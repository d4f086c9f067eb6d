'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, day, makeConfigDir, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

let nextId = 0;
function insertEvent(dir, e) {
  nextId += 1;
  const text = (value) => (value === undefined || value === null ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`);
  sqlite(path.join(dir, 'mirelda.db'),
    'INSERT INTO events (source, external_id, type, occurred_at, title, project, ref, url, detail) VALUES (' +
      [e.source || 'gitlab', `search-${nextId}`, e.type || 'commit', `${e.day} ${e.time || '12:00:00'}`,
        e.title, e.project, e.ref, e.url, e.detail].map(text).join(', ') + ')');
}

async function hash(session) {
  return session.executeScript('return window.location.hash');
}

async function waitForHash(session, expected) {
  await session.wait(async () => (await hash(session)) === expected, 5000, `the fragment never became ${expected}`);
}

async function activeId(session) {
  return session.executeScript('return document.activeElement ? document.activeElement.id : null');
}

async function resultTitles(session) {
  const titles = await session.findElements(By.css('#search-results .event-title'));
  return Promise.all(titles.map((title) => title.getText()));
}

describe('the search page', () => {
  const server = useWindowServer({ before, after });

  it('searches from the day page with "/", marks the words found, escapes titles and leads back to the days', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      insertEvent(dir, { day: day(-5), title: 'Fix the login form', ref: 'QWTR-12', detail: 'session cookie' });
      insertEvent(dir, { day: day(-3), time: '12:00:00', title: '<img src=x onerror="document.title=1"><b>login</b> & <script>bold</script>', ref: 'QWTR-120' });
      insertEvent(dir, { day: day(-3), time: '12:30:00', title: 'Unrelated work' });
      insertEvent(dir, { day: day(-2), title: 'Only here for the day page' });
      sqlite(path.join(dir, 'mirelda.db'), "INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-12', 'Login page loses the session', '2025-01-01 00:00:00')");

      await setFragment(session, `#/?date=${day(-2)}`);
      await session.wait(async () => (await session.findElement(By.id('app')).getText()).includes('Only here for the day page'), 5000);

      // "/" from anywhere on the page reaches the field; Escape leaves it.
      await session.executeScript('if (document.activeElement) document.activeElement.blur()');
      await session.actions().sendKeys('/').perform();
      await session.wait(async () => (await activeId(session)) === 'search-field', 3000, '"/" did not focus the search field');
      assert.equal(await session.findElement(By.id('search-field')).getAttribute('value'), '', 'the "/" itself was typed');
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await session.wait(async () => (await activeId(session)) !== 'search-field', 3000, 'Escape did not leave the field');

      await session.actions().sendKeys('/').perform();
      await session.wait(async () => (await activeId(session)) === 'search-field', 3000);
      await session.actions().sendKeys('login', Key.ENTER).perform();
      await waitForPage(session, 'search');
      assert.equal(await hash(session), `#/search?q=login&day=${day(-2)}`);

      // Newest first, one heading per day, the matched words marked, the markup shown as text.
      assert.deepEqual(await resultTitles(session), [
        '<img src=x onerror="document.title=1"><b>login</b> & <script>bold</script>',
        'Fix the login form',
      ]);
      assert.equal(await session.executeScript('return document.querySelectorAll("#search-results img, #search-results b, #search-results script").length'), 0);
      assert.notEqual(await session.executeScript('return document.title'), '1');
      const marks = await session.findElements(By.css('#search-results mark'));
      const marked = await Promise.all(marks.map((mark) => mark.getText()));
      assert.deepEqual(marked, ['login', 'login', 'Login']);
      const headings = await session.findElements(By.css('#search-results .search-day-link'));
      assert.equal(headings.length, 2);
      assert.equal(await session.findElement(By.id('search-count')).getText(), '2 results');

      await sleep(300);
      screenshot(server, '/tmp/mirelda-search-light.png');
      await session.findElement(By.id('theme-switch')).click();
      await session.wait(async () => (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true', 3000);
      await sleep(300);
      screenshot(server, '/tmp/mirelda-search-dark.png');
      await session.findElement(By.id('theme-switch')).click();

      // A ticket key finds exactly that key; a new search replaces the results in the history.
      const field = await session.findElement(By.id('search-field'));
      await field.clear();
      await field.sendKeys('qwtr-12', Key.ENTER);
      await waitForHash(session, `#/search?q=qwtr-12&day=${day(-2)}`);
      await session.wait(async () => (await resultTitles(session)).length === 1, 5000);
      assert.deepEqual(await resultTitles(session), ['Fix the login form']);

      // Text that is FTS5 syntax finds nothing and breaks nothing.
      await setFragment(session, `#/search?q=${encodeURIComponent('NEAR( " * -')}&day=${day(-2)}`);
      await session.wait(async () => (await session.findElement(By.id('search-count')).getText()).startsWith('No event matches'), 5000);

      // Back returns to the day that was shown.
      await session.navigate().back();
      await waitForHash(session, `#/search?q=qwtr-12&day=${day(-2)}`);
      await session.navigate().back();
      await waitForHash(session, `#/?date=${day(-2)}`);
      await waitForPage(session, 'day');

      // A day heading leads to that day.
      await setFragment(session, `#/search?q=login`);
      await waitForPage(session, 'search');
      await session.wait(async () => (await resultTitles(session)).length === 2, 5000);
      await (await session.findElements(By.css('#search-results .search-day-link')))[1].click();
      await waitForHash(session, `#/?date=${day(-5)}`);
      await waitForPage(session, 'day');
      await session.wait(async () => (await session.findElement(By.id('app')).getText()).includes('Fix the login form'), 5000);
    });
  });
  it('fills the search index after the first page on an upgrade, saying so meanwhile, and draws the search again once it is complete', async () => {
    const dir = makeConfigDir();
    try {
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
      }, dir);
      // Enough events that the fill outlasts the first page; the database as a version before the
      // search index left it.
      const db = path.join(dir, 'mirelda.db');
      sqlite(db, 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) ' +
        "INSERT INTO events (source, external_id, type, occurred_at, title) SELECT 'gitlab', 'old-' || i, 'commit', " +
        "datetime(1600000000 + i * 600, 'unixepoch'), 'Tidy the heron ' || i FROM n");
      sqlite(db, ['events_search_insert', 'events_search_update', 'events_search_delete', 'tickets_search_insert',
        'tickets_search_update', 'tickets_search_delete'].map((name) => `DROP TRIGGER ${name};`).join(' ') +
        ' DROP TABLE events_search; DROP TABLE search_index_fill; DELETE FROM schema_migrations WHERE name IN ' +
        "('2026_12_16_000003_create_search_index', '2027_01_02_000004_rebuild_search_index')");

      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        await setFragment(session, `#/search?q=${encodeURIComponent('"heron 1"')}`);
        await waitForPage(session, 'search');
        // The oldest event is indexed last: while it is missing, the page says why.
        const notes = await session.findElements(By.id('search-preparing'));
        if (!(await resultTitles(session)).includes('Tidy the heron 1')) {
          assert.equal(notes.length, 1, 'an event was missing without a note');
          assert.match(await notes[0].getText(), /^The search index is being prepared \(\d+ %\): results may be missing until it is done\.$/);
        }
        await session.wait(async () => (await resultTitles(session)).includes('Tidy the heron 1'), 30000,
          'the page never showed the oldest event');
        assert.equal((await session.findElements(By.id('search-preparing'))).length, 0);

        // Kept current from then on.
        insertEvent(dir, { day: day(-1), title: 'A heron in the new year' });
        await setFragment(session, `#/search?q=${encodeURIComponent('heron new')}`);
        await session.wait(async () => (await resultTitles(session)).includes('A heron in the new year'), 5000);
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
