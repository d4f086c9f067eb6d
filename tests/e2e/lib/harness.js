// Starts what a test of the real window needs: an Xvfb display, WebKitWebDriver, and the program
// under --automation with a configuration directory of its own. Everything started is stopped in
// `finally` blocks: a test that throws must not leave a display or a driver behind.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder, until, By } = require('selenium-webdriver');

const binary = process.env.MIRELDA_BINARY;
if (!binary || !fs.existsSync(binary)) {
  throw new Error(`Set MIRELDA_BINARY to the built mirelda program (got ${binary})`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function waitForExit(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve();
    }, ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await waitForExit(child, 3000);
}

// An X display of its own: Xvfb picks a free number and writes it to fd 3.
async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => stopProcess(xvfb) };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// `env`: more variables for the driver and so for every program it starts.
async function startDriver(display, env = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env, DISPLAY: display },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i += 1) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return { url, stop: () => stopProcess(driver) };
    } catch {
      // Not listening yet.
    }
    await sleep(100);
  }
  await stopProcess(driver);
  throw new Error('WebKitWebDriver did not answer');
}

// One display and one driver for a whole test file (or block of tests); `env` as for startDriver.
function useWindowServer(test, env = {}) {
  const server = { env };
  test.before(async () => {
    server.x = await startDisplay();
    try {
      server.driver = await startDriver(server.x.display, env);
    } catch (failure) {
      await server.x.stop();
      throw failure;
    }
  });
  test.after(async () => {
    try {
      if (server.driver) await server.driver.stop();
    } finally {
      if (server.x) await server.x.stop();
    }
  });
  return server;
}

function makeConfigDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'mirelda-e2e-'));
}

// A new session normally starts within a few seconds. One that has not answered after this long is
// stuck; it is given up and started again with a fresh driver.
const sessionStartMs = 30000;
const sessionAttempts = 3;
// WebKitWebDriver never answers POST /session when the program it launched ends before the driver
// reached its automation port (it only retries refused connections while the program runs). A
// program gone for this long while the session is pending is such a start: it is not waited for.
// One never seen at all is given longer (a loaded machine may be slow to start it).
const programGoneMs = 1500;
const programUnseenMs = 3000;
const programWatchMs = 200;

