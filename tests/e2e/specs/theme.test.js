'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  By, callProgram, makeConfigDir, screenshot, sleep, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

async function themeState(session) {
  return session.executeScript(`return {
    mark: document.documentElement.getAttribute('data-theme'),
    stored: localStorage.getItem('theme'),
    systemDark: matchMedia('(prefers-color-scheme: dark)').matches,
    switchOn: document.getElementById('theme-switch').getAttribute('aria-checked'),
    background: getComputedStyle(document.body).backgroundColor,
  }`);
}

// Widths of a run of narrow letters and of wide ones in the page's text font: equal in a monospace font.
async function letterWidths(session) {
  return session.executeScript(`
    const measure = (text) => {
      const span = document.createElement('span');
      span.textContent = text;
      document.body.append(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    };
    return [measure('iiiiiiiiii'), measure('MMMMMMMMMM')];`);
}

async function waitForSwitch(session, on) {
  await session.wait(async () => (await themeState(session)).switchOn === String(on), 3000, `the switch never showed ${on}`);
}

describe('the theme', () => {
  const server = useWindowServer({ before, after });

  it("draws the text in the desktop's font, and in the new one when the desktop changes it", async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      // Here the desktop names only GTK's default, a proportional font.
      let [narrow, wide] = await letterWidths(session);
      assert.ok(narrow > 0 && narrow < wide);

      await callProgram(session, 'test.desktopFont', { name: 'DejaVu Sans Mono 10' });
      await session.wait(async () => {
        [narrow, wide] = await letterWidths(session);
        return narrow === wide;
      }, 3000, 'the page never took the monospace desktop font');

      await callProgram(session, 'test.desktopFont', { name: 'Sans 10' });
      await session.wait(async () => {
        [narrow, wide] = await letterWidths(session);
        return narrow < wide;
      }, 3000, 'the page never went back to the default font');
    });
  });

  it('follows the system preference until the user picks, then remembers the pick across a restart', async () => {
    const dir = makeConfigDir();
    try {
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        let state = await themeState(session);
        assert.deepEqual([state.mark, state.stored, state.systemDark, state.switchOn], [null, null, false, 'false']);
        const lightBackground = state.background;

        await callProgram(session, 'test.preferDark', { dark: true });
        await waitForSwitch(session, true);
        state = await themeState(session);
        assert.equal(state.systemDark, true);
        assert.notEqual(state.background, lightBackground);
        screenshot(server, '/tmp/mirelda-e2e-dark.png');

        // Dark is in effect, so the click picks light.
        await session.findElement(By.id('theme-switch')).click();
        state = await themeState(session);
        assert.deepEqual([state.mark, state.stored, state.switchOn], ['light', 'light', 'false']);
        assert.equal(state.background, lightBackground);

        // The pick now wins over the system preference.
        await callProgram(session, 'test.preferDark', { dark: false });
        await callProgram(session, 'test.preferDark', { dark: true });
        await sleep(300);
        state = await themeState(session);
        assert.deepEqual([state.mark, state.switchOn], ['light', 'false']);

        await session.findElement(By.id('theme-switch')).click();
        state = await themeState(session);
        assert.deepEqual([state.mark, state.stored, state.switchOn], ['dark', 'dark', 'true']);
      }, dir);

      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        const state = await themeState(session);
        assert.deepEqual([state.mark, state.stored, state.systemDark, state.switchOn], ['dark', 'dark', false, 'true']);
        // Also on the other page.
        await session.executeScript("window.location.hash = '#/settings'");
        await waitForPage(session, 'settings');
        assert.equal((await themeState(session)).switchOn, 'true');
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the text font', () => {
  // The desktop's interface font as GTK reads it from the user's settings at start: a monospace one,
  // which a page drawn in it shows at once.
  const gtkConfig = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelda-e2e-gtk-'));
  fs.mkdirSync(path.join(gtkConfig, 'gtk-3.0'));
  fs.writeFileSync(path.join(gtkConfig, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-font-name=DejaVu Sans Mono 10\n');
  const server = useWindowServer({ before, after }, { XDG_CONFIG_HOME: gtkConfig });
  after(() => fs.rmSync(gtkConfig, { recursive: true, force: true }));

  it('is the one the desktop names from the first page on', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const [narrow, wide] = await letterWidths(session);
      assert.ok(narrow > 0);
      assert.equal(narrow, wide);
    });
  });
});
