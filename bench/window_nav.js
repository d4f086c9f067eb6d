// Day-to-day navigation in the real window, timed inside the page: part of bench/window.sh (run that).
//   node bench/window_nav.js CONFIG_DIR [navigations]
// Needs MIRELDA_BINARY and the WebDriver client of tests/e2e; runs its own Xvfb and WebKitWebDriver.
//
// Each navigation presses → (a keydown on the page, as the day page listens for it) and is timed with
// performance.now() in the page, so the driver's round trips are not counted:
//   key     keydown → the render call leaves for the program (the address changed, router)
//   bridge  render call → its answer reaches the page (the program's model, HTML, JSON, transfer; when
//           the page holds the day drawn ahead, only the program's word that it still holds)
//   parse   innerHTML of the new page view (HTML parsing, DOM building)
//   bind    the rest of the redraw (the outgoing view set aside, the new one put in, bindings, focus;
//           for a page seen from its top, the layout of the page without its rows, which tells how
//           many rows are in sight: those below are held until the page is painted)
//   layout  style and layout of the new page (forced at once)
//   frame   → the first animation frame (waiting for it)
//   paint   → the second one (painting the new page in between)
// The stand-up day is the day the page opens on ("#/"); it is reached from the day before it.
// A search: the words typed in the header's field and submitted (as Enter does) on the search page, to
// the results painted; each word of searchWords in turn, from the page of the previous results.
// The floor, measured in the same window: a repaint of the whole window with nothing else to do (the
// body's background colour changed, two frames waited for), which no navigation can go below.
// MIRELDA_BENCH_CSS='.a { x: y } .b { z: w }' adds style rules first, to try what a change of the style sheet gains.
// MIRELDA_BENCH_BACK_TO_BACK=1 presses the next key as soon as the page is painted (a held key), instead of
// on a settled page.
'use strict';

const path = require('node:path');

const harness = require(path.join(__dirname, '..', 'tests', 'e2e', 'lib', 'harness.js'));

const configDir = process.argv[2];
const navigations = Number(process.argv[3] || 25);
const warmups = 3;
// How long a reader looks at a page before pressing the key again.
const readMs = 400;

// Installed once per window: records the steps of every redraw of the page.
const installProbe = `
  if (window.benchProbe) return;
  const probe = { marks: {} };
  window.benchProbe = probe;
  const handler = window.webkit.messageHandlers.mirelda;
  // Held by the probe: a handler object nothing holds may be collected, and the page then gets a
  // fresh one without this hook.
  probe.handler = handler;
  const post = handler.postMessage.bind(handler);
  probe.inFlight = 0;
  try {
    handler.postMessage = (message) => {
      if (message && message.operation === 'render') probe.marks.call = performance.now();
      probe.inFlight += 1;
      const reply = post(message);
      const settle = () => { probe.inFlight -= 1; };
      reply.then(settle, settle);
      return reply;
    };
  } catch (failure) {
    probe.noCallMark = String(failure);
  }
  // Each drawing is parsed into a page view of its own, then put in #app.
  const inner = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  Object.defineProperty(Element.prototype, 'innerHTML', {
    configurable: true,
    get() { return inner.get.call(this); },
    set(html) {
      if (!this.classList.contains('page-view')) {
        inner.set.call(this, html);
        return;
      }
      probe.marks.answer = performance.now();
      probe.marks.bytes = html.length;
      inner.set.call(this, html);
      probe.marks.parsed = performance.now();
      // Runs once the redraw's synchronous rest (bindings, focus) is over.
      queueMicrotask(() => {
        probe.marks.bound = performance.now();
        // Style and layout forced here, so what follows is the painting and the frames alone.
        void document.documentElement.offsetHeight;
        probe.marks.laidOut = performance.now();
        requestAnimationFrame(() => {
          probe.marks.frame = performance.now();
          requestAnimationFrame(() => {
            probe.marks.painted = performance.now();
            if (probe.waiting) probe.waiting();
          });
        });
      });
    },
  });
`;

