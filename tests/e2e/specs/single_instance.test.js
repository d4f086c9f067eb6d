'use strict';

// Starting the program again while its window is open, as from the desktop's menu: the open window comes
// to the front and the new start ends, unless the start is on other data or cannot find the first one.
// These starts are the user's own (no --automation), so no WebDriver session drives them: the windows are
// read off the display.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { makeConfigDir, sleep, useWindowServer } = require('../lib/harness');

const binary = process.env.MIRELDA_BINARY;

// The program's windows on the display, bottom to top as the X server stacks them, with the process
// that owns each and the application id the desktop ties it to its entry by.
function windows(display) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: display } }).toString();
  // xwininfo lists the top-most first.
  return tree.split('\n').filter((line) => /^\s*0x[0-9a-f]+ "Mirelda":/.test(line)).reverse().map((line) => {
    const id = line.trim().split(' ')[0];
    // "NAME(TYPE) = value", or "NAME:  not found." (GTK sets no application id without a session bus).
    const property = (name) => {
      const shown = execFileSync('xprop', ['-id', id, name], { env: { ...process.env, DISPLAY: display } }).toString();
      return shown.includes(' = ') ? shown.split(' = ')[1].trim() : null;
    };
    return { id, pid: Number(property('_NET_WM_PID')), app: property('_GTK_APPLICATION_ID') };
  });
}

// Starts the program on the test display; `env` replaces variables of the test's environment (a value of
// undefined removes it).
function start(server, home, args, env = {}) {
  const environment = {
    ...process.env,
    DISPLAY: server.x.display,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    ...env,
  };
  for (const [name, value] of Object.entries(environment)) {
    if (value === undefined) delete environment[name];
  }
  const child = spawn(binary, args, { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
  child.errors = '';
  child.ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  // The line the start-up benchmark reads too: the window is up and shows its page.
  child.drawn = new Promise((resolve) => {
    child.stderr.on('data', (chunk) => {
      child.errors += chunk;
      if (child.errors.includes('Mirelda: first page drawn.')) resolve(true);
    });
    child.ended.then(() => resolve(false));
  });
  return child;
}

// Waits until the program started as `child` shows its page, and returns the windows on the display.
async function waitForPage(server, child, why) {
  const drawn = await Promise.race([child.drawn, sleep(20000).then(() => false)]);
  if (!drawn) throw new Error(`${why}: ${child.errors}`);
  return windows(server.x.display);
}

async function stopAll(children) {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  await Promise.all(children.map((child) => Promise.race([child.ended, sleep(5000)])));
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

// Runs `body(home, folders, started)` with a fresh home and two fresh configuration folders; every program
// it started goes at the end.
async function withHome(body) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelda-e2e-home-'));
  const folders = [makeConfigDir(), makeConfigDir()];
  const started = [];
  try {
    await body(home, folders, started);
  } finally {
    await stopAll(started);
    for (const dir of [home, ...folders]) fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('a second start of the window', () => {
  const server = useWindowServer({ before, after });

  it('brings the window open on the same folder to the front and ends at once', async () => {
    const cases = [
      { name: 'the default folder', args: () => [] },
      { name: 'a folder named with --config-dir', args: (folder) => ['--config-dir', folder] },
    ];
    for (const c of cases) {
      await withHome(async (home, [folder, other], started) => {
        const first = start(server, home, c.args(folder));
        started.push(first);
        await waitForPage(server, first, `${c.name}: the first window never showed`);
        // A window of other data opens on top of it.
        const onTop = start(server, home, ['--config-dir', other]);
        started.push(onTop);
        const stacked = await waitForPage(server, onTop, `${c.name}: the window of the other folder never showed`);
        assert.equal(stacked.length, 2, c.name);
        assert.notEqual(stacked.at(-1).pid, first.pid, `${c.name}: the other folder's window is not on top`);

        const since = Date.now();
        const second = start(server, home, c.args(folder));
        started.push(second);
        const ended = await Promise.race([second.ended, sleep(10000).then(() => null)]);
        assert.ok(ended, `${c.name}: the second start did not end`);
        assert.deepEqual(ended, { code: 0, signal: null }, `${c.name}: ${second.errors}`);
        assert.ok(Date.now() - since < 5000, `${c.name}: the second start took ${Date.now() - since} ms`);
        await sleep(500);
        const raised = windows(server.x.display);
        assert.equal(raised.length, 2, `${c.name}: the second start opened a window`);
        assert.equal(raised.at(-1).pid, first.pid, `${c.name}: the first window was not brought to the front`);
        assert.deepEqual(raised.map((w) => w.app), ['"com.mirelda.desktop"', '"com.mirelda.desktop"'], c.name);
        assert.equal(first.exitCode, null, `${c.name}: the first window closed`);
      });
    }
  });

  it('opens a window of its own on another folder, under --automation, or without a session bus', async () => {
    const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(os.tmpdir(), 'mirelda-no-bus')}` };
    const cases = [
      { name: 'another folder', first: (f) => ['--config-dir', f[0]], second: (f) => ['--config-dir', f[1]] },
      {
        name: 'under --automation',
        first: (f) => ['--automation', '--config-dir', f[0]],
        second: (f) => ['--automation', '--config-dir', f[0]],
      },
      { name: 'without a session bus', first: () => [], second: () => [], env: noBus },
    ];
    for (const c of cases) {
      await withHome(async (home, folders, started) => {
        const first = start(server, home, c.first(folders), c.env);
        started.push(first);
        await waitForPage(server, first, `${c.name}: the first window never showed`);
        const second = start(server, home, c.second(folders), c.env);
        started.push(second);
        const shown = await waitForPage(server, second, `${c.name}: the second start opened no window`);
        assert.equal(shown.length, 2, c.name);
        assert.ok(shown.some((w) => w.pid === second.pid), c.name);
        assert.equal(second.exitCode, null, `${c.name}: the second start ended: ${second.errors}`);
      });
    }
  });
});
