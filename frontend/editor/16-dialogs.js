// Dialogs and the progress overlay. The web view's own confirmation and input boxes are not
// reliable (a confirmation can return without asking anybody), so every question goes through
// these. Every text is inserted as text, never as markup.
// Uses: editor/15-shell

const SAVING_NOTES = {
  'Saving your demo': 'Large demos take a while to save, often 30 seconds or more. The app is working, not frozen. Please leave it open until this finishes.',
  'Opening your demo': 'Large demos take a while to open. The app is working, not frozen. Please leave it open until this finishes.',
  'Exporting your demo': 'Large demos take a while to export. The app is working, not frozen. Please leave it open until this finishes.',
  'Publishing your demo': 'Large demos take a while to upload, depending on your connection. The app is working, not frozen. Please leave it open until this finishes.',
};

let savingStartedAt = 0;
let savingTimer = null;

const savingModal = document.getElementById('savingModal');
const savingModalTitle = document.getElementById('savingModalTitle');
const savingModalNote = document.getElementById('savingModalNote');
const savingStage = document.getElementById('savingStage');
const savingFill = document.getElementById('savingFill');
const savingDetail = document.getElementById('savingDetail');

function savingElapsedText() {
  const s = Math.round((Date.now() - savingStartedAt) / 1000);
  return s === 0 ? 'Starting…' : s + 's elapsed';
}

function showSavingOverlay(title) {
  const heading = title ? String(title) : 'Saving your demo';
  savingModalTitle.textContent = heading;
  savingModalNote.textContent = SAVING_NOTES[heading] || SAVING_NOTES['Saving your demo'];
  savingStartedAt = Date.now();
  setSavingStage('Preparing…', 0);
  savingDetail.textContent = 'Starting…';
  savingModal.classList.add('open');
  if (savingTimer) clearInterval(savingTimer);
  savingTimer = setInterval(() => { savingDetail.textContent = savingElapsedText(); }, 250);
}

// A null percentage shows the sliding band: for phases whose length cannot be known, where a
// made-up creeping figure would mislead.
function setSavingStage(text, pct) {
  savingStage.textContent = text;
  if (typeof pct === 'number' && Number.isFinite(pct)) {
    savingFill.classList.remove('indeterminate');
    savingFill.style.width = Math.min(100, Math.max(0, pct)) + '%';
  } else {
    savingFill.classList.add('indeterminate');
    savingFill.style.width = '';
  }
}

function hideSavingOverlay() {
  if (savingTimer) clearInterval(savingTimer);
  savingTimer = null;
  savingModal.classList.remove('open');
}

// Resolves after the next paint: the timer set inside the frame callback moves the resumption
// past the paint that follows the callback.
function yieldToPaint() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// Builds a dialog (backdrop and box) at the end of the body. `box` sizes the box.
function buildDialog(boxStyle) {
  const backdrop = document.createElement('div');
  backdrop.className = 'modal-backdrop open';
  const box = document.createElement('div');
  box.className = 'modal';
  box.style.cssText = boxStyle;
  backdrop.appendChild(box);
  return { backdrop, box };
}

function dialogHeader(title) {
  const header = document.createElement('div');
  header.className = 'modal-header';
  const strong = document.createElement('strong');
  strong.style.fontSize = '13px';
  strong.textContent = title === undefined || title === null ? '' : String(title);
  header.appendChild(strong);
  return header;
}

function dialogBody() {
  const body = document.createElement('div');
  body.className = 'modal-body';
  body.style.cssText = 'padding:20px;overflow-y:auto;';
  return body;
}

// A dialog's message, always as text.
function dialogMessage(message, css) {
  const msg = document.createElement('div');
  msg.style.cssText = css;
  msg.textContent = message === undefined || message === null ? '' : String(message);
  return msg;
}

function dialogButton(id, className, label) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.className = className;
  b.textContent = label;
  return b;
}

// Settles a question dialog once: every way out goes through `finish`, which removes the
// dialog and its key listener before resolving.
function questionDialog(backdrop, cancelValue, onKey) {
  let settled = false;
  let resolveFn;
  const promise = new Promise((r) => { resolveFn = r; });
  const keyHandler = (e) => {
    if (settled) return;
    // With several questions open, the newest (on top) takes the key.
    const open = document.querySelectorAll('[data-question-dialog]');
    if (open[open.length - 1] !== backdrop) return;
    if (e.key === 'Escape') {
      e.stopImmediatePropagation();
      e.stopPropagation();
      e.preventDefault();
      finish(cancelValue);
      return;
    }
    if (onKey) onKey(e);
  };
  function finish(value) {
    if (settled) return;
    settled = true;
    document.removeEventListener('keydown', keyHandler, true);
    backdrop.remove();
    resolveFn(value);
  }
  // Only a click that both starts and ends on the dark area counts as a click on the backdrop.
  let downOnBackdrop = false;
  backdrop.addEventListener('mousedown', (e) => { downOnBackdrop = e.target === backdrop; });
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop && downOnBackdrop) finish(cancelValue);
    downOnBackdrop = false;
  });
  backdrop.setAttribute('data-question-dialog', '');
  document.addEventListener('keydown', keyHandler, true);
  return { promise, finish };
}

