'use strict';

// The settings page with a locked desktop keyring. The test run's session bus gets a gnome-keyring of
// this file alone (its own runtime and data folders), which the test locks after a token was saved.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  By, callProgram, makeConfigDir, screenshot, setFragment, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';
const keyringHome = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelda-keyring-'));
// Set before the driver starts: the program inherits them through it.
process.env.XDG_RUNTIME_DIR = path.join(keyringHome, 'run');
process.env.XDG_DATA_HOME = path.join(keyringHome, 'data');
fs.mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 });

function dbus(...args) {
  return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets', ...args],
    { env: { ...process.env, DISPLAY: '' } }).toString();
}

function loginLocked() {
  try {
    return dbus('/org/freedesktop/secrets/collection/login', 'org.freedesktop.DBus.Properties.Get',
      'string:org.freedesktop.Secret.Collection', 'string:Locked').includes('boolean true');
  } catch {
    return null;
  }
}

function mirelda(dir, ...args) {
  // Without a display, as from a terminal: a store never waits for a prompt.
  return execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, ...args],
    { env: { ...process.env, DISPLAY: '' } }).toString();
}

async function text(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return e ? e.innerText : null', id);
}

describe('settings with a locked keyring', () => {
  const server = useWindowServer({ before, after });

  before(() => {
    execFileSync('sh', ['-c', 'printf %s mirelda-test | gnome-keyring-daemon --unlock --components=secrets --daemonize'],
      { env: { ...process.env, DISPLAY: '' }, stdio: 'ignore' });
    for (let attempt = 0; loginLocked() !== false; attempt += 1) {
      if (attempt > 200) throw new Error('the login keyring did not open');
      execFileSync('sleep', ['0.05']);
    }
  });

  after(() => fs.rmSync(keyringHome, { recursive: true, force: true }));

  it('says to unlock the keyring, marks GitHub as failing and makes no key file', async () => {
    const dir = makeConfigDir();
    try {
      mirelda(dir, 'config', 'set', 'github.username', 'octo');
      mirelda(dir, 'config', 'set', 'github.token', 'ghp_locked_away');
      dbus('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock',
        'array:objpath:/org/freedesktop/secrets/collection/login');
      assert.equal(loginLocked(), true);

      await withApp(server, async (session) => {
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        assert.match(await text(session, 'settings-unreadable'),
          /^The keyring is locked: unlock it and try again\.\s+Until then the saved GitHub token cannot be unsealed/);
        assert.match(await text(session, 'secret-storage'), /keyring, which cannot be used now\. The keyring is locked/);
        const badge = await session.findElement(By.css('#section-github .badge'));
        assert.equal(await badge.getText(), 'token sealed until the keyring is unlocked');
        assert.equal(await badge.getAttribute('data-state'), 'failure');
        screenshot(server, path.join(shots, 'mirelda-settings-keyring-locked-light.png'));
        await callProgram(session, 'test.preferDark', { dark: true });
        await session.wait(() => session.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches"), 5000);
        screenshot(server, path.join(shots, 'mirelda-settings-keyring-locked-dark.png'));
        await callProgram(session, 'test.preferDark', { dark: false });
      }, dir);
      assert.equal(fs.existsSync(path.join(dir, 'secret.key')), false);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
