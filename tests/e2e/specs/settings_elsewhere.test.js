'use strict';

// The settings page while `mirelda config` changes the same settings from a terminal.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  By, day, githubCommit, githubRoute, launchOnDayPage, makeConfigDir, prepareConfig, quit, screenshot, setFragment,
  sleep, startService, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';
const changedElsewhere = (label) =>
  `${label} was changed elsewhere since this page was opened: reload the page to see the new value, then save again.`;

// As from a terminal beside the window: no display, so a store never waits for a prompt.
function mirelda(dir, ...args) {
  return execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, ...args],
    { env: { ...process.env, DISPLAY: '' } }).toString();
}

function stored(dir, key) {
  return mirelda(dir, 'config', 'get', key).replace(/\n$/, '');
}

async function openSettings(session) {
  await setFragment(session, '#/settings');
  await waitForPage(session, 'settings');
}

// Drawn afresh, as entering the route again does.
async function reopenSettings(session) {
  await setFragment(session, '#/');
  await waitForPage(session, 'day');
  await openSettings(session);
}

async function typeInto(session, key, typed) {
  const element = await session.findElement(By.css(`#settings-form [name="${key}"]`));
  await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.clear();
  if (typed) await element.sendKeys(typed);
}

// Read by script: the page may be drawn again between finding an element and reading it.
async function valueOf(session, key) {
  return session.executeScript('const e = document.querySelector(`#settings-form [name="${arguments[0]}"]`); return e ? e.value : null', key);
}

async function text(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return e ? e.innerText : null', id);
}

async function waitForText(session, id, expected, ms = 10000) {
  let shown;
  try {
    await session.wait(async () => {
      shown = await text(session, id);
      return shown === expected;
    }, ms);
  } catch {
    assert.fail(`#${id} reads "${shown}", not "${expected}"`);
  }
}

async function clickSave(session) {
  await session.executeScript('window.scrollTo(0, 0)');
  await session.findElement(By.id('settings-save')).click();
}

async function toast(session) {
  await session.wait(async () => !(await session.executeScript('return document.getElementById("toast").hidden')), 5000, 'no notice');
  return text(session, 'toast');
}

