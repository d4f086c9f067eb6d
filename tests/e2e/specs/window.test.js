'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Key } = require('selenium-webdriver');
const {
  By, callProgram, screenshot, setFragment, sleep, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

describe('the window', () => {
  const server = useWindowServer({ before, after });

  it('opens on the day page frame: brand, settings link, job status and theme switch', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      assert.equal(await session.getTitle(), 'Mirelda');
      const brand = await session.findElement(By.css('header a.brand'));
      assert.equal(await brand.getAttribute('title'), 'Back to the stand-up day');
      assert.equal(await brand.getText(), 'Mirelda');
      const settings = await session.findElement(By.css('header a[href="#/settings"]'));
      assert.equal(await settings.getText(), 'Settings');
      await session.findElement(By.css('footer #job-status'));
      const themeSwitch = await session.findElement(By.css('footer #theme-switch'));
      assert.equal(await themeSwitch.getText(), 'Dark mode');
      const rect = await session.manage().window().getRect();
      assert.deepEqual([rect.width, rect.height], [1280, 860]);
      screenshot(server, '/tmp/mirelda-e2e-light.png');
    });
  });

  it('draws the page the fragment names', async () => {
    await withApp(server, async (session) => {
      const cases = [
        { fragment: '#/settings?tab=x', page: 'settings' },
        { fragment: '#/settings/', page: 'day' },
        { fragment: '#/anything', page: 'day' },
        { fragment: '#/settings', page: 'settings' },
        { fragment: '#/?date=2026-01-05&highlighted=1', page: 'day' },
      ];
      for (const c of cases) {
        await setFragment(session, '#/__between__');
        await waitForPage(session, 'day');
        await setFragment(session, c.fragment);
        const text = await waitForPage(session, c.page);
        assert.equal(text.includes('Settings') && text.includes('Back to the day'), c.page === 'settings', c.fragment);
      }
    });
  });

  it('keeps only the latest of two quick navigations when the first one loads slower', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      await callProgram(session, 'test.delayRoute', { route: '/settings', ms: 1500 });
      await session.executeScript(`
        window.location.hash = '#/settings';
        setTimeout(() => { window.location.hash = '#/?date=2026-01-05'; }, 50);`);
      await sleep(2500);
      assert.equal(await session.executeScript('return document.getElementById("app").dataset.page'), 'day');
      assert.equal(await session.executeScript('return window.location.hash'), '#/?date=2026-01-05');
      // The stale render shows no failure notice (the day page's own set-up notice may be there).
      const appText = await session.executeScript('return document.getElementById("app").textContent');
      assert.ok(!appText.includes('Something went wrong'), appText);
    });
  });

  it('refuses a second job with the exact message and shows the running one', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const status = await session.findElement(By.id('job-status'));
      // Between jobs the line tells how the automatic collection is set.
      const idle = await status.getText();
      await session.executeScript(
        "window.held = window.mirelda.call('test.holdJob', { name: 'automatic collection', ms: 4000 })");
      await session.wait(async () => (await status.getText()) === 'Automatic collection running\u2026', 3000);
      await assert.rejects(callProgram(session, 'test.holdJob', { name: 'collection', ms: 10 }), {
        message: 'Wait for the automatic collection in progress to finish, then try again.',
      });
      await session.executeScript('return window.held');
      await session.wait(async () => (await status.getText()) === idle, 3000);
    });
  });

  it('sends web links to the system browser, with or without Ctrl, and stays on its page', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      await session.executeScript(`
        for (const [id, href] of [['plain', 'https://example.com/a'], ['upper', 'HTTP://example.com/b']]) {
          const link = document.createElement('a');
          link.id = id;
          link.href = href;
          link.textContent = id;
          document.querySelector('main').append(link);
        }`);
      const address = await session.getCurrentUrl();
      await session.findElement(By.id('plain')).click();
      await session.actions().keyDown(Key.CONTROL).click(session.findElement(By.id('upper'))).keyUp(Key.CONTROL).perform();
      await session.wait(async () => (await callProgram(session, 'test.openedUrls')).length === 2, 3000);
      assert.deepEqual(await callProgram(session, 'test.openedUrls'), ['https://example.com/a', 'HTTP://example.com/b']);
      assert.equal(await session.getCurrentUrl(), address);
      assert.equal((await session.getAllWindowHandles()).length, 1);
      await waitForPage(session, 'day');
    });
  });

  it('refuses what the page may not ask for', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const cases = [
        { op: 'no.such.thing', args: {}, message: 'Unknown operation "no.such.thing".' },
        { op: 'render', args: { fragment: 5, sequence: 1, firstRows: 30 }, message: 'The argument "fragment" of render must be a text.' },
        { op: 'render', args: { fragment: '#/', sequence: 1, firstRows: 30, extra: true }, message: 'render has no argument "extra".' },
        { op: 'render', args: { fragment: '#/', sequence: 1, firstRows: -1 }, message: 'The argument "firstRows" of render must be a whole number.' },
        { op: 'laterRows', args: { sequence: -1 }, message: 'The argument "sequence" of laterRows must be a whole number.' },
        { op: 'render', args: { fragment: '#/', sequence: 1, firstRows: 30, drawnAhead: -1 }, message: 'The argument "drawnAhead" of render must be a whole number.' },
        { op: 'drawAhead', args: { fragment: '#/', firstRows: -1 }, message: 'The argument "firstRows" of drawAhead must be a whole number.' },
        { op: 'start', args: { fragment: '#/' }, message: 'The arguments "fragment" and "firstRows" of start go together.' },
        { op: 'openUrl', args: { url: 'javascript:alert(1)' }, message: 'Only web, mail and phone addresses can be opened.' },
        { op: 'openUrl', args: { url: 'file:///etc/passwd' }, message: 'Only web, mail and phone addresses can be opened.' },
      ];
      for (const c of cases) {
        await assert.rejects(callProgram(session, c.op, c.args), { message: c.message }, c.op);
      }
      await callProgram(session, 'openUrl', { url: 'mailto:someone@example.com' });
      await callProgram(session, 'openUrl', { url: 'tel:+33123456789' });
    });
  });

  it('runs no inline script: the content policy blocks it', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const outcome = await session.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true';
        document.body.append(script);
        let evalRan = false;
        try { eval('evalRan = true'); } catch {}
        setTimeout(() => done({ inlineRan: window.inlineRan === true, evalRan, violations }), 300);`);
      assert.equal(outcome.inlineRan, false);
      assert.equal(outcome.evalRan, false);
      assert.ok(outcome.violations.some((v) => v.startsWith('script-src')), JSON.stringify(outcome.violations));
    });
  });

  it('reports "Copy refused" when the clipboard and the copy command both fail', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const message = await session.executeScript(`
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
        document.execCommand = () => false;
        return window.mirelda.copyToClipboard('text').then(() => 'copied', (e) => e.message);`);
      assert.equal(message, 'Copy refused');
      assert.equal((await session.findElements(By.css('textarea'))).length, 0);
    });
  });

  it('shows a notice that hides 3.5 s after the latest one', async () => {
    await withApp(server, async (session) => {
      await waitForPage(session, 'day');
      const toast = await session.findElement(By.id('toast'));
      await session.executeScript("window.mirelda.showToast('First')");
      await sleep(2000);
      await session.executeScript("window.mirelda.showToast('Saved.', true)");
      assert.equal(await toast.getText(), 'Saved.');
      assert.equal(await toast.getAttribute('class'), 'toast info');
      await sleep(2500);
      assert.equal(await toast.isDisplayed(), true);
      await sleep(1500);
      assert.equal(await toast.isDisplayed(), false);
    });
  });
});
