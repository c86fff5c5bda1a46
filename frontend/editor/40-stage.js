// The stage: the current step's captured page at a fitted scale with its target, tooltip,
// spotlight, modal card, select popup, hover areas and zoom box on top. A render builds a new
// stage (or takes a kept one whose frame holds the step's document) hidden beside the old one and
// swaps only once the frame has loaded and everything on it is placed, so an edit never shows
// the capture blanking and reloading.

let stageRenderGeneration = 0;
let currentTooltipRepositionFn = null;
let currentChecklistRepositionFn = null;
// The editing drags' state.
let dragState = null;
let pendingMoveEvent = null;
let moveRafScheduled = false;
let cachedTooltipOffsetHeight = null;
// A render is waiting for its frame; thumbnail frames wait for it (they share the page thread).
let stageRevealPending = false;
// The context of the newest step render; a newer render of any view makes it stale.
let stageRenderCtx = null;
// Set while rows the sidebar built are not painted yet: the page thread parses a frame's document
// as one task, so a stage's page is loaded only once those rows have been painted.
let stageLoadAfterPaint = false;

const STAGE_REVEAL_TIMEOUT_MS = 4000;

function stageChromeHeight() {
  return chromeToggle && chromeToggle.checked ? QLY_CHROME_BAR_H : 0;
}

// Scale and size of the stage for a step in the current workspace.
function stageGeometry(step) {
  const { vw, vh } = qlyStepViewport(step);
  const chromeH = stageChromeHeight();
  const { scale } = qlyStageScale(stageWrap.clientWidth, stageWrap.clientHeight, vw, vh, chromeH, stageZoom);
  return { vw, vh, chromeH, scale, width: vw * scale, height: vh * scale + chromeH };
}

// Every render of any view starts here: hooks of the previous render would act on its detached
// elements (or the wrong step), so they stay unset until the new stage is revealed.
function beginStageRender() {
  stageRenderCtx = null;
  currentTooltipRepositionFn = null;
  currentZoomPreviewFn = null;
  return ++stageRenderGeneration;
}

// The newest step render while its stage is in the workspace (revealed or still loading), else
// null. In-place edits go to this stage: an older one is about to be removed.
function liveStageCtx() {
  const ctx = stageRenderCtx;
  if (!ctx || ctx.renderGen !== stageRenderGeneration || !ctx.stage || ctx.stage.parentNode !== stageWrap) return null;
  return ctx;
}

function liveStageEl() {
  const ctx = liveStageCtx();
  return ctx ? ctx.stage : null;
}

// The step the settings panel edits: the record of the newest step render (the panel was filled
// from it), never steps[current] re-read later. Null while the title page or completion step is
// on the canvas or the step has left the demo.
function renderedStep() {
  const ctx = stageRenderCtx;
  if (ctx && ctx.renderGen === stageRenderGeneration) return steps.indexOf(ctx.step) >= 0 ? ctx.step : null;
  if (viewingTitlePage || viewingCompletionStep) return null;
  return steps[current] || null;
}

// A per-render hook that does nothing once a newer render has started.
function renderBoundHook(ctx, fn) {
  if (typeof fn !== 'function') return null;
  return (...args) => (ctx.renderGen === stageRenderGeneration ? fn(...args) : undefined);
}

// Every stage but `keep` leaves the screen; a step's stage is kept hidden while its document is
// still current (41-kept-stages.js).
function removeStages(keep) {
  stageWrap.querySelectorAll('.stage').forEach((el) => {
    if (el !== keep && el.parentNode === stageWrap) retireStage(el);
  });
  shownStageEl = keep || null;
  pruneKeptStages();
}

// ---- settings panel sync ---------------------------------------------------------------------

const panelLookups = new Map();
function panelEl(id) {
  if (!panelLookups.has(id)) panelLookups.set(id, document.getElementById(id));
  return panelLookups.get(id);
}

