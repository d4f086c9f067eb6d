'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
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

async function waitForSwitch(session, on) {
  await session.wait(async () => (await themeState(session)).switchOn === String(on), 3000, `the switch never showed ${on}`);
}

describe('the theme', () => {
  const server = useWindowServer({ before, after });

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