// The program's processes for `configDir`, a line each: "pid command line".
function programProcesses(configDir) {
  try {
    return execFileSync('pgrep', ['-a', '-f', '--', `--config-dir ${configDir}`]).toString().trim().split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

// The automation address the driver gave a program (WEBKIT_INSPECTOR_SERVER in its environment).
function automationAddress(pid) {
  try {
    const entry = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0')
      .find((variable) => variable.startsWith('WEBKIT_INSPECTOR_SERVER='));
    return entry ? entry.slice('WEBKIT_INSPECTOR_SERVER='.length) : null;
  } catch {
    return null;
  }
}

function tcpSockets(args) {
  try {
    return execFileSync('ss', args).toString().split('\n').slice(1).filter(Boolean);
  } catch {
    return [];
  }
}

// Where a stuck start stands, for the test's log. The driver can be stuck in three ways: the
// program ended (or never started), the program runs but does not listen on the address it was
// given, or it listens and the driver connected but the automation session never began.
function startDiagnostics(configDir) {
  const listening = tcpSockets(['-tln']);
  const connected = tcpSockets(['-tn', 'state', 'established']);
  const processes = programProcesses(configDir);
  const states = processes.map((line) => {
    const pid = line.split(' ')[0];
    const address = automationAddress(pid);
    if (!address) return `program ${pid}: no automation address in its environment`;
    const at = (socket) => socket.split(/\s+/).includes(address);
    const listens = listening.some(at);
    const reached = connected.some(at);
    return `program ${pid}: automation address ${address}, ` +
      `${listens ? 'listening' : 'NOT listening'}, ${reached ? 'driver connected' : 'no connection'}`;
  });
  const sockets = tcpSockets(['-tanp']).filter((line) => /WebKitWebDriver|mirelda/.test(line)).join('\n');
  return `program processes:\n${processes.join('\n') || '(none: the program ended or never started)'}\n` +
    `${states.join('\n')}\nsockets:\n${sockets || '(none)'}`;
}

// `ended` resolves with 'ended' once the program of `configDir` has been gone for programGoneMs
// (programUnseenMs when it was never seen); `stop` ends the watch.
function programEnded(configDir) {
  let timer;
  let seen = false;
  let goneSince = Date.now();
  const ended = new Promise((resolve) => {
    const look = () => {
      if (programProcesses(configDir).length > 0) {
        seen = true;
        goneSince = Date.now();
      }
      if (Date.now() - goneSince >= (seen ? programGoneMs : programUnseenMs)) return resolve('ended');
      timer = setTimeout(look, programWatchMs);
    };
    timer = setTimeout(look, programWatchMs);
  });
  return { ended, stop: () => clearTimeout(timer) };
}

// Starts the program under `--automation` in a new WebDriver session. A start that never answers
// is not waited for: the diagnostics go to the log, the program and the driver are stopped and
// the start is tried again with a new driver.
async function startSession(server, configDir, extraArgs = []) {
  const capabilities = {
    browserName: 'mirelda',
    'webkitgtk:browserOptions': { binary, args: ['--automation', '--config-dir', configDir, ...extraArgs] },
  };
  for (let attempt = 1; ; attempt += 1) {
    const pending = new Builder().usingServer(server.driver.url).withCapabilities(capabilities).build();
    let timer;
    const expired = new Promise((resolve) => { timer = setTimeout(() => resolve('expired'), sessionStartMs); });
    const watch = programEnded(configDir);
    const outcome = await Promise.race([pending, expired, watch.ended]).finally(() => {
      clearTimeout(timer);
      watch.stop();
    });
    if (typeof outcome !== 'string') return outcome;
    pending.then(quit, () => {});
    const why = outcome === 'ended' ? 'the program ended before the driver reached it'
      : `it did not start within ${sessionStartMs / 1000} s`;
    process.stderr.write(`No WebDriver session: ${why} (attempt ${attempt} of ${sessionAttempts}).\n` +
      `${startDiagnostics(configDir)}\n`);
    try {
      execFileSync('pkill', ['-KILL', '-f', '--', `--config-dir ${configDir}`]);
    } catch {
      // Nothing left to stop.
    }
    await server.driver.stop();
    server.driver = await startDriver(server.x.display, server.env);
    if (attempt === sessionAttempts) {
      throw new Error(`no WebDriver session after ${sessionAttempts} attempts: ${why}`);
    }
  }
}

// Starts the program in a WebDriver session and waits until start-up drew something into #app.
async function launch(server, configDir) {
  const session = await startSession(server, configDir);
  try {
    await session.wait(async () => (await session.executeScript('return document.getElementById("app").childElementCount')) > 0, 15000, 'start-up drew nothing');
  } catch (failure) {
    await quit(session);
    throw failure;
  }
  return session;
}

async function quit(session) {
  try {
    await session.quit();
  } catch {
    // The window may already be gone.
  }
}

// Runs `body(session, configDir)` on a freshly started program; removes its folder afterwards
// unless the test passes its own (to restart on the same data).
async function withApp(server, body, configDir) {
  const ownDir = !configDir;
  const dir = configDir || makeConfigDir();
  try {
    const session = await launch(server, dir);
    try {
      return await body(session, dir);
    } finally {
      await quit(session);
    }
  } finally {
    if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Calls a bridge operation from the page; resolves with its result or throws with its message.
async function callProgram(session, operation, args = {}) {
  const outcome = await session.executeScript(
    'return window.mirelda.call(arguments[0], arguments[1]).then((value) => ({ ok: true, value }),' +
      ' (failure) => ({ ok: false, message: window.mirelda.errorMessage(failure) }))',
    operation,
    args,
  );
  if (!outcome.ok) throw new Error(outcome.message);
  return outcome.value;
}

async function setFragment(session, fragment) {
  await session.executeScript('window.location.hash = arguments[0]', fragment);
}

// Waits until #app shows the given page ("day", "settings" or "notice") and returns its text.
async function waitForPage(session, page) {
  await session.wait(until.elementLocated(By.css(`#app[data-page="${page}"]`)), 10000, `the ${page} page never showed`);
  return session.findElement(By.id('app')).getText();
}

// The whole display, as the user would see it (WebDriver's own screenshot never answers here).
function screenshot(server, file) {
  execFileSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: server.x.display } });
}

function sqlite(databaseFile, sql) {
  execFileSync('sqlite3', [databaseFile, sql]);
}

// The UTC day `offset` days from today, as "yyyy-MM-dd".
function day(offset) {
  const at = new Date();
  at.setUTCDate(at.getUTCDate() + offset);
  return at.toISOString().slice(0, 10);
}

// Starts the program in a WebDriver session with more arguments (such as `--endpoint` options) and waits
// until it shows the day page.
async function launchOnDayPage(server, configDir, extraArgs = []) {
  const session = await startSession(server, configDir, extraArgs);
  try {
    await waitForPage(session, 'day');
  } catch (failure) {
    await quit(session);
    throw failure;
  }
  return session;
}

// Starts the program once in `configDir`, so that it makes its database, then stores these settings
// (key to value) there for the next start.
async function prepareConfig(server, configDir, settings) {
  await withApp(server, async (session) => {
    await waitForPage(session, 'day');
  }, configDir);
  const rows = Object.entries(settings).map(([key, value]) => `('${key}', '${value.replaceAll("'", "''")}')`);
  sqlite(path.join(configDir, 'mirelda.db'), `INSERT INTO settings (key, value) VALUES ${rows.join(', ')}`);
}

// A stand-in service on the loopback: `route(request, url, body)` gives [status, json]. Every request is
// recorded with its method, path, query, headers, authorization, body and the time it came in.
async function startService(route) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://stand-in');
    const record = {
      method: request.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: request.headers,
      auth: request.headers.authorization,
      body: '',
      at: Date.now(),
    };
    requests.push(record);
    request.on('data', (chunk) => { record.body += chunk; });
    request.on('end', () => {
      const [status, json] = route(request, url, record.body);
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(json));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A stand-in that answers (or does not) as `handle(request, response)` decides: for services that hang
// or hang up. `stop` also ends the connections still open, which a plain close would wait for.
async function startRawService(handle) {
  const sockets = new Set();
  const server = http.createServer(handle);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.once('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

// GitHub's REST API as the program reads it: the user "octo", the commit search finding `commits` and
// every event feed holding `events`.
function githubRoute({ commits = [], events = [] } = {}) {
  return (request, url) => {
    if (url.pathname === '/user') return [200, { login: 'octo', id: 1 }];
    if (url.pathname === '/search/commits') return [200, { total_count: commits.length, items: commits }];
    if (url.pathname.endsWith('/events')) return [200, events];
    return [404, { message: 'Not Found' }];
  };
}

// One commit of me/mirelda as the commit search finds it; `at` is its author date.
function githubCommit(sha, message, at) {
  return {
    sha,
    html_url: `https://github.com/me/mirelda/commit/${sha}`,
    commit: { message, author: { date: at } },
    repository: { full_name: 'me/mirelda' },
  };
}

// The day's timeline as the user reads it; read by script, as the page may be drawn again between
// finding an element and reading it.
async function timelineText(session) {
  return session.executeScript("const t = document.getElementById('timeline'); return t ? t.innerText : ''");
}

module.exports = {
  day,
  By,
  callProgram,
  githubCommit,
  githubRoute,
  launch,
  launchOnDayPage,
  makeConfigDir,
  prepareConfig,
  quit,
  screenshot,
  setFragment,
  sleep,
  sqlite,
  startRawService,
  startService,
  startSession,
  timelineText,
  useWindowServer,
  waitForPage,
  withApp,
};
