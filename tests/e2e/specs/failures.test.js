'use strict';

// How the page answers each kind of failure the program reports: a service out of reach offers to try
// again, input refused at one field shows at that field, and a call the program does not know is
// reported as a fault of the page rather than as the user's mistake.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const {
  By, launchOnDayPage, makeConfigDir, quit, screenshot, setFragment, sleep, startRawService, useWindowServer,
  waitForPage,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';
const pageFaultText = 'Mirelda could not do this: the page asked for something the program does not know. Please report it.';

// A GitHub that hangs up on every request while `down` (no answer at all: a network failure, not an
// HTTP error), and answers as GitHub does for the user "octo" once it is up again.
async function startFlakyGitHub() {
  const state = { down: true, requests: 0 };
  const service = await startRawService((request, response) => {
    state.requests += 1;
    if (state.down) {
      request.socket.destroy();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ login: 'octo', id: 1 }));
  });
  return { ...service, state };
}

async function typeInto(session, key, text) {
  const element = await session.findElement(By.css(`#settings-form [name="${key}"]`));
  await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.clear();
  if (text) await element.sendKeys(text);
}

async function click(session, id) {
  const element = await session.findElement(By.id(id));
  await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.click();
}

// Read by script: the page may be drawn again between finding an element and reading it.
async function line(session, id) {
  return session.executeScript(
    'const e = document.getElementById(arguments[0]); return e ? { text: e.textContent, state: e.dataset.state } : null', id);
}

async function waitForLine(session, id, test, ms = 15000) {
  let seen;
  try {
    await session.wait(async () => {
      seen = await line(session, id);
      return seen !== null && test(seen);
    }, ms);
  } catch {
    assert.fail(`#${id} reads ${JSON.stringify(seen)}`);
  }
  return seen;
}

async function retryButton(session, id) {
  return session.executeScript(
    'const b = document.getElementById(arguments[0]); return b ? { text: b.textContent, shown: b.getClientRects().length > 0 } : null', id);
}

// What the page logged with console.error since `recordFaults`, and the notice it shows (null when hidden).
async function recordFaults(session) {
  await session.executeScript(`window.faults = [];
    const log = console.error.bind(console);
    console.error = (...args) => { window.faults.push(args.map(String).join(' ')); log(...args); };`);
}

async function faultsAndNotice(session) {
  return session.executeScript(`const toast = document.getElementById('toast');
    return { faults: window.faults, notice: toast.hidden ? null : toast.textContent }`);
}

// A call from the page that the test awaits: how it failed, as the page's own code sees it.
async function failureOf(session, operation, args) {
  return session.executeScript(`return window.mirelda.call(arguments[0], arguments[1]).then(
    () => null, (failure) => ({ message: failure.message, kind: failure.kind, field: failure.field || null }))`,
  operation, args);
}

// `beforeEach`: what to do again before each shot (a notice hides after a few seconds).
async function screenshots(session, server, name, scrollToId, beforeEach = async () => {}) {
  for (const [width, height] of [[1280, 860], [720, 480]]) {
    await session.manage().window().setRect({ width, height });
    await session.wait(async () => (await session.executeScript('return window.innerWidth')) <= width, 5000);
    for (const dark of [false, true]) {
      const on = (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true';
      if (on !== dark) await session.findElement(By.id('theme-switch')).click();
      await session.executeScript('document.getElementById(arguments[0]).scrollIntoView({ block: "center" })', scrollToId);
      await beforeEach();
      await sleep(300);
      screenshot(server, path.join(shots, `mirelda-${name}-${width}-${dark ? 'dark' : 'light'}.png`));
    }
  }
}

describe('failures by kind', () => {
  const server = useWindowServer({ before, after });

  it('offers to try the connection test again after a network failure, and shows refused input at its field', async () => {
    const github = await startFlakyGitHub();
    const dir = makeConfigDir();
    try {
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        await typeInto(session, 'github.username', 'octo');
        await typeInto(session, 'github.token', 'ghp_Flaky42');
        await click(session, 'test-github');
        const failed = await waitForLine(session, 'test-github-result', (seen) => seen.state === 'failure');
        assert.match(failed.text, /127\.0\.0\.1/, 'the failure names the host');
        assert.deepEqual(await retryButton(session, 'test-github-result-retry'), { text: 'Try again', shown: true });
        assert.ok(github.state.requests >= 1);
        await screenshots(session, server, 'failure-retry', 'test-github');
        await session.manage().window().setRect({ width: 1280, height: 860 });

        github.state.down = false;
        await click(session, 'test-github-result-retry');
        assert.deepEqual(await waitForLine(session, 'test-github-result', (seen) => seen.state === 'success'),
          { text: 'Connected as octo.', state: 'success' });
        assert.equal(await retryButton(session, 'test-github-result-retry'), null, 'nothing to try again after a success');

        // A failure of another kind offers no retry: the user's own input, the import with no path.
        await click(session, 'legacy-import');
        await waitForLine(session, 'legacy-result', (seen) => seen.state === 'failure');
        assert.deepEqual(await line(session, 'legacy-result'), { text: 'Paste the full path of database.sqlite.', state: 'failure' });
        assert.equal(await retryButton(session, 'legacy-result-retry'), null);
        const field = await session.executeScript(`const f = document.getElementById('legacy-path');
          return { invalid: f.getAttribute('aria-invalid'), describedBy: f.getAttribute('aria-describedby'), focused: document.activeElement === f }`);
        assert.deepEqual(field, { invalid: 'true', describedBy: 'legacy-result', focused: true });
        await screenshots(session, server, 'failure-field', 'legacy-path');
        await session.manage().window().setRect({ width: 1280, height: 860 });
        await session.findElement(By.id('legacy-path')).sendKeys('/tmp');
        assert.equal(await session.executeScript("return document.getElementById('legacy-path').getAttribute('aria-invalid')"), null,
          'typing clears the mark');
      } finally {
        await quit(session);
      }
    } finally {
      await github.stop();
    }
  });

  it('reports an unknown operation as a fault of the page, apart from the user\'s mistakes', async () => {
    const dir = makeConfigDir();
    const session = await launchOnDayPage(server, dir);
    try {
      await recordFaults(session);
      // The user's own mistake: refused as input, at its field, and no fault of the page.
      assert.deepEqual(await failureOf(session, 'settings.fillEnv', { text: '' }),
        { message: 'No known variable found.', kind: 'input', field: 'text' });
      assert.deepEqual(await faultsAndNotice(session), { faults: [], notice: null });

      assert.deepEqual(await failureOf(session, 'collect.everything', {}),
        { message: 'Unknown operation "collect.everything".', kind: 'refused', field: null });
      const reported = await faultsAndNotice(session);
      assert.equal(reported.notice, pageFaultText);
      assert.equal(reported.faults.length, 1, JSON.stringify(reported.faults));
      assert.match(reported.faults[0], /collect\.everything/);

      // An argument the operation does not know is the page's fault too.
      assert.deepEqual(await failureOf(session, 'collect.open', { when: 'now' }),
        { message: 'collect.open has no argument "when".', kind: 'refused', field: null });
      await screenshots(session, server, 'failure-page-fault', 'app',
        () => failureOf(session, 'collect.everything', {}));
    } finally {
      await quit(session);
    }
  });
});
