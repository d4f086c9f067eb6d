// The manual-entry dialog: adds, edits and deletes the calls and notes made by hand. The program
// renders the form (src/views/manual_dialog_view.cpp) and checks and stores every entry; this script fills
// the form, sends it and shows the answer. It plugs its opener into the page shell's hook, which the
// day page's "Add…" and "✎" buttons call.
'use strict';

(() => {
  const shell = window.mirelda;
  const { call, errorMessage, requireElement, openDialog, render } = shell;

  // The control that shows each field's refusal.
  const fieldIds = {
    kind: 'manual-kind',
    title: 'manual-name',
    text: 'manual-text',
    date: 'manual-date',
    start: 'manual-start',
    end: 'manual-end',
  };

  // `entry`: the entry being edited (it has an id), or null while adding. `armed`: the first click on
  // "Delete" happened. `busy`: a save or a delete is on its way.
  const state = { entry: null, armed: false, busy: false };

  function controls() {
    const dialog = requireElement('manual-dialog');
    return {
      dialog,
      heading: requireElement('manual-title', dialog),
      form: requireElement('manual-form', dialog),
      kindCall: requireElement('manual-kind-call', dialog),
      kindNote: requireElement('manual-kind-note', dialog),
      name: requireElement('manual-name', dialog),
      date: requireElement('manual-date', dialog),
      start: requireElement('manual-start', dialog),
      end: requireElement('manual-end', dialog),
      text: requireElement('manual-text', dialog),
      hint: requireElement('manual-ticket-hint', dialog),
      error: requireElement('manual-error', dialog),
      remove: requireElement('manual-delete', dialog),
      cancel: requireElement('manual-cancel', dialog),
      save: requireElement('manual-save', dialog),
    };
  }

  function kindOf(c) {
    return c.kindNote.checked ? 'note' : 'call';
  }

  // The ticket hint and the name's example follow the chosen kind (the form carries both examples).
  function showHint(c) {
    const note = kindOf(c) === 'note';
    c.hint.hidden = !note;
    c.name.placeholder = note ? c.name.dataset.placeholderNote : c.name.dataset.placeholderCall;
  }

  function clearErrors(c) {
    c.error.hidden = true;
    c.error.textContent = '';
    for (const element of c.form.querySelectorAll('[aria-invalid]')) {
      element.removeAttribute('aria-invalid');
      element.removeAttribute('aria-describedby');
    }
  }

  // `errors`: [{field, message}], field absent for a failure that is not about one field.
  // Returns the field to focus.
  function showErrors(c, errors) {
    c.error.textContent = errors.map((error) => error.message).join('\n');
    c.error.hidden = false;
    let first = null;
    for (const error of errors) {
      const element = error.field && fieldIds[error.field] ? document.getElementById(fieldIds[error.field]) : null;
      if (!element) continue;
      element.setAttribute('aria-invalid', 'true');
      // The field in error is described by the messages, so its refusal is read with it.
      element.setAttribute('aria-describedby', c.error.id);
      if (!first) first = element;
    }
    // Focus goes to the first field in error (the chosen kind for the kind), else stays on the button
    // pressed.
    if (first && first.tagName === 'FIELDSET') first = first.querySelector('input:checked') || first.querySelector('input');
    return first;
  }

  // Marked busy rather than disabled: the button pressed keeps the focus while its entry is on its way.
  function setBusy(c, busy) {
    state.busy = busy;
    shell.setPending(c.save, busy);
    shell.setPending(c.remove, busy);
  }

  // Runs a save or a delete: on success the dialog closes and the page is drawn again (an entry that
  // is gone meanwhile closes it the same way); a refusal or a failure keeps it open with the input.
  async function act(c, operation, pressed) {
    if (state.busy) return;
    setBusy(c, true);
    clearErrors(c);
    let focus = null;
    try {
      const result = await operation();
      if (result && Array.isArray(result.errors)) {
        focus = showErrors(c, result.errors);
        return;
      }
      c.dialog.close();
      // The redraw gives the focus back to the button that opened the dialog, or to "Add…" when that
      // entry is gone.
      render({ focus: [shell.openerOf('manual-dialog'), { id: 'manual-open' }] });
    } catch (failure) {
      console.error(failure);
      // Input refused at one field shows there, as the entry's own refusals do.
      const field = failure.kind === 'input' ? failure.field : undefined;
      focus = showErrors(c, [{ field, message: errorMessage(failure) }]);
    } finally {
      setBusy(c, false);
      if (c.dialog.open) (focus || pressed).focus();
    }
  }

  function save(c) {
    const args = { kind: kindOf(c), title: c.name.value, date: c.date.value, start: c.start.value };
    if (c.text.value !== '') args.text = c.text.value;
    if (c.end.value !== '') args.end = c.end.value;
    if (state.entry) args.id = state.entry.id;
    return act(c, () => call('manual.save', args), c.save);
  }

  // Two clicks: the first only arms the button, so a slip of the mouse deletes nothing.
  function pressDelete(c) {
    if (!state.entry || state.busy) return undefined;
    if (!state.armed) {
      state.armed = true;
      c.remove.textContent = 'Click again to delete';
      c.remove.classList.add('armed');
      return undefined;
    }
    return act(c, () => call('manual.delete', { id: state.entry.id }), c.remove);
  }

  function bind(c) {
    c.kindCall.addEventListener('change', () => showHint(c));
    c.kindNote.addEventListener('change', () => showHint(c));
    c.form.addEventListener('submit', (event) => {
      event.preventDefault();
      save(c);
    });
    c.remove.addEventListener('click', () => pressDelete(c));
    c.cancel.addEventListener('click', () => c.dialog.close());
    // A running save ends with the dialog closing or showing why; Escape waits for it like the buttons.
    c.dialog.addEventListener('cancel', (event) => {
      if (state.busy) event.preventDefault();
    });
  }

  // `entry`: {id, kind, title, text, date, start, end} of a row's edit button, or null to add one on
  // `day` ("yyyy-MM-dd", the page's day).
  async function open(entry, day) {
    const dialog = requireElement('manual-dialog');
    const opening = await call('manual.open', day ? { day } : {});
    if (!dialog.querySelector('#manual-form')) {
      // The program's HTML builder wrote the form; it holds no text from outside.
      dialog.querySelector('.dialog-body').innerHTML = opening.form;
      bind(controls());
    }
    const c = controls();
    const editing = entry && Number.isInteger(entry.id) ? entry : null;

    c.form.reset();
    state.entry = editing;
    state.armed = false;
    setBusy(c, false);
    clearErrors(c);
    c.remove.textContent = 'Delete';
    c.remove.classList.remove('armed');
    c.remove.hidden = !editing;
    c.heading.textContent = editing ? 'Edit the entry' : 'Add an entry';

    (entry && entry.kind === 'note' ? c.kindNote : c.kindCall).checked = true;
    c.name.value = (entry && entry.title) || '';
    c.text.value = (entry && entry.text) || '';
    c.date.value = (entry && entry.date) || day || opening.today;
    c.date.max = opening.today;
    c.start.value = (entry && entry.start) || opening.start;
    c.end.value = (entry && entry.end) || '';
    showHint(c);
    shell.markEmptyFields(c.dialog);

    openDialog('manual-dialog');
    c.name.focus();
  }

  shell.manualDialog.open = open;
})();
