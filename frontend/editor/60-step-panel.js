// The step settings pane: the scroll pause block, the Target and Zoom tabs, the way-forward hint,
// and the collapsible sections. Controls keep no state: each render fills them from the step, each
// handler writes the step at once and shows the change in place where the live stage can take it,
// else through a full render.
// Uses: shared/30-modal shared/50-canvas editor/10-state editor/16-dialogs editor/32-target-looks
// Uses: editor/40-stage editor/44-live-update editor/48-stage-render editor/49-hover-input editor/50-sidebar
// Uses: editor/56-canvas-zoom

const APPLIED_LABEL_MS = 1500;
const DANGER_FALLBACK = '#b42318';
const HALO_THICKNESS_TITLE = 'Soft halo has no outline, so there is nothing to thicken.';

const targetOptions = document.getElementById('targetOptions');
const targetEnabledHint = document.getElementById('targetEnabledHint');
const scrollPauseRow = document.getElementById('scrollPauseRow');
const scrollPauseHint = document.getElementById('scrollPauseHint');
const scrollPauseTextField = document.getElementById('scrollPauseTextField');
const scrollPausePosField = document.getElementById('scrollPausePosField');
const targetTypeInput = document.getElementById('targetTypeInput');
const colorInput = document.getElementById('colorInput');
const applyBoxColorAllBtn = document.getElementById('applyBoxColorAllBtn');
const targetAppearDelayInput = document.getElementById('targetAppearDelayInput');
const targetAppearDelayValue = document.getElementById('targetAppearDelayValue');
const targetAppearFromInput = document.getElementById('targetAppearFromInput');
const styleInput = document.getElementById('styleInput');
const boxThicknessInput = document.getElementById('boxThicknessInput');
const boxThicknessValue = document.getElementById('boxThicknessValue');
const boxThicknessField = document.getElementById('boxThicknessField');
const pointerStyleInput = document.getElementById('pointerStyleInput');
const pointerSizeInput = document.getElementById('pointerSizeInput');
const backdropInput = document.getElementById('backdropInput');
const advanceInput = document.getElementById('advanceInput');
const autoDelayField = document.getElementById('autoDelayField');
const autoDelayInput = document.getElementById('autoDelayInput');
const inputMatchValue = document.getElementById('inputMatchValue');
const inputMatchPrefill = document.getElementById('inputMatchPrefill');
const inputMatchPills = document.getElementById('inputMatchPills');
const inputClearOnEnter = document.getElementById('inputClearOnEnter');

// The step the pane edits: the object the canvas was rendered from, while it is still in the
// demo; a handler reads it once and writes only that object.
function paneStep() {
  return renderedStep();
}

// ---- the way-forward hint --------------------------------------------------------------------

function inputAnswerSet(step) {
  const rule = step.inputRule;
  return !!rule && typeof rule.value === 'string' && rule.value.trim() !== '';
}

// How a viewer of the published demo can leave this step, as the player really allows it. The
// player's own nav bar exists only in Preview, so it never counts.
function stepWaysForward(step, backNextShown) {
  const modal = stepIsModal(step);
  const advance = step.advance || 'click';
  const ways = [];
  if (!modal && step.targetEnabled !== false && advance === 'click') ways.push('target');
  if (advance === 'auto') ways.push('auto');
  if (advance === 'input' && inputAnswerSet(step)) ways.push('input');
  if (!modal && step.tooltipEnabled === true && backNextShown) ways.push('tooltip');
  if (modal && stepModal(step).showNext !== false) ways.push('modal');
  return ways;
}

const WAY_FORWARD_TEXT = {
  target: 'Viewers click this highlight to move to the next step.',
  auto: 'This step moves on by itself after its delay.',
  input: 'Viewers move on by typing the required answer.',
  tooltip: 'Viewers move on with the tooltip\u2019s Back and Next buttons.',
  modal: 'Viewers move on with the modal\u2019s Next button.',
};
const STUCK_TAIL = ' Preview lets you through with its own nav bar, but a published demo has none.';