async function setDark(session, dark) {
  const on = (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true';
  if (on !== dark) await session.findElement(By.id('theme-switch')).click();
}

describe('settings changed elsewhere while the settings page is open', () => {
  const server = useWindowServer({ before, after });

  it('keeps what mirelda config set changed when the page saves another field, secrets too', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      mirelda(dir, 'config', 'set', 'jira.project_keys', 'QWTR, OPS');
      mirelda(dir, 'config', 'set', 'github.token', 'ghp_SetInATerminal0001');

      await typeInto(session, 'github.username', 'octo');
      await clickSave(session);
      assert.equal(await toast(session), 'Settings saved.');
      assert.equal(stored(dir, 'github.username'), 'octo');
      assert.equal(stored(dir, 'jira.project_keys'), 'QWTR, OPS');
      assert.equal(stored(dir, 'github.token'), 'ghp_SetInATerminal0001');
      // The page drawn after the save shows what is stored, the other process's values included.
      await session.wait(async () => (await valueOf(session, 'jira.project_keys')) === 'QWTR, OPS', 5000);
      assert.equal(await valueOf(session, 'github.token'), 'ghp_SetInATerminal0001');
      assert.equal(await valueOf(session, 'github.username'), 'octo');
    });
  });

  it('refuses to overwrite a field changed elsewhere, naming it, and saves it once the page is drawn again', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      mirelda(dir, 'config', 'set', 'jira.project_keys', 'QWTR, OPS');
      mirelda(dir, 'config', 'set', 'gitlab.token', 'glpat-SetInATerminal');

      await typeInto(session, 'jira.project_keys', 'QWTR, WEB');
      await typeInto(session, 'gitlab.token', 'glpat-TypedOnThePage');
      await typeInto(session, 'github.username', 'octo');
      await clickSave(session);
      await waitForText(session, 'settings-result', 'Not saved: see the fields in red.');
      assert.equal(await text(session, 'setting-jira-project-keys-note'), changedElsewhere('Jira project keys'));
      assert.equal(await text(session, 'setting-gitlab-token-note'), changedElsewhere('Token'));
      // What the user typed stays in the form; nothing was stored.
      assert.equal(await valueOf(session, 'jira.project_keys'), 'QWTR, WEB');
      assert.equal(await valueOf(session, 'github.username'), 'octo');
      assert.equal(stored(dir, 'jira.project_keys'), 'QWTR, OPS');
      assert.equal(stored(dir, 'gitlab.token'), 'glpat-SetInATerminal');
      assert.equal(stored(dir, 'github.username'), '');
      // The long message wraps under its field, in the default window and in the smallest one.
      for (const [width, height] of [[1280, 860], [720, 480]]) {
        await session.manage().window().setRect({ width, height });
        await session.wait(async () => (await session.executeScript('return window.innerWidth')) === width, 5000);
        for (const dark of [false, true]) {
          await setDark(session, dark);
          await session.executeScript('document.querySelector(".field-error").scrollIntoView({ block: "center" })');
          await sleep(300);
          assert.equal(await session.executeScript(
            'return document.documentElement.scrollWidth - document.documentElement.clientWidth'), 0);
          screenshot(server, path.join(shots, `mirelda-settings-elsewhere-${width}-${dark ? 'dark' : 'light'}.png`));
        }
      }

      // A refused save changes nothing of what the page compares with: saving again is refused again.
      await clickSave(session);
      await waitForText(session, 'setting-jira-project-keys-note', changedElsewhere('Jira project keys'));
      assert.equal(stored(dir, 'jira.project_keys'), 'QWTR, OPS');

      await reopenSettings(session);
      assert.equal(await valueOf(session, 'jira.project_keys'), 'QWTR, OPS');
      assert.equal(await valueOf(session, 'gitlab.token'), 'glpat-SetInATerminal');
      await typeInto(session, 'jira.project_keys', 'QWTR, WEB');
      await clickSave(session);
      assert.equal(await toast(session), 'Settings saved.');
      assert.equal(stored(dir, 'jira.project_keys'), 'QWTR, WEB');
      assert.equal(stored(dir, 'gitlab.token'), 'glpat-SetInATerminal');
    });
  });

  it('collects from the collect dialog and the backfill with a token set elsewhere, and shows it when drawn again', async () => {
    const dir = makeConfigDir();
    const collected = day(-2);
    const github = await startService(githubRoute({
      commits: [githubCommit('5e771e', 'Read the settings again', `${collected}T09:15:00Z`)],
    }));
    try {
      await prepareConfig(server, dir, {
        timezone: 'UTC', auto_collect_minutes: '0', 'github.username': 'me', 'github.token': 'ghp_AtStartUp',
      });
      const session = await launchOnDayPage(server, dir, ['--endpoint', `github-api=${github.url}`]);
      try {
        // The backfill, from a settings page drawn before the change.
        await openSettings(session);
        mirelda(dir, 'config', 'set', 'github.token', 'ghp_SetForTheBackfill');
        await session.executeScript(`document.getElementById('backfill-since').value = arguments[0];
          document.getElementById('backfill-until').value = arguments[0];
          document.getElementById('backfill-delay').value = '0';
          for (const box of document.querySelectorAll('input.backfill-source')) box.checked = box.value === 'github';`, collected);
        await session.executeScript('document.getElementById("backfill-start").scrollIntoView({ block: "center" })');
        await session.findElement(By.id('backfill-start')).click();
        await session.wait(async () => !(await session.findElement(By.id('backfill-start')).getAttribute('disabled')) &&
          (await text(session, 'backfill-output')).length > 0, 30000, 'the backfill never finished');
        assert.ok(github.requests.length > 0, 'the backfill asked GitHub nothing');
        assert.deepEqual([...new Set(github.requests.map((r) => r.auth))], ['Bearer ghp_SetForTheBackfill']);

        // The collect dialog, on the day page.
        mirelda(dir, 'config', 'set', 'github.token', 'ghp_SetForTheDialog');
        github.requests.length = 0;
        await setFragment(session, `#/?date=${collected}`);
        await waitForPage(session, 'day');
        await session.findElement(By.id('collect-open')).click();
        await session.wait(async () => session.executeScript("return document.getElementById('collect-dialog').open"), 5000);
        await session.executeScript("document.getElementById('collect-from').value = arguments[0]", collected);
        await session.findElement(By.id('collect-run')).click();
        const cancel = await session.findElement(By.id('collect-cancel'));
        await session.wait(async () => (await cancel.getText()) === 'Close and reload', 30000, 'the run never finished');
        assert.ok(github.requests.length > 0, 'the collection asked GitHub nothing');
        assert.deepEqual([...new Set(github.requests.map((r) => r.auth))], ['Bearer ghp_SetForTheDialog']);
        await cancel.click();

        mirelda(dir, 'config', 'set', 'github.username', 'someone-else');
        await openSettings(session);
        assert.equal(await valueOf(session, 'github.token'), 'ghp_SetForTheDialog');
        assert.equal(await valueOf(session, 'github.username'), 'someone-else');
      } finally {
        await quit(session);
      }
    } finally {
      await github.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
