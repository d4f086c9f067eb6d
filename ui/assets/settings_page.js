// The settings page: binds the controls of the page the program drew (src/views/settings_page_view.cpp).
// The program validates, saves, tests, imports and deletes; this script reads the form, sends it and
// shows the answers on the result lines. It plugs its binder into the page shell's hook.
'use strict';

(() => {
  const shell = window.mirelda;
  const { call, errorMessage, requireElement, showToast, render, setPending, isPending, moveFocusOutOf } = shell;

  // Sets a result line's text and its state ("neutral", "success" or "failure") together.
  function setResult(element, text, state = 'neutral') {
    element.textContent = text;
    element.dataset.state = state;
  }

  // Input refused at one field (`fields`: the operation's argument -> the id of its field): the field
  // is marked as the one in error, described by `line` (where the message is shown), and takes the
  // focus; the mark goes at its next edit. True when the failure named such a field.
  function showAtField(root, failure, fields, line) {
    const id = failure && failure.kind === 'input' && failure.field ? fields[failure.field] : undefined;
    const field = id ? root.querySelector(`#${CSS.escape(id)}`) : null;
    if (!field) return false;
    field.setAttribute('aria-invalid', 'true');
    field.setAttribute('aria-describedby', line.id);
    field.addEventListener('input', () => clearField(field), { once: true });
    field.focus();
    return true;
  }

  function clearField(field) {
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  }

  // The settings form's values: every field that carries a setting key as its name, in page order.
  function readForm(form) {
    const keys = [];
    const values = [];
    for (const field of form.querySelectorAll('[name]')) {
      keys.push(field.name);
      values.push(field.value);
    }
    return { keys, values };
  }

  // What each field of the form held when the page was drawn from the saved settings, by setting key.
  // A save sends it beside the form's values: the program writes only the fields changed since, and
  // refuses one that was saved elsewhere meanwhile. A page drawn again after a refused save shows the
  // typed values, so it keeps the values of the drawing it replaces (`carried`).
  const drawings = new WeakMap();
  let carried = null;

  function drawnValues(form) {
    const values = new Map();
    for (const field of form.querySelectorAll('[name]')) {
      if (field instanceof HTMLSelectElement) {
        const option = [...field.options].find((o) => o.defaultSelected) || field.options[0];
        values.set(field.name, option ? option.value : '');
      } else {
        values.set(field.name, field.defaultValue);
      }
    }
    return values;
  }

  function readSubmission(form) {
    const { keys, values } = readForm(form);
    const drawn = drawings.get(form);
    return { keys, values, drawn: keys.map((key, i) => (drawn.has(key) ? drawn.get(key) : values[i])) };
  }

  function markUnsaved(root) {
    setResult(requireElement('settings-result', root), 'Unsaved changes');
  }

  // A backfill outlives the page it was started from: its lines go to the log area of that drawing
  // only while it is still on screen.
  const backfill = { output: null };

  shell.onPush('backfillLog', (payload) => {
    const output = backfill.output;
    if (!output || !output.isConnected) return;
    output.textContent = output.textContent ? `${output.textContent}\n${payload.text}` : payload.text;
    output.scrollTop = output.scrollHeight;
  });

  async function save(root, form) {
    const button = requireElement('settings-save', root);
    if (isPending(button)) return;
    setPending(button, true);
    let result;
    try {
      result = await call('settings.save', readSubmission(form));
    } catch (failure) {
      setPending(button, false);
      button.focus();
      setResult(requireElement('settings-result', root), errorMessage(failure), 'failure');
      return;
    }
    if (result.saved) {
      await render({ focus: [{ id: 'settings-save' }] });
      showToast(result.notice, true);
      return;
    }
    // Refused: the page drawn again from what was typed, each refused field with its message, and the
    // focus in the first of them.
    drawAgain(root, form, result.html);
    const firstInvalid = root.querySelector('[aria-invalid="true"]');
    if (firstInvalid) firstInvalid.focus({ preventScroll: true });
    const firstError = root.querySelector('.field-error');
    if (firstError) firstError.scrollIntoView({ block: 'center' });
  }

  // The page drawn again from the form's values (a refused save, an added account), keeping the
  // values of the drawing it replaces.
  function drawAgain(root, form, html) {
    carried = drawings.get(form);
    root.innerHTML = html;
    try {
      shell.bindPage(root, 'settings');
    } finally {
      carried = null;
    }
    shell.markEmptyFields(root);
  }

  // A new account's fields join the form; the next save keeps them.
  async function addAccount(root, form, button) {
    const field = requireElement(`${button.id}-label`, root);
    const line = requireElement(`${button.id}-result`, root);
    clearField(field);
    let result;
    try {
      result = await call('settings.addAccount', { source: button.dataset.source, label: field.value, ...readForm(form) });
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
      showAtField(root, failure, { label: field.id }, line);
      return;
    }
    const source = button.dataset.source;
    const label = field.value.trim();
    drawAgain(root, form, result.html);
    markUnsaved(root);
    const added = root.querySelector(`#account-${CSS.escape(`${source}-${label}`)} input`);
    if (added) added.focus();
  }

  // Two clicks: the first says what goes and what stays.
  async function removeAccount(root, button) {
    const line = requireElement(`${button.id}-result`, root);
    if (button.dataset.armed !== 'true') {
      button.dataset.armed = 'true';
      button.classList.add('armed');
      button.textContent = 'Click again to remove it';
      setResult(line, `Its settings and token go; the events it collected are kept.`);
      return;
    }
    button.disabled = true;
    try {
      const result = await call('settings.removeAccount', { source: button.dataset.source, label: button.dataset.label });
      root.innerHTML = result.html;
      shell.bindPage(root, 'settings');
      shell.markEmptyFields(root);
      showToast(result.notice, true);
    } catch (failure) {
      button.disabled = false;
      setResult(line, errorMessage(failure), 'failure');
    }
  }

  async function testConnection(root, form, button) {
    const line = requireElement(`${button.id}-result`, root);
    shell.dropRetry(line);
    setPending(button, true);
    setResult(line, 'Testing…');
    try {
      const result = await call('settings.test', { source: button.dataset.source, ...readForm(form) });
      setResult(line, result.text, 'success');
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
      // The service could not be reached or answered with an error: it may answer next time, with the
      // same values.
      if (failure.kind === 'network') shell.offerRetry(line, () => testConnection(root, form, button), button);
    } finally {
      setPending(button, false);
    }
  }

  // Sign-in: asks for a code, shows it, then waits; Cancel, a new sign-in or leaving the page ends
  // the wait on the program's side. Only the latest sign-in may change the status.
  const signInState = { attempt: 0 };

  async function signIn(root, form) {
    const status = requireElement('teams-auth-result', root);
    const box = requireElement('teams-device', root);
    let attempt;
    try {
      attempt = (await call('settings.signIn', readForm(form))).attempt;
    } catch (failure) {
      setResult(status, errorMessage(failure), 'failure');
      return;
    }
    signInState.attempt = attempt;
    const latest = () => signInState.attempt === attempt && status.isConnected;
    setResult(status, 'Asking Microsoft for a code…');
    try {
      const code = await call('settings.signInCode', { attempt });
      if (!latest()) return;
      requireElement('teams-code', root).textContent = code.userCode;
      requireElement('teams-open', root).dataset.url = code.verificationUri;
      box.hidden = false;
      setResult(status, 'Waiting for the sign-in…');
      const done = await call('settings.signInWait', { attempt });
      if (!latest()) return;
      moveFocusOutOf(box, requireElement('teams-sign-in', root));
      box.hidden = true;
      setResult(status, done.text, 'success');
    } catch (failure) {
      if (!latest()) return;
      moveFocusOutOf(box, requireElement('teams-sign-in', root));
      box.hidden = true;
      setResult(status, errorMessage(failure), 'failure');
    }
  }

  async function runBackfill(root) {
    const sources = [...root.querySelectorAll('input.backfill-source')].filter((box) => box.checked).map((box) => box.value);
    if (sources.length === 0) {
      showToast('Pick at least one source.');
      return;
    }
    // The day fields refuse a day after today (their max) and the delay a negative number, as a form would.
    for (const id of ['backfill-since', 'backfill-until', 'backfill-delay']) {
      const input = requireElement(id, root);
      if (!input.checkValidity()) {
        input.reportValidity();
        return;
      }
    }
    const start = requireElement('backfill-start', root);
    const stop = requireElement('backfill-stop', root);
    const output = requireElement('backfill-output', root);
    const args = {
      since: requireElement('backfill-since', root).value,
      until: requireElement('backfill-until', root).value,
      sources,
      delay: requireElement('backfill-delay', root).value,
    };
    clearField(requireElement('backfill-delay', root));
    setPending(start, true);
    try {
      // A long span says what it will cost and starts only once confirmed.
      const estimate = await call('settings.backfillEstimate', args);
      if (estimate.confirm && !(await confirmBackfill(root, estimate.text))) {
        setPending(start, false);
        start.focus();
        return;
      }
    } catch (failure) {
      setPending(start, false);
      output.hidden = false;
      output.textContent = errorMessage(failure);
      output.classList.add('failed');
      showAtField(root, failure, { delay: 'backfill-delay' }, output);
      return;
    }
    output.hidden = false;
    output.textContent = '';
    output.classList.remove('failed');
    stop.hidden = false;
    setPending(stop, false);
    stop.textContent = 'Stop';
    backfill.output = output;
    try {
      const result = await call('settings.backfill', args);
      if (result.failed) output.classList.add('failed');
    } catch (failure) {
      output.textContent = errorMessage(failure);
      output.classList.add('failed');
      showAtField(root, failure, { delay: 'backfill-delay' }, output);
    } finally {
      setPending(start, false);
      moveFocusOutOf(stop, start);
      stop.hidden = true;
      if (backfill.output === output) backfill.output = null;
    }
  }

  // Shows the estimate with its two buttons; true once "Start the backfill" is pressed, false on
  // "Cancel".
  function confirmBackfill(root, text) {
    const box = requireElement('backfill-confirm', root);
    const go = requireElement('backfill-confirm-start', root);
    const cancel = requireElement('backfill-confirm-cancel', root);
    requireElement('backfill-estimate', root).textContent = text;
    box.hidden = false;
    go.focus();
    return new Promise((resolve) => {
      const answer = (agreed) => {
        go.removeEventListener('click', onGo);
        cancel.removeEventListener('click', onCancel);
        box.hidden = true;
        resolve(agreed);
      };
      const onGo = () => answer(true);
      const onCancel = () => answer(false);
      go.addEventListener('click', onGo);
      cancel.addEventListener('click', onCancel);
    });
  }

  async function stopBackfill(button) {
    if (isPending(button)) return;
    setPending(button, true);
    button.textContent = 'Stopping after this day…';
    await call('settings.backfillStop');
  }

  async function importLegacy(root) {
    const button = requireElement('legacy-import', root);
    const line = requireElement('legacy-result', root);
    const field = requireElement('legacy-path', root);
    const path = field.value;
    clearField(field);
    setPending(button, true);
    setResult(line, 'Importing…');
    try {
      const result = await call('settings.importLegacy', { path });
      setResult(line, result.text, 'success');
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
      showAtField(root, failure, { path: 'legacy-path' }, line);
    } finally {
      setPending(button, false);
    }
  }

  async function fillFromEnv(root, form) {
    const line = requireElement('env-result', root);
    clearField(requireElement('env-text', root));
    let result;
    try {
      result = await call('settings.fillEnv', { text: requireElement('env-text', root).value });
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
      showAtField(root, failure, { text: 'env-text' }, line);
      return;
    }
    for (const entry of result.entries) {
      const field = form.querySelector(`[name="${CSS.escape(entry.key)}"]`);
      // A zone that is no known one stays as written; the save then says so.
      if (field) field.value = entry.value;
    }
    setResult(line, result.text, 'success');
    markUnsaved(root);
  }

  async function deleteTeams(root, button) {
    const line = requireElement('delete-teams-result', root);
    if (button.dataset.armed !== 'true') {
      button.dataset.armed = 'true';
      button.classList.add('armed');
      button.textContent = 'Click again to delete them';
      return;
    }
    setPending(button, true);
    try {
      const result = await call('settings.deleteTeams');
      setResult(line, result.text, 'success');
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
    } finally {
      button.dataset.armed = 'false';
      button.classList.remove('armed');
      button.textContent = 'Delete collected Teams meetings';
      setPending(button, false);
    }
  }

  function toggleSecret(button) {
    const field = requireElement(button.dataset.field);
    const show = field.type === 'password';
    field.type = show ? 'text' : 'password';
    button.textContent = show ? 'Hide' : 'Show';
    button.setAttribute('aria-pressed', String(show));
  }

  // The time-zone field: what is typed finds the zones whose name holds it (a space stands for "_"),
  // those where a part of the name starts with it first; arrows, Enter and a click pick one. A name
  // typed whole in another case becomes the zone's own spelling; anything else stays as typed, and the
  // save refuses it as it refuses it everywhere.
  const zoneListLength = 8;

  function bindZonePicker(root, field) {
    const list = requireElement(field.getAttribute('aria-controls'), root);
    const zones = [...requireElement(field.dataset.zones, root).content.querySelectorAll('option')].map((o) => o.value);
    const state = { shown: [], active: -1 };

    const key = (text) => text.trim().toLowerCase().replace(/\s+/g, '_');
    const close = () => {
      list.hidden = true;
      field.setAttribute('aria-expanded', 'false');
      field.removeAttribute('aria-activedescendant');
      state.shown = [];
      state.active = -1;
    };
    const markActive = () => {
      list.querySelectorAll('[role="option"]').forEach((item, i) => item.setAttribute('aria-selected', String(i === state.active)));
      if (state.active >= 0) {
        field.setAttribute('aria-activedescendant', list.children[state.active].id);
        list.children[state.active].scrollIntoView({ block: 'nearest' });
      } else {
        field.removeAttribute('aria-activedescendant');
      }
    };
    const pick = (zone) => {
      field.value = zone;
      // The form hears of the change (unsaved changes); the list it would reopen is closed after it.
      field.dispatchEvent(new Event('input', { bubbles: true }));
      close();
    };
    const open = () => {
      const typed = key(field.value);
      const starts = (zone) => zone.toLowerCase().split(/[/_-]/).some((part) => part.startsWith(typed));
      const found = typed ? zones.filter((zone) => zone.toLowerCase().includes(typed)) : zones;
      state.shown = [...found.filter(starts), ...found.filter((zone) => !starts(zone))].slice(0, zoneListLength);
      state.active = state.shown.length > 0 ? 0 : -1;
      list.replaceChildren(...state.shown.map((zone, i) => {
        const item = document.createElement('li');
        item.id = `${list.id}-${i}`;
        item.setAttribute('role', 'option');
        item.textContent = zone;
        // Before the field loses the focus, so that the click still finds the list.
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          pick(zone);
        });
        return item;
      }));
      if (state.shown.length === 0) {
        const none = document.createElement('li');
        none.className = 'zone-none';
        none.textContent = `No time zone matches \u201c${field.value.trim()}\u201d: type part of a zone\u2019s name, like par for Europe/Paris.`;
        list.append(none);
      }
      list.hidden = false;
      field.setAttribute('aria-expanded', 'true');
      markActive();
    };

    field.addEventListener('input', () => {
      if (document.activeElement === field) open();
    });
    field.addEventListener('keydown', (event) => {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (list.hidden) open();
        const count = state.shown.length;
        if (count === 0) return;
        state.active = (state.active + (event.key === 'ArrowDown' ? 1 : count - 1)) % count;
        markActive();
      } else if (event.key === 'Enter' && !list.hidden && state.active >= 0) {
        // Enter picks the zone instead of saving the form.
        event.preventDefault();
        pick(state.shown[state.active]);
      } else if (event.key === 'Escape' && !list.hidden) {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    });
    field.addEventListener('blur', () => {
      close();
      const own = zones.find((zone) => zone.toLowerCase() === field.value.trim().toLowerCase());
      if (own && own !== field.value) {
        field.value = own;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
  }

  // Runs one control's operation; a failure nobody else reports becomes a notice.
  function on(element, event, handler) {
    element.addEventListener(event, (e) => {
      Promise.resolve()
        .then(() => handler(e))
        .catch(shell.noticeOf);
    });
  }

  function bindSettingsPage(root) {
    const form = requireElement('settings-form', root);
    drawings.set(form, carried || drawnValues(form));
    for (const zone of form.querySelectorAll('input[role="combobox"][data-zones]')) bindZonePicker(root, zone);
    form.addEventListener('input', () => markUnsaved(root));
    form.addEventListener('change', () => markUnsaved(root));
    on(form, 'submit', (event) => {
      event.preventDefault();
      return save(root, form);
    });
    for (const button of root.querySelectorAll('button.test-connection')) {
      on(button, 'click', () => testConnection(root, form, button));
    }
    for (const button of root.querySelectorAll('button.add-account-button')) {
      on(button, 'click', () => addAccount(root, form, button));
      // Enter in the label adds the account instead of saving the form.
      requireElement(`${button.id}-label`, root).addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        button.click();
      });
    }
    for (const button of root.querySelectorAll('button.remove-account')) {
      on(button, 'click', () => removeAccount(root, button));
    }
    on(requireElement('teams-sign-in', root), 'click', () => signIn(root, form));
    const signOut = root.querySelector('#teams-sign-out');
    if (signOut) {
      on(signOut, 'click', async () => {
        await call('settings.signOut');
        await render({ focus: [{ id: 'teams-sign-in' }] });
      });
    }
    on(requireElement('teams-open', root), 'click', (event) => call('openUrl', { url: event.currentTarget.dataset.url }));
    on(requireElement('teams-cancel', root), 'click', () => call('settings.signInCancel'));
    on(requireElement('backfill-start', root), 'click', () => runBackfill(root));
    on(requireElement('backfill-stop', root), 'click', (event) => stopBackfill(event.currentTarget));
    on(requireElement('legacy-import', root), 'click', () => importLegacy(root));
    on(requireElement('env-fill', root), 'click', () => fillFromEnv(root, form));
    const remove = requireElement('delete-teams', root);
    on(remove, 'click', () => deleteTeams(root, remove));
    const reveal = root.querySelector('#reveal-db');
    if (reveal) on(reveal, 'click', () => call('settings.revealDatabase'));
  }

  shell.actions['toggle-secret'] = (element) => toggleSecret(element);
  shell.pageBinders.settings = bindSettingsPage;
})();
