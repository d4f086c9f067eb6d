'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, callProgram, makeConfigDir, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const shots = process.env.MIRELDA_SCREENSHOTS || '/tmp';

function query(dir, sql) {
  return execFileSync('sqlite3', [path.join(dir, 'mirelda.db'), sql]).toString().trim();
}

async function openSettings(session) {
  await setFragment(session, '#/settings');
  await waitForPage(session, 'settings');
}

async function field(session, key) {
  return session.findElement(By.css(`#settings-form [name="${key}"]`));
}

async function typeInto(session, key, typed) {
  const element = await field(session, key);
  // WebDriver scrolls a field only to the window's foot, where the save bar stays over it.
  await session.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.clear();
  if (typed) await element.sendKeys(typed);
}

// Read by script: the page may be drawn again between finding an element and reading it.
async function text(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return e ? e.innerText : null', id);
}

async function state(session, id) {
  return session.executeScript('const e = document.getElementById(arguments[0]); return e ? e.dataset.state : null', id);
}

async function waitForText(session, id, expected, ms = 10000) {
  let shown;
  try {
    await session.wait(async () => {
      shown = await text(session, id);
      return expected instanceof RegExp ? expected.test(shown) : shown === expected;
    }, ms);
  } catch {
    assert.fail(`#${id} reads "${shown}", not ${expected}`);
  }
}

// The save bar sticks to the bottom of the window; from the top of the page it is always in view.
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

async function scrollTo(session, id) {
  await session.executeScript('document.getElementById(arguments[0]).scrollIntoView({ block: "start" })', id);
  await sleep(250);
}

