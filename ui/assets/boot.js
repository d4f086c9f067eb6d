// Runs in the head, as the page begins to load: asks the program to start and for the first page at
// once, so the answer is in by the time the page's scripts run and the window's first paint is the
// first page rather than an empty frame. app.js takes the answer from here.
(() => {
  // As many rows of a long day as fill the window seen from its top (from `top` pixels down, where
  // the rows begin, when that is known): counted at 30 pixels a row, fewer than the 36 a row takes, so
  // that the rows drawn first fill the window with some to spare.
  const windowRows = (top = 0) => Math.max(0, Math.ceil((window.innerHeight - top) / 30) + 1);

  // The program rejects a call with {"kind", "message", "field"?} as the text of the error: the failure
  // becomes an Error of the plain message, its `kind` saying what failed ("refused", "input",
  // "network", "storage", "busy", "cancelled" or "internal") and `field` naming the argument whose
  // field the message belongs to, when it does.
  function failureOf(rejection) {
    const text = rejection && typeof rejection.message === 'string' ? rejection.message : String(rejection);
    let reply = null;
    try {
      reply = JSON.parse(text);
    } catch {
      reply = null;
    }
    if (!reply || typeof reply.kind !== 'string' || typeof reply.message !== 'string') {
      const failure = rejection instanceof Error ? rejection : new Error(text);
      failure.kind = 'internal';
      return failure;
    }
    const failure = new Error(reply.message);
    failure.kind = reply.kind;
    if (typeof reply.field === 'string') failure.field = reply.field;
    return failure;
  }

  // Calls a named operation of the program; resolves with its result, rejects with failureOf's Error.
  function call(operation, args = {}) {
    return window.webkit.messageHandlers.mirelda.postMessage({ operation, args })
      .catch((rejection) => { throw failureOf(rejection); });
  }

  const fragment = window.location.hash;
  const started = call('start', { fragment, firstRows: windowRows() });
  // app.js reports a failure; until it runs, nobody else listens.
  started.catch(() => {});
  window.mireldaBoot = Object.freeze({ windowRows, fragment, started, call });
})();
