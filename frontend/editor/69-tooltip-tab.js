// The Tooltip tab: the switch, the text with its bold and underline markers (also the Modal tab's
// format bar and shortcuts), alignment, sizes, colours and animation, and the anchor note. Every
// change goes to the live tooltip without rebuilding the stage: a rebuild reloads the captured
// page and would destroy the tooltip together with its drag handling.
// Uses: shared/10-text shared/20-values shared/30-modal editor/10-state editor/40-stage editor/44-live-update
// Uses: editor/56-canvas-zoom editor/60-step-panel editor/67-modal-card editor/68-modal-tab

const tooltipFormatBar = document.getElementById('tooltipFormatBar');
const modalFormatBar = document.getElementById('modalFormatBar');
const modalTitleInput = document.getElementById('modalTitleInput');
const modalMessageInput = document.getElementById('modalMessageInput');
const tooltipAnchorInfo = document.getElementById('tooltipAnchorInfo');
const clearTooltipAnchorBtn = document.getElementById('clearTooltipAnchorBtn');
const applyTooltipBorderAllBtn = document.getElementById('applyTooltipBorderAllBtn');

// The Modal tab's text field that last had the focus; the modal format bar wraps in it.
let modalFormatTarget = null;

// Toggles a marker pair around [start, end) of value: markers just outside the selection or
// selected with the text are removed, else the selection is wrapped. Returns the new value and
// the selection that covers the same text, or null when nothing is selected.
function toggleMarkers(value, start, end, marker) {
  if (start === end) return null;
  const m = marker.length;
  const before = value.slice(0, start);
  const sel = value.slice(start, end);
  const after = value.slice(end);
  if (before.endsWith(marker) && after.startsWith(marker)) {
    return { value: before.slice(0, -m) + sel + after.slice(m), start: start - m, end: end - m };
  }
  if (sel.length > 2 * m && sel.startsWith(marker) && sel.endsWith(marker)) {
    return { value: before + sel.slice(m, -m) + after, start, end: end - 2 * m };
  }
  return { value: before + marker + sel + marker + after, start: start + m, end: end + m };
}

// The field's own input handler stores the text and redraws; setting a value raises no event.
function wrapTooltipSelection(marker, target) {
  const field = target || tooltipInput;
  if (!field) return;
  const next = toggleMarkers(field.value, field.selectionStart, field.selectionEnd, marker);
  if (!next) {
    field.focus();
    return;
  }
  field.value = next.value;
  field.setSelectionRange(next.start, next.end);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.focus();
}

// A press, not a click: the field would lose its selection as soon as the button took the focus.
function wireFormatBar(bar, fieldFn) {
  if (!bar) return;
  bar.addEventListener('mousedown', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('[data-wrap]') : null;
    if (!btn || !bar.contains(btn)) return;
    e.preventDefault();
    wrapTooltipSelection(btn.dataset.wrap, fieldFn());
  });
}

wireFormatBar(tooltipFormatBar, () => tooltipInput);
wireFormatBar(modalFormatBar, () => modalFormatTarget || modalMessageInput);

const SHORTCUT_MARKERS = { b: '**', u: '__' };

function formatShortcutMarker(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || typeof e.key !== 'string') return null;
  return SHORTCUT_MARKERS[e.key.toLowerCase()] || null;
}

[tooltipInput, modalTitleInput, modalMessageInput].forEach((field) => {
  if (!field) return;
  field.addEventListener('keydown', (e) => {
    const marker = formatShortcutMarker(e);
    if (!marker) return;
    e.preventDefault();
    wrapTooltipSelection(marker, field);
  });
});
[modalTitleInput, modalMessageInput].forEach((field) => {
  if (field) field.addEventListener('focus', () => { modalFormatTarget = field; });
});

// ---- a tooltip or a modal card, never both ---------------------------------------------------

// Keeps the one named ("tooltip" or "modal") and switches the other off on this step, with its
// switch and the canvas; the other's own settings stay for when it is turned on again. Returns
// true when it switched something off. The Modal tab calls it with "modal" when its switch is on.
function keepOnlyTooltipOrModal(step, keep) {
  if (!step || step.tooltipEnabled !== true || !stepIsModal(step)) return false;
  if (keep === 'tooltip') {
    step.modal.enabled = false;
    syncModalUI(step);
    refreshModalOnStage();
    return true;
  }
  if (keep === 'modal') {
    step.tooltipEnabled = false;
    if (tooltipEnabledInput) tooltipEnabledInput.checked = false;
    const tip = stageTipEl();
    if (tip) tip.style.display = 'none';
    syncTargetEnabledUI(step);
    return true;
  }
  return false;
}

// ---- the tooltip's own controls --------------------------------------------------------------