// {text, danger}: the first real way forward, or a warning that names what to turn on.
function wayForwardHint(step, backNextShown) {
  const ways = stepWaysForward(step, backNextShown);
  const modal = stepIsModal(step);
  if (ways.length) {
    const way = ways[0];
    const prefix = !modal && step.targetEnabled === false && way !== 'target' ? 'No highlight on this step. ' : '';
    return { text: prefix + WAY_FORWARD_TEXT[way], danger: false };
  }
  let advice;
  if (modal) advice = 'Show the modal\u2019s Next button, or viewers will be stuck.';
  else if ((step.advance || 'click') === 'input') {
    advice = 'Type the required answer, or turn on the tooltip and its Back and Next buttons, or viewers will be stuck.';
  } else advice = 'Turn on the tooltip and its Back and Next buttons, or viewers will be stuck.';
  return { text: 'Nothing for viewers to click on this step. ' + advice + STUCK_TAIL, danger: true };
}

function syncTargetEnabledUI(step) {
  if (!step) return;
  const on = step.targetEnabled !== false;
  if (targetOptions) {
    targetOptions.style.opacity = on ? '' : '.45';
    targetOptions.style.pointerEvents = on ? '' : 'none';
  }
  if (!targetEnabledHint) return;
  const hint = wayForwardHint(step, showBackNextButtons);
  targetEnabledHint.textContent = hint.text;
  targetEnabledHint.style.color = hint.danger ? 'var(--danger, ' + DANGER_FALLBACK + ')' : '';
}

// Controls of other tabs that change a way forward. Listening on the document, after the
// controls' own handlers have written the step or the setting, keeps the hint true whoever wires
// them.
const WAY_FORWARD_CONTROLS = ['advanceInput', 'inputMatchValue', 'inputMatchPrefill', 'inputMatchPills',
  'modalEnabledInput', 'modalShowNextInput', 'showBackNextToggle', 'tooltipEnabledInput', 'targetEnabledInput'];
['input', 'change', 'click'].forEach((type) => {
  document.addEventListener(type, (e) => {
    const t = e.target;
    if (!t || typeof t.closest !== 'function') return;
    if (!WAY_FORWARD_CONTROLS.some((id) => t.id === id || t.closest('#' + id))) return;
    const step = paneStep();
    if (step) syncTargetEnabledUI(step);
  });
});

// ---- scroll pause ----------------------------------------------------------------------------

function stepDocAddress(s) {
  return (s && (s.pageUrl || s.url)) || '';
}

const scrollOf = (v) => Number(v) || 0;

// Offered exactly where the player glides into the step from the one before on a forward move.
function scrollPauseIsAvailable(step) {
  const i = steps.indexOf(step);
  const prev = i > 0 ? steps[i - 1] : i < 0 && current > 0 ? steps[current - 1] : null;
  if (!prev || !step) return false;
  const addr = stepDocAddress(prev);
  if (addr !== '' && addr === stepDocAddress(step)) {
    return scrollOf(prev.scrollX) !== scrollOf(step.scrollX) || scrollOf(prev.scrollY) !== scrollOf(step.scrollY);
  }
  return !!step.pageUrl && Math.max(scrollOf(step.scrollY), scrollOf(step.scrollX)) > 60;
}

function syncScrollPauseUI(step) {
  if (!step) return;
  const available = scrollPauseIsAvailable(step);
  // A flag that can never fire is cleared, so it cannot come back after a reorder.
  if (!available && step.scrollPause) step.scrollPause = false;
  panelChecked('scrollPauseInput', step.scrollPause);
  if (scrollPauseInput) scrollPauseInput.disabled = !available;
  if (scrollPauseRow) {
    scrollPauseRow.style.opacity = available ? '' : '.45';
    scrollPauseRow.style.cursor = available ? '' : 'default';
  }
  const fields = available && !!step.scrollPause;
  if (scrollPauseTextField) scrollPauseTextField.style.display = fields ? '' : 'none';
  if (scrollPausePosField) scrollPausePosField.style.display = fields ? '' : 'none';
  if (scrollPauseHint) {
    scrollPauseHint.textContent = available
      ? 'The demo waits for a click before it scrolls to this step.'
      : 'Not available. The demo does not scroll to reach this step.';
  }
}

