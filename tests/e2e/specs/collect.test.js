'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Key } = require('selenium-webdriver');
const {
  By, day, githubCommit, githubRoute, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot, setFragment,
  sleep, startService, timelineText, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

// GitHub's REST API as far as a collection of one day reads it: one commit and one opened pull request
// on that day. Every request is recorded.
function startGitHub(collectedDay) {
  return startService(githubRoute({
    commits: [githubCommit('c0ffee', 'Keep the session across reloads', `${collectedDay}T09:15:00Z`)],
    events: [{
      id: '5550001',
      type: 'PullRequestEvent',
      created_at: `${collectedDay}T10:30:00Z`,
      repo: { name: 'me/mirelda' },
      payload: {
        action: 'opened',
        pull_request: { number: 41, title: 'Login: keep the session', html_url: 'https://github.com/me/mirelda/pull/41', head: { ref: 'feature/login' } },
      },
    }],
  }));
}

async function openCollect(session) {
  await session.findElement(By.id('collect-open')).click();
  await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
}

async function outputOf(session) {
  return session.executeScript(`const o = document.getElementById('collect-output');
    return { text: o.textContent, hidden: o.hidden, failed: o.classList.contains('failed') }`);
}

async function setField(session, id, value) {
  await session.executeScript('document.getElementById(arguments[0]).value = arguments[1]', id, value);
}

describe('the collect dialog', () => {
  const server = useWindowServer({ before, after });

  it('opens on today, checks the days and keeps the range choice between openings', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      await openCollect(session);
      assert.equal(await session.findElement(By.id('collect-title')).getText(), 'Collect activity');
      const fields = await session.executeScript(`const f = document.getElementById('collect-from');
        const t = document.getElementById('collect-to');
        return [f.value, f.max, t.value, t.max, document.getElementById('collect-to-field').hidden,
                document.getElementById('collect-from-label').textContent]`);
      assert.equal(fields[0], fields[1]);
      assert.deepEqual(fields.slice(2), [fields[0], fields[0], true, 'Day']);
      assert.equal((await outputOf(session)).hidden, true);

      await session.findElement(By.id('collect-range')).click();
      assert.equal(await session.findElement(By.id('collect-from-label')).getText(), 'From');
      await setField(session, 'collect-from', '2999-01-02');
      await setField(session, 'collect-to', '2999-01-01');
      await session.findElement(By.id('collect-run')).click();
      await session.wait(async () => !(await outputOf(session)).hidden, 5000);
      assert.deepEqual(await outputOf(session), {
        text: 'The day cannot be in the future.\nThe end day must be on or after the start day.',
        hidden: false,
        failed: true,
      });
      assert.equal(await session.findElement(By.id('collect-run')).isEnabled(), true);

      // Closing without a run draws nothing again; the range stays chosen.
      await session.findElement(By.id('collect-cancel')).click();
      await openCollect(session);
      assert.equal(await session.findElement(By.id('collect-range')).isSelected(), true);
      assert.equal(await session.findElement(By.id('collect-from-label')).getText(), 'From');
      assert.equal((await outputOf(session)).hidden, true);
    });
  });

  it('shows the job lock refusal and lets the user try again', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      await session.executeScript(
        "window.held = window.mirelda.call('test.holdJob', { name: 'automatic collection', ms: 3000 })");
      await openCollect(session);
      await session.findElement(By.id('collect-run')).click();
      await session.wait(async () => (await outputOf(session)).text.startsWith('Wait'), 5000);
      assert.deepEqual(await outputOf(session), {
        text: 'Wait for the automatic collection in progress to finish, then try again.',
        hidden: false,
        failed: true,
      });
      const run = await session.findElement(By.id('collect-run'));
      assert.equal(await run.isEnabled(), true);
      assert.equal(await run.getText(), 'Collect');
      assert.equal(await session.executeScript('return document.activeElement.id'), 'collect-run');
      assert.equal(await session.findElement(By.id('collect-cancel')).getText(), 'Cancel');
      await session.executeScript('return window.held');
    });
  });

  it('collects a day from a stand-in GitHub and shows its events once closed', async () => {
    const dir = makeConfigDir();
    const collected = day(-2);
    const github = await startGitHub(collected);
    try {
      await prepareConfig(server, dir, { timezone: 'UTC', 'github.username': 'me', 'github.token': 'ghp_test_token' });

      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        await setFragment(session, `#/?date=${collected}`);
        await session.wait(async () => (await timelineText(session)).includes('Use Collect…'), 5000);
        await openCollect(session);
        await setField(session, 'collect-from', collected);
        await session.findElement(By.id('collect-run')).click();
        const cancel = await session.findElement(By.id('collect-cancel'));
        await session.wait(async () => (await cancel.getText()) === 'Close and reload', 30000, 'the run never finished');
        const output = await outputOf(session);
        assert.equal(output.failed, false, output.text);
        assert.match(output.text, new RegExp(`^\\[github\\] 2 event\\(s\\) from ${collected} 00:00 to `, 'm'));
        assert.match(output.text, /^\[gitlab\] not configured, skipped$/m);
        const run = await session.findElement(By.id('collect-run'));
        assert.equal(await run.getText(), 'Done');
        assert.equal(await run.isEnabled(), false);
        assert.ok(github.requests.some((r) => r.path === '/search/commits' && r.query.q.startsWith('author:me ')));
        assert.ok(github.requests.every((r) => r.auth === 'Bearer ghp_test_token'));

        await cancel.click();
        await session.wait(async () => (await timelineText(session)).includes('Login: keep the session'), 5000,
          'the collected events never showed');
        const text = await timelineText(session);
        assert.ok(text.includes('Keep the session across reloads'));
        assert.equal(await session.findElement(By.id('day-counts')).getText(), '2 events');
        // A run from the dialog is not an incremental one: the footer still says so.
        assert.ok((await session.findElement(By.css('.page-footer')).getText()).includes('Never synced.'));
      } finally {
        await quit(session);
      }
    } finally {
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('says what a long range costs and starts it on the second press of Collect', async () => {
    const dir = makeConfigDir();
    const github = await startGitHub(day(-2));
    try {
      await prepareConfig(server, dir, { timezone: 'UTC', 'github.username': 'me', 'github.token': 'ghp_test_token', auto_collect_minutes: '0' });
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        await openCollect(session);
        await session.executeScript("document.getElementById('collect-range').click()");
        await setField(session, 'collect-from', '2000-01-01');
        await session.findElement(By.id('collect-run')).click();
        await session.wait(async () => !(await outputOf(session)).hidden, 5000, 'no estimate shown');
        const shown = await outputOf(session);
        assert.match(shown.text, /^This collection covers \d+ day\(s\) from github: about \d+ requests, about \d+ min at about 0\.5 s per request\. GitHub limits how often it may be searched, so a span this long may stop on its rate limit: a backfill paces itself to stay under it\.\nPress Collect again to start\.$/);
        assert.equal(shown.failed, false);
        assert.equal(github.requests.length, 0, 'the estimate sent a request');
        for (const mode of ['light', 'dark']) {
          await session.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', mode);
          await sleep(200);
          screenshot(server, `/tmp/mirelda-collect-estimate-${mode}.png`);
        }
        // Other days ask again.
        await setField(session, 'collect-from', '2001-01-01');
        await session.executeScript("document.getElementById('collect-from').dispatchEvent(new Event('input', { bubbles: true }))");
        await session.findElement(By.id('collect-run')).click();
        await session.wait(async () => /^This collection covers /.test((await outputOf(session)).text), 5000);
        assert.equal(github.requests.length, 0);
        await session.findElement(By.id('collect-run')).click();
        const cancel = await session.findElement(By.id('collect-cancel'));
        await session.wait(async () => (await cancel.getText()) === 'Close and reload', 60000, 'the run never finished');
        assert.ok(github.requests.filter((r) => r.path === '/search/commits').length > 1000);
      } finally {
        await quit(session);
      }
    } finally {
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('keeps its width through a run and gives the focus back to "Collect…" when closed after one', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const width = () => session.executeScript("return document.getElementById('collect-dialog').getBoundingClientRect().width");
      const focusedId = () => session.executeScript('return document.activeElement ? document.activeElement.id : null');
      for (const close of ['escape', 'button']) {
        await session.executeScript("document.getElementById('collect-open').focus()");
        await session.actions().sendKeys(Key.ENTER).perform();
        await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
        const opened = await width();
        await session.findElement(By.id('collect-run')).click();
        const cancel = await session.findElement(By.id('collect-cancel'));
        await session.wait(async () => (await cancel.getText()) === 'Close and reload', 30000, 'the run never finished');
        assert.equal(await focusedId(), 'collect-cancel');
        // A log line far longer than the dialog wraps inside the log.
        await session.executeScript(
          "document.getElementById('collect-output').textContent += '\\n[gitlab] ' + 'https://gitlab.example/api/v4/' + 'x'.repeat(400)");
        await sleep(100);
        assert.equal(await width(), opened, 'the dialog changed its width');
        if (close === 'escape') {
          screenshot(server, '/tmp/mirelda-collect-light.png');
          await session.actions().sendKeys(Key.ESCAPE).perform();
        } else {
          await cancel.click();
        }
        await session.wait(async () => !(await session.executeScript("return document.getElementById('collect-dialog').open")), 5000);
        await session.wait(async () => (await focusedId()) === 'collect-open', 5000, `the focus did not come back after ${close}`);
      }
    });
  });
});
