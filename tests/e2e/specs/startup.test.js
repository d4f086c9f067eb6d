'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  By, makeConfigDir, sqlite, startSession, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const attack = '<img src=x onerror=alert(1)><script>window.pwned=1</script>';

describe('start-up', () => {
  const server = useWindowServer({ before, after });

  it('creates the database on first start', async () => {
    await withApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      assert.ok(fs.existsSync(path.join(dir, 'mirelda.db')));
    });
  });

  // The driver itself would wait for ever: it never answers a session whose program is gone.
  it('gives up a session at once when the program ends before the driver reaches it', { timeout: 25000 }, async () => {
    const dir = makeConfigDir();
    try {
      await assert.rejects(startSession(server, dir, ['--no-such-option']),
        /no WebDriver session after 3 attempts: the program ended before the driver reached it/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('leaves only the failure notice when the database cannot be read', async () => {
    const dir = makeConfigDir();
    try {
      fs.writeFileSync(path.join(dir, 'mirelda.db'), 'This is not a database, only some text.'.repeat(200));
      await withApp(server, async (session) => {
        const app = await session.findElement(By.id('app'));
        assert.equal(await app.getText(),
          `Mirelda could not start: Cannot open ${path.join(dir, 'mirelda.db')}: file is not a database`);
        assert.equal(await session.executeScript('return document.getElementById("app").children.length'), 1);
        assert.equal((await session.findElements(By.id('theme-switch'))).length, 0);
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('shows text from the database as text and runs none of it', async () => {
    const dir = makeConfigDir();
    try {
      await withApp(server, async (session) => waitForPage(session, 'day'), dir);
      const source = attack.replace(/'/g, "''");
      sqlite(path.join(dir, 'mirelda.db'),
        `INSERT INTO sync_states (source, synced_until, last_run_at, last_error)
         VALUES ('${source}', '2026-01-05 10:00:00', '2026-01-05 10:00:00', '${source}')`);
      await withApp(server, async (session) => {
        const text = await waitForPage(session, 'day');
        assert.ok(text.includes(`${attack}: synced 5 Jan`), text);
        const state = await session.executeScript(`return {
          pwned: window.pwned === undefined ? null : window.pwned,
          images: document.querySelectorAll('#app footer img').length,
          scripts: document.querySelectorAll('#app script').length,
          error: document.querySelector('.sync-state.failed .sync-error').textContent,
        }`);
        assert.deepEqual(state, { pwned: null, images: 0, scripts: 0, error: ` \u2014 ${attack}` });
        await assert.rejects(session.switchTo().alert(), { name: 'NoSuchAlertError' });
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