function syncBackdropUI(step) {
  const v = step && step.backdrop;
  panelValue('backdropInput', backdropAlpha(v) === null ? 'none' : v);
}
onStepPanelFill.add((step) => {
  syncTargetEnabledUI(step);
  syncScrollPauseUI(step);
  syncBackdropUI(step);
});

// ---- target and zoom controls ----------------------------------------------------------------

function syncBoxThicknessState(step) {
  const halo = (step.targetType || 'box') !== 'pointer' && (step.style || 'halo') === 'halo';
  if (boxThicknessInput) boxThicknessInput.disabled = halo;
  if (boxThicknessField) {
    boxThicknessField.style.opacity = halo ? '.45' : '';
    boxThicknessField.title = halo ? HALO_THICKNESS_TITLE : '';
  }
}

function appearDelayText(delay) {
  return Number(delay) === 0 ? 'Immediate' : delay + 's';
}

// A whole number from a field; empty or unreadable text gives the fallback.
function wholeOr(text, fallback) {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : fallback;
}

// One label swap per button: a second press restarts the 1.5 s.
function flashButtonLabel(btn, text, label) {
  if (!btn) return;
  clearTimeout(btn.__qlyLabelTimer);
  btn.textContent = text;
  btn.__qlyLabelTimer = setTimeout(() => { btn.textContent = label; }, APPLIED_LABEL_MS);
}

// Wires a handler that runs only while a step is on the pane, with that step.
function onStepControl(el, type, handler) {
  if (!el) return;
  el.addEventListener(type, (e) => {
    const step = paneStep();
    if (step) handler(step, e);
  });
}

onStepControl(scrollPauseInput, 'change', (step) => {
  step.scrollPause = scrollPauseInput.checked;
  syncScrollPauseUI(step);
  autosave();
});
onStepControl(scrollPauseTextInput, 'input', (step) => {
  step.scrollPauseText = scrollPauseTextInput.value;
  autosave();
});
onStepControl(scrollPausePosInput, 'change', (step) => {
  step.scrollPausePos = scrollPausePosInput.value;
  autosave();
});

onStepControl(targetEnabledInput, 'change', (step) => {
  step.targetEnabled = targetEnabledInput.checked;
  syncTargetEnabledUI(step);
  const ok = liveTargetVisible(step);
  if (ok && currentTooltipRepositionFn) currentTooltipRepositionFn();
  liveOrRender(ok);
  renderSidebar();
});

// Each of these changes which element the stage builds or how it enters.
[
  [targetTypeInput, 'change', 'targetType', (v) => v],
  [pointerStyleInput, 'change', 'pointerStyle', (v) => v],
  [pointerSizeInput, 'change', 'pointerSize', (v) => wholeOr(v, 18)],
  [targetAppearFromInput, 'change', 'targetAppearFrom', (v) => v],
].forEach(([el, type, field, read]) => onStepControl(el, type, (step) => {
  step[field] = read(el.value);
  renderStage();
}));

onStepControl(targetAppearDelayInput, 'input', (step) => {
  step.targetAppearDelay = wholeOr(targetAppearDelayInput.value, 0);
  if (targetAppearDelayValue) targetAppearDelayValue.textContent = appearDelayText(step.targetAppearDelay);
  renderStage();
});

// A colour picker fires many events a second while dragged: one variable, never a render.
onStepControl(colorInput, 'input', (step) => {
  step.color = colorInput.value;
  const el = stageOverlayEl();
  if (el) el.style.setProperty('--c', qlyTargetColor(step));
  autosave();
});