describe('settings page', () => {
  const server = useWindowServer({ before, after });

  it('draws every section in order, with the zone list and the key names of the settings', async () => {
    await withApp(server, async (session) => {
      await openSettings(session);
      const headings = await session.executeScript('return [...document.querySelector("main").querySelectorAll(".section-title")].map((h) => h.firstChild.textContent)');
      assert.deepEqual(headings, ['General', 'GitHub', 'GitLab', 'Jira', 'Teams meetings', 'Backfill history', 'Import from the Laravel version', 'Maintenance']);
      const names = await session.executeScript('return [...document.querySelectorAll("#settings-form [name]")].map((f) => f.name)');
      assert.deepEqual(names, ['timezone', 'jira.project_keys', 'auto_collect_minutes', 'secrets.key_file_copy', 'time.run_gap_minutes', 'time.lone_event_minutes', 'time.working_day_minutes', 'time.round_minutes', 'github.url', 'github.username', 'github.token', 'gitlab.url', 'gitlab.token', 'jira.url', 'jira.kind', 'jira.email', 'jira.token', 'teams.ics_url', 'teams.client_id', 'teams.tenant']);
      const zones = await session.executeScript('return [...document.getElementById("setting-timezone-zones").content.querySelectorAll("option")].map((o) => o.value)');
      assert.ok(zones.length > 300, `${zones.length} zones`);
      assert.deepEqual(zones, [...zones].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
      assert.ok(!zones.includes('localtime'));
      assert.ok(zones.includes(await (await field(session, 'timezone')).getAttribute('value')));
      for (const id of ['test-github', 'test-gitlab', 'test-jira', 'test-teams', 'teams-sign-in', 'settings-save', 'backfill-start', 'legacy-import', 'env-fill', 'delete-teams', 'reveal-db']) {
        assert.ok((await session.findElements(By.id(id))).length === 1, id);
      }
      assert.equal(await text(session, 'teams-auth-result'), 'Not signed in.');
      assert.equal(await session.findElement(By.id('teams-device')).isDisplayed(), false);
      assert.equal(await session.findElement(By.id('backfill-stop')).isDisplayed(), false);
      assert.equal(await (await session.findElement(By.id('backfill-since'))).getAttribute('value'), '2023-01-01');
      assert.match(await text(session, 'secret-storage'), /key/i);

      // The save bar stays in view at the bottom while the page scrolls.
      await scrollTo(session, 'section-github');
      const bar = await session.executeScript('const r = document.querySelector(".save-bar").getBoundingClientRect(); return { bottom: r.bottom, height: window.innerHeight }');
      assert.ok(Math.abs(bar.bottom - bar.height) < 2, JSON.stringify(bar));

      for (const dark of [false, true]) {
        await setDark(session, dark);
        const mode = dark ? 'dark' : 'light';
        await session.executeScript('window.scrollTo(0, 0)');
        await sleep(300);
        screenshot(server, path.join(shots, `mirelda-settings-top-${mode}.png`));
        await scrollTo(session, 'section-jira');
        screenshot(server, path.join(shots, `mirelda-settings-teams-${mode}.png`));
        await scrollTo(session, 'section-backfill');
        screenshot(server, path.join(shots, `mirelda-settings-bottom-${mode}.png`));
      }
    });
  });

  it('marks edits unsaved, keeps typed values on a refused save, then saves with secrets sealed', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      assert.equal(await text(session, 'settings-result'), '');
      await typeInto(session, 'github.username', 'octo');
      assert.equal(await text(session, 'settings-result'), 'Unsaved changes');
      assert.equal(await state(session, 'settings-result'), 'neutral');
      await typeInto(session, 'github.token', 'ghp_TypedButRefused0001');
      await typeInto(session, 'auto_collect_minutes', '1441');
      await typeInto(session, 'jira.project_keys', 'QWTR, DEVOPS');
      await clickSave(session);

      await waitForText(session, 'settings-result', 'Not saved: see the fields in red.');
      assert.equal(await (await field(session, 'github.username')).getAttribute('value'), 'octo');
      assert.equal(await (await field(session, 'github.token')).getAttribute('value'), 'ghp_TypedButRefused0001');
      assert.equal(await (await field(session, 'jira.project_keys')).getAttribute('value'), 'QWTR, DEVOPS');
      assert.equal(await text(session, 'setting-auto-collect-minutes-note'), 'A number of minutes between 0 (off) and 1440.');
      assert.equal(await (await field(session, 'auto_collect_minutes')).getAttribute('aria-invalid'), 'true');
      const centred = await session.executeScript('const r = document.querySelector(".field-error").getBoundingClientRect(); return r.top > 0 && r.bottom < window.innerHeight');
      assert.ok(centred, 'the first error is in view');
      // The focus waits in the refused field rather than on the body.
      assert.equal(await session.executeScript('return document.activeElement.getAttribute("aria-invalid")'), 'true');
      assert.equal(query(dir, 'SELECT COUNT(*) FROM settings'), '0', 'nothing stored');
      await setDark(session, false);
      await sleep(300);
      screenshot(server, path.join(shots, 'mirelda-settings-refused-light.png'));

      await typeInto(session, 'auto_collect_minutes', '30');
      await clickSave(session);
      assert.equal(await toast(session), 'Settings saved.');
      await waitForText(session, 'settings-result', '');
      assert.equal(await session.executeScript('return document.activeElement.id'), 'settings-save');
      assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'auto_collect_minutes'"), '30');
      assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'github.username'"), 'octo');
      assert.match(query(dir, "SELECT value FROM settings WHERE key = 'github.token'"), /^mirelda-sealed:v1:/);
      assert.equal((await session.findElement(By.css('#section-github .badge')).getText()), 'configured');
      assert.equal(await (await field(session, 'github.token')).getAttribute('value'), 'ghp_TypedButRefused0001');
    });
  });

  it('refuses ill-formed URL, e-mail and number values before submitting', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      for (const [key, bad] of [['jira.url', 'acme.atlassian.net'], ['jira.email', 'not an address'], ['auto_collect_minutes', '1.5']]) {
        await typeInto(session, key, bad);
        await clickSave(session);
        await sleep(300);
        assert.equal(await session.executeScript('return arguments[0].checkValidity()', await field(session, key)), false, key);
        assert.equal(query(dir, 'SELECT COUNT(*) FROM settings'), '0', key);
        assert.equal(await text(session, 'settings-result'), 'Unsaved changes', key);
        await setFragment(session, '#/');
        await waitForPage(session, 'day');
        await openSettings(session);
      }
    });
  });

  it('shows and hides a secret', async () => {
    await withApp(server, async (session) => {
      await openSettings(session);
      await typeInto(session, 'gitlab.token', 'glpat-visible');
      const toggle = await session.findElement(By.css('[data-field="setting-gitlab-token"]'));
      await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', toggle);
      assert.equal(await toggle.getText(), 'Show');
      assert.equal(await toggle.getAttribute('title'), 'Show or hide');
      await toggle.click();
      assert.equal(await (await field(session, 'gitlab.token')).getAttribute('type'), 'text');
      assert.equal(await toggle.getText(), 'Hide');
      await toggle.click();
      assert.equal(await (await field(session, 'gitlab.token')).getAttribute('type'), 'password');
      assert.equal(await toggle.getText(), 'Show');
    });
  });

  it('signs out of Microsoft when the tenant changes, not for other changes', async () => {
    const dir = makeConfigDir();
    try {
      await withApp(server, async (session) => {
        await openSettings(session);
        sqlite(path.join(dir, 'mirelda.db'), "INSERT INTO settings (key, value) VALUES ('teams.oauth_token', '{\"access_token\":\"a\"}')");
        await setFragment(session, '#/');
        await waitForPage(session, 'day');
        await openSettings(session);
        assert.equal(await text(session, 'teams-auth-result'), 'Signed in.');
        assert.equal(await text(session, 'teams-sign-in'), 'Sign in again');

        await typeInto(session, 'jira.project_keys', 'QWTR, OPS');
        await clickSave(session);
        assert.equal(await toast(session), 'Settings saved.');
        await waitForText(session, 'teams-auth-result', 'Signed in.');
        assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key = 'teams.oauth_token'"), '1');

        await typeInto(session, 'teams.tenant', 'contoso.onmicrosoft.com');
        await clickSave(session);
        await waitForText(session, 'teams-auth-result', 'Not signed in.');
        assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key = 'teams.oauth_token'"), '0');
        assert.equal(await text(session, 'teams-sign-in'), 'Sign in to Microsoft');
        assert.equal((await session.findElements(By.id('teams-sign-out'))).length, 0);

        // "Sign out" deletes the record and draws the page again.
        sqlite(path.join(dir, 'mirelda.db'), "INSERT INTO settings (key, value) VALUES ('teams.oauth_token', '{\"access_token\":\"b\"}')");
        await setFragment(session, '#/');
        await waitForPage(session, 'day');
        await openSettings(session);
        const signOut = await session.findElement(By.id('teams-sign-out'));
        await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', signOut);
        await signOut.click();
        await waitForText(session, 'teams-auth-result', 'Not signed in.');
        assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key = 'teams.oauth_token'"), '0');
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('fills the form from .env text without saving it', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      const env = await session.findElement(By.id('env-text'));
      await env.sendKeys('APP_NAME=old');
      await session.executeScript('document.getElementById("env-fill").scrollIntoView({ block: "center" })');
      await session.findElement(By.id('env-fill')).click();
      await waitForText(session, 'env-result', 'No known variable found.');
      assert.equal(await state(session, 'env-result'), 'failure');

      // Pasted, as a user would: typed keys turn a line feed into a key press of their own.
      await session.executeScript('arguments[0].value = arguments[1]', env,
        'GITHUB_TOKEN=ghp_fromenv\r\nJIRA_URL="https://acme.atlassian.net"\nMIRELDA_TIMEZONE=Mars/Olympus\n');
      await session.executeScript('document.getElementById("env-fill").scrollIntoView({ block: "center" })');
      await session.findElement(By.id('env-fill')).click();
      await waitForText(session, 'env-result', 'Filled: GITHUB_TOKEN, JIRA_URL, MIRELDA_TIMEZONE. Check them, then Save.');
      assert.equal(await state(session, 'env-result'), 'success');
      assert.equal(await text(session, 'settings-result'), 'Unsaved changes');
      assert.equal(await session.executeScript('return arguments[0].value', await field(session, 'github.token')), 'ghp_fromenv');
      assert.equal(await session.executeScript('return arguments[0].value', await field(session, 'jira.url')), 'https://acme.atlassian.net');
      // A zone that is no known one stays as written, for the save to refuse.
      assert.equal(await session.executeScript('return arguments[0].value', await field(session, 'timezone')), 'Mars/Olympus');
      assert.equal(query(dir, 'SELECT COUNT(*) FROM settings'), '0');

      await clickSave(session);
      await waitForText(session, 'setting-timezone-note', 'Unknown timezone.');
      assert.equal(await session.executeScript('return arguments[0].value', await field(session, 'github.token')), 'ghp_fromenv');
    });
  });

  it('finds a time zone from part of its name, stores exactly that zone and refuses a name that is none', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      const zone = await field(session, 'timezone');
      const options = () => session.executeScript(
        'return [...document.querySelectorAll("#setting-timezone-options li")].map((li) => [li.textContent, li.getAttribute("aria-selected")])');
      await zone.clear();
      await zone.sendKeys('par');
      const found = await options();
      assert.ok(found.some(([name]) => name === 'Europe/Paris'), JSON.stringify(found));
      assert.ok(found.every(([name]) => name.toLowerCase().includes('par')), JSON.stringify(found));
      assert.equal(await zone.getAttribute('aria-expanded'), 'true');
      for (const mode of ['light', 'dark']) {
        await session.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', mode);
        await sleep(200);
        screenshot(server, path.join(shots, `mirelda-settings-zone-search-${mode}.png`));
      }
      // Down to Europe/Paris, then Enter picks it instead of saving.
      const index = found.findIndex(([name]) => name === 'Europe/Paris');
      for (let i = 0; i < index; i += 1) await zone.sendKeys(Key.ARROW_DOWN);
      await zone.sendKeys(Key.ENTER);
      assert.equal(await zone.getAttribute('value'), 'Europe/Paris');
      assert.equal(await session.findElement(By.id('setting-timezone-options')).isDisplayed(), false);
      assert.equal(query(dir, "SELECT COUNT(*) FROM settings WHERE key = 'timezone'"), '0');
      await clickSave(session);
      await session.wait(async () => query(dir, "SELECT value FROM settings WHERE key = 'timezone'") === 'Europe/Paris', 5000);

      // A click picks too; a name typed whole in another case becomes the zone's own spelling.
      const again = await field(session, 'timezone');
      await again.clear();
      await again.sendKeys('new york');
      await session.findElement(By.xpath('//ul[@id="setting-timezone-options"]/li[.="America/New_York"]')).click();
      assert.equal(await again.getAttribute('value'), 'America/New_York');
      await again.clear();
      await again.sendKeys('asia/tokyo');
      await session.findElement(By.id('setting-jira-project-keys')).click();
      assert.equal(await again.getAttribute('value'), 'Asia/Tokyo');

      // Nothing matches: the list says so, and the save refuses the name at the field.
      await again.clear();
      await again.sendKeys('Paris, France');
      assert.deepEqual(await options(), [['No time zone matches \u201cParis, France\u201d: type part of a zone\u2019s name, like par for Europe/Paris.', null]]);
      await clickSave(session);
      await waitForText(session, 'setting-timezone-note', 'Unknown timezone.');
      assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'timezone'"), 'Europe/Paris');
    });
  });

  it('deletes the collected Teams meetings on the second click only', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      sqlite(path.join(dir, 'mirelda.db'),
        "INSERT INTO events (source, external_id, type, occurred_at, title, highlighted) VALUES " +
        "('teams', 'm1', 'meeting', '2025-03-04 09:00:00', 'Daily', 1), ('teams', 'm2', 'meeting', '2025-03-04 10:00:00', 'Review', 0), " +
        "('github', 'c1', 'commit', '2025-03-04 11:00:00', 'Fix', 0)");
      const button = await session.findElement(By.id('delete-teams'));
      await button.click();
      assert.equal(await button.getText(), 'Click again to delete them');
      assert.equal(query(dir, "SELECT COUNT(*) FROM events WHERE source = 'teams'"), '2');
      await setDark(session, true);
      await scrollTo(session, 'section-maintenance');
      screenshot(server, path.join(shots, 'mirelda-settings-armed-dark.png'));
      await button.click();
      await waitForText(session, 'delete-teams-result', '2 meeting(s) deleted.');
      assert.equal(await state(session, 'delete-teams-result'), 'success');
      assert.equal(await button.getText(), 'Delete collected Teams meetings');
      assert.equal(query(dir, 'SELECT source FROM events'), 'github');

      await button.click();
      await button.click();
      await waitForText(session, 'delete-teams-result', '0 meeting(s) deleted.');
    });
  });

  it('imports the previous version\'s database, quoted or not, and says why it cannot', async () => {
    const legacyDir = makeConfigDir();
    const legacy = path.join(legacyDir, 'database.sqlite');
    execFileSync('sqlite3', [legacy,
      "CREATE TABLE events (id INTEGER PRIMARY KEY, source TEXT, external_id TEXT, type TEXT, occurred_at TEXT, title TEXT, highlighted INTEGER);" +
      "INSERT INTO events (source, external_id, type, occurred_at, title, highlighted) VALUES ('github', 'sha1', 'commit', '2024-11-05 09:00:00', 'Fix the form', 1);"]);
    try {
      await withApp(server, async (session, dir) => {
        await openSettings(session);
        const pathField = await session.findElement(By.id('legacy-path'));
        const cases = [
          ['', 'Paste the full path of database.sqlite.', 'failure'],
          [path.join(legacyDir, 'missing.sqlite'), /^Cannot open this file: /, 'failure'],
          [`"${legacy}"`, 'Imported 1 event(s), 0 ticket title(s), 0 sync checkpoint(s).', 'success'],
          [legacy, 'Imported 0 event(s), 0 ticket title(s), 0 sync checkpoint(s).', 'success'],
        ];
        for (const [typed, expected, expectedState] of cases) {
          await pathField.clear();
          if (typed) await pathField.sendKeys(typed);
          // The save bar stays over the page's foot, where the typing may have left the button.
          await session.executeScript('document.getElementById("legacy-import").scrollIntoView({ block: "center" })');
          await session.findElement(By.id('legacy-import')).click();
          await waitForText(session, 'legacy-result', expected);
          assert.equal(await state(session, 'legacy-result'), expectedState, typed);
        }
        assert.equal(query(dir, 'SELECT title || highlighted FROM events'), 'Fix the form1');
      });
    } finally {
      fs.rmSync(legacyDir, { recursive: true, force: true });
    }
  });

  it('shows the database in the file manager', async () => {
    await withApp(server, async (session, dir) => {
      await openSettings(session);
      assert.equal(await text(session, 'database-path'), path.join(dir, 'mirelda.db'));
      await session.findElement(By.id('reveal-db')).click();
      await session.wait(async () => (await callProgram(session, 'test.revealedItems')).length === 1, 5000);
      assert.deepEqual(await callProgram(session, 'test.revealedItems'), [path.join(dir, 'mirelda.db')]);
    });
  });

  it('names the secret to enter again when it cannot be unsealed, and keeps it until then', async () => {
    const dir = makeConfigDir();
    // Sealed with a key this machine does not have.
    const foreign = `mirelda-sealed:v1:${crypto.randomBytes(48).toString('base64')}`;
    try {
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
      }, dir);
      sqlite(path.join(dir, 'mirelda.db'), `INSERT INTO settings (key, value) VALUES ('jira.token', '${foreign}')`);
      await withApp(server, async (session) => {
        await openSettings(session);
        assert.match(await text(session, 'settings-unreadable'), /The saved Jira API token cannot be unsealed .*enter it again below, then Save\./);
        await typeInto(session, 'github.username', 'octo');
        await clickSave(session);
        assert.equal(await toast(session), 'Settings saved.');
        assert.equal(query(dir, "SELECT value FROM settings WHERE key = 'jira.token'"), foreign);
        await waitForText(session, 'settings-unreadable', /Jira API token/);
        screenshot(server, path.join(shots, 'mirelda-settings-unreadable-light.png'));

        await typeInto(session, 'jira.token', 'a-new-jira-token');
        await clickSave(session);
        assert.equal(await toast(session), 'Settings saved.');
        await session.wait(async () => (await session.findElements(By.id('settings-unreadable'))).length === 0, 5000);
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('fits the smallest window without scrolling sideways, in light and dark mode', async () => {
    await withApp(server, async (session) => {
      await openSettings(session);
      await session.manage().window().setRect({ width: 720, height: 480 });
      await session.wait(async () => (await session.executeScript('return window.innerWidth')) === 720, 5000);
      for (const dark of [false, true]) {
        await setDark(session, dark);
        await session.executeScript('window.scrollTo(0, 0)');
        await sleep(300);
        const overflow = await session.executeScript(
          'return document.documentElement.scrollWidth - document.documentElement.clientWidth');
        assert.equal(overflow, 0);
        // The save bar stays in the window.
        const bar = await session.executeScript(
          'const r = document.querySelector(".save-bar").getBoundingClientRect(); return [r.top, r.bottom, window.innerHeight]');
        assert.ok(bar[0] >= 0 && bar[1] <= bar[2] + 1, JSON.stringify(bar));
        screenshot(server, path.join(shots, `mirelda-settings-720-${dark ? 'dark' : 'light'}.png`));
      }
    });
  });
});