// Presses → (or goes to a fragment, untimed) and resolves with the marks once the page is painted.
const navigate = `
  const done = arguments[arguments.length - 1];
  const [how, expectedDay] = arguments;
  const probe = window.benchProbe;
  probe.marks = {};
  const timer = setTimeout(() => done({ error: 'no redraw within 20 s' }), 20000);
  probe.waiting = () => {
    const picker = document.getElementById('day-picker');
    const day = picker ? picker.value : null;
    if (expectedDay && day !== expectedDay) return;
    clearTimeout(timer);
    probe.waiting = null;
    done({ ...probe.marks, day, text: document.getElementById('app').textContent.length });
  };
  const go = () => {
    probe.marks.key = performance.now();
    if (how === 'key') {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
    } else {
      window.location.hash = how;
    }
  };
  // A reader presses the key on a settled page, having read it a moment (readMs): what the
  // previous drawing left for after its first paint (a long day's later rows, asked for two frames
  // later; the days next to it, drawn ahead once the page was left alone a moment) is in and painted.
  // Back to back, as a held key repeats, that work is counted in the next navigation instead.
  const settled = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
    if (probe.inFlight > 0) setTimeout(settled, 5); else requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(go, 0)));
  }, 0)));
  const read = () => setTimeout(settled, ${readMs});
  if (${JSON.stringify(!process.env.MIRELDA_BENCH_BACK_TO_BACK)}) {
    read();
  } else {
    go();
  }
`;

// Words of the window's database (bench/make_window_db): one in most titles (200 shown of hundreds
// of thousands), a scope, a ticket key, a phrase, a word of one event, two words, and one found nowhere.
const searchWords = ['login', 'feat', 'QWTR-1500', '"stand-up"', 'step 777777', 'planning team', 'zanzibar'];

// Types the words in the search field, submits the form and resolves with the marks once the results
// are painted.
const search = `
  const done = arguments[arguments.length - 1];
  const [words] = arguments;
  const probe = window.benchProbe;
  probe.marks = {};
  const timer = setTimeout(() => done({ error: 'no results within 20 s' }), 20000);
  probe.waiting = () => {
    const field = document.getElementById('search-field');
    if (document.getElementById('app').dataset.page !== 'search' || !field || field.value !== words) return;
    clearTimeout(timer);
    probe.waiting = null;
    done({ ...probe.marks, text: document.getElementById('app').textContent.length });
  };
  const settled = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
    if (probe.inFlight > 0) { setTimeout(settled, 5); return; }
    const field = document.getElementById('search-field');
    field.value = words;
    probe.marks.key = performance.now();
    field.form.requestSubmit();
  }, 0)));
  setTimeout(settled, ${readMs});
`;

function nextDay(day) {
  const at = new Date(`${day}T12:00:00Z`);
  at.setUTCDate(at.getUTCDate() + 1);
  return at.toISOString().slice(0, 10);
}

function previousDay(day) {
  const at = new Date(`${day}T12:00:00Z`);
  at.setUTCDate(at.getUTCDate() - 1);
  return at.toISOString().slice(0, 10);
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[rank];
}

function steps(marks) {
  return {
    total: marks.painted - marks.key,
    key: (marks.call ?? marks.key) - marks.key,
    bridge: marks.answer - (marks.call ?? marks.key),
    parse: marks.parsed - marks.answer,
    bind: marks.bound - marks.parsed,
    layout: marks.laidOut - marks.bound,
    frame: marks.frame - marks.laidOut,
    paint: marks.painted - marks.frame,
  };
}

function report(name, samples, floor) {
  const names = ['total', 'key', 'bridge', 'parse', 'bind', 'layout', 'frame', 'paint'];
  const rows = samples.map(steps);
  const line = names
    .map((step) => `${step} ${quantile(rows.map((r) => r[step]), 0.5).toFixed(1)}`)
    .join('  ');
  const total = rows.map((r) => r.total);
  console.log(
    `${name.padEnd(14)} median ${quantile(total, 0.5).toFixed(1)} ms  p95 ${quantile(total, 0.95).toFixed(1)} ms` +
      `  (n=${rows.length}, HTML ${(samples[0].bytes / 1000).toFixed(0)} kB)` +
      `  ${(quantile(total, 0.5) / floor).toFixed(2)}x the repaint floor`,
  );
  console.log(`${''.padEnd(14)} medians by step (ms): ${line}`);
}

