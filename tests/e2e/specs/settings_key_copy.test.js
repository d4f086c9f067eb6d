'use strict';

// The copy of the keyring's key in the key file, turned on and off from the settings page, for the
// commands that run without a desktop session (cron, SSH). The session bus of this file gets a
// gnome-keyring of its own (its own runtime and data folders), which holds the key.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  By, callProgram, screenshot, setFragment, sleep, makeConfigDir, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';
const keyringHome = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelda-keycopy-'));
// Set before the driver starts: the program inherits them through it.
process.env.XDG_RUNTIME_DIR = path.join(keyringHome, 'run');
process.env.XDG_DATA_HOME = path.join(keyringHome, 'data');
fs.mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 });

function dbus(...args) {
  return execFileSync('dbus-send', ['--session', '--print-reply', ...args], { env: { ...process.env, DISPLAY: '' } }).toString();
}

// Asked of the bus itself: a question to the keyring while nobody owns its name would start one.
function keyringOnBus() {
  return dbus('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    'string:org.freedesktop.secrets').includes('boolean true');
}

function loginOpen() {
  try {
    return keyringOnBus() && dbus('--dest=org.freedesktop.secrets', '/org/freedesktop/secrets/collection/login',
      'org.freedesktop.DBus.Properties.Get', 'string:org.freedesktop.Secret.Collection', 'string:Locked')
      .includes('boolean false');
  } catch {
    return false;
  }
}

// As from a terminal of the desktop session.
function mirelda(dir, ...args) {
  return execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, ...args],
    { env: { ...process.env, DISPLAY: '' } }).toString();
}

// As from cron: no session bus at all.
function mireldaWithoutBus(dir, ...args) {
  const env = { ...process.env, DISPLAY: '', XDG_RUNTIME_DIR: dir };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return spawnSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, ...args], { env, encoding: 'utf8' });
}

async function text(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return e ? e.innerText : null', id);
}

async function chooseCopy(session, value) {
  await session.executeScript('window.scrollTo(0, 0)');
  await session.findElement(By.css(`#setting-secrets-key-file-copy option[value="${value}"]`)).click();
  await session.findElement(By.id('settings-save')).click();
  await session.wait(async () => (await text(session, 'toast')) === 'Settings saved.', 5000, 'not saved');
}

describe('the copy of the key for sessions without the keyring', () => {
  const server = useWindowServer({ before, after });

  // The keyring of this file, taking over from any other on the bus, and gone with the file: the
  // files after this one find the bus as they would without it.
  let daemon;
  before(async () => {
    daemon = spawn('sh', ['-c', 'printf %s mirelda-test | exec gnome-keyring-daemon --replace --foreground --unlock --components=secrets'],
      { env: { ...process.env, DISPLAY: '' }, stdio: 'ignore' });
    for (let attempt = 0; !loginOpen(); attempt += 1) {
      if (attempt > 200) throw new Error('the login keyring did not open');
      await sleep(50);
    }
  });

  after(async () => {
    if (daemon && daemon.exitCode === null) {
      const ended = new Promise((resolve) => daemon.once('exit', resolve));
      daemon.kill();
      await ended;
      for (let attempt = 0; attempt < 100 && keyringOnBus(); attempt += 1) await sleep(50);
    }
    fs.rmSync(keyringHome, { recursive: true, force: true });
  });

  it('is written by the window when turned on, read by a command without a bus, and removed when turned off', async () => {
    const dir = makeConfigDir();
    const keyFile = path.join(dir, 'secret.key');
    try {
      mirelda(dir, 'config', 'set', 'github.token', 'ghp_from_the_desktop');
      assert.equal(fs.existsSync(keyFile), false, 'the key lives in the keyring alone');
      const refused = mireldaWithoutBus(dir, 'config', 'get', 'github.token');
      assert.equal(refused.status, 1);
      assert.match(refused.stderr, /the key is in your desktop keyring, which this session cannot reach/);

      await withApp(server, async (session) => {
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        const select = await session.findElement(By.id('setting-secrets-key-file-copy'));
        assert.equal(await select.getAttribute('value'), 'no');
        assert.match(await text(session, 'setting-secrets-key-file-copy-note'), /cron or SSH.*Anyone who can read your files as you can then read the tokens\./s);
        for (const [width, height] of [[1280, 860], [720, 480]]) {
          await session.manage().window().setRect({ width, height });
          await session.wait(async () => (await session.executeScript('return window.innerWidth')) === width, 5000);
          await session.executeScript('document.getElementById("setting-secrets-key-file-copy").scrollIntoView({ block: "center" })');
          for (const dark of [false, true]) {
            await callProgram(session, 'test.preferDark', { dark });
            await session.wait(async () => (await session.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches")) === dark, 5000);
            await sleep(300);
            const overflow = await session.executeScript('return document.documentElement.scrollWidth - document.documentElement.clientWidth');
            assert.equal(overflow, 0);
            screenshot(server, path.join(shots, `mirelda-settings-key-copy-${width}-${dark ? 'dark' : 'light'}.png`));
          }
        }
        await callProgram(session, 'test.preferDark', { dark: false });
        await session.manage().window().setRect({ width: 1280, height: 860 });

        await chooseCopy(session, 'yes');
        assert.ok(fs.existsSync(keyFile), 'the window writes the copy');
        assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
        assert.match(await text(session, 'secret-storage'), /A copy of the key is kept in the file .*secret\.key, readable only by you/);
      }, dir);

      const read = mireldaWithoutBus(dir, 'config', 'get', 'github.token');
      assert.equal(read.stderr, '');
      assert.equal(read.stdout, 'ghp_from_the_desktop\n');

      await withApp(server, async (session) => {
        await setFragment(session, '#/settings');
        await waitForPage(session, 'settings');
        assert.equal(await session.findElement(By.id('setting-secrets-key-file-copy')).getAttribute('value'), 'yes');
        assert.ok(fs.existsSync(keyFile), 'kept by the next start');
        await chooseCopy(session, 'no');
        assert.equal(fs.existsSync(keyFile), false);
      }, dir);
      assert.equal(mireldaWithoutBus(dir, 'config', 'get', 'github.token').status, 1);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
