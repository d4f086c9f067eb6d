// The page shell. The program renders every page to HTML (escaped by its builder); this script only
// routes on the fragment, inserts what it gets, and turns clicks into calls of the program.
//
// Controls talk to it through attributes: data-action="name" on any element runs actions[name] on
// click (see `actions` below); links to http(s) addresses open in the system browser.
'use strict';

(() => {
  const toastDelayMs = 3500;

  // ---- Bridge -------------------------------------------------------------------------------

  // What the page shows when the program refuses a call for an operation or an argument it does not
  // know: a fault of the page, which the user can only report.
  const pageFaultText = 'Mirelda could not do this: the page asked for something the program does not know. Please report it.';

  // Calls a named operation of the program; resolves with its result, rejects with an Error of the
  // program's message, its `kind` ("refused", "input", "network", "storage", "busy", "cancelled" or
  // "internal") and, for input refused at one field, the `field` (the argument's name). A refused
  // call is reported here as the page's fault, whoever else handles its failure.
  function call(operation, args = {}) {
    return window.mireldaBoot.call(operation, args).catch((failure) => {
      if (failure.kind === 'refused') reportPageFault(operation, failure);
      throw failure;
    });
  }

  function reportPageFault(operation, failure) {
    console.error(`The program refused the page's call ${operation}: ${failure.message}`);
    showToast(pageFaultText);
  }

  // Events the program pushes to the page: name -> listeners.
  const listeners = new Map();
  function onPush(event, listener) {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(listener);
  }
  window.mireldaReceive = (event, payload) => {
    for (const listener of listeners.get(event) || []) {
      try {
        listener(payload);
      } catch (failure) {
        console.error(failure);
      }
    }
  };

  // ---- Shared services ----------------------------------------------------------------------

  function errorMessage(failure) {
    if (failure && typeof failure.message === 'string' && failure.message !== '') return failure.message;
    return String(failure);
  }

  // A failure nobody else shows becomes a notice; a refused call has had its own already.
  function noticeOf(failure) {
    console.error(failure);
    if (!failure || failure.kind !== 'refused') showToast(errorMessage(failure));
  }

  // A "Try again" button placed after `anchor` (a result line) for a failure that trying again may
  // mend, such as the network's: a click takes it away and runs `retry`. Focus that the click took
  // from the page goes to `fallback` once the retry ends, unless the retry offered a new button.
  // Any earlier offer after `anchor` is taken away first.
  function offerRetry(anchor, retry, fallback) {
    dropRetry(anchor);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'retry';
    button.id = `${anchor.id}-retry`;
    button.textContent = 'Try again';
    button.addEventListener('click', () => {
      button.remove();
      Promise.resolve()
        .then(() => retry())
        .catch(noticeOf)
        .finally(() => {
          if (document.activeElement && document.activeElement !== document.body) return;
          const next = document.getElementById(button.id);
          if (next) next.focus();
          else if (fallback && fallback.isConnected) fallback.focus();
        });
    });
    anchor.after(button);
    return button;
  }

  function dropRetry(anchor) {
    const offered = document.getElementById(`${anchor.id}-retry`);
    if (offered) offered.remove();
  }

  function requireElement(id, root = document) {
    const element = root === document ? document.getElementById(id) : root.querySelector(`#${CSS.escape(id)}`);
    if (!element) throw new Error(`#${id} is missing from the page`);
    return element;
  }

  // The notice is shown in #toast and told through one of two live regions that are always there (a
  // region that appears with its text is not announced): information politely, a failure at once.
  let toastTimer;
  function showToast(text, information = false) {
    const toast = requireElement('toast');
    toast.textContent = text;
    toast.classList.toggle('info', information);
    toast.classList.toggle('error', !information);
    toast.hidden = false;
    keepInSight(document.activeElement);
    const told = document.getElementById(information ? 'toast-status' : 'toast-alert');
    const other = document.getElementById(information ? 'toast-alert' : 'toast-status');
    if (other) other.textContent = '';
    if (told) told.textContent = text;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast.hidden = true;
      if (told) told.textContent = '';
    }, toastDelayMs);
  }

  // A control whose operation is on its way: marked busy rather than disabled, since a disabled
  // control loses the keyboard's focus (to the page's start). Clicks on it are dropped meanwhile.
  function setPending(control, pending) {
    if (pending) control.setAttribute('aria-disabled', 'true');
    else control.removeAttribute('aria-disabled');
  }

  function isPending(control) {
    return control.getAttribute('aria-disabled') === 'true';
  }

  // Focus that is about to leave with a part of the page being hidden goes to `next` first.
  function moveFocusOutOf(part, next) {
    if (part.contains(document.activeElement) && next && next.isConnected) next.focus();
  }

  async function copyToClipboard(text) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // No clipboard API, or it refused: try the page's copy command.
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'offscreen';
    document.body.append(area);
    let copied = false;
    try {
      area.select();
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    } finally {
      area.remove();
    }
    if (!copied) throw new Error('Copy refused');
  }

  function noticeParagraph(text) {
    const paragraph = document.createElement('p');
    paragraph.className = 'notice';
    paragraph.setAttribute('role', 'alert');
    paragraph.textContent = text;
    return paragraph;
  }

  // ---- Theme --------------------------------------------------------------------------------

  const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

  function darkInEffect() {
    const mark = document.documentElement.getAttribute('data-theme');
    return mark ? mark === 'dark' : systemDark.matches;
  }

  function updateThemeSwitches() {
    for (const element of document.querySelectorAll('#theme-switch')) {
      element.setAttribute('aria-checked', String(darkInEffect()));
    }
  }

  function bindThemeSwitch(element) {
    element.setAttribute('aria-checked', String(darkInEffect()));
  }

  function toggleTheme() {
    const next = darkInEffect() ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    try {
      window.localStorage.setItem('theme', next);
    } catch {
      // Storage refused: the choice holds until the window closes.
    }
    updateThemeSwitches();
  }

  systemDark.addEventListener('change', updateThemeSwitches);

  // ---- Job status ---------------------------------------------------------------------------

  // The page is drawn with the status of the moment it was built; a push that arrives while a
  // render is on its way is newer and wins.
  let jobStatus = { text: null, pushes: 0 };
  onPush('jobStatus', (payload) => {
    jobStatus = { text: payload.text, pushes: jobStatus.pushes + 1 };
    const element = document.getElementById('job-status');
    if (element) element.textContent = payload.text;
  });

  function bindJobStatus(element, pushesWhenAsked) {
    if (jobStatus.pushes !== pushesWhenAsked && jobStatus.text !== null) element.textContent = jobStatus.text;
  }

  onPush('notice', (payload) => showToast(payload.text, Boolean(payload.information)));

  // ---- Focus across redraws ------------------------------------------------------------------

  // A redraw replaces every control, and focus would fall back to the body (the next Tab starting
  // again at the logo). A key names a control in a way that survives the redraw: its id, the entry of
  // an edit button, or the events of a highlight box.
  function focusKey(element) {
    if (!(element instanceof HTMLElement) || element === document.body) return null;
    if (element.id) return { id: element.id };
    if (element.matches('button.edit-entry')) {
      try {
        return { entry: JSON.parse(element.dataset.entry).id };
      } catch {
        return null;
      }
    }
    if (element.matches('input.row-highlight')) return { ids: element.dataset.ids };
    return null;
  }

  // Where focus goes when the control itself is gone or disabled on the new page.
  const focusStandIns = {
    next: ['prev', 'day-picker'],
    'month-next': ['month-prev'],
    'month-prev': ['month-next'],
  };

  function findByKey(root, key) {
    if (key.id) return root.querySelector(`#${CSS.escape(key.id)}`);
    if (key.entry !== undefined) {
      for (const button of root.querySelectorAll('button.edit-entry')) {
        if (focusKey(button).entry === key.entry) return button;
      }
      return null;
    }
    if (key.ids) return root.querySelector(`input.row-highlight[data-ids="${CSS.escape(key.ids)}"]`);
    return null;
  }

  function canTakeFocus(element) {
    return element && !element.disabled && element.getAttribute('aria-disabled') !== 'true' &&
      element.getAttribute('tabindex') !== '-1' && element.getClientRects().length > 0;
  }

  // Focuses the first of the keys (or its stand-ins) found on the page; true when one was.
  function restoreFocus(root, keys) {
    for (const key of keys) {
      if (!key) continue;
      const candidates = [key, ...((key.id && focusStandIns[key.id]) || []).map((id) => ({ id }))];
      for (const candidate of candidates) {
        const element = findByKey(root, candidate);
        if (canTakeFocus(element)) {
          element.focus();
          return true;
        }
      }
    }
    return false;
  }

  // ---- Sticky bars: what they cover stays out from under them ----------------------------------

  // The header and the settings' save bar stay in place while the page scrolls (unless the window is
  // too small for it: the style sheet lets them scroll then), and a long day's column headings stick
  // under the header. --sticky-top tells the style sheet how tall the header is while it sticks, and
  // --sticky-bottom how tall the save bar is, by which it keeps what is scrolled into view clear of
  // that bar. The top is left to keepInSight below: a top padding of the header's height made the
  // engine bring controls into view at the wrong place on the day page.
  const stickyMargin = 8;

  function isSticky(element) {
    return element && getComputedStyle(element).position === 'sticky';
  }

  function measureStickyBars() {
    const page = document.querySelector('#app > .page-view:first-child');
    const header = page && page.querySelector('.page-header');
    const bar = page && page.querySelector('.save-bar');
    const top = isSticky(header) ? header.getBoundingClientRect().height : 0;
    const bottom = isSticky(bar) ? bar.getBoundingClientRect().height : 0;
    document.documentElement.style.setProperty('--sticky-top', `${top}px`);
    document.documentElement.style.setProperty('--sticky-bottom', `${bottom}px`);
  }

  const barSizes = new ResizeObserver(() => measureStickyBars());
  function watchStickyBars(page) {
    barSizes.disconnect();
    for (const bar of page.querySelectorAll('.page-header, .save-bar')) barSizes.observe(bar);
    measureStickyBars();
  }
  window.addEventListener('resize', measureStickyBars);

  // The part of the window the page's sticky bars and the notice leave free, for an element in the
  // page (a dialog's content has its own bars: its buttons). Null when nothing covers anything.
  function freeSpan(element) {
    const dialog = element.closest('dialog');
    if (dialog) {
      const buttons = dialog.querySelector('.dialog-buttons');
      if (!buttons || buttons.contains(element) || !isSticky(buttons)) return null;
      const box = dialog.getBoundingClientRect();
      return { scroller: dialog, top: box.top, bottom: buttons.getBoundingClientRect().top };
    }
    const page = element.closest('.page-view');
    if (!page) return null;
    let top = 0;
    let bottom = window.innerHeight;
    for (const bar of page.querySelectorAll('.page-header, .timeline thead, .save-bar')) {
      if (bar.contains(element)) continue;
      // The column headings stick cell by cell: the thead's own box scrolls away with the table's
      // start while its cells stay stuck under the header, so a cell says where the headings are.
      const stuck = bar.matches('thead') ? bar.querySelector('th') : bar;
      if (!isSticky(stuck)) continue;
      const box = stuck.getBoundingClientRect();
      if (box.bottom <= 0 || box.top >= window.innerHeight) continue;
      // A bar covers from where it is stuck: the top bars below the window's top, the save bar at its foot.
      if (bar.matches('.save-bar')) {
        if (box.bottom >= window.innerHeight - 1) bottom = Math.min(bottom, box.top);
      } else if (!bar.closest('table') || bar.closest('table').contains(element)) {
        top = Math.max(top, box.bottom);
      }
    }
    // A notice covers the foot of the window for a few seconds, often just after the control under
    // the keyboard was refused, and it cannot be sent away: what it would hide is moved above it.
    const toast = document.getElementById('toast');
    if (toast && !toast.hidden) {
      const notice = toast.getBoundingClientRect();
      const box = element.getBoundingClientRect();
      if (box.left < notice.right && box.right > notice.left) bottom = Math.min(bottom, notice.top);
    }
    return { scroller: window, top, bottom };
  }

  // A focused control (by Tab or Shift+Tab, or given the focus) is scrolled out from under the bars.
  function keepInSight(element) {
    if (!(element instanceof HTMLElement) || element === document.body) return;
    const span = freeSpan(element);
    if (!span) return;
    const box = element.getBoundingClientRect();
    let by = 0;
    if (box.top < span.top) by = box.top - span.top - stickyMargin;
    else if (box.bottom > span.bottom) by = Math.min(box.bottom - span.bottom + stickyMargin, box.top - span.top - stickyMargin);
    if (by !== 0) span.scroller.scrollBy(0, by);
  }

  // The engine scrolls a newly focused control into the window after the focus event: the check waits
  // for that.
  document.addEventListener('focusin', (event) => {
    const element = event.target;
    window.requestAnimationFrame(() => {
      if (document.activeElement === element) keepInSight(element);
    });
  });

  // ---- Dialogs ------------------------------------------------------------------------------

  // The control a dialog was opened from, so the redraw that follows its closing can give it focus
  // back (or its match on the new page).
  const dialogOpeners = new Map();

  function openDialog(id) {
    const dialog = requireElement(id);
    if (!dialog.open) {
      dialogOpeners.set(id, focusKey(document.activeElement));
      dialog.showModal();
    }
    return dialog;
  }

  function openerOf(id) {
    return dialogOpeners.get(id) || null;
  }

  function closeDialog(id) {
    const dialog = requireElement(id);
    if (dialog.open) dialog.close();
  }

  // ---- Actions: data-action="name" on a control runs actions[name](element, event) ----------

  const actions = {
    'toggle-theme': () => toggleTheme(),
    'open-dialog': (element) => openDialog(element.dataset.dialog),
    'close-dialog': (element) => closeDialog(element.closest('dialog').id),
    retry: () => render({ focus: [{ id: 'error-retry' }] }),
  };

  // A disabled link keeps "#" as its address: whatever reaches it (a click, Enter) goes nowhere. A
  // button or a box busy with its operation (setPending) ignores clicks until it is done.
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('a[aria-disabled="true"]')) event.preventDefault();
    const pending = target ? target.closest('button[aria-disabled="true"], input[aria-disabled="true"]') : null;
    if (pending) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);

  // A link drawn as a switch answers Space as a switch does (Enter already follows it).
  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.metaKey || event.ctrlKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[role="switch"][href]') : null;
    if (!link || link.getAttribute('aria-disabled') === 'true') return;
    event.preventDefault();
    link.click();
  });

  // An empty date or time field would show the current day or time as a grey template, which reads
  // as a value: the mark lets the style sheet show it empty until the user types in it.
  function markEmptyFields(root) {
    for (const field of root.querySelectorAll('input[type="date"], input[type="time"]')) {
      field.toggleAttribute('data-empty', field.value === '' && !field.validity.badInput);
    }
  }
  for (const type of ['input', 'change', 'focusout']) {
    document.addEventListener(type, (event) => {
      if (event.target instanceof HTMLInputElement && (event.target.type === 'date' || event.target.type === 'time')) {
        markEmptyFields(event.target.parentElement || document);
      }
    });
  }

  document.addEventListener('click', (event) => {
    const control = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    if (!control || control.disabled || isPending(control)) return;
    const action = actions[control.dataset.action];
    if (!action) return;
    event.preventDefault();
    Promise.resolve()
      .then(() => action(control, event))
      .catch(noticeOf);
  });

  // ==== Day page: day navigation, highlights, and the collect dialog =========================
  // (bindings of the page drawn by src/views/day_page_view.cpp and src/views/collect_dialog.cpp)

  // A day page link: names with an empty value are left out, the rest form-encoded in the order given.
  function dayLink(values) {
    const query = new URLSearchParams();
    for (const [name, value] of values) {
      if (value) query.append(name, value);
    }
    const text = query.toString();
    return text ? `#/?${text}` : '#/';
  }

  async function toggleHighlight(box) {
    const on = box.checked;
    setPending(box, true);
    try {
      await call('setHighlighted', { ids: box.dataset.ids.split(','), on });
    } catch (failure) {
      console.error(failure);
      box.checked = !on;
      if (failure.kind !== 'refused') showToast('Could not save the highlight, please retry.');
    } finally {
      setPending(box, false);
    }
  }

  function bindDayPage(root) {
    const picker = root.querySelector('#day-picker');
    if (picker) {
      picker.addEventListener('change', () => {
        if (!picker.value) return;
        window.location.hash = dayLink([
          ['date', picker.value],
          ['highlighted', picker.dataset.highlighted],
          ['month', picker.dataset.month],
        ]);
      });
    }
    bindTimelineRows(root);
    bindStandupSpan(root);
  }

  // `container`: the page, or the rows of a long day drawn after the first paint.
  function bindTimelineRows(container) {
    for (const box of container.querySelectorAll('input.row-highlight')) {
      box.addEventListener('change', () => toggleHighlight(box));
    }
  }

  // A long day's rows past the first screens are asked for once the top of the page is painted, so
  // that it is drawn, parsed, laid out and painted sooner; they join the timeline's body after.
  function addLaterRows(body, rows) {
    // The program's HTML builder escaped every text of these rows too.
    const from = addRows(body, () => body.insertAdjacentHTML('beforeend', rows));
    for (const row of [...body.rows].slice(from)) bindTimelineRows(row);
  }

  // Rows drawn for a page seen from its top that begin below the window's bottom (under a long
  // stand-up, say) are held out of the document until the page is painted: its first layout is then
  // that of the rows in sight only. Returns the rows held (bound already), or null.
  function holdRowsOutOfSight(page) {
    const body = page.querySelector('#timeline tbody');
    if (!body || body.rows.length < 2) return null;
    const range = document.createRange();
    range.selectNodeContents(body);
    const held = range.extractContents();
    // Lays the page out without its rows: where they begin tells how many can be in sight.
    const inSight = window.mireldaBoot.windowRows(body.getBoundingClientRect().top);
    while (inSight > body.rows.length && held.firstChild) body.append(held.firstChild);
    return held.firstChild ? held : null;
  }

  // Rows joining the timeline after its first paint (`add` puts them in); returns the index of the
  // first one.
  function addRows(body, add) {
    const drawn = body.rows.length;
    add();
    // Rows of this body added just before and not painted yet stay counted among the unpainted.
    const from = unpaintedRows && unpaintedRows.body === body ? Math.min(unpaintedRows.from, drawn) : drawn;
    const added = { body, from };
    unpaintedRows = added;
    window.requestAnimationFrame(() => window.requestAnimationFrame(() => {
      if (unpaintedRows === added) unpaintedRows = null;
    }));
    return drawn;
  }

  // Later rows just added and not painted yet: a redraw asked for meanwhile (a held arrow key) takes
  // them out at once, rather than have them laid out for a page that goes.
  let unpaintedRows = null;
  function dropUnpaintedRows() {
    if (!unpaintedRows) return;
    const { body, from } = unpaintedRows;
    unpaintedRows = null;
    if (!body.isConnected || body.rows.length <= from) return;
    const range = document.createRange();
    range.setStartBefore(body.rows[from]);
    range.setEndAfter(body.lastElementChild);
    range.deleteContents();
  }

  // ArrowLeft / ArrowRight move one day, unless the key is meant for a control, a modifier is held
  // or a dialog is open.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    if (requireElement('app').dataset.page !== 'day') return;
    if (event.target instanceof Element && event.target.closest('input, textarea, select')) return;
    if (document.querySelector('dialog[open]')) return;
    const link = document.getElementById(event.key === 'ArrowLeft' ? 'prev' : 'next');
    if (!link || link.getAttribute('aria-disabled') === 'true') return;
    event.preventDefault();
    // The address changes without a navigation, and the drawing starts at once: what the page left
    // was still doing (a long day's later rows, the days drawn ahead) is let go before any of it is
    // laid out, where a navigation would leave a moment for it first (a held key).
    history.pushState(null, '', link.getAttribute('href'));
    render();
  });

  // The manual-entry dialog plugs its opener in here; until it does, "Add…" and "✎" open nothing.
  const manualDialog = { open: null };
  function openManual(entry, day) {
    if (typeof manualDialog.open === 'function') return manualDialog.open(entry, day);
    return undefined;
  }

  // The collect dialog. Its form is inserted once, so "Range of days" keeps its state between
  // openings; `finished` says whether a run ended since it was opened.
  // `confirmed`: the days whose estimate was shown; pressing Collect again for them starts the run.
  const collectState = { finished: false, running: false, confirmed: null };

  function collectControls() {
    const dialog = requireElement('collect-dialog');
    return {
      dialog,
      form: requireElement('collect-form', dialog),
      from: requireElement('collect-from', dialog),
      fromLabel: requireElement('collect-from-label', dialog),
      toField: requireElement('collect-to-field', dialog),
      to: requireElement('collect-to', dialog),
      range: requireElement('collect-range', dialog),
      output: requireElement('collect-output', dialog),
      cancel: requireElement('collect-cancel', dialog),
      run: requireElement('collect-run', dialog),
    };
  }

  function showRange(c) {
    c.toField.hidden = !c.range.checked;
    c.fromLabel.textContent = c.range.checked ? 'From' : 'Day';
  }

  function showOutput(c, text, failed) {
    c.output.hidden = false;
    c.output.textContent = text;
    c.output.classList.toggle('failed', failed);
  }

  async function runCollect(c) {
    if (collectState.running || collectState.finished) return;
    const from = c.from.value;
    const to = c.range.checked ? c.to.value : '';
    const check = await call('collect.check', { from, to });
    if (check.messages.length > 0) {
      showOutput(c, check.messages.join('\n'), true);
      return;
    }
    // Long days say what they will cost; the next press of Collect for the same days starts them.
    const days = `${from}|${to}`;
    if (check.confirm && collectState.confirmed !== days) {
      collectState.confirmed = days;
      showOutput(c, `${check.estimate}\nPress Collect again to start.`, false);
      return;
    }
    collectState.confirmed = null;
    collectState.running = true;
    c.run.disabled = true;
    c.cancel.disabled = true;
    c.run.textContent = 'Collecting…';
    showOutput(c, check.collecting, false);
    try {
      const result = await call('collect.run', { from, to });
      showOutput(c, result.output, result.failed);
      collectState.finished = true;
      // A run where a source failed is no "Done": its failures stay marked on the page after closing.
      c.run.textContent = result.failed ? 'Finished with errors' : 'Done';
      c.cancel.textContent = 'Close and reload';
    } catch (failure) {
      showOutput(c, errorMessage(failure), true);
      c.run.disabled = false;
      // The days stay as they were: the same button runs them again.
      c.run.textContent = failure.kind === 'network' ? 'Try again' : 'Collect';
    } finally {
      collectState.running = false;
      c.cancel.disabled = false;
      // Both buttons were disabled during the run, which dropped the focus: it goes to what comes
      // next, "Close and reload" after a run, "Collect" to try again after a refusal.
      if (c.dialog.open) (collectState.finished ? c.cancel : c.run).focus();
    }
  }

  function bindCollectForm(c) {
    c.range.addEventListener('change', () => showRange(c));
    c.form.addEventListener('input', () => { collectState.confirmed = null; });
    c.form.addEventListener('submit', (event) => {
      event.preventDefault();
      runCollect(c).catch((failure) => {
        console.error(failure);
        showOutput(c, errorMessage(failure), true);
      });
    });
    c.cancel.addEventListener('click', () => c.dialog.close());
    // Nothing stops a running collection, so Escape waits for it like "Cancel" does.
    c.dialog.addEventListener('cancel', (event) => {
      if (collectState.running) event.preventDefault();
    });
    c.dialog.addEventListener('close', () => {
      if (!collectState.finished) return;
      collectState.finished = false;
      render({ focus: [openerOf('collect-dialog'), { id: 'collect-open' }] });
    });
  }

  onPush('collectLog', (payload) => {
    const output = document.getElementById('collect-output');
    if (!output || !collectState.running) return;
    output.textContent += `\n${payload.text}`;
    output.scrollTop = output.scrollHeight;
  });

  async function openCollect() {
    const dialog = requireElement('collect-dialog');
    const opening = await call('collect.open');
    if (!dialog.querySelector('#collect-form')) {
      // The program's HTML builder wrote the form; it holds no text from outside.
      dialog.querySelector('.dialog-body').innerHTML = opening.form;
      bindCollectForm(collectControls());
    }
    const c = collectControls();
    for (const field of [c.from, c.to]) {
      field.value = opening.today;
      field.max = opening.today;
    }
    collectState.finished = false;
    collectState.confirmed = null;
    c.output.hidden = true;
    c.output.textContent = '';
    c.output.classList.remove('failed');
    c.run.disabled = false;
    c.run.textContent = 'Collect';
    c.cancel.disabled = false;
    c.cancel.textContent = 'Cancel';
    showRange(c);
    markEmptyFields(c.dialog);
    openDialog('collect-dialog');
  }

  Object.assign(actions, {
    'collect-open': () => openCollect(),
    'manual-open': (element) => openManual(null, element.dataset.date),
    'manual-edit': (element) => {
      const day = document.getElementById('manual-open');
      return openManual(JSON.parse(element.dataset.entry), day ? day.dataset.date : undefined);
    },
  });

  // The stand-up block's copy button carries the text it copies (data-text) and the days it tells
  // (data-from, data-to, data-after); its label tells how the copy went, then comes back. A copy that
  // reached the clipboard is stored, so that the next stand-up starts after it.
  const copyLabelMs = 1500;
  let copyLabelTimer;

  // Copy's forms, as the menu beside it names them; rich puts the plain text and HTML together, so a
  // rich editor gets links and a terminal the text.
  const copyFormatKey = 'mirelda.copyFormat';
  const copyForms = {
    rich: (data) => ({ text: data.text, html: data.html }),
    plain: (data) => ({ text: data.text }),
    markdown: (data) => ({ text: data.markdown }),
    slack: (data) => ({ text: data.slack }),
  };

  function storedCopyFormat() {
    try {
      const stored = window.localStorage.getItem(copyFormatKey);
      return Object.hasOwn(copyForms, stored) ? stored : 'rich';
    } catch {
      return 'rich';
    }
  }

  document.addEventListener('change', (event) => {
    if (!(event.target instanceof HTMLSelectElement) || event.target.id !== 'copy-format') return;
    try {
      window.localStorage.setItem(copyFormatKey, event.target.value);
    } catch {
      // Without storage the choice lasts as long as the page.
    }
  });

  // Puts the text, and the HTML when given, on the clipboard. The text goes first, as for every form,
  // so that a copy the program cannot make rich still leaves the plain one; the program then offers
  // the HTML beside the same text (the page's own clipboard keeps HTML to itself in WebKitGTK).
  async function copyForm({ text, html }) {
    await copyToClipboard(text);
    if (html) await call('copyRich', { text, html });
  }

  async function copySummary(button) {
    let label = 'Copied';
    let copied = true;
    const menu = document.getElementById('copy-format');
    const form = copyForms[menu ? menu.value : 'plain'] || copyForms.plain;
    try {
      await copyForm(form(button.dataset));
    } catch (failure) {
      console.error(failure);
      label = 'Copy failed';
      copied = false;
    }
    button.textContent = label;
    clearTimeout(copyLabelTimer);
    copyLabelTimer = setTimeout(() => {
      button.textContent = 'Copy';
    }, copyLabelMs);
    if (copied) {
      const { from, to, after, highlighted } = button.dataset;
      await call('standup.copied', { from, to, highlighted: highlighted === '1', ...(after ? { after } : {}) });
    }
  }

  // The stand-up block's span control: a span is a link of the day page; a range waits for its days.
  function bindStandupSpan(root) {
    const menu = root.querySelector('#copy-format');
    if (menu) menu.value = storedCopyFormat();
    const form = root.querySelector('#standup-span');
    if (!form) return;
    const choice = requireElement('standup-span-choice', form);
    const range = requireElement('standup-range', form);
    const go = (values) => {
      window.location.hash = dayLink([
        ['date', form.dataset.date],
        ['highlighted', form.dataset.highlighted],
        ['month', form.dataset.month],
        ...values,
      ]);
    };
    choice.addEventListener('change', () => {
      range.hidden = choice.value !== 'range';
      if (choice.value === 'range') requireElement('standup-from', form).focus();
      else go([['standup', choice.value]]);
    });
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const from = requireElement('standup-from', form).value;
      if (!from) return;
      go([['standup', 'range'], ['from', from], ['to', requireElement('standup-to', form).value]]);
    });
  }

  actions['copy-summary'] = (element) => copySummary(element);

  // ==== Day page: the "Temps" block ==============================================================
  // (drawn by src/views/time_block_view.cpp) A line's time field saves on change (an empty field goes
  // back to the estimate); the form adds a line. The page is drawn again after each save.

  async function saveTime(day, ticket, time, focus) {
    try {
      await call('time.correct', { day, ticket, time });
    } catch (failure) {
      console.error(failure);
      if (failure.kind !== 'refused') showToast(errorMessage(failure));
      return false;
    }
    await render({ focus });
    return true;
  }

  document.addEventListener('change', (event) => {
    const field = event.target;
    if (!(field instanceof HTMLInputElement) || !field.classList.contains('time-input')) return;
    saveTime(field.dataset.day, field.dataset.ticket, field.value.trim(), [{ id: field.id }]);
  });

  document.addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || form.id !== 'time-add') return;
    event.preventDefault();
    const ticket = requireElement('time-add-ticket', form).value.trim();
    const time = requireElement('time-add-time', form).value.trim();
    if (!ticket || !time) {
      showToast('Give the ticket or line, and its time.');
      return;
    }
    saveTime(form.dataset.day, ticket, time, [{ id: 'time-add-ticket' }]);
  });

  // ==== Search: the header's field, and "/" to reach it ========================================
  // (the field is drawn by src/views/search_page.cpp on the day page and on the search page)

  function searchLink(text, day) {
    const query = new URLSearchParams();
    query.append('q', text);
    if (day) query.append('day', day);
    return `#/search?${query.toString()}`;
  }

  document.addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || form.id !== 'search-form') return;
    event.preventDefault();
    const field = requireElement('search-field', form);
    const link = searchLink(field.value.trim(), field.dataset.day);
    // A search from the results takes their place in the history, so Back still leads to the day.
    if (requireElement('app').dataset.page === 'search') window.location.replace(link);
    else window.location.hash = link;
  });

  document.addEventListener('keydown', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (event.key === 'Escape' && target && target.id === 'search-field') {
      event.preventDefault();
      target.blur();
      return;
    }
    if (event.key !== '/' || event.metaKey || event.ctrlKey || event.altKey) return;
    if (target && target.closest('input, textarea, select, [contenteditable]')) return;
    if (document.querySelector('dialog[open]')) return;
    const field = document.getElementById('search-field');
    if (!field) return;
    event.preventDefault();
    field.focus();
    field.select();
  });

  // ==== End of the day page ====================================================================

  // ---- Links: web addresses open in the system browser, whatever the modifier keys ----------

  const webAddress = /^https?:\/\//i;

  function followWebLinksOutside(event) {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const address = link.getAttribute('href');
    if (!webAddress.test(address)) return;
    event.preventDefault();
    call('openUrl', { url: address }).catch((failure) => console.error(failure));
  }

  function installLinkRule() {
    document.addEventListener('click', followWebLinksOutside);
    // A middle click is a click too.
    document.addEventListener('auxclick', (event) => {
      if (event.button === 1) followWebLinksOutside(event);
    });
  }

  // ---- Router -------------------------------------------------------------------------------

  let sequence = 0;
  const slowDrawingMs = 300;

  // `focus`: keys of the controls to focus once drawn, best first; by default the control that has
  // the focus when the redraw is asked for. `asked`: the answer, when this drawing was asked for already
  // (the first page, with the start).
  async function render(options = {}) {
    sequence += 1;
    const mine = sequence;
    let pushesWhenAsked = jobStatus.pushes;
    const focus = options.focus || [focusKey(document.activeElement)];
    const root = requireElement('app');
    // Only a page seen from its top can wait for a long day's later rows: the first ones fill the
    // window. A page scrolled down, or a row's control to focus, needs them all at once (0).
    const firstRowsOnly = window.scrollY === 0 && !focus.some((key) => key && (key.ids || key.entry !== undefined));
    const firstRows = firstRowsOnly ? window.mireldaBoot.windowRows() : 0;
    let result = options.asked;
    // A drawing that takes a moment shows that the asked page is coming.
    const slow = setTimeout(() => {
      if (mine === sequence) root.setAttribute('aria-busy', 'true');
    }, slowDrawingMs);
    try {
      if (!result) {
        const fragment = window.location.hash;
        const held = takeDrawnAhead(fragment, firstRows);
        const args = { fragment, sequence: mine, firstRows };
        if (held) args.drawnAhead = held.token;
        const answer = call('render', args);
        dropUnpaintedRows();
        result = await answer;
        if (result.drawnAhead) {
          result = { ...result, html: held.html };
          pushesWhenAsked = held.pushes;
        }
      }
    } catch (failure) {
      console.error(failure);
      if (mine === sequence) {
        root.removeAttribute('aria-busy');
        root.replaceChildren(noticeParagraph(`Something went wrong: ${errorMessage(failure)}`));
      }
      return;
    } finally {
      clearTimeout(slow);
    }
    if (mine !== sequence || result.stale) return;
    root.removeAttribute('aria-busy');
    const page = replacePage(root, result.html);
    root.dataset.page = result.page;
    watchStickyBars(page);
    const themeSwitch = page.querySelector('#theme-switch');
    if (themeSwitch) bindThemeSwitch(themeSwitch);
    const status = page.querySelector('#job-status');
    if (status) bindJobStatus(status, pushesWhenAsked);
    bindPage(page, result.page);
    markEmptyFields(page);
    const heldRows = firstRows > 0 && result.page === 'day' ? holdRowsOutOfSight(page) : null;
    const body = result.laterRows || heldRows ? page.querySelector('#timeline tbody') : null;
    if (body || result.page === 'day') {
      window.requestAnimationFrame(() => window.requestAnimationFrame(() => setTimeout(async () => {
        // Unless a newer drawing started meanwhile: it replaces this page (and the program keeps
        // rows for the newest drawing only).
        if (mine !== sequence) return;
        if (heldRows) addRows(body, () => body.append(heldRows));
        if (body && result.laterRows) {
          try {
            const rows = await call('laterRows', { sequence: mine });
            if (rows !== null && mine === sequence && body.isConnected) addLaterRows(body, rows);
          } catch (failure) {
            console.error(failure);
          }
        }
        // Once the page was left alone a moment: a held arrow key moves on before, and is not slowed.
        if (result.page === 'day') setTimeout(() => drawNeighboursAhead(mine), drawAheadAfterMs);
      }, 0)));
    }
    // A dialog still open keeps its own focus.
    if (!document.querySelector('dialog[open]')) restoreFocus(page, focus);
    // Nothing of the page set aside keeps the keyboard.
    if (document.activeElement && document.activeElement.closest('#app > .outgoing')) document.activeElement.blur();
  }

  // Each drawing goes into a page view of its own, put first in #app. The view it replaces is set
  // aside (nothing of it painted, no room taken, hidden from assistive technologies, its ids dropped so
  // that every lookup finds the new page) and taken out once the new one is painted: taking thousands
  // of nodes out of the document costs more than drawing the new page's first rows.
  function replacePage(root, html) {
    const outgoing = [...root.children];
    const page = document.createElement('div');
    page.className = 'page-view';
    // The program's HTML builder escaped every text and attribute; the content policy forbids any
    // inline script on top of that.
    page.innerHTML = html;
    for (const old of outgoing) {
      old.classList.add('outgoing');
      old.setAttribute('aria-hidden', 'true');
      for (const named of old.querySelectorAll('[id]')) named.removeAttribute('id');
    }
    root.prepend(page);
    if (outgoing.length > 0) {
      window.requestAnimationFrame(() => window.requestAnimationFrame(() => setTimeout(() => {
        for (const old of outgoing) old.remove();
      }, 0)));
    }
    return page;
  }

  // Once a day page is in, the program draws the days its ← and → links lead to, so that going there
  // shows that drawing at once. At the move the program says whether it still holds (nothing written
  // since, by any process; the same settings, day and job status), else it draws afresh as usual.
  // fragment -> { token, html, laterRows, firstRows, pushes }: the current page's neighbours only.
  const drawnAhead = new Map();
  const drawAheadAfterMs = 150;

  // The drawing held for `fragment` at that row count, if any; the others are let go, as they belong
  // to the page being left.
  function takeDrawnAhead(fragment, firstRows) {
    const held = drawnAhead.get(fragment);
    drawnAhead.clear();
    return held && held.firstRows === firstRows ? held : null;
  }

  async function drawNeighboursAhead(mine) {
    const firstRows = window.mireldaBoot.windowRows();
    for (const id of ['next', 'prev']) {
      const link = mine === sequence ? document.getElementById(id) : null;
      if (!link || link.getAttribute('aria-disabled') === 'true') continue;
      const fragment = link.getAttribute('href');
      const pushes = jobStatus.pushes;
      try {
        const drawn = await call('drawAhead', { fragment, firstRows });
        if (drawn && mine === sequence) drawnAhead.set(fragment, { ...drawn, firstRows, pushes });
      } catch (failure) {
        // Only a head start is lost: going there draws the page as usual, and shows what failed.
        console.error(failure);
      }
    }
  }

  // Each page's script binds the controls of a fresh drawing of its page.
  const pageBinders = { day: (root) => bindDayPage(root) };
  function bindPage(root, page) {
    const binder = pageBinders[page];
    if (binder) binder(root);
  }

  // A run nobody asked for (the automatic collection) redraws only when that wipes nothing: not over
  // an open dialog, nor over the settings page and its unsaved fields.
  function userIsEditing() {
    return document.querySelector('dialog[open]') !== null || window.location.hash.startsWith('#/settings');
  }

  onPush('refresh', (payload) => {
    if (payload && payload.unlessEditing && userIsEditing()) return;
    render();
  });

  // ---- Closing the window while a job runs -----------------------------------------------------

  // The window asks this before it closes while one of the program's jobs runs; the question names
  // the job. "Close" closes the window (the job stops after its current step); "Keep running" or
  // Escape keeps it. Returns whether the question is shown.
  function askToClose(question) {
    const dialog = requireElement('close-dialog');
    requireElement('close-question', dialog).textContent = question;
    openDialog('close-dialog');
    requireElement('close-keep', dialog).focus();
    return true;
  }

  function bindCloseQuestion() {
    const dialog = requireElement('close-dialog');
    requireElement('close-keep', dialog).addEventListener('click', () => closeDialog('close-dialog'));
    requireElement('close-confirm', dialog).addEventListener('click', () => {
      closeDialog('close-dialog');
      call('closeWindow').catch(noticeOf);
    });
  }

  // ---- Start-up -----------------------------------------------------------------------------

  async function start() {
    try {
      // The start and the first page were asked for as the page began to load (boot.js).
      const boot = window.mireldaBoot;
      // The start was asked for by boot.js, before `call` could report a refusal.
      const started = await boot.started.catch((failure) => {
        if (failure.kind === 'refused') reportPageFault('start', failure);
        throw failure;
      });
      requireElement('app');
      requireElement('collect-dialog');
      requireElement('manual-dialog');
      requireElement('toast');
      installLinkRule();
      bindCloseQuestion();
      window.addEventListener('hashchange', () => {
        render();
      });
      // That drawing is the program's first (sequence 1): drawn afresh if the address changed since,
      // if a newer drawing overtook it in the program (a page reloaded during a drawing), or if this
      // page asked for another one already (a refresh pushed meanwhile).
      const first = started.firstPage;
      const current = first && !first.stale && boot.fragment === window.location.hash && sequence === 0;
      await render(current ? { asked: first } : {});
      window.requestAnimationFrame(() => {
        setTimeout(() => call('pageShown').catch((failure) => console.error(failure)), 0);
      });
      await call('scheduleAutoCollect');
    } catch (failure) {
      console.error(failure);
      const root = document.getElementById('app') || document.body;
      root.replaceChildren(noticeParagraph(`Mirelda could not start: ${errorMessage(failure)}`));
    }
  }

  // What the pages' own scripts and the end-to-end tests reach.
  window.mirelda = Object.freeze({
    call,
    onPush,
    actions,
    render,
    errorMessage,
    noticeOf,
    offerRetry,
    dropRetry,
    requireElement,
    showToast,
    copyToClipboard,
    openDialog,
    closeDialog,
    askToClose,
    bindThemeSwitch,
    setPending,
    isPending,
    moveFocusOutOf,
    manualDialog,
    pageBinders,
    bindPage,
    openerOf,
    restoreFocus,
    markEmptyFields,
  });

  start();
})();
