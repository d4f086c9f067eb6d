'use strict';

// Jobs beside the window: a collection the command line runs on the same folder, and closing the window
// while the window's own collection runs.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  By, callProgram, day, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot, setFragment, sleep,
  startRawService, useWindowServer, waitForPage,
} = require('../lib/harness');

// A GitHub whose commit search never answers: a collection stays at its first request until it is
// stopped. `requests` counts the searches received, `hungUp` those whose client went away.
async function startHangingGitHub() {
  const state = { requests: 0, hungUp: 0 };
  const service = await startRawService((request, response) => {
    if (new URL(request.url, 'http://stand-in').pathname !== '/search/commits') {
      response.writeHead(404, { 'Content-Type': 'application/json' });
      response.end('{"message":"Not Found"}');
      return;
    }
    state.requests += 1;
    request.socket.once('close', () => { state.hungUp += 1; });
  });
  return { ...service, state };
}

async function until(what, test, ms = 10000) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(50)) {
    if (await test()) return;
  }
  throw new Error(`${what} within ${ms} ms`);
}

// The processes of the window started on `dir` (the driver's, with --automation).
function windowProcesses(dir) {
  try {
    return execFileSync('pgrep', ['-f', '--', `--automation --config-dir ${dir}`]).toString().trim().split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

async function outputOf(session) {
  return session.executeScript(`const o = document.getElementById('collect-output');
    return { text: o.textContent, failed: o.classList.contains('failed') }`);
}

async function startCollect(session, collected) {
  await session.findElement(By.id('collect-open')).click();
  await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
  await session.executeScript("document.getElementById('collect-from').value = arguments[0]", collected);
  await session.findElement(By.id('collect-run')).click();
}

// As the window manager's close button: the program may be gone before a reply would come back.
async function askToCloseWindow(session) {
  try {
    await session.executeScript("window.mirelda.call('test.closeWindow').catch(() => {})");
  } catch (failure) {
    // The window may close before the script's result comes back; whether it closed is checked after.
    if (!/parse script result|no such window|session/i.test(String(failure && failure.message))) throw failure;
  }
}

async function closeQuestion(session) {
  return session.executeScript(`const d = document.getElementById('close-dialog');
    return { open: d.open, text: d.querySelector('#close-question').textContent,
             buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
             focused: document.activeElement ? document.activeElement.id : null }`);
}

describe('jobs beside the window', () => {
  const server = useWindowServer({ before, after });
  const settings = { timezone: 'UTC', 'github.username': 'me', 'github.token': 'ghp_test_token', auto_collect_minutes: '0' };

  it('refuses a collection while the command line collects the same folder, naming that one', async () => {
    const dir = makeConfigDir();
    const github = await startHangingGitHub();
    let commandLine;
    try {
      await prepareConfig(server, dir, settings);
      commandLine = spawn(process.env.MIRELDA_BINARY,
        ['--config-dir', dir, '--endpoint', `github-api=${github.url}`, 'collect', '--date', day(-1)],
        { stdio: 'ignore' });
      await until('the command line never reached GitHub', () => github.state.requests === 1);

      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        assert.equal(await session.findElement(By.id('job-status')).getText(), 'Collection running\u2026');
        await startCollect(session, day(-1));
        await session.wait(async () => (await outputOf(session)).text.startsWith('Wait'), 5000);
        assert.deepEqual(await outputOf(session), {
          text: 'Wait for the collection in progress to finish, then try again.',
          failed: true,
        });
        assert.equal(github.state.requests, 1, 'the refused collection fetched something');
      } finally {
        await quit(session);
      }
    } finally {
      if (commandLine) commandLine.kill('SIGKILL');
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('shows a collection the command line starts while the window is open, and its end', async () => {
    const dir = makeConfigDir();
    const github = await startHangingGitHub();
    let commandLine;
    try {
      await prepareConfig(server, dir, settings);
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        const status = async () => session.findElement(By.id('job-status')).getText();
        const idle = await status();
        assert.notEqual(idle, 'Collection running\u2026');
        commandLine = spawn(process.env.MIRELDA_BINARY,
          ['--config-dir', dir, '--endpoint', `github-api=${github.url}`, 'collect', '--date', day(-1)],
          { stdio: 'ignore' });
        await until('the command line never reached GitHub', () => github.state.requests === 1);
        await until('the status line never named the collection',
          async () => (await status()) === 'Collection running\u2026', 6000);

        commandLine.kill('SIGKILL');
        await until('the status line kept the collection after it ended',
          async () => (await status()) === idle, 6000);
      } finally {
        await quit(session);
      }
    } finally {
      if (commandLine) commandLine.kill('SIGKILL');
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('asks before closing during a collection, keeps running on "Keep running" and closes on "Close"', async () => {
    const dir = makeConfigDir();
    const github = await startHangingGitHub();
    try {
      await prepareConfig(server, dir, settings);
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        await startCollect(session, day(-1));
        await until('the collection never reached GitHub', () => github.state.requests === 1);

        await askToCloseWindow(session);
        await session.wait(async () => (await closeQuestion(session)).open, 5000, 'no question was asked');
        assert.deepEqual(await closeQuestion(session), {
          open: true,
          text: 'A collection is running. Close Mirelda anyway? It stops after the current step; nothing ' +
            'collected so far is lost.',
          buttons: ['Keep running', 'Close'],
          focused: 'close-keep',
        });
        screenshot(server, '/tmp/mirelda-close-question-light.png');
        await session.manage().window().setRect({ width: 720, height: 480 });
        await callProgram(session, 'test.preferDark', { dark: true });
        await sleep(300);
        screenshot(server, '/tmp/mirelda-close-question-dark-small.png');

        await session.findElement(By.id('close-keep')).click();
        await session.wait(async () => !(await closeQuestion(session)).open, 5000);
        await sleep(500);
        assert.equal(windowProcesses(dir).length, 1, 'the window closed on "Keep running"');
        assert.equal(await session.findElement(By.id('collect-run')).getText(), 'Collecting…');
        assert.equal(github.state.hungUp, 0, 'the collection was stopped');

        await askToCloseWindow(session);
        await session.wait(async () => (await closeQuestion(session)).open, 5000, 'no question the second time');
        await session.findElement(By.id('close-confirm')).click();
        // Well before the request's own time-out (30 s): the collection was stopped, not waited out.
        await until('the program did not end', () => windowProcesses(dir).length === 0, 15000);
        await until('the collection kept its request open', () => github.state.hungUp === 1, 5000);
      } finally {
        await quit(session);
      }
      assert.equal(execFileSync('sqlite3', [path.join(dir, 'mirelda.db'), 'PRAGMA integrity_check']).toString().trim(), 'ok');
    } finally {
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('closes at once when no job runs', async () => {
    const dir = makeConfigDir();
    try {
      await prepareConfig(server, dir, { auto_collect_minutes: '0' });
      const session = await launchOnDayPage(server, dir);
      try {
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        await askToCloseWindow(session);
        await until('the program did not end', () => windowProcesses(dir).length === 0);
      } finally {
        await quit(session);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