// The step the panel was last filled from, and whether the sync under way is a step switch.
let panelSyncedStep = null;
let panelSyncIsSwitch = false;

// A control that has the keyboard focus is not rewritten under the author's hands while the same
// step is re-rendered; after a step switch it is, or its next keystroke would write the previous
// step's value into the new step.
function panelMayWrite(el) {
  return !!el && (panelSyncIsSwitch || el !== document.activeElement);
}

function panelValue(id, value) {
  const el = panelEl(id);
  if (panelMayWrite(el)) el.value = value;
}

function panelChecked(id, on) {
  const el = panelEl(id);
  if (panelMayWrite(el)) el.checked = !!on;
}

function panelShown(id, shown, display) {
  const el = panelEl(id);
  if (el) el.style.display = shown ? (display || '') : 'none';
}

function panelPills(id, value) {
  const el = panelEl(id);
  if (!el) return;
  el.querySelectorAll('.pill-opt').forEach((b) => b.classList.toggle('active', b.dataset.val === value));
}

const orDefault = (v, d) => (v === undefined || v === null || v === '' || v === 0 ? d : v);
const unlessMissing = (v, d) => (v === undefined || v === null ? d : v);

function syncStepPanel(step) {
  panelSyncIsSwitch = step !== panelSyncedStep;
  panelSyncedStep = step;
  try {
    syncStepPanelControls(step);
  } finally {
    panelSyncIsSwitch = false;
  }
}

function syncStepPanelControls(step) {
  panelChecked('targetEnabledInput', step.targetEnabled !== false);
  syncTargetEnabledUI(step);
  panelValue('scrollPauseTextInput', orDefault(step.scrollPauseText, ''));
  panelValue('scrollPausePosInput', orDefault(step.scrollPausePos, 'bottom-center'));
  syncScrollPauseUI(step);
  panelChecked('tooltipEnabledInput', step.tooltipEnabled === true);
  panelShown('tooltipAnchorInfo', !!step.tooltipAnchorSelector, 'block');
  panelValue('tooltipInput', orDefault(step.tooltip, ''));
  panelValue('targetTypeInput', orDefault(step.targetType, 'box'));
  panelValue('colorInput', orDefault(step.color, '#2563eb'));
  panelValue('styleInput', orDefault(step.style, 'halo'));
  panelValue('pointerStyleInput', orDefault(step.pointerStyle, 'pulse'));
  panelValue('pointerSizeInput', orDefault(step.pointerSize, 18));
  panelValue('tooltipBgInput', orDefault(step.tooltipBg, '#ffffff'));
  panelValue('tooltipBorderInput', orDefault(step.tooltipBorder, '#e5e7eb'));
  panelValue('tooltipTextColorInput', orDefault(step.tooltipTextColor, '#1f2937'));
  panelValue('tooltipFontSizeInput', orDefault(step.tooltipFontSize, 15));
  panelValue('navFontSizeInput', unlessMissing(step.navFontSize, navFontSize));
  panelValue('counterFontSizeInput', unlessMissing(step.counterFontSize, counterFontSize));
  panelValue('tooltipGlowColorInput', orDefault(step.tooltipGlowColor, '#2563eb'));
  panelValue('tooltipBehaviorInput', orDefault(step.tooltipBehavior, 'none'));
  panelShown('tooltipGlowColorField', !!step.tooltipBehavior && step.tooltipBehavior !== 'none');
  panelPills('zoomPillToggle', step.zoomEnabled === true ? 'on' : 'off');
  panelPills('boxRadiusToggle', orDefault(step.targetBoxRadius, 'rounded'));
  const zoomBtn = panelEl('previewZoomBtn');
  if (zoomBtn) {
    zoomBtn.disabled = step.zoomEnabled !== true;
    zoomBtn.textContent = 'Preview Zoom';
  }
  panelValue('advanceInput', orDefault(step.advance, 'click'));
  panelValue('autoDelayInput', orDefault(step.autoMs, 2000));
  panelShown('autoDelayField', step.advance === 'auto');

  syncInputTriggerUI(step);
  renderHoverTipList(step);
  syncBackdropUI(step);
  syncModalUI(step);
  syncTooltipPickersUI(step);

  const isPointer = (step.targetType || 'box') === 'pointer';
  ['boxStyleField', 'boxRadiusField', 'boxThicknessField'].forEach((id) => panelShown(id, !isPointer));
  ['pointerStyleField', 'pointerSizeField'].forEach((id) => panelShown(id, isPointer));
  const thickness = unlessMissing(step.boxThickness, 2);
  panelValue('boxThicknessInput', thickness);
  const thicknessInput = panelEl('boxThicknessInput');
  const halo = !isPointer && (step.style || 'halo') === 'halo';
  if (thicknessInput) thicknessInput.disabled = halo;
  const thicknessField = panelEl('boxThicknessField');
  if (thicknessField) {
    thicknessField.style.opacity = halo ? '.45' : '';
    thicknessField.title = halo ? 'Soft halo has no outline, so there is nothing to thicken.' : '';
  }
  const thicknessValue = panelEl('boxThicknessValue');
  if (thicknessValue) thicknessValue.textContent = thickness + 'px';
  const delay = unlessMissing(step.targetAppearDelay, 0);
  panelValue('targetAppearDelayInput', delay);
  const delayValue = panelEl('targetAppearDelayValue');
  if (delayValue) delayValue.textContent = Number(delay) === 0 ? 'Immediate' : delay + 's';
  panelValue('targetAppearFromInput', unlessMissing(step.targetAppearFrom, 'none'));
}

