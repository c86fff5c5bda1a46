// The stage: the current step's captured page at a fitted scale with its target, tooltip,
// spotlight, modal card, select popup, hover areas and zoom box on top. A render builds a new
// stage (or takes a kept one whose frame holds the step's document) hidden beside the old one and
// swaps only once the frame has loaded and everything on it is placed, so an edit never shows
// the capture blanking and reloading.
// Uses: shared/05-hooks shared/06-report shared/10-text shared/30-modal shared/50-canvas
// Uses: shared/60-scroll-restore editor/10-state editor/11-snapshot editor/30-placement
// Uses: editor/32-target-looks editor/38-capture-notes editor/40-stage editor/41-scroll-tracking
// Uses: editor/42-kept-stages editor/44-live-update editor/46-reanchor editor/47-stage-drags

// The settings panel is filled from the step being rendered: the panel's parts (hover tips and the
// typed-input rule, the target and scroll-pause blocks and the backdrop, the tooltip pickers, the
// modal tab) fill their controls. Each part writes only its own controls, and the step fields a
// part tidies (the input rule, the scroll pause) read the same to the others before and after, so
// the order they run in does not matter.
const onStepPanelFill = qlyFlowPoint();

const RENDER_DEBOUNCE_MS = 120;
let renderDebounceTimer = null;

// One timer for the whole page: a burst of calls renders once, the delay after the last.
function debouncedRenderStage(delay) {
  if (renderDebounceTimer) clearTimeout(renderDebounceTimer);
  renderDebounceTimer = setTimeout(() => {
    renderDebounceTimer = null;
    renderStage();
  }, delay || RENDER_DEBOUNCE_MS);
}

// ---- settings panel fill ---------------------------------------------------------------------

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
  panelValue('scrollPauseTextInput', orDefault(step.scrollPauseText, ''));
  panelValue('scrollPausePosInput', orDefault(step.scrollPausePos, 'bottom-center'));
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

  onStepPanelFill(step);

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

// The modal card is the players' card: its markup, look and background come from the shared
// rules, here and in the in-place redraws of the modal tab.
function modalCardHtmlEd(m, idx, total) {
  return qlyModalHtml(qlyModalRecordCfg(m), idx, total, escapeHtml, collectNavSettings());
}

function styleModalCardEd(card, m, vw) {
  qlyStyleModalCard(card, qlyModalRecordCfg(m), vw);
}

function modalBgCssEd(mode) {
  return qlyModalBgCss(mode, true);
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
