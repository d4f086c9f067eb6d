'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  By, day, callProgram, githubCommit, githubRoute, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot,
  setFragment, startService, timelineText, useWindowServer, waitForPage,
} = require('../lib/harness');

// GitHub's REST API as an automatic run reads it, with one commit on the given day. Every request is
// recorded with the time it came in.
function startGitHub(collectedDay) {
  return startService(githubRoute({
    commits: [githubCommit('a11ce', 'Collect on a timer', `${collectedDay}T09:15:00Z`)],
  }));
}

async function jobStatus(session) {
  return session.executeScript("const s = document.getElementById('job-status'); return s ? s.textContent : ''");
}

function hhmm(at) {
  return new Date(at).toISOString().slice(11, 16);
}

// A database with GitHub set up and an interval of 30 minutes, made by a first start.
async function preparedConfig(server) {
  const dir = makeConfigDir();
  await prepareConfig(server, dir, {
    timezone: 'UTC', auto_collect_minutes: '30', 'github.username': 'me', 'github.token': 'ghp_test_token',
  });
  return dir;
}

// Runs `body(session, run)` on the program started on a prepared folder, with GitHub pointed at a
// stand-in holding one commit yesterday. `run` holds yesterday, the stand-in, the folder, and the moments
// the start began and the day page showed.
async function withAutoCollection(server, body) {
  const yesterday = day(-1);
  const github = await startGitHub(yesterday);
  let dir;
  try {
    // Inside the try: a preparation that fails (a locked keyring) must still stop the stand-in, or
    // the test process never ends.
    dir = await preparedConfig(server);
    const started = Date.now();
    const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
    const drawn = Date.now();
    try {
      await body(session, { yesterday, github, dir, started, drawn });
    } finally {
      await quit(session);
    }
  } finally {
    await github.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('the automatic collection', () => {
  const server = useWindowServer({ before, after });

  it('leaves the settings page as it is, and tells the footer in dark mode too', async () => {
    await withAutoCollection(server, async (session, { yesterday, github, dir }) => {
      await setFragment(session, '#/settings');
      await waitForPage(session, 'settings');
      await session.executeScript("document.getElementById('app').firstElementChild.dataset.mark = 'before'");
      await session.wait(async () => (await jobStatus(session)).includes('· last'), 30000, 'no automatic run');
      assert.ok(github.requests.length > 0);
      assert.equal(await session.executeScript("return document.getElementById('app').firstElementChild.dataset.mark"),
        'before');

      await callProgram(session, 'test.preferDark', { dark: true });
      await setFragment(session, `#/?date=${yesterday}`);
      await session.wait(async () => (await timelineText(session)).includes('Collect on a timer'), 5000);
      assert.match(await jobStatus(session), /^Automatic collection every 30 min · last \d\d:\d\d\.$/);
      screenshot(server, path.join(dir, '..', 'mirelda-auto-collect-dark.png'));
    });
  });

  it('collects about 5 seconds after start-up, redraws the day and tells the footer', async () => {
    await withAutoCollection(server, async (session, { yesterday, github, dir, started, drawn }) => {
      await setFragment(session, `#/?date=${yesterday}`);
      await session.wait(async () => (await timelineText(session)).includes('Use Collect…'), 5000);
      assert.equal(await jobStatus(session), 'Automatic collection every 30 min.');
      assert.equal(github.requests.length, 0);

      await session.wait(async () => (await timelineText(session)).includes('Collect on a timer'), 30000,
        'the automatic run never redrew the day');
      const first = github.requests[0];
      assert.ok(first.path === '/search/commits', first.path);
      // Planned 5 s after the first page was shown: never sooner, and not much later.
      // (The test sees the page a little after the program drew it and planned the run.)
      const afterDrawn = first.at - drawn;
      assert.ok(afterDrawn >= 2500 && afterDrawn < 9000, `first request ${afterDrawn} ms after the page showed`);
      console.log(`# first automatic request ${first.at - started} ms after launch, ${afterDrawn} ms after the first page`);
      // An incremental run on a fresh database reads from the start of yesterday.
      assert.match(first.query.q, new RegExp(`author-date:${yesterday}T00:00:00Z\\.\\.`));

      await session.wait(async () => (await jobStatus(session)).includes('· last'), 5000);
      const status = await jobStatus(session);
      const ended = github.requests[github.requests.length - 1].at;
      assert.ok([hhmm(ended), hhmm(ended + 60000)].some((t) => status === `Automatic collection every 30 min · last ${t}.`),
        status);
      assert.equal(await session.findElement(By.id('day-counts')).getText(), '1 event');
      const footer = await session.findElement(By.css('.page-footer')).getText();
      assert.ok(!footer.includes('Never synced.'), footer);
      screenshot(server, path.join(dir, '..', 'mirelda-auto-collect.png'));
    });
  });

  it('leaves an open dialog as it is', async () => {
    await withAutoCollection(server, async (session, { yesterday, github }) => {
      await setFragment(session, `#/?date=${yesterday}`);
      await session.wait(async () => (await timelineText(session)).includes('Use Collect…'), 5000);
      await session.findElement(By.id('collect-open')).click();
      await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
      await session.executeScript("document.getElementById('timeline').dataset.mark = 'before'");

      await session.wait(async () => (await jobStatus(session)).includes('· last'), 30000, 'no automatic run');
      assert.ok(github.requests.length > 0);
      assert.equal(await session.executeScript("return document.getElementById('collect-dialog').open"), true);
      assert.equal(await session.executeScript("return document.getElementById('timeline').dataset.mark"), 'before');
      assert.ok(!(await timelineText(session)).includes('Collect on a timer'));
    });
  });
});
