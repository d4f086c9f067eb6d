// Checks the page in the window with axe-core against the WCAG 2.0 and 2.1 rules of levels A and AA.
// The page's content policy forbids inline and data: scripts, so axe's source is not put into the page
// as a script element: WebDriver's execute-script runs it as the body of a function in the page's own
// context (the policy does not apply to what the driver evaluates), and axe sets window.axe there. The
// page is never reloaded between routes, so the source goes in once per window.
'use strict';

const fs = require('node:fs');

const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const wcagTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

async function injectAxe(session) {
  const present = await session.executeScript('return typeof window.axe === "object"');
  if (present) return;
  await session.executeScript(`${axeSource}\n;return typeof window.axe;`);
  const injected = await session.executeScript('return typeof window.axe === "object"');
  if (!injected) throw new Error('axe-core did not load in the page');
}

// The page as it settles: the view a redraw replaced is taken out two frames after the new one is in,
// and a long day's later rows join after its first paint.
async function waitForSettledPage(session) {
  await session.wait(async () => session.executeScript(
    "return document.querySelectorAll('#app > .outgoing').length === 0"), 5000, 'the replaced page stayed');
  await session.executeScript(
    'return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))))');
}

// One line per failing element: the rule, its impact, the element and axe's summary of what is wrong.
function describeViolations(violations) {
  const lines = [];
  for (const violation of violations) {
    for (const node of violation.nodes) {
      const summary = (node.failureSummary || '').replace(/\s+/g, ' ').trim();
      lines.push(`${violation.id} (${violation.impact}): ${node.target.join(' ')}: ${summary}`);
    }
  }
  return lines;
}

// The WCAG A/AA violations of the whole document as it is now (open dialogs included).
async function axeViolations(session) {
  await injectAxe(session);
  await waitForSettledPage(session);
  const outcome = await session.executeScript(
    'return window.axe.run(document, { runOnly: { type: "tag", values: arguments[0] }, resultTypes: ["violations"] })' +
      '.then((r) => ({ ok: true, violations: r.violations.map((v) => ({ id: v.id, impact: v.impact,' +
      ' nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })) })) }),' +
      ' (failure) => ({ ok: false, message: String(failure) }))',
    wcagTags,
  );
  if (!outcome.ok) throw new Error(`axe-core failed: ${outcome.message}`);
  return outcome.violations;
}

// Sets the palette the way the theme switch does (the stored choice aside).
async function usePalette(session, palette) {
  await session.executeScript("document.documentElement.setAttribute('data-theme', arguments[0])", palette);
  await session.wait(async () => (await session.executeScript(
    "return document.documentElement.getAttribute('data-palette')")) === palette, 3000, `the ${palette} palette never applied`);
}

// Checks the current state in both palettes; returns "state, palette: violation" lines (none when
// accessible).
async function paletteViolations(session, state) {
  const found = [];
  for (const palette of ['light', 'dark']) {
    await usePalette(session, palette);
    for (const line of describeViolations(await axeViolations(session))) found.push(`${state}, ${palette}: ${line}`);
  }
  return found;
}

module.exports = { axeViolations, describeViolations, paletteViolations, usePalette, wcagTags };