// ---- pieces of a stage -----------------------------------------------------------------------

// The players draw the same panel for the same record; without it a box would float in empty
// space below a select.
function buildSelectPanel(so, scale) {
  const panel = qlyBuildSelectPanel(so);
  if (panel) qlyLayoutSelectPanel(panel, so, scale);
  return panel;
}

function buildModalLayers(step, vw, scale) {
  const config = stepModal(step);
  let bg = null;
  if (config.background === 'dim' || config.background === 'blur') {
    bg = document.createElement('div');
    bg.className = 'qly-modal-bg';
    bg.style.cssText = modalBgCssEd(config.background);
  }
  const card = document.createElement('div');
  card.className = 'qly-modal-card is-in';
  card.innerHTML = modalCardHtmlEd(config, current, steps.length);
  styleModalCardEd(card, config, vw);
  card.style.transform = 'translate(-50%, -50%) scale(' + scale + ')';
  return { bg, card };
}

function layoutHoverBoxes(boxes, step, scale) {
  boxes.forEach((box) => {
    const tip = (step.hoverTips || [])[Number(box.dataset.idx)];
    if (!tip || !tip.rect) return;
    qlySetBoxStyle(box, qlyRectBox(tip.rect, scale));
  });
}

// One area per hover tip that has a rectangle; the index is the tip's place in the list.
function buildHoverBoxes(step, scale) {
  const boxes = [];
  (Array.isArray(step.hoverTips) ? step.hoverTips : []).forEach((tip, idx) => {
    if (!tip || !tip.rect) return;
    const box = document.createElement('div');
    box.className = 'hover-region-box';
    box.dataset.idx = String(idx);
    const label = document.createElement('div');
    label.className = 'hover-region-label';
    label.textContent = tip.text || 'Hover tooltip ' + (idx + 1);
    box.appendChild(label);
    appendResizeHandles(box);
    boxes.push(box);
  });
  layoutHoverBoxes(boxes, step, scale);
  return boxes;
}

// ---- the render ------------------------------------------------------------------------------

