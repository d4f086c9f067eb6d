'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  By, makeConfigDir, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const standUpDay = '2025-03-07';

function text(value) {
  return value === undefined || value === null ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

// Work on two tickets, a merged line's worth of created tickets, meetings, and the open work of the
// last refresh: enough for every part of the block. The program reads its settings once at start, so
// the folder is prepared before the window opens.
function preparedFolder() {
  const dir = makeConfigDir();
  printedStandup(dir, []);  // creates the database
  const db = path.join(dir, 'mirelda.db');
  const events = [
    ['gitlab', 'c0', 'commit', '2025-03-03 10:00:00', null, 'feat(export): add the CSV writer', 'grp/app', 'ABC-1', null, 0],
    ['gitlab', 'p1', 'push', `${standUpDay} 09:30:00`, null, 'ABC-1 more work', 'grp/app', 'ABC-1',
      '{"push_data":{"commit_count":2,"ref":"feature/abc-1","action":"pushed to","ref_type":"branch"}}', 1],
    ['jira', 'i2', 'issue_created', `${standUpDay} 10:00:00`, null, 'Add export button', null, 'ABC-2', null, 0],
    ['jira', 'i3', 'issue_created', `${standUpDay} 10:05:00`, null, 'Add export menu', null, 'ABC-3', null, 0],
    ['gitlab', 'r1', 'review', `${standUpDay} 11:00:00`, null, '!12 Refactor <the> cache', 'grp/lib', null, null, 0],
    ['teams', 'm1', 'meeting', `${standUpDay} 08:00:00`, `${standUpDay} 09:30:00`, 'Sprint review', null, null, null, 0],
    ['teams', 'm2', 'meeting', `${standUpDay} 07:45:00`, `${standUpDay} 08:00:00`, 'Daily standup', null, null, null, 0],
  ];
  for (const [source, id, type, at, ended, title, project, ref, raw, highlighted] of events) {
    sqlite(db, 'INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, raw, highlighted) VALUES (' +
      [source, id, type, at, ended, title, project, ref, raw || '{}'].map(text).join(', ') + `, ${highlighted})`);
  }
  sqlite(db, "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', '2025-03-07 00:00:00')");
  sqlite(db, 'INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) VALUES ' +
    "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV des factures', 'In Progress', '2025-03-01 09:00:00', '{\"category\":\"indeterminate\"}', '2025-03-07 16:00:00'), " +
    "('gitlab', 'mr', 'grp/app!38', 'ABC-1', '!38 feat(export): CSV writer', 'draft_status', '2025-03-05 09:00:00', '{\"draft\":true}', '2025-03-07 16:00:00'), " +
    "('gitlab', 'mr', 'grp/app!40', 'ABC-9', '!40 Fix the totals', 'conflict', '2025-03-06 09:00:00', '{\"pipeline\":\"failed\",\"approvals\":1}', '2025-03-07 16:00:00')");
  sqlite(db, "INSERT INTO settings (key, value) VALUES ('jira.url', 'https://acme.atlassian.net') " +
    'ON CONFLICT (key) DO UPDATE SET value = excluded.value');
  return dir;
}

async function withPreparedApp(server, body) {
  const dir = preparedFolder();
  try {
    await withApp(server, body, dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What `mirelda standup` prints for the same folder: the text and the line break that ends it.
function printedStandup(dir, args) {
  return execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'standup', ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
}

// The system clipboard as another program reads it.
function clipboardText(server) {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
    env: { ...process.env, DISPLAY: server.x.display },
    encoding: 'utf8',
    timeout: 5000,
  });
}

async function showDay(session, fragment) {
  await setFragment(session, fragment);
  await session.wait(async () => (await session.findElements(By.id('copy-summary'))).length > 0, 10000, 'no stand-up block');
  return session.findElement(By.id('copy-summary'));
}

// Picks a span in the stand-up block's control as the user does: a new value, then its change event.
async function pickSpan(session, value) {
  await session.executeScript(`const choice = document.getElementById('standup-span-choice');
    choice.value = arguments[0];
    choice.dispatchEvent(new Event('change', { bubbles: true }));`, value);
}

describe('the stand-up block', () => {
  const server = useWindowServer({ before, after });

  it('copies exactly what mirelda standup prints, then says so for 1.5 s', async () => {
    await withPreparedApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      for (const [fragment, args] of [
        [`#/?date=${standUpDay}`, ['--date', standUpDay]],
        [`#/?date=${standUpDay}&highlighted=1`, ['--date', standUpDay, '--highlighted']],
      ]) {
        const button = await showDay(session, fragment);
        const printed = printedStandup(dir, args);
        assert.ok(printed.startsWith('Vendredi 7 mars :\n'), printed);
        assert.ok(printed.includes('\nBlocages :\n- ABC-9 MR !40 Fix the totals : pipeline en échec, conflits à résoudre\n'), printed);

        await button.click();
        await session.wait(async () => (await button.getText()) === 'Copied', 3000, 'the button never said Copied');
        assert.equal(clipboardText(server), printed.replace(/\n$/, ''));
        await sleep(1000);
        assert.equal(await button.getText(), 'Copied');
        await session.wait(async () => (await button.getText()) === 'Copy', 1500, 'the label never came back');
      }

      const block = await session.findElement(By.id('standup'));
      const shown = await block.getText();
      assert.match(shown, /open work as of 7 Mar \d\d:00/);
      assert.ok(shown.includes('Blocages'), shown);
      const links = await block.findElements(By.css('a.standup-key'));
      assert.ok(links.length > 0);
      assert.equal(await links[0].getAttribute('href'), 'https://acme.atlassian.net/browse/ABC-1');

      if (process.env.MIRELDA_SCREENSHOTS) {
        fs.mkdirSync(process.env.MIRELDA_SCREENSHOTS, { recursive: true });
        await showDay(session, `#/?date=${standUpDay}`);
        await sleep(300);
        screenshot(server, path.join(process.env.MIRELDA_SCREENSHOTS, 'standup-light.png'));
        await session.findElement(By.id('theme-switch')).click();
        await session.wait(async () => (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true', 3000);
        await session.executeScript('window.scrollTo(0, 0)');
        await sleep(1000);
        screenshot(server, path.join(process.env.MIRELDA_SCREENSHOTS, 'standup-dark.png'));
      }
    });
  });

  it('tells the span picked in its control, copies it as mirelda standup prints it, and stores the copy', async () => {
    await withPreparedApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      // No stand-up was ever copied: since the last stand-up is the last working day with activity.
      await showDay(session, '#/');
      const spanText = () => session.findElement(By.id('standup-span-text')).getText();
      assert.equal(await spanText(), 'No stand-up copied in the last 7 days: the last working day with activity, Friday, 7 March 2025.');
      assert.equal(await session.findElement(By.id('copy-summary')).getAttribute('data-text'),
        printedStandup(dir, []).replace(/\n$/, ''));

      // This week: one part per day with activity, the open work once.
      await pickSpan(session, 'week');
      await session.wait(async () => (await spanText()).startsWith('Covers Monday, 3 March'), 10000, 'the week never showed');
      assert.equal(await spanText(), 'Covers Monday, 3 March – Sunday, 9 March 2025.');
      const days = await session.findElements(By.css('#standup .standup-day'));
      assert.deepEqual(await Promise.all(days.map((d) => d.getText())), ['Lundi 3 mars', 'Vendredi 7 mars']);
      const printed = printedStandup(dir, ['--from', '2025-03-03', '--to', '2025-03-09']);
      const button = await session.findElement(By.id('copy-summary'));
      await button.click();
      await session.wait(async () => (await button.getText()) === 'Copied', 3000, 'the button never said Copied');
      assert.equal(clipboardText(server), printed.replace(/\n$/, ''));
      const db = path.join(dir, 'mirelda.db');
      const stored = () => execFileSync('sqlite3', [db, 'SELECT first_day, last_day, open_work_shown FROM standup_copies ORDER BY id'], { encoding: 'utf8' });
      await session.wait(async () => stored() !== '', 5000, 'the copy was never stored');
      assert.equal(stored(), '2025-03-03|2025-03-09|1\n');
      assert.ok(Number(execFileSync('sqlite3', [db, 'SELECT count(*) FROM standup_open_work'], { encoding: 'utf8' })) > 0);

      // A range of days: its fields show once it is picked, and the page tells those days.
      await pickSpan(session, 'range');
      const from = await session.findElement(By.id('standup-from'));
      assert.ok(await from.isDisplayed());
      await session.executeScript("document.getElementById('standup-from').value = '2025-03-06'; document.getElementById('standup-to').value = '2025-03-07';");
      await session.findElement(By.id('standup-range-show')).click();
      await session.wait(async () => (await spanText()) === 'Covers Thursday, 6 March – Friday, 7 March 2025.', 10000, 'the range never showed');
      assert.equal(await session.findElement(By.id('copy-summary')).getAttribute('data-text'),
        printedStandup(dir, ['--from', '2025-03-06', '--to', '2025-03-07']).replace(/\n$/, ''));

      if (process.env.MIRELDA_SCREENSHOTS) {
        fs.mkdirSync(process.env.MIRELDA_SCREENSHOTS, { recursive: true });
        await setFragment(session, '#/?date=2025-03-07&standup=week');
        await session.wait(async () => (await spanText()).startsWith('Covers Monday'), 10000);
        for (const [width, height] of [[1280, 860], [720, 480]]) {
          await session.manage().window().setRect({ width, height });
          for (const theme of ['light', 'dark']) {
            const switchOn = (await session.findElement(By.id('theme-switch')).getAttribute('aria-checked')) === 'true';
            if (switchOn !== (theme === 'dark')) await session.findElement(By.id('theme-switch')).click();
            // The block's head just under the page's sticky header.
            await session.executeScript(`const header = document.querySelector('header');
              const top = document.getElementById('standup').getBoundingClientRect().top + window.scrollY;
              window.scrollTo(0, top - (header ? header.getBoundingClientRect().height : 0) - 8);`);
            await sleep(800);
            screenshot(server, path.join(process.env.MIRELDA_SCREENSHOTS, `standup-span-${width}-${theme}.png`));
          }
        }
      }
    });
  });

  it('copies rich text with links beside the plain text, or the form picked in its menu, which it remembers', async () => {
    await withPreparedApp(server, async (session, dir) => {
      await waitForPage(session, 'day');
      let button = await showDay(session, `#/?date=${standUpDay}`);
      assert.equal(await session.findElement(By.id('copy-format')).getAttribute('value'), 'rich');
      await button.click();
      await session.wait(async () => (await button.getText()) === 'Copied', 3000, 'the button never said Copied');
      const read = (target) => execFileSync('xclip', ['-o', '-selection', 'clipboard', ...(target ? ['-t', target] : [])], {
        env: { ...process.env, DISPLAY: server.x.display }, encoding: 'utf8', timeout: 5000,
      });
      assert.ok(read('TARGETS').split('\n').includes('text/html'), read('TARGETS'));
      const html = read('text/html');
      assert.ok(html.includes('<a href="https://acme.atlassian.net/browse/ABC-1">ABC-1</a>'), html);
      assert.ok(html.includes('Refactor &lt;the&gt; cache'), html);
      assert.equal(html.indexOf('<the>'), -1, html);
      assert.equal(read(), printedStandup(dir, ['--date', standUpDay]).replace(/\n$/, ''));

      await session.executeScript(`const menu = document.getElementById('copy-format');
        menu.value = 'markdown';
        menu.dispatchEvent(new Event('change', { bubbles: true }));`);
      await button.click();
      await session.wait(async () => read() === printedStandup(dir, ['--date', standUpDay, '--format', 'markdown']).replace(/\n$/, ''),
        3000, 'the Markdown never reached the clipboard');

      // Another drawing of the page keeps the choice.
      await setFragment(session, '#/?date=2025-03-03');
      await session.wait(async () => (await session.findElements(By.css('#standup-span-text'))).length > 0
        && (await session.findElement(By.id('standup-span-text')).getText()).includes('3 March'), 10000);
      button = await showDay(session, `#/?date=${standUpDay}`);
      assert.equal(await session.findElement(By.id('copy-format')).getAttribute('value'), 'markdown');
    });
  });

  it('says "Copy failed" when nothing can reach the clipboard', async () => {
    await withPreparedApp(server, async (session) => {
      await waitForPage(session, 'day');
      const button = await showDay(session, `#/?date=${standUpDay}`);
      await session.executeScript(`
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
        document.execCommand = () => false;`);
      await button.click();
      await session.wait(async () => (await button.getText()) === 'Copy failed', 3000, 'the button never said Copy failed');
      await session.wait(async () => (await button.getText()) === 'Copy', 2500, 'the label never came back');
    });
  });
});
