// Hover tips (areas of the captured page with a text) and the typed-input rule of a step:
// the panel's list and controls, and the guess of the typed answer from the recording.
// Uses: shared/06-report shared/50-canvas editor/10-state editor/40-stage editor/47-stage-drags
// Uses: editor/48-stage-render

const HOVER_TIP_W = 180;
const HOVER_TIP_H = 40;
const HOVER_TIP_BELOW_TARGET_PX = 24;

const hoverTipList = document.getElementById('hoverTipList');
const hoverTipAddBtn = document.getElementById('hoverTipAddBtn');

function hoverTipLabel(text, idx) {
  return text || 'Hover tooltip ' + (idx + 1);
}

// Where a new tip lands: under the target when there is one, else centred; inside the screen.
function newHoverTipRect(step) {
  const { vw, vh } = qlyStepViewport(step);
  const r = step.rect;
  const base = r ? { x: r.x, y: r.y + r.h + HOVER_TIP_BELOW_TARGET_PX } : { x: vw / 2 - 90, y: vh / 2 - 20 };
  return {
    x: Math.max(0, Math.min(Math.round(base.x), vw - HOVER_TIP_W)),
    y: Math.max(0, Math.min(Math.round(base.y), vh - HOVER_TIP_H)),
    w: HOVER_TIP_W, h: HOVER_TIP_H,
  };
}

// Texts are written as text, never as markup.
function renderHoverTipList(step) {
  if (!hoverTipList) return;
  hoverTipList.textContent = '';
  const tips = step && Array.isArray(step.hoverTips) ? step.hoverTips : [];
  tips.forEach((tip, idx) => {
    const row = document.createElement('div');
    row.className = 'hover-tip-row';
    row.dataset.idx = String(idx);
    const box = document.createElement('textarea');
    box.placeholder = 'Text shown while hovering area ' + (idx + 1);
    box.value = tip && typeof tip.text === 'string' ? tip.text : '';
    box.addEventListener('input', () => {
      if (!tip) return;
      tip.text = box.value;
      const label = stageHoverBoxes().filter((b) => Number(b.dataset.idx) === idx)
        .map((b) => b.querySelector('.hover-region-label'))[0];
      if (label) label.textContent = hoverTipLabel(tip.text, idx);
      autosave();
    });
    box.addEventListener('focus', () => selectHoverTipBox(idx));
    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'hover-tip-del';
    del.title = 'Remove this hover tooltip';
    del.textContent = '\u00d7';
    del.addEventListener('click', () => {
      if (!Array.isArray(step.hoverTips)) return;
      step.hoverTips.splice(idx, 1);
      renderStage();
      autosave();
    });
    row.appendChild(box);
    row.appendChild(del);
    hoverTipList.appendChild(row);
  });
}

function addHoverTip() {
  const step = renderedStep();
  if (!step) return;
  if (!Array.isArray(step.hoverTips)) step.hoverTips = [];
  step.hoverTips.push({ rect: newHoverTipRect(step), text: '' });
  renderStage();
  const boxes = hoverTipList ? hoverTipList.querySelectorAll('.hover-tip-row textarea') : [];
  if (boxes.length) boxes[boxes.length - 1].focus();
  autosave();
}

if (hoverTipAddBtn) hoverTipAddBtn.addEventListener('click', addHoverTip);

// ---- typed-input rule -----------------------------------------------------------------------

function defaultInputRule() {
  return { op: 'equals', value: '', clear: true };
}

function inputMatchHelpText(op, value) {
  const q = value ? '"' + value + '"' : 'the answer';
  if (op === 'contains') return 'Continue as soon as the entry includes ' + q + '.';
  return 'Continue as soon as the entry is ' + q + '. Case and extra spaces are ignored.';
}

function stepInputRule(step) {
  if (!step.inputRule || typeof step.inputRule !== 'object' || Array.isArray(step.inputRule)) step.inputRule = defaultInputRule();
  return step.inputRule;
}