function renderStage() {
  if (!steps.length) {
    beginStageRender();
    removeStages(null);
    flushKeptDropAfterReveal();
    stageRevealPending = false;
    updateFidelityNote();
    return;
  }
  const step = steps[current];
  if (!step) return;
  const renderGen = beginStageRender();
  if (!step.clickPoint && step.rect) {
    step.clickPoint = { x: step.rect.x + step.rect.w / 2, y: step.rect.y + step.rect.h / 2 };
  }
  updateFidelityNote(step);
  syncStepPanel(step);

  const isPointer = (step.targetType || 'box') === 'pointer';
  const geo = stageGeometry(step);
  const { vw, vh, scale } = geo;
  stageRevealPending = true;
  const ctx = {
    renderGen, step, isPointer, CHROME_H: geo.chromeH, vw, vh, scale, stepRevealed: false,
    stage: null, chromeBar: null, stageContent: null, zoomInner: null, iframe: null, overlay: null, handles: [],
    editorBackdrop: null, editorModalBg: null, editorModalCard: null, tooltipEl: null, zoomBox: null,
    zoomHandles: [], hoverBoxes: [], selectPanel: null, zoomPreviewFn: null,
  };
  stageRenderCtx = ctx;

  const kept = stageForRender(ctx, geo);
  const { stage, iframe } = kept;
  ctx.stage = stage;
  ctx.stageContent = kept.stageContent;
  ctx.zoomInner = kept.zoomInner;
  ctx.iframe = iframe;

  if (geo.chromeH === QLY_CHROME_BAR_H) {
    ctx.chromeBar = document.createElement('div');
    ctx.chromeBar.className = 'stage-chrome';
    ctx.chromeBar.innerHTML = chromeBarHTML(step.url);
  }
  ctx.overlay = buildStageTarget(step, isPointer);
  ctx.handles = Array.from(ctx.overlay.querySelectorAll('.resize-handle'));
  if (isPointer) positionPointer(step, ctx.overlay, scale);
  else positionOverlay(iframe, step, ctx.overlay, scale);
  ctx.editorBackdrop = buildStageBackdrop(step, isPointer, ctx.overlay, scale);
  if (stepIsModal(step)) {
    const m = buildModalLayers(step, vw, scale);
    ctx.editorModalBg = m.bg;
    ctx.editorModalCard = m.card;
  }
  ctx.tooltipEl = document.createElement('div');
  ctx.tooltipEl.className = 'stage-tooltip';
  ctx.tooltipEl.style.display = 'none';
  ctx.zoomBox = document.createElement('div');
  ctx.zoomBox.className = 'zoom-region-box';
  ctx.zoomBox.style.display = 'none';
  appendResizeHandles(ctx.zoomBox);
  ctx.zoomHandles = Array.from(ctx.zoomBox.children);
  ctx.selectPanel = buildSelectPanel(step.selectOpen, scale);
  ctx.hoverBoxes = buildHoverBoxes(step, scale);
  ctx.layoutHoverBoxes = () => layoutHoverBoxes(ctx.hoverBoxes, step, scale);

  // A kept frame that has its document is shown at once; one still loading reveals on its load
  // (not on the empty frame's own). A new frame gets its document after the paint of new rows,
  // even when a newer render has taken it over meanwhile.
  const reveal = () => revealStepOnce(ctx);
  if (!kept.loaded) {
    iframe.addEventListener('load', () => { if (frameHasDocument(iframe)) reveal(); });
    setTimeout(reveal, STAGE_REVEAL_TIMEOUT_MS);
  }
  const fill = () => { if (!frameHasDocument(iframe)) setIframeContent(iframe, step); };
  if (!kept.reused) {
    if (stageLoadAfterPaint) afterNextPaint(fill);
    else fill();
  }

  const zi = ctx.zoomInner;
  if (ctx.selectPanel) zi.appendChild(ctx.selectPanel);
  if (ctx.editorBackdrop) zi.appendChild(ctx.editorBackdrop);
  if (ctx.editorModalBg) zi.appendChild(ctx.editorModalBg);
  zi.appendChild(ctx.overlay);
  if (ctx.chromeBar) stage.insertBefore(ctx.chromeBar, stage.firstChild);
  // The zoom layer and its frame are in place already: appending them again would reload it.
  ctx.stageContent.appendChild(ctx.zoomBox);
  ctx.hoverBoxes.forEach((b) => ctx.stageContent.appendChild(b));
  ctx.stageContent.appendChild(ctx.tooltipEl);
  if (ctx.editorModalCard) ctx.stageContent.appendChild(ctx.editorModalCard);
  zi.dataset.stageScale = String(scale);
  if (ctx.stageContent.parentNode !== stage) stage.appendChild(ctx.stageContent);

  installStageDrags(ctx);
  // The drags set the zoom preview at build time; it is handed out only at the reveal.
  ctx.zoomPreviewFn = renderBoundHook(ctx, currentZoomPreviewFn);
  currentZoomPreviewFn = null;
  if (kept.loaded) reveal();
}

