// The settings page: binds the controls of the page the program drew (src/views/settings_page_view.cpp).
// The program validates, saves, tests, imports and deletes; this script reads the form, sends it and
// shows the answers on the result lines. It plugs its binder into the page shell's hook.
'use strict';

(() => {
  const shell = window.mirelda;
  const { call, errorMessage, requireElement, showToast, render } = shell;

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
    button.disabled = true;
    let result;
    try {
      result = await call('settings.save', readSubmission(form));
    } catch (failure) {
      button.disabled = false;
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
    button.disabled = true;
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
      button.disabled = false;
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
      box.hidden = true;
      setResult(status, done.text, 'success');
    } catch (failure) {
      if (!latest()) return;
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
    clearField(requireElement('backfill-delay', root));
    output.hidden = false;
    output.textContent = '';
    output.classList.remove('failed');
    start.disabled = true;
    stop.hidden = false;
    stop.disabled = false;
    stop.textContent = 'Stop';
    backfill.output = output;
    try {
      const result = await call('settings.backfill', {
        since: requireElement('backfill-since', root).value,
        until: requireElement('backfill-until', root).value,
        sources,
        delay: requireElement('backfill-delay', root).value,
      });
      if (result.failed) output.classList.add('failed');
    } catch (failure) {
      output.textContent = errorMessage(failure);
      output.classList.add('failed');
      showAtField(root, failure, { delay: 'backfill-delay' }, output);
    } finally {
      start.disabled = false;
      stop.hidden = true;
      if (backfill.output === output) backfill.output = null;
    }
  }

  async function stopBackfill(button) {
    button.disabled = true;
    button.textContent = 'Stopping after this day…';
    await call('settings.backfillStop');
  }

  async function importLegacy(root) {
    const button = requireElement('legacy-import', root);
    const line = requireElement('legacy-result', root);
    const field = requireElement('legacy-path', root);
    const path = field.value;
    clearField(field);
    button.disabled = true;
    setResult(line, 'Importing…');
    try {
      const result = await call('settings.importLegacy', { path });
      setResult(line, result.text, 'success');
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
      showAtField(root, failure, { path: 'legacy-path' }, line);
    } finally {
      button.disabled = false;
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
      // A zone the list does not offer leaves no zone chosen; the save then says so.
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
    button.disabled = true;
    try {
      const result = await call('settings.deleteTeams');
      setResult(line, result.text, 'success');
    } catch (failure) {
      setResult(line, errorMessage(failure), 'failure');
    } finally {
      button.dataset.armed = 'false';
      button.classList.remove('armed');
      button.textContent = 'Delete collected Teams meetings';
      button.disabled = false;
    }
  }

  function toggleSecret(button) {
    const field = requireElement(button.dataset.field);
    const show = field.type === 'password';
    field.type = show ? 'text' : 'password';
    button.textContent = show ? 'Hide' : 'Show';
    button.setAttribute('aria-pressed', String(show));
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
