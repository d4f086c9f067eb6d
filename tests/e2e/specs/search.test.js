'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, day, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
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
});