function frameHasDocument(iframe) {
  return iframe.hasAttribute('srcdoc') || iframe.hasAttribute('src');
}

// A frame later than a caller that waits for the same paint (a frame, then a task) would see.
function afterNextPaint(fn) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

// Resolves once no render waits for its frame, or after `limitMs`.
function whenStageRevealed(limitMs) {
  const t0 = Date.now();
  return new Promise((resolve) => {
    const check = () => (!stageRevealPending || Date.now() - t0 >= limitMs ? resolve() : setTimeout(check, 50));
    check();
  });
}

// The inert <noscript> goes first: measured with it in the flow, the stamp sits lower than it was
// captured and the step's scroll and box would be "corrected" by its height.
function restoreCapturedScroll(ctx) {
  const { iframe, step } = ctx;
  const doc = iframe.contentDocument;
  if (doc) stripInertNoscript(doc);
  reconcileScrollWithStamp(iframe, step);
  try {
    const win = iframe.contentWindow;
    if (win) win.scrollTo(step.scrollX || 0, step.scrollY || 0);
  } catch (e) { qlyReportError('Restoring the frame\'s scroll failed', e); }
  const later = iframe.contentDocument;
  if (later) applyCapturedInnerScroll(later);
}

// Run by the frame's load or the timer, whichever comes first. A render that is no longer the
// newest does nothing at all: a late reveal of an older render would remove the visible stage.
function revealStepOnce(ctx) {
  if (ctx.renderGen !== stageRenderGeneration) return;
  if (ctx.stepRevealed) return;
  ctx.stepRevealed = true;
  restoreCapturedScroll(ctx);
  requestAnimationFrame(() => {
    if (ctx.renderGen !== stageRenderGeneration) return;
    const { step, iframe, overlay, scale, isPointer, tooltipEl } = ctx;
    if (!isPointer) {
      reanchorStepRect(step, iframe);
    }
    if (isPointer) positionPointer(step, overlay, scale);
    else positionOverlay(iframe, step, overlay, scale);
    establishScrollBaseline(ctx);
    qlyRunTargetEntrance(overlay, step);
    positionTooltip(step, tooltipEl, overlay, scale, isPointer, iframe);
    ctx.tooltipPlaced = true;
    currentTooltipRepositionFn = renderBoundHook(ctx, () => positionTooltip(step, tooltipEl, overlay, scale, isPointer, iframe));
    currentZoomPreviewFn = ctx.zoomPreviewFn;
    applyStageZoomRegion(ctx);
    qlyShowStageLayer(ctx.stage);
    removeStages(ctx.stage);
    stageRevealPending = false;
    afterNextPaint(flushKeptDropAfterReveal);
    if (currentChecklistRepositionFn) currentChecklistRepositionFn();
    // The next thumbnail's page is parsed in one task: after the paint, not before it.
    afterNextPaint(pumpThumbLoads);
    scheduleKeptPrepare();
  });
}