function syncInputTriggerUI(step) {
  const field = document.getElementById('inputTriggerField');
  const shown = !!step && step.advance === 'input';
  if (field) field.style.display = shown ? '' : 'none';
  if (!shown) return;
  const rule = stepInputRule(step);
  panelValue('inputMatchValue', typeof rule.value === 'string' ? rule.value : '');
  panelChecked('inputClearOnEnter', rule.clear !== false);
  const op = rule.op === 'contains' ? 'contains' : 'equals';
  const pills = document.getElementById('inputMatchPills');
  if (pills) pills.querySelectorAll('.input-pill').forEach((p) => p.classList.toggle('active', p.dataset.val === op));
  const help = document.getElementById('inputMatchHelp');
  if (help) help.textContent = inputMatchHelpText(rule.op, typeof rule.value === 'string' ? rule.value : '');
}
onStepPanelFill.add((step) => {
  syncInputTriggerUI(step);
  renderHoverTipList(step);
});

function writeInputRuleFromUI(op) {
  const step = renderedStep();
  if (!step) return;
  const rule = stepInputRule(step);
  if (op) rule.op = op;
  const valueBox = document.getElementById('inputMatchValue');
  const clearBox = document.getElementById('inputClearOnEnter');
  if (valueBox) rule.value = valueBox.value;
  if (clearBox) rule.clear = clearBox.checked;
  syncInputTriggerUI(step);
  autosave();
}

// ---- the guess from the recording -----------------------------------------------------------

const NOT_TYPED_INPUT_TYPES = ['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'image', 'range', 'color',
  'hidden', 'password'];

function parseSnapshotHtml(html) {
  if (typeof html !== 'string' || html === '') return null;
  return new DOMParser().parseFromString(html, 'text/html');
}

const isPasswordField = (el) => !!el && el.tagName === 'INPUT' && String(el.getAttribute('type') || '').toLowerCase() === 'password';

// A password is never read: it must never become a rule, be saved, exported or shown.
function recordedFieldValue(el) {
  if (!el || isPasswordField(el)) return '';
  let v;
  if (el.tagName === 'TEXTAREA') v = el.hasAttribute('value') ? el.getAttribute('value') : el.textContent;
  else if (el.tagName === 'INPUT') v = el.getAttribute('value');
  else v = el.textContent;
  return String(v || '').trim();
}

const isTypable = (el) => el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.hasAttribute('contenteditable');

function typableOf(el) {
  if (!el) return null;
  if (isTypable(el)) return el;
  return el.querySelector('input,textarea,[contenteditable]');
}

const cssAttrValue = (v) => '"' + String(v).replace(/"/g, '\\"') + '"';

// Selectors for the same field in another snapshot, the most specific first. Captured ids and
// names are outside text: the id is escaped as an identifier, values are quoted.
function sameFieldSelectors(el) {
  const out = [];
  const tag = el.tagName.toLowerCase();
  const id = el.getAttribute('id');
  if (id) out.push('#' + CSS.escape(id));
  for (const attr of ['name', 'placeholder']) {
    const v = el.getAttribute(attr);
    if (v) out.push(tag + '[' + attr + '=' + cssAttrValue(v) + ']');
  }
  const aria = el.getAttribute('aria-label');
  if (aria) out.push('[aria-label=' + cssAttrValue(aria) + ']');
  return out;
}

function guessTypedValueFromRecording(i) {
  const step = steps[i];
  const next = steps[i + 1];
  if (!step || !next || typeof next.html !== 'string' || next.html === '') return '';
  const doc = parseSnapshotHtml(step.html);
  const nextDoc = parseSnapshotHtml(next.html);
  if (!nextDoc) return '';

  const own = doc ? typableOf(doc.querySelector('[data-qly-tgt]')) : null;
  if (own && !isPasswordField(own)) {
    for (const sel of sameFieldSelectors(own)) {
      let hit = null;
      try {
        hit = nextDoc.querySelector(sel);
      } catch (e) {
        qlyReportError('Finding the same field by ' + sel + ' failed', e);
        continue;
      }
      const v = recordedFieldValue(hit);
      if (v) return v;
    }
  }

  const theirs = recordedFieldValue(typableOf(nextDoc.querySelector('[data-qly-tgt]')));
  if (theirs) return theirs;

  const filled = Array.from(nextDoc.querySelectorAll('input,textarea')).filter((el) => {
    const type = String(el.getAttribute('type') || 'text').toLowerCase();
    return NOT_TYPED_INPUT_TYPES.indexOf(type) < 0 && recordedFieldValue(el) !== '';
  });
  return filled.length === 1 ? recordedFieldValue(filled[0]) : '';
}
