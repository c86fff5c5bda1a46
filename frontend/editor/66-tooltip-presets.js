// The tooltip colour presets and the arrow position picker. A preset is a starting point, not a
// theme: it writes ordinary step fields and demo-wide settings and records nothing of itself. The
// picker shows the step's two arrow fields and replaces the live arrow in place.
// Uses: shared/20-values editor/10-state editor/30-placement editor/40-stage editor/44-live-update
// Uses: editor/48-stage-render editor/56-canvas-zoom editor/60-step-panel editor/66-branding

// Each preset: the current step's tooltip look, and the demo's Back, Next and progress colours
// (demo-wide because that is where those settings live). The dark card's border matches its
// background: the arrow's rim is drawn in the border colour.
const TOOLTIP_PRESETS = {
  light: {
    step: { tooltipBg: '#ffffff', tooltipTextColor: '#1f2937', tooltipBorder: '#e5e7eb', tooltipBehavior: 'none' },
    demo: { navBackTextColor: '#1f2937', navBackBgColor: '#ffffff', navBackBorderColor: '#d8dce2', navBackFilled: true,
      navNextTextColor: '#ffffff', navNextBgColor: '#2563eb', navNextBorderColor: '#2563eb', navNextFilled: true,
      progressBarColor: '#2563eb' },
  },
  dark: {
    step: { tooltipBg: '#222222', tooltipTextColor: '#ffffff', tooltipBorder: '#222222', tooltipBehavior: 'none' },
    demo: { navBackTextColor: '#111827', navBackBgColor: '#ffffff', navBackBorderColor: '#ffffff', navBackFilled: true,
      navNextTextColor: '#ffffff', navNextBgColor: '#1890ff', navNextBorderColor: '#1890ff', navNextFilled: true,
      progressBarColor: '#1890ff' },
  },
};

// The demo-wide settings are page-wide variables; each is written and shown through one pair.
const PRESET_DEMO_SETTINGS = {
  navBackTextColor: [(v) => { navBackTextColor = v; }, navBackTextColorInput],
  navBackBgColor: [(v) => { navBackBgColor = v; }, navBackBgColorInput],
  navBackBorderColor: [(v) => { navBackBorderColor = v; }, navBackBorderColorInput],
  navBackFilled: [(v) => { navBackFilled = v; }, navBackFilledInput],
  navNextTextColor: [(v) => { navNextTextColor = v; }, navNextTextColorInput],
  navNextBgColor: [(v) => { navNextBgColor = v; }, navNextBgColorInput],
  navNextBorderColor: [(v) => { navNextBorderColor = v; }, navNextBorderColorInput],
  navNextFilled: [(v) => { navNextFilled = v; }, navNextFilledInput],
  progressBarColor: [(v) => { progressBarColor = v; }, progressBarColorInput],
};

const PRESET_STEP_CONTROLS = {
  tooltipBg: tooltipBgInput, tooltipTextColor: tooltipTextColorInput, tooltipBorder: tooltipBorderInput,
  tooltipBehavior: tooltipBehaviorInput,
};

function applyTooltipPreset(name) {
  if (!Object.prototype.hasOwnProperty.call(TOOLTIP_PRESETS, name)) return;
  const preset = TOOLTIP_PRESETS[name];
  const step = paneStep();
  if (step) {
    for (const [key, value] of Object.entries(preset.step)) {
      step[key] = value;
      if (PRESET_STEP_CONTROLS[key]) PRESET_STEP_CONTROLS[key].value = value;
    }
    if (tooltipGlowColorField) tooltipGlowColorField.style.display = 'none';
  }
  for (const [key, value] of Object.entries(preset.demo)) {
    const [write, control] = PRESET_DEMO_SETTINGS[key];
    write(value);
    if (!control) continue;
    if (control.type === 'checkbox') control.checked = value;
    else control.value = value;
  }
  // The tooltip redraw rebuilds the card's markup and every variable from the step and the
  // settings, which is the whole preset, without reloading the captured page.
  const onStep = steps.length > 0 && !viewingTitlePage && !viewingCompletionStep;
  if (onStep && currentTooltipRepositionFn) {
    currentTooltipRepositionFn();
  } else {
    const render = currentStageRenderer();
    if (render) render();
  }
  autosave();
}

const tipPresetLight = document.getElementById('tipPresetLight');
const tipPresetDark = document.getElementById('tipPresetDark');
if (tipPresetLight) tipPresetLight.addEventListener('click', () => applyTooltipPreset('light'));
if (tipPresetDark) tipPresetDark.addEventListener('click', () => applyTooltipPreset('dark'));

// ---- arrow position picker -------------------------------------------------------------------

const ARROW_EDGES = ['n', 's', 'e', 'w'];
const ARROW_PLACES = ['start', 'center', 'end'];
const ARROW_EDGE_LABEL = { n: 'Top', s: 'Bottom', e: 'Right', w: 'Left' };
const ARROW_ALIGN_LABEL = {
  n: { start: 'Left', center: 'Center', end: 'Right' },
  s: { start: 'Left', center: 'Center', end: 'Right' },
  e: { start: 'Top', center: 'Middle', end: 'Bottom' },
  w: { start: 'Top', center: 'Middle', end: 'Bottom' },
};