function showSimpleMessageModal(title, message, action) {
  const { backdrop, box } = buildDialog('height:auto;max-height:50vh;');
  const header = dialogHeader(title);
  const close = dialogButton('closeSimpleMessage', 'btn ghost', 'Close');
  header.appendChild(close);
  const body = dialogBody();
  const msg = dialogMessage(message, 'white-space:pre-wrap;');
  body.appendChild(msg);
  const url = action && action.url ? String(action.url) : '';
  if (url) {
    msg.style.textAlign = 'center';
    const row = document.createElement('div');
    row.style.cssText = 'margin-top:20px;text-align:center;';
    const btn = dialogButton('simpleMessageAction', 'btn primary', '');
    btn.style.gap = '7px';
    const label = document.createElement('span');
    label.textContent = action.label ? String(action.label) : 'Learn more';
    btn.appendChild(label);
    btn.insertAdjacentHTML('beforeend', '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" ' +
      'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
      '<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"/><polyline points="15 3 21 3 21 9"/>' +
      '<line x1="10" y1="14" x2="21" y2="3"/></svg>');
    btn.addEventListener('click', () => {
      openExternal(url);
    });
    row.appendChild(btn);
    body.appendChild(row);
  }
  close.addEventListener('click', () => backdrop.remove());
  box.appendChild(header);
  box.appendChild(body);
  document.body.appendChild(backdrop);
}

function showConfirmModal(title, message, opts) {
  const o = opts || {};
  const { backdrop, box } = buildDialog('width:440px;height:auto;max-height:60vh;');
  box.appendChild(dialogHeader(title));
  const body = dialogBody();
  const msg = dialogMessage(message, 'font-size:12.5px;line-height:1.55;white-space:pre-wrap;');
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;justify-content:flex-end;gap:8px;margin-top:22px;';
  const cancel = dialogButton('confirmModalCancel', 'btn ghost', o.cancelLabel ? String(o.cancelLabel) : 'Cancel');
  const ok = dialogButton('confirmModalOk', o.danger ? 'btn' : 'btn primary', o.confirmLabel ? String(o.confirmLabel) : 'OK');
  if (o.danger) ok.style.cssText = 'background:var(--danger);border-color:var(--danger);color:#fff;';
  row.appendChild(cancel);
  row.appendChild(ok);
  body.appendChild(msg);
  body.appendChild(row);
  box.appendChild(body);

  const q = questionDialog(backdrop, false);
  ok.addEventListener('click', () => q.finish(true));
  cancel.addEventListener('click', () => q.finish(false));
  document.body.appendChild(backdrop);
  // A reflexive Enter after a destructive request lands on the safe answer.
  (o.danger ? cancel : ok).focus();
  return q.promise;
}

function showPromptModal(title, label, value, confirmLabel) {
  const { backdrop, box } = buildDialog('width:440px;height:auto;max-height:50vh;');
  box.appendChild(dialogHeader(title));
  const body = dialogBody();
  const field = document.createElement('div');
  field.className = 'field';
  const input = document.createElement('input');
  input.type = 'text';
  input.id = 'promptModalInput';
  input.style.cssText = 'width:100%;padding:8px;border:1px solid var(--border);border-radius:6px;font-size:13px;';
  input.value = value === undefined || value === null ? '' : String(value);
  field.appendChild(input);
  if (label) {
    const hint = document.createElement('div');
    hint.className = 'hint';
    hint.style.marginTop = '6px';
    hint.textContent = String(label);
    field.appendChild(hint);
  }
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;justify-content:flex-end;gap:8px;margin-top:16px;';
  const cancel = dialogButton('promptModalCancel', 'btn ghost', 'Cancel');
  const ok = dialogButton('promptModalOk', 'btn primary', confirmLabel ? String(confirmLabel) : 'Save');
  row.appendChild(cancel);
  row.appendChild(ok);
  body.appendChild(field);
  body.appendChild(row);
  box.appendChild(body);

  const q = questionDialog(backdrop, null);
  const answer = () => {
    const t = input.value.trim();
    q.finish(t === '' ? null : t);
  };
  ok.addEventListener('click', answer);
  cancel.addEventListener('click', () => q.finish(null));
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      answer();
    }
  });
  document.body.appendChild(backdrop);
  input.focus();
  input.select();
  return q.promise;
}
