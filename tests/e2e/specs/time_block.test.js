'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const {
  By, makeConfigDir, screenshot, setFragment, sleep, sqlite, useWindowServer, waitForPage, withApp,
} = require('../lib/harness');

const shownDay = '2025-03-07';

function text(value) {
  return value === undefined || value === null ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

// A meeting, a run of commits on one ticket and a lone comment on another, counted in UTC.
function preparedFolder() {
  const dir = makeConfigDir();
  execFileSync(process.env.MIRELDA_BINARY, ['--config-dir', dir, 'config', 'set', 'timezone', 'UTC'], { stdio: 'ignore' });
  const db = path.join(dir, 'mirelda.db');
  const events = [
    ['teams', 'm1', 'meeting', `${shownDay} 08:00:00`, `${shownDay} 09:00:00`, 'Sprint review', null, null],
    ['gitlab', 'c1', 'commit', `${shownDay} 09:30:00`, null, 'ABC-1 start the export', 'grp/app', 'ABC-1'],
    ['gitlab', 'c2', 'commit', `${shownDay} 10:10:00`, null, 'ABC-1 write the rows', 'grp/app', 'ABC-1'],
    ['gitlab', 'c3', 'commit', `${shownDay} 10:40:00`, null, 'ABC-1 quote the cells', 'grp/app', 'ABC-1'],
    ['jira', 'k1', 'comment', `${shownDay} 14:00:00`, null, 'Totals are off', null, 'ABC-2'],
  ];
  for (const row of events) {
    sqlite(db, 'INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, raw) VALUES (' +
      row.map(text).join(', ') + ", '{}')");
  }
  sqlite(db, "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export the invoices', '2025-03-07 00:00:00')");
  return dir;
}

// The block's lines as the user reads them.
async function timeLines(session) {
  return session.executeScript(`return [...document.querySelectorAll('#time-block tr.time-line')].map((r) => ({
    ticket: r.querySelector('.time-ticket').textContent,
    time: r.querySelector('.time-input').value,
    basis: r.querySelector('.time-basis').textContent,
  }))`);
}

async function showBlock(session) {
  await setFragment(session, `#/?date=${shownDay}`);
  await session.wait(async () => (await session.findElements(By.id('time-block'))).length > 0, 10000, 'no Temps block');
}

async function waitForLines(session, expected) {
  let last;
  await session.wait(async () => {
    last = await timeLines(session);
    return JSON.stringify(last) === JSON.stringify(expected);
  }, 5000, 'the block never showed the lines').catch((failure) => {
    throw new Error(`${failure.message}: ${JSON.stringify(last)}`);
  });
}

// Types a new value over the field's, as a user who selects it all first: one change when it leaves.
async function typeInto(session, element, value) {
  await session.executeScript('arguments[0].focus(); arguments[0].select()', element);
  await element.sendKeys(value === '' ? Key.BACK_SPACE : value);
}

async function setWindowSize(session, width, height) {
  await session.manage().window().setRect({ width, height });
  await sleep(300);
}

describe('the Temps block', () => {
  const server = useWindowServer({ before, after });

  it('keeps a changed line and an added one across a restart, and leaves the stand-up alone', async () => {
    const dir = preparedFolder();
    try {
      let standupBefore;
      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        await showBlock(session);
        await waitForLines(session, [
          { ticket: 'ABC-1Export the invoices', time: '1 h 15', basis: 'estimate' },
          { ticket: 'ABC-2Totals are off', time: '15 min', basis: 'estimate' },
          { ticket: 'Réunions', time: '1 h', basis: 'meeting' },
        ]);
        const rule = await session.findElement(By.id('time-rule-text')).getAttribute('textContent');
        assert.match(rule, /more than 45 minutes apart/);
        standupBefore = await session.findElement(By.id('copy-summary')).getAttribute('data-text');

        // Change the lone comment's line: saved when the field changes, drawn again with its estimate.
        const field = await session.findElement(By.css('#time-block .time-input[data-ticket="ABC-2"]'));
        await typeInto(session, field, '45');
        await session.executeScript('document.activeElement.blur()');
        await waitForLines(session, [
          { ticket: 'ABC-1Export the invoices', time: '1 h 15', basis: 'estimate' },
          { ticket: 'ABC-2Totals are off', time: '45 min', basis: 'corrected (estimate 15 min)' },
          { ticket: 'Réunions', time: '1 h', basis: 'meeting' },
        ]);

        // A time it cannot read is refused with what to write, and nothing changes.
        const again = await session.findElement(By.css('#time-block .time-input[data-ticket="ABC-2"]'));
        await typeInto(session, again, 'soon');
        await session.executeScript('document.activeElement.blur()');
        await session.wait(async () => !(await session.findElement(By.id('toast')).getAttribute('hidden')), 3000, 'no notice');
        assert.match(await session.findElement(By.id('toast')).getText(), /Write the time as 1:30/);

        // Add a line no event knows of.
        await typeInto(session, await session.findElement(By.id('time-add-ticket')), 'Formation');
        await typeInto(session, await session.findElement(By.id('time-add-time')), '1:30');
        await session.findElement(By.id('time-add-button')).click();
        await waitForLines(session, [
          { ticket: 'ABC-1Export the invoices', time: '1 h 15', basis: 'estimate' },
          { ticket: 'ABC-2Totals are off', time: '45 min', basis: 'corrected (estimate 15 min)' },
          { ticket: 'Réunions', time: '1 h', basis: 'meeting' },
          { ticket: 'Formation', time: '1 h 30', basis: 'added' },
        ]);
        assert.equal(await session.findElement(By.id('time-total')).getText(), 'Total 4 h 30');
      }, dir);

      await withApp(server, async (session) => {
        await waitForPage(session, 'day');
        await showBlock(session);
        await waitForLines(session, [
          { ticket: 'ABC-1Export the invoices', time: '1 h 15', basis: 'estimate' },
          { ticket: 'ABC-2Totals are off', time: '45 min', basis: 'corrected (estimate 15 min)' },
          { ticket: 'Réunions', time: '1 h', basis: 'meeting' },
          { ticket: 'Formation', time: '1 h 30', basis: 'added' },
        ]);
        assert.equal(await session.findElement(By.id('copy-summary')).getAttribute('data-text'), standupBefore);

        if (process.env.MIRELDA_SCREENSHOTS) {
          fs.mkdirSync(process.env.MIRELDA_SCREENSHOTS, { recursive: true });
          for (const dark of [false, true]) {
            if (dark) {
              await session.findElement(By.id('theme-switch')).click();
              await sleep(500);
            }
            for (const [width, height] of [[1280, 860], [720, 480]]) {
              await setWindowSize(session, width, height);
              // Just under the header, which stays on top.
              await session.executeScript(`const block = document.getElementById('time-block');
                const header = document.querySelector('header');
                window.scrollTo(0, block.getBoundingClientRect().top + window.scrollY - header.offsetHeight - 8)`);
              await sleep(500);
              screenshot(server, path.join(process.env.MIRELDA_SCREENSHOTS,
                `time-block-${dark ? 'dark' : 'light'}-${width}.png`));
            }
          }
        }

        // Emptying a line's field takes its correction away.
        const field = await session.findElement(By.css('#time-block .time-input[data-ticket="ABC-2"]'));
        await typeInto(session, field, '');
        await session.executeScript('document.activeElement.blur()');
        await waitForLines(session, [
          { ticket: 'ABC-1Export the invoices', time: '1 h 15', basis: 'estimate' },
          { ticket: 'ABC-2Totals are off', time: '15 min', basis: 'estimate' },
          { ticket: 'Réunions', time: '1 h', basis: 'meeting' },
          { ticket: 'Formation', time: '1 h 30', basis: 'added' },
        ]);
      }, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