onStepControl(applyBoxColorAllBtn, 'click', (step) => {
  steps.forEach((s) => { s.color = step.color; });
  liveOrRender(liveTargetColor(step));
  renderSidebar();
  flashButtonLabel(applyBoxColorAllBtn, 'Applied to all steps \u2713', 'Apply color to all steps');
});

onStepControl(styleInput, 'change', (step) => {
  step.style = styleInput.value;
  liveOrRender(liveBoxStyle(step));
  syncBoxThicknessState(step);
});

if (boxRadiusToggle) {
  boxRadiusToggle.querySelectorAll('.pill-opt').forEach((pill) => onStepControl(pill, 'click', (step) => {
    step.targetBoxRadius = pill.dataset.val;
    boxRadiusToggle.querySelectorAll('.pill-opt').forEach((p) => p.classList.toggle('active', p === pill));
    liveOrRender(liveBoxRadius(step));
  }));
}

onStepControl(boxThicknessInput, 'input', (step) => {
  const n = parseFloat(boxThicknessInput.value);
  step.boxThickness = Number.isFinite(n) ? n : 2;
  if (boxThicknessValue) boxThicknessValue.textContent = step.boxThickness + 'px';
  const box = stageBoxEl();
  if (box) box.style.setProperty('--box-thickness', step.boxThickness + 'px');
  autosave();
});

onStepControl(backdropInput, 'change', (step) => {
  step.backdrop = backdropInput.value;
  liveOrRender(liveTargetBackdrop(step));
});

function newInputRule() {
  const rule = defaultInputRule();
  return rule && typeof rule === 'object' ? rule : { op: 'equals', value: '', clear: true };
}

// The canvas shows nothing of how a step advances; only the pane changes.
onStepControl(advanceInput, 'change', (step) => {
  step.advance = advanceInput.value;
  if (autoDelayField) autoDelayField.style.display = step.advance === 'auto' ? '' : 'none';
  if (step.advance === 'input') {
    if (!step.inputRule || typeof step.inputRule !== 'object') step.inputRule = newInputRule();
    if (!step.inputRule.value) {
      const guess = guessTypedValueFromRecording(steps.indexOf(step));
      if (typeof guess === 'string') step.inputRule.value = guess;
    }
  }
  syncInputTriggerUI(step);
  syncTargetEnabledUI(step);
  autosave();
});

// Nothing clamps a typed delay to the field's minimum.
onStepControl(autoDelayInput, 'input', (step) => {
  step.autoMs = wholeOr(autoDelayInput.value, 2000);
  autosave();
});

onStepControl(inputMatchValue, 'input', () => writeInputRuleFromUI());
onStepControl(inputClearOnEnter, 'change', () => writeInputRuleFromUI());
if (inputMatchPills) {
  inputMatchPills.querySelectorAll('.input-pill').forEach((pill) => onStepControl(pill, 'click', () => {
    writeInputRuleFromUI(pill.dataset.val);
  }));
}
onStepControl(inputMatchPrefill, 'click', (step) => {
  const guess = guessTypedValueFromRecording(steps.indexOf(step));
  if (typeof guess !== 'string' || guess === '') {
    showSimpleMessageModal('Nothing found',
      "The next step's snapshot has no typed value in this field. Type the required answer yourself.");
    return;
  }
  if (inputMatchValue) inputMatchValue.value = guess;
  writeInputRuleFromUI();
  syncTargetEnabledUI(step);
});

if (zoomPillToggle) {
  zoomPillToggle.querySelectorAll('.pill-opt').forEach((pill) => onStepControl(pill, 'click', (step) => {
    step.zoomEnabled = pill.dataset.val === 'on';
    renderStage();
  }));
}

if (previewZoomBtn) {
  previewZoomBtn.addEventListener('click', () => {
    if (currentZoomPreviewFn) currentZoomPreviewFn();
  });
}

// ---- sections and the card alignment buttons -------------------------------------------------

document.querySelectorAll('[data-prop-toggle]').forEach((header) => {
  header.addEventListener('click', () => {
    const section = header.closest('.prop-section');
    if (section) section.classList.toggle('collapsed');
  });
});