function runTooltipRedraw() {
  if (!currentTooltipRepositionFn) return false;
  currentTooltipRepositionFn();
  return true;
}

onStepControl(tooltipEnabledInput, 'change', (step) => {
  step.tooltipEnabled = tooltipEnabledInput.checked;
  syncTargetEnabledUI(step);
  if (keepOnlyTooltipOrModal(step, 'tooltip')) {
    autosave();
    return;
  }
  if (!runTooltipRedraw()) {
    // The stage is still appearing: answer at once, the pending reveal places the card.
    const tip = stageTipEl();
    if (tip) tip.style.display = step.tooltipEnabled ? 'block' : 'none';
  }
  autosave();
});

onStepControl(tooltipInput, 'input', (step) => {
  step.tooltip = tooltipInput.value;
  const tip = stageTipEl();
  const text = tip && tip.querySelector('.tt-text');
  if (text) text.innerHTML = formatTooltipText(step.tooltip);
  runTooltipRedraw();
  autosave();
});

onStepControl(clearTooltipAnchorBtn, 'click', (step, e) => {
  step.tooltipAnchorSelector = null;
  if (tooltipAnchorInfo) tooltipAnchorInfo.style.display = 'none';
  liveOrRender(runTooltipRedraw());
});
if (clearTooltipAnchorBtn) clearTooltipAnchorBtn.addEventListener('click', (e) => e.preventDefault());

// Sizes are clamped for the step at once but the field keeps what is typed until it loses the
// focus: clamping mid-keystroke would turn the "1" of "18" into 8.
const TOOLTIP_SIZE_FIELDS = [
  [tooltipFontSizeInput, tooltipFontSizeWarning, 'tooltipFontSize', (tip, v) => { tip.style.fontSize = v + 'px'; },
    () => 15],
  [navFontSizeInput, navFontSizeWarning, 'navFontSize', (tip, v) => tip.style.setProperty('--nav-font-size', v + 'px'),
    () => navFontSize],
  [counterFontSizeInput, counterFontSizeWarning, 'counterFontSize',
    (tip, v) => tip.style.setProperty('--counter-font-size', v + 'px'), () => counterFontSize],
];
TOOLTIP_SIZE_FIELDS.forEach(([field, warning, key, apply, fallback]) => {
  onStepControl(field, 'input', (step) => {
    const v = clampFontSize(field.value, 15, warning);
    step[key] = v;
    const tip = stageTipEl();
    if (tip) apply(tip, v);
    autosave();
  });
  onStepControl(field, 'blur', (step) => {
    field.value = step[key] === undefined || step[key] === null ? fallback() : step[key];
  });
});

// Colour pickers write the step and one style per event and never render.
[
  [tooltipBgInput, 'tooltipBg', (tip, c) => { tip.style.setProperty('--tip-bg', c); tip.style.background = c; }],
  [tooltipBorderInput, 'tooltipBorder', (tip, c) => { tip.style.setProperty('--tip-border', c); tip.style.borderColor = c; }],
  [tooltipTextColorInput, 'tooltipTextColor', (tip, c) => { tip.style.color = c; }],
  [tooltipGlowColorInput, 'tooltipGlowColor', (tip, c) => tip.style.setProperty('--tip-glow', c)],
].forEach(([input, key, apply]) => onStepControl(input, 'input', (step) => {
  step[key] = input.value;
  const tip = stageTipEl();
  if (tip && qlyIsColor(input.value)) apply(tip, input.value);
  autosave();
}));

onStepControl(applyTooltipBorderAllBtn, 'click', (step) => {
  steps.forEach((s) => { s.tooltipBorder = step.tooltipBorder; });
  liveOrRender(liveTooltipBorder(step));
  flashButtonLabel(applyTooltipBorderAllBtn, 'Applied to all tooltips \u2713', 'Apply color to all steps');
});

onStepControl(tooltipBehaviorInput, 'change', (step) => {
  step.tooltipBehavior = tooltipBehaviorInput.value;
  if (tooltipGlowColorField) tooltipGlowColorField.style.display = step.tooltipBehavior !== 'none' ? 'block' : 'none';
  liveOrRender(liveTooltipBehavior(step));
});

document.querySelectorAll('.align-opt:not([data-target])').forEach((btn) => onStepControl(btn, 'click', (step) => {
  const align = qlyChoiceOr(btn.dataset.align, ['left', 'center', 'right'], 'left');
  step.tooltipAlign = align;
  document.querySelectorAll('.align-opt:not([data-target])').forEach((b) => b.classList.toggle('active', b === btn));
  const tip = stageTipEl();
  if (tip) tip.style.textAlign = align;
  autosave();
}));