// One glyph turned by CSS: arrow characters differ in stroke and style from font to font.
const ARROW_ICON_SVG = '<svg class="arrow-icon" width="14" height="14" viewBox="0 0 24 24" fill="none" ' +
  'stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<line x1="12" y1="19" x2="12" y2="5"/><polyline points="5 12 12 5 19 12"/></svg>';
const NO_ARROW_ICON_SVG = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
  'stroke-width="2" aria-hidden="true"><circle cx="12" cy="12" r="9"/><line x1="5.6" y1="5.6" x2="18.4" y2="18.4"/></svg>';

const arrowMiniArrow = document.getElementById('arrowMiniArrow');
const arrowPosLabel = document.getElementById('arrowPosLabel');

function arrowOptButtons() {
  return Array.from(document.querySelectorAll('.arrow-opt'));
}

// The edge and place as shown: an unknown edge is none, a place the edge has no caption for
// is the centre.
function arrowShown(edge, place) {
  const e = ARROW_EDGES.indexOf(edge) >= 0 ? edge : 'none';
  const p = e !== 'none' && ARROW_ALIGN_LABEL[e][place] ? place : 'center';
  return { edge: e, place: p };
}

function arrowCaption(edge, place) {
  const a = arrowShown(edge, place);
  if (a.edge === 'none') return 'No arrow';
  return ARROW_EDGE_LABEL[a.edge] + ' \u00b7 ' + ARROW_ALIGN_LABEL[a.edge][a.place];
}

function updateArrowPositionUi(edge, place) {
  const a = arrowShown(edge, place);
  if (arrowMiniArrow) {
    arrowMiniArrow.className = a.edge === 'none' ? 'ap-mini mini-none' : 'ap-mini mini-' + a.edge + ' mini-' + a.place;
  }
  if (arrowPosLabel) arrowPosLabel.textContent = arrowCaption(edge, place);
}

// A slot is lit only when both halves match; the No arrow button is compared on the edge alone.
function syncArrowPickerUi(edge, place) {
  arrowOptButtons().forEach((btn) => {
    const align = btn.dataset.align;
    btn.classList.toggle('active', btn.dataset.arrow === edge && (!align || align === place));
  });
  updateArrowPositionUi(edge, place);
}

// The centred arrow is the base rule and carries no place class, so old and new steps give the
// same markup. Appended last: the branding row goes before the arrow, never after it.
function applyArrowToCanvas(edge, place) {
  const tip = stageTipEl();
  if (!tip) return false;
  const old = tip.querySelector('.tt-arrow-shape');
  if (old) old.remove();
  const e = qlyChoiceOr(edge, ARROW_EDGES, 'none');
  if (e !== 'none') {
    const p = qlyChoiceOr(place, ARROW_PLACES, 'center');
    const span = document.createElement('span');
    span.className = 'tt-arrow-shape tt-arrow-' + e + (p !== 'center' ? ' tt-at-' + p : '');
    tip.appendChild(span);
  }
  return true;
}

// The tooltip markup lights the picker each time it builds the card; a step whose tooltip is off
// or that shows a modal card builds none, so the pane fill lights it too, or the picker and the
// alignment buttons would go on showing the step before.
function syncTooltipPickersUI(step) {
  if (!step) return;
  syncArrowPickerUi(step.tooltipArrow || 'none', step.tooltipArrowAlign || 'center');
  const align = step.tooltipAlign || 'left';
  document.querySelectorAll('.align-opt:not([data-target])').forEach((b) => b.classList.toggle('active', b.dataset.align === align));
}
onStepPanelFill.add(syncTooltipPickersUI);
afterTooltipCardFilled.add(syncTooltipPickersUI);

function scheduleArrowAutosave() {
  scheduleBrandingAutosave();
}

arrowOptButtons().forEach((btn) => {
  const edge = btn.dataset.arrow;
  if (!btn.querySelector('svg')) {
    btn.innerHTML = edge === 'none' ? NO_ARROW_ICON_SVG
      : ARROW_ICON_SVG.replace('class="arrow-icon"', 'class="arrow-icon' + (edge === 'n' ? '' : ' arrow-icon-' + edge) + '"');
  }
  btn.addEventListener('click', () => {
    const step = paneStep();
    if (!step) return;
    // No arrow resets the place, so a later edge does not inherit one left over from before.
    const place = btn.dataset.align || 'center';
    step.tooltipArrow = edge;
    step.tooltipArrowAlign = place;
    syncArrowPickerUi(edge, place);
    if (!applyArrowToCanvas(edge, place)) {
      const render = currentStageRenderer();
      if (render) render();
      return;
    }
    scheduleArrowAutosave();
  });
});
