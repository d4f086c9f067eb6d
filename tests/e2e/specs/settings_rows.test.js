'use strict';

// The rows of the settings page that reach a service: the connection tests, the backfill and the
// Microsoft sign-in, each against a loopback stand-in speaking the service's API.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const {
  By, day, callProgram, githubRoute, launchOnDayPage, makeConfigDir, quit, screenshot, setFragment, sleep, startService,
  useWindowServer, waitForPage,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';

function config(dir, args) {
  execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'config', ...args]);
}

async function withProgram(server, dir, endpoints, body) {
  const session = await launchOnDayPage(server, dir, endpoints.flatMap(([name, url]) => ['--endpoint', `${name}=${url}`]));
  try {
    await setFragment(session, '#/settings');
    await waitForPage(session, 'settings');
    return await body(session);
  } finally {
    await quit(session);
  }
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

async function line(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return { text: e.textContent, state: e.dataset.state }', id);
}

async function waitForLine(session, id, text, ms = 15000) {
  let seen;
  try {
    await session.wait(async () => {
      seen = await line(session, id);
      return text instanceof RegExp ? text.test(seen.text) : seen.text === text;
    }, ms);
  } catch {
    assert.fail(`#${id} reads ${JSON.stringify(seen)}, not ${text}`);
  }
  return seen;
}

function query(dir, sql) {
  return execFileSync('sqlite3', [path.join(dir, 'mirelda.db'), sql]).toString().trim();
}

describe('settings page rows that reach a service', () => {
  const server = useWindowServer({ before, after });

  it('tests a connection with values typed but not saved', async () => {
    const github = await startService(githubRoute());
    const dir = makeConfigDir();
    try {
      await withProgram(server, dir, [['github-api', github.url]], async (session) => {
        await typeInto(session, 'github.username', 'Octo');
        await typeInto(session, 'github.token', 'ghp_TypedNotSaved42');
        await click(session, 'test-github');
        assert.deepEqual(await waitForLine(session, 'test-github-result', 'Connected as octo.'), { text: 'Connected as octo.', state: 'success' });
        assert.equal(await session.findElement(By.id('test-github')).isEnabled(), true);
        const asked = github.requests.filter((r) => r.path === '/user');
        assert.equal(asked.length, 1);
        assert.match(asked[0].headers.authorization, /ghp_TypedNotSaved42/);
        assert.equal(query(dir, "SELECT COUNT(*) FROM settings"), '0', 'testing saves nothing');

        await click(session, 'test-jira');
        assert.deepEqual(await waitForLine(session, 'test-jira-result', 'Fill in the fields of this source first.'),
          { text: 'Fill in the fields of this source first.', state: 'failure' });
        await session.executeScript('document.getElementById("section-github").scrollIntoView()');
        await sleep(300);
        screenshot(server, path.join(shots, 'mirelda-settings-tests-light.png'));
        await click(session, 'theme-switch');
        await session.executeScript('document.getElementById("section-github").scrollIntoView()');
        await sleep(300);
        screenshot(server, path.join(shots, 'mirelda-settings-tests-dark.png'));
      });
    } finally {
      await github.stop();
    }
  });

  it('runs a backfill, streaming its log, and refuses it while another job runs', async () => {
    const dir = makeConfigDir();
    // No automatic collection: it would take the job lock this test holds on purpose.
    config(dir, ['set', 'auto_collect_minutes', '0']);
    config(dir, ['set', 'github.username', 'octo']);
    execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'config', 'set', 'github.token', '-'], { input: 'ghp_backfill\n' });
    // Started once the folder is ready: a stand-in left running (the settings could not be written)
    // would keep the test process from ending.
    const github = await startService(githubRoute());
    try {
      await withProgram(server, dir, [['github-api', github.url]], async (session) => {
        const boxes = await session.executeScript('return [...document.querySelector("main").querySelectorAll("input.backfill-source")].map((b) => [b.value, b.checked])');
        assert.deepEqual(boxes, [['github', true], ['gitlab', false], ['jira', false], ['teams', false]]);

        await session.executeScript('for (const b of document.querySelector("main").querySelectorAll("input.backfill-source")) b.checked = false');
        await click(session, 'backfill-start');
        await session.wait(async () => (await session.findElement(By.id('toast')).getText()) === 'Pick at least one source.', 5000);

        await session.executeScript(`document.getElementById('backfill-github').checked = true;
          document.getElementById('backfill-until').value = arguments[0];`, day(1));
        await click(session, 'backfill-start');
        await sleep(300);
        assert.equal(await session.findElement(By.id('backfill-output')).isDisplayed(), false, 'a day after today is refused');

        await session.executeScript(`document.getElementById('backfill-until').value = arguments[1];
          document.getElementById('backfill-since').value = arguments[0];
          document.getElementById('backfill-delay').value = '0';`, day(-2), day(0));
        await click(session, 'backfill-start');
        const output = await session.findElement(By.id('backfill-output'));
        await session.wait(async () => /Done: 3 day\(s\) collected\./.test(await output.getText()), 20000, 'the backfill never ended');
        const lines = (await output.getText()).split('\n');
        assert.match(lines[0], new RegExp(`^Collecting 3 day\\(s\\) from ${day(0)} back to ${day(-2)}: github$`));
        assert.match(lines[1], new RegExp(`^${day(0)}  github 0  \\(1/3\\)$`));
        assert.equal(await session.executeScript('return document.getElementById("backfill-output").classList.contains("failed")'), false);
        assert.equal(await session.findElement(By.id('backfill-start')).isEnabled(), true);
        assert.equal(await session.findElement(By.id('backfill-stop')).isDisplayed(), false);
        assert.ok(github.requests.filter((r) => r.path === '/search/commits').length >= 3);
        screenshot(server, path.join(shots, 'mirelda-settings-backfill-light.png'));

        const held = callProgram(session, 'test.holdJob', { name: 'collection', ms: 3000 });
        await sleep(300);
        await click(session, 'backfill-start');
        await session.wait(async () => (await output.getText()) === 'Wait for the collection in progress to finish, then try again.', 5000);
        assert.equal(await session.executeScript('return document.getElementById("backfill-output").classList.contains("failed")'), true);
        await held;
      });
    } finally {
      await github.stop();
    }
  });

  it('asks before a long backfill, and starts it only once confirmed', async () => {
    const dir = makeConfigDir();
    config(dir, ['set', 'auto_collect_minutes', '0']);
    config(dir, ['set', 'github.username', 'octo']);
    config(dir, ['set', 'github.token', 'ghp_backfill']);
    const github = await startService(githubRoute());
    try {
      await withProgram(server, dir, [['github-api', github.url]], async (session) => {
        const box = await session.findElement(By.id('backfill-confirm'));
        assert.equal(await box.isDisplayed(), false);
        // The preset span at the preset pace.
        await click(session, 'backfill-start');
        await session.wait(() => box.isDisplayed(), 5000, 'no confirmation asked');
        const estimate = await session.findElement(By.id('backfill-estimate')).getText();
        assert.match(estimate, /^This backfill collects \d+ day\(s\) from github: about \d+ requests, about \d+ (h|min)( \d+ min)? at 2\.1 s per day\.$/);
        assert.equal(await session.executeScript('return document.activeElement.id'), 'backfill-confirm-start');
        // Busy while it asks, yet still in place, so the focus has somewhere to come back to.
        assert.equal(await session.findElement(By.id('backfill-start')).getAttribute('aria-disabled'), 'true');
        screenshot(server, path.join(shots, 'mirelda-settings-backfill-confirm-light.png'));
        await click(session, 'backfill-confirm-cancel');
        assert.equal(await box.isDisplayed(), false);
        assert.equal(await session.findElement(By.id('backfill-output')).isDisplayed(), false);
        assert.notEqual(await session.findElement(By.id('backfill-start')).getAttribute('aria-disabled'), 'true');
        assert.equal(github.requests.length, 0, 'a cancelled backfill asked GitHub');

        // Two years without a pause: long enough to ask, quick to run against the stand-in.
        await session.executeScript(`document.getElementById('backfill-since').value = arguments[0];
          document.getElementById('backfill-delay').value = '0';`, day(-730));
        await click(session, 'backfill-start');
        await session.wait(() => box.isDisplayed(), 5000, 'no confirmation asked');
        assert.match(await session.findElement(By.id('backfill-estimate')).getText(),
          /^This backfill collects 731 day\(s\) from github: about \d+ requests, about \d+ min at about 0\.5 s per request\.$/);
        await click(session, 'backfill-confirm-start');
        assert.equal(await box.isDisplayed(), false);
        const output = await session.findElement(By.id('backfill-output'));
        await session.wait(async () => /Done: 731 day\(s\) collected\./.test(await output.getText()), 60000, 'the backfill never ended');
        assert.equal(github.requests.filter((r) => r.path === '/search/commits').length, 731);

        // A short span starts at once.
        await session.executeScript(`document.getElementById('backfill-since').value = arguments[0];`, day(-1));
        github.requests.length = 0;
        await click(session, 'backfill-start');
        await session.wait(async () => /Done: 2 day\(s\) collected\./.test(await output.getText()), 20000, 'the short backfill never ended');
        assert.equal(await box.isDisplayed(), false);
      });
    } finally {
      await github.stop();
    }
  });

  it('stops a backfill after the day in progress', async () => {
    const dir = makeConfigDir();
    config(dir, ['set', 'auto_collect_minutes', '0']);
    config(dir, ['set', 'github.username', 'octo']);
    config(dir, ['set', 'github.token', 'ghp_backfill']);
    const github = await startService(githubRoute());
    try {
      await withProgram(server, dir, [['github-api', github.url]], async (session) => {
        await session.executeScript(`document.getElementById('backfill-since').value = arguments[0];
          document.getElementById('backfill-delay').value = '1.5';`, day(-9));
        await click(session, 'backfill-start');
        const output = await session.findElement(By.id('backfill-output'));
        await session.wait(async () => /\(1\/10\)/.test(await output.getText()), 15000, 'no day collected');
        const stop = await session.findElement(By.id('backfill-stop'));
        // Read in the same turn as the click: a stop during the pause between days ends the backfill
        // at once, and the button hides with it.
        const [label, disabled] = await session.executeScript(`const button = document.getElementById('backfill-stop');
          button.click();
          return [button.textContent, button.getAttribute('aria-disabled') === 'true'];`);
        assert.equal(label, 'Stopping after this day…');
        assert.equal(disabled, true);
        await session.wait(async () => /Stopped before /.test(await output.getText()), 15000, 'the backfill never stopped');
        assert.match(await output.getText(), /Resume with the newest day set to \d{4}-\d{2}-\d{2}\.$/);
        await session.wait(async () => !(await stop.isDisplayed()), 5000);
        assert.equal(await session.findElement(By.id('backfill-start')).isEnabled(), true);
      });
    } finally {
      await github.stop();
    }
  });

  it('signs in to Microsoft with a device code, refuses unsaved app values and cancels', async () => {
    const dir = makeConfigDir();
    config(dir, ['set', 'teams.client_id', '11111111-2222-3333-4444-555555555555']);
    config(dir, ['set', 'teams.tenant', 'contoso']);
    // Token requests answered "authorization_pending" before the sign-in completes.
    let pending = 1000;
    const login = await startService((request, url, body) => {
      if (url.pathname === '/contoso/oauth2/v2.0/devicecode') {
        return [200, { device_code: 'device-secret', user_code: 'ABCD-1234', verification_uri: 'https://microsoft.com/devicelogin', expires_in: 900, interval: 1 }];
      }
      if (url.pathname === '/contoso/oauth2/v2.0/token') {
        if (pending > 0) {
          pending -= 1;
          return [400, { error: 'authorization_pending' }];
        }
        return [200, { access_token: 'graph-access', refresh_token: 'graph-refresh', expires_in: 3600 }];
      }
      return [404, { error: 'not_found', body }];
    });
    try {
      await withProgram(server, dir, [['microsoft-login', login.url]], async (session) => {
        await typeInto(session, 'teams.client_id', 'edited-but-not-saved');
        await click(session, 'teams-sign-in');
        assert.deepEqual(await waitForLine(session, 'teams-auth-result', 'Save the client ID and tenant first.'),
          { text: 'Save the client ID and tenant first.', state: 'failure' });
        assert.equal(login.requests.length, 0, 'nothing sent');
        await typeInto(session, 'teams.client_id', '11111111-2222-3333-4444-555555555555');

        await click(session, 'teams-sign-in');
        await waitForLine(session, 'teams-auth-result', 'Waiting for the sign-in…');
        assert.equal(await session.findElement(By.id('teams-code')).getText(), 'ABCD-1234');
        assert.equal(await session.findElement(By.id('teams-device')).isDisplayed(), true);
        await session.executeScript('document.getElementById("teams-device").scrollIntoView({ block: "center" })');
        await sleep(200);
        screenshot(server, path.join(shots, 'mirelda-settings-device-light.png'));
        await click(session, 'teams-open');
        await session.wait(async () => (await callProgram(session, 'test.openedUrls')).includes('https://microsoft.com/devicelogin'), 5000);
        pending = 0;

        assert.deepEqual(await waitForLine(session, 'teams-auth-result', 'Signed in. Teams meetings will now be collected.'),
          { text: 'Signed in. Teams meetings will now be collected.', state: 'success' });
        assert.equal(await session.findElement(By.id('teams-device')).isDisplayed(), false);
        assert.equal(await session.findElement(By.id('teams-sign-in')).getText(), 'Sign in to Microsoft');
        assert.match(query(dir, "SELECT value FROM settings WHERE key = 'teams.oauth_token'"), /^mirelda-sealed:v1:/);
        const token = login.requests.find((r) => r.path.endsWith('/token'));
        assert.match(token.body, /device_code=device-secret/);

        pending = 1000;
        await click(session, 'teams-sign-in');
        await waitForLine(session, 'teams-auth-result', 'Waiting for the sign-in…');
        await click(session, 'teams-cancel');
        assert.deepEqual(await waitForLine(session, 'teams-auth-result', 'Sign-in cancelled.'),
          { text: 'Sign-in cancelled.', state: 'failure' });
        assert.equal(await session.findElement(By.id('teams-device')).isDisplayed(), false);

        // Leaving the page cancels a sign-in that waits: no token request after that.
        await click(session, 'teams-sign-in');
        await waitForLine(session, 'teams-auth-result', 'Waiting for the sign-in…');
        await setFragment(session, '#/');
        await waitForPage(session, 'day');
        await sleep(300);
        const asked = login.requests.length;
        // Longer than the 5 s the program waits at least between two polls.
        await sleep(5500);
        assert.equal(login.requests.length, asked, 'the sign-in goes on after leaving the page');
      });
    } finally {
      await login.stop();
    }
  });
});
