// Runs in the head, as the page begins to load: asks the program to start and for the first page at
// once, so the answer is in by the time the page's scripts run and the window's first paint is the
// first page rather than an empty frame. app.js takes the answer from here.
(() => {
  // As many rows of a long day as fill the window seen from its top (from `top` pixels down, where
  // the rows begin, when that is known): a row is at least 36 pixels high.
  const windowRows = (top = 0) => Math.max(0, Math.ceil((window.innerHeight - top) / 30) + 1);
  const fragment = window.location.hash;
  const started = window.webkit.messageHandlers.mirelda.postMessage({
    operation: 'start',
    args: { fragment, firstRows: windowRows() },
  });
  // app.js reports a failure; until it runs, nobody else listens.
  started.catch(() => {});
  window.mireldaBoot = Object.freeze({ windowRows, fragment, started });
})();
