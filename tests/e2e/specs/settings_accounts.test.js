'use strict';

// Further accounts on the settings page: added with a label, saved with the form, tested at their own
// host, and removed (their collected events stay).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const {
  By, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot, setFragment, sleep, sqlite, startService,
  timelineText, useWindowServer, waitForPage,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';

function query(dir, sql) {
  return execFileSync('sqlite3', [path.join(dir, 'mirelda.db'), sql]).toString().trim();
}

async function scrollTo(session, element) {
  await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
}

async function typeInto(session, selector, typed) {
  const element = await session.findElement(By.css(selector));
  await scrollTo(session, element);
  await element.clear();
  if (typed) await element.sendKeys(typed);
}

async function click(session, id) {
  const element = await session.findElement(By.id(id));
  await scrollTo(session, element);
  await element.click();
}

async function text(session, id) {
  return session.executeScript('return document.getElementById(arguments[0]).textContent', id);
}

async function waitFor(session, script, what) {
  await session.wait(async () => session.executeScript(script), 10000, what);
}

async function screenshots(session, server, name, scrollToId) {
  for (const [width, height] of [[1280, 860], [720, 480]]) {
    await session.manage().window().setRect({ width, height });
    await session.wait(async () => (await session.executeScript('return window.innerWidth')) <= width, 5000);
    for (const dark of [false, true]) {
      const on = (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true';
      if (on !== dark) await session.findElement(By.id('theme-switch')).click();
      await session.executeScript('document.getElementById(arguments[0]).scrollIntoView({ block: "center" })', scrollToId);
      await sleep(300);
      screenshot(server, path.join(shots, `mirelda-${name}-${width}-${dark ? 'dark' : 'light'}.png`));
    }
  }
  await session.manage().window().setRect({ width: 1280, height: 860 });
}

describe('accounts on the settings page', () => {
  const server = useWindowServer({ before, after });

  it('adds an account, saves it sealed, tests it at its own host and removes it', async () => {
    const ghes = await startService((request, url) => {
      if (url.pathname === '/api/v3/user') return [200, { login: 'ada-corp', id: 7 }];
      return [404, { message: 'Not Found' }];
    });
    const dir = makeConfigDir();
    const session = await launchOnDayPage(server, dir);
    try {
      await setFragment(session, '#/settings');
      await waitForPage(session, 'settings');

      await typeInto(session, '#add-account-github-label', 'Work!');
      await click(session, 'add-account-github');
      await waitFor(session, 'return document.getElementById("add-account-github-result").dataset.state === "failure"', 'a bad label is refused');
      assert.equal(await text(session, 'add-account-github-result'),
        'A label is 1 to 20 lower-case letters, digits, - or _, starting with a letter or a digit.');

      await typeInto(session, '#settings-form [name="github.username"]', 'ada');
      await typeInto(session, '#add-account-github-label', 'work');
      await click(session, 'add-account-github');
      await waitFor(session, 'return !!document.getElementById("account-github-work")', 'the account shows');
      assert.equal(await (await session.findElement(By.css('[name="github.username"]'))).getAttribute('value'), 'ada',
        'what was typed stays');
      assert.equal(await text(session, 'settings-result'), 'Unsaved changes');
      await typeInto(session, '[name="github@work.url"]', ghes.url);
      await typeInto(session, '[name="github@work.username"]', 'ada-corp');
      await typeInto(session, '[name="github@work.token"]', 'ghp_SecondAccount0001');

      await click(session, 'test-github-work');
      await waitFor(session, 'return document.getElementById("test-github-work-result").textContent === "Connected as ada-corp."', 'the test answers');
      assert.match(ghes.requests[0].auth, /ghp_SecondAccount0001/);

      await click(session, 'settings-save');
      await waitFor(session, 'return document.getElementById("settings-result") && document.getElementById("settings-result").textContent === ""', 'saved');
      assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'github@work.username'"), 'ada-corp');
      assert.notEqual(query(dir, "SELECT value FROM settings WHERE key = 'github@work.token'"), 'ghp_SecondAccount0001');
      assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key LIKE 'github@work.%'"), '3');

      await typeInto(session, '#add-account-jira-label', 'client');
      await click(session, 'add-account-jira');
      await waitFor(session, 'return !!document.getElementById("account-jira-client")', 'the second account shows');
      await screenshots(session, server, 'settings-accounts', 'account-github-work');
      await screenshots(session, server, 'settings-accounts-jira', 'account-jira-client');

      execFileSync('sqlite3', [path.join(dir, 'mirelda.db'),
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('github', '@work:abc', 'commit', '2025-03-04 10:00:00', 'kept')"]);
      await click(session, 'remove-github-work');
      assert.equal(await text(session, 'remove-github-work-result'), 'Its settings and token go; the events it collected are kept.');
      assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key LIKE 'github@work.%'"), '3', 'the first click removes nothing');
      await click(session, 'remove-github-work');
      await waitFor(session, 'return !document.getElementById("account-github-work")', 'the account goes');
      assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key LIKE 'github@work.%'"), '0');
      assert.equal(query(dir, "SELECT COUNT(*) FROM events WHERE external_id = '@work:abc'"), '1');
    } finally {
      await quit(session);
      await ghes.stop();
    }
  });

  it('labels the timeline by account and links each site\'s tickets to that site', async () => {
    const dir = makeConfigDir();
    await prepareConfig(server, dir, {
      timezone: 'UTC',
      'github.username': 'ada',
      'github@work.url': 'https://ghe.corp.example',
      'github@work.username': 'ada-corp',
      'jira.url': 'https://first.example',
      'jira@acme.url': 'https://acme.example',
      'jira.project_keys': 'QWTR',
    });
    const rows = [
      ['github', 'c0ffee', 'commit', '09:00:00', 'QWTR-4 export the report', 'QWTR-4'],
      ['github', '@work:c0ffee', 'commit', '10:00:00', 'OPS-9 fix the build on the company server', 'OPS-9@acme'],
      ['jira', '@acme:OPS-9:c1', 'comment', '11:00:00', 'OPS-9: Build breaks', 'OPS-9@acme'],
      ['jira', 'QWTR-4:c2', 'comment', '12:00:00', 'QWTR-4: Export', 'QWTR-4'],
    ];
    sqlite(path.join(dir, 'mirelda.db'), 'INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw) VALUES ' +
      rows.map(([source, id, type, time, title, ref]) => `('${source}', '${id}', '${type}', '2025-03-04 ${time}', '${title}', '${ref}', '{}')`).join(', '));
    const session = await launchOnDayPage(server, dir);
    try {
      await setFragment(session, '#/?date=2025-03-04');
      await session.wait(async () => (await timelineText(session)).includes('company server'), 10000, 'the day shows');
      const tools = await session.executeScript('return [...document.querySelectorAll("#timeline .cell-tool")].map((c) => c.innerText.replace(/\\s+/g, " ").trim())');
      assert.deepEqual(tools, ['github github.com', 'github work', 'jira acme', 'jira first.example']);
      const links = await session.executeScript('return [...document.querySelectorAll("#timeline a")].map((a) => a.getAttribute("href")).filter((h) => h.includes("/browse/"))');
      assert.ok(links.includes('https://acme.example/browse/OPS-9'), links.join(' '));
      assert.ok(links.includes('https://first.example/browse/QWTR-4'), links.join(' '));
      assert.ok(!links.some((h) => h.includes('first.example/browse/OPS-9')), links.join(' '));
      await screenshots(session, server, 'day-accounts', 'timeline');
    } finally {
      await quit(session);
    }
  });

  it('does not bring back an account removed by the command line while the page showed it', async () => {
    const dir = makeConfigDir();
    await prepareConfig(server, dir, { 'github@work.username': 'ada-corp', 'github@work.url': 'https://ghe.corp.example' });
    const session = await launchOnDayPage(server, dir);
    try {
      await setFragment(session, '#/settings');
      await waitForPage(session, 'settings');
      await waitFor(session, 'return !!document.getElementById("account-github-work")', 'the account shows');
      execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'config', 'unset', 'github@work']);
      await typeInto(session, '#settings-form [name="auto_collect_minutes"]', '30');
      await click(session, 'settings-save');
      await waitFor(session, 'return document.getElementById("settings-result") && document.getElementById("settings-result").textContent === ""', 'saved');
      assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'auto_collect_minutes'"), '30');
      assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key LIKE 'github@work.%'"), '0');
      assert.equal(await session.executeScript('return !!document.getElementById("account-github-work")'), false);
    } finally {
      await quit(session);
    }
  });
});