// A repaint of the whole window and nothing else: the page's background colour changes, style and
// layout are forced, and the time to the second animation frame after is taken.
const repaintFloor = `
  const done = arguments[arguments.length - 1];
  const times = [];
  const step = () => {
    document.body.style.backgroundColor = times.length % 2 ? 'rgb(250, 250, 251)' : 'rgb(251, 250, 250)';
    void document.documentElement.offsetHeight;
    const start = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      times.push(performance.now() - start);
      if (times.length < arguments[0]) setTimeout(step, 30); else { document.body.style.backgroundColor = ''; done(times); }
    }));
  };
  setTimeout(step, 100);
`;

async function run(session, how, expectedDay) {
  const marks = await session.executeAsyncScript(navigate, how, expectedDay);
  if (marks.error) throw new Error(`${how} → ${expectedDay}: ${marks.error}`);
  return marks;
}

async function main() {
  const hooks = {};
  const server = harness.useWindowServer({
    before: (f) => { hooks.before = f; },
    after: (f) => { hooks.after = f; },
  });
  await hooks.before();
  let session;
  try {
    session = await harness.launchOnDayPage(server, configDir);
    await session.executeScript(installProbe);
    for (const rule of (process.env.MIRELDA_BENCH_CSS || '').split('}').filter((r) => r.trim())) {
      await session.executeScript('document.styleSheets[0].insertRule(arguments[0], 0)', `${rule.trim()}}`);
    }
    await session.manage().setTimeouts({ script: 30000 });
    // Opened without a day, the page shows the stand-up day.
    const standUp = await session.executeScript('return document.getElementById("day-picker").value');

    // Ordinary days: a run of consecutive days some months before the stand-up day.
    let day = `${Number(standUp.slice(0, 4)) - 1}-06-01`;
    await run(session, `#/?date=${day}`, day);
    const ordinary = [];
    for (let i = 0; i < warmups + navigations; i += 1) {
      day = nextDay(day);
      const marks = await run(session, 'key', day);
      if (i >= warmups) ordinary.push(marks);
    }

    const before = previousDay(standUp);
    const standUpDay = [];
    for (let i = 0; i < warmups + navigations; i += 1) {
      await run(session, `#/?date=${before}`, before);
      const marks = await run(session, 'key', standUp);
      if (i >= warmups) standUpDay.push(marks);
    }
    await run(session, '#/search?q=', null);
    const searches = [];
    for (let i = 0; i < warmups + navigations; i += 1) {
      const words = searchWords[i % searchWords.length];
      const marks = await session.executeAsyncScript(search, words);
      if (marks.error) throw new Error(`search ${words}: ${marks.error}`);
      if (i >= warmups) searches.push(marks);
    }
    const floorTimes = await session.executeAsyncScript(repaintFloor, warmups + navigations);
    const floor = quantile(floorTimes.slice(warmups), 0.5);
    const probe = await session.executeScript('return window.benchProbe.noCallMark || null');
    if (probe) console.log(`(the render call could not be marked: ${probe}; "key" includes the bridge)`);
    console.log(`stand-up day ${standUp}; ordinary days from ${nextDay(`${Number(standUp.slice(0, 4)) - 1}-06-01`)}`);
    const size = await session.executeScript('return `${window.innerWidth}x${window.innerHeight}`');
    console.log(`repaint floor  median ${floor.toFixed(1)} ms  p95 ${quantile(floorTimes.slice(warmups), 0.95).toFixed(1)} ms` +
      `  (the whole ${size} window repainted, nothing else)`);
    report('next day', ordinary, floor);
    report('stand-up day', standUpDay, floor);
    report('search', searches, floor);
    console.log(`${''.padEnd(14)} words: ${searchWords.join(', ')}`);
  } finally {
    if (session) await harness.quit(session);
    await hooks.after();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
