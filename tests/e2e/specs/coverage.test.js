'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
  By, callProgram, day, githubCommit, githubRoute, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot,
  setFragment, sleep, startService, useWindowServer,
} = require('../lib/harness');

async function collectFromDialog(session, collected) {
  await session.findElement(By.id('collect-open')).click();
  await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
  await session.executeScript("document.getElementById('collect-from').value = arguments[0]", collected);
  await session.findElement(By.id('collect-run')).click();
  const cancel = await session.findElement(By.id('collect-cancel'));
  await session.wait(async () => (await cancel.getText()) === 'Close and reload', 30000, 'the run never finished');
  const result = await session.executeScript(`const o = document.getElementById('collect-output');
    return { text: o.textContent, failed: o.classList.contains('failed'),
             run: document.getElementById('collect-run').textContent }`);
  await cancel.click();
  await session.wait(async () => !(await session.executeScript("return document.getElementById('collect-dialog').open")), 5000);
  return result;
}

// The page being replaced stays a moment, without its ids: only the page shown counts.
const shownFooterFailure = '.page-view:not(.outgoing) .page-footer .collection-failed';

async function coverageText(session) {
  return session.executeScript("const c = document.getElementById('day-coverage'); return c ? c.innerText.trim() : null");
}

describe('what the days cover', () => {
  const server = useWindowServer({ before, after });

  it('marks a failed source on the day, in the month and in the footer until it goes through', async () => {
    const dir = makeConfigDir();
    const recent = day(-2);
    const old = day(-40);
    const github = await startService(githubRoute({
      commits: [githubCommit('c0ffee', 'Keep the session across reloads', `${recent}T09:15:00Z`)],
    }));
    let gitlabRefuses = false;
    const gitlab = await startService((request, url) => {
      if (gitlabRefuses) return [401, { message: '401 Unauthorized' }];
      if (url.pathname === '/api/v4/user') return [200, { id: 7, username: 'me' }];
      return [200, []];
    });
    try {
      await prepareConfig(server, dir, {
        timezone: 'UTC',
        'github.username': 'me',
        'github.token': 'ghp_test_token',
        'gitlab.url': gitlab.url,
        'gitlab.token': 'glpat-test',
      });
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        // A day beyond GitHub's feed: commits only.
        await setFragment(session, `#/?date=${old}`);
        await sleep(300);
        const first = await collectFromDialog(session, old);
        assert.equal(first.failed, false, first.text);
        assert.equal(first.run, 'Done');
        await session.wait(async () => (await coverageText(session)) === 'GitHub: commits only for this day', 5000,
          'the old day was not marked');
        assert.equal(await session.executeScript(
          `return document.querySelector('.month-coverage a[href="#/?date=${old}"]').className`), 'coverage-partial');

        // GitLab now refuses the token: the dialog says so and does not end on "Done".
        gitlabRefuses = true;
        await setFragment(session, `#/?date=${recent}`);
        await sleep(300);
        const second = await collectFromDialog(session, recent);
        assert.equal(second.failed, true, second.text);
        assert.equal(second.run, 'Finished with errors');
        assert.match(second.text, /^\[gitlab\] .*HTTP 401/m);
        await session.wait(async () => (await coverageText(session) || '').startsWith('GitLab failed on '), 5000,
          'the failed day was not marked');
        const footer = await session.findElement(By.css(shownFooterFailure));
        assert.match(await footer.getText(), /^gitlab: failed /);
        assert.match(await footer.getAttribute('title'), /HTTP 401/);
        assert.equal(await session.executeScript(
          `return document.querySelector('.month-coverage a[href="#/?date=${recent}"]').className`), 'coverage-failed');
        for (const dark of [false, true]) {
          await callProgram(session, 'test.preferDark', { dark });
          for (const [width, height] of [[1280, 860], [720, 480]]) {
            await session.manage().window().setRect({ width, height });
            await sleep(400);
            screenshot(server, `/tmp/mirelda-coverage-${dark ? 'dark' : 'light'}-${width}.png`);
          }
        }
        await session.manage().window().setRect({ width: 1280, height: 860 });

        // Once GitLab answers again, a collection clears the footer's mark and the day's.
        gitlabRefuses = false;
        // Collections are stamped to the second: the next one comes in a later second.
        await sleep(1100);
        const third = await collectFromDialog(session, recent);
        assert.equal(third.run, 'Done', third.text);
        await session.wait(async () => (await coverageText(session)) === '', 5000, 'the mark stayed');
        assert.equal((await session.findElements(By.css(shownFooterFailure))).length, 0);
      } finally {
        await quit(session);
      }
    } finally {
      await github.stop();
      await gitlab.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
