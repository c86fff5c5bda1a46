// In-place canvas updates. A full render reloads the captured page (seconds on a large snapshot),
// so a control whose change is only a class, a CSS variable or a display value applies it to the
// live stage. Each updater mirrors one slice of the stage renderer with the same values and says
// whether it landed; liveOrRender falls back to the full render of whatever the canvas shows.
// Uses: shared/10-text shared/20-values shared/50-canvas editor/10-state editor/32-target-looks
// Uses: editor/40-stage

const FIT_TOLERANCE = 1e-9;

// The updaters act on the newest step render's stage, also while it still waits for its frame:
// the stage on screen then is about to be removed, and an edit made there would be lost.
function liveStageQuery(selector) {
  const stage = liveStageEl();
  return stage ? stage.querySelector(selector) : null;
}

function stageBoxEl() {
  return liveStageQuery('.zoom-inner .overlay-box');
}

function stageOverlayEl() {
  return liveStageQuery('.zoom-inner .overlay-box, .zoom-inner .pointer-marker');
}

function stageTipEl() {
  return liveStageQuery('.stage-tooltip');
}

// A change made for a step lands only on that step's stage.
function liveStageShows(step) {
  const ctx = liveStageCtx();
  return !!ctx && ctx.step === step;
}

// The browser frame bar's content: the address as text and three caption buttons drawn as
// strokes, so an exported demo shows them alike on every system.
function chromeBarHTML(url) {
  return '<span class="chrome-address">' + escapeHtml(url === undefined || url === null ? '' : url) + '</span>' +
    '<span class="chrome-caption" aria-hidden="true">' +
    QLY_CHROME_ICONS.map((svg) => '<span class="chrome-btn">' + svg + '</span>').join('') + '</span>';
}

// The step the canvas is built from: the first behind the title page, the last behind the
// completion step.
function chromeBgStep() {
  if (!steps.length) return null;
  if (viewingTitlePage) return steps[0];
  if (viewingCompletionStep) return steps[steps.length - 1];
  return steps[current] || null;
}

function liveStageScale() {
  const zi = liveStageQuery('.zoom-inner');
  if (!zi) return null;
  const s = parseFloat(zi.dataset.stageScale);
  return Number.isFinite(s) && s > 0 ? s : null;
}

// Adds or removes the frame bar without a reload, as long as the bar does not change the scale:
// the scale is held by the live drag handlers, the target and the tooltip, which a change from
// outside would leave stale.
function liveChromeFrame() {
  const stage = liveStageEl();
  if (!stage || !stage.querySelector('.zoom-inner')) return false;
  const scale = liveStageScale();
  if (scale === null) return false;
  const step = chromeBgStep();
  const barH = stageChromeHeight();
  const { vw, vh } = qlyStepViewport(step);
  const next = qlyStageScale(stageWrap.clientWidth, stageWrap.clientHeight, vw, vh, barH, stageZoom).scale;
  if (Math.abs(next - scale) > FIT_TOLERANCE) return false;
  const bar = stage.querySelector(':scope > .stage-chrome');
  if (barH && !bar) {
    const el = document.createElement('div');
    el.className = 'stage-chrome';
    el.innerHTML = chromeBarHTML(step ? step.url : '');
    stage.insertBefore(el, stage.firstChild);
  } else if (!barH && bar) {
    bar.remove();
  }
  stage.style.height = vh * scale + barH + 'px';
  return true;
}

// Classes of the entrance live beside the style class, so only "style-" classes are replaced.
function liveBoxStyle(step) {
  const box = stageBoxEl();
  if (!box || !liveStageShows(step)) return false;
  Array.from(box.classList).forEach((c) => { if (c.indexOf('style-') === 0) box.classList.remove(c); });
  box.classList.add('style-' + qlyClassPart(step.style, 'halo'));
  setTargetBoxLook(box, step, ['--box-radiate-scale', '--box-thickness']);
  return true;
}

function liveBoxRadius(step) {
  const box = stageBoxEl();
  if (!box || !liveStageShows(step)) return false;
  setTargetBoxLook(box, step, ['--box-radius']);
  return true;
}

// The named properties of the full render's look, so both paths leave the same values.
function setTargetBoxLook(box, step, names) {
  for (const [prop, value] of qlyTargetBoxLook(step)) if (names.indexOf(prop) >= 0) box.style.setProperty(prop, value);
}

function liveTargetColor(step) {
  const el = stageOverlayEl();
  if (!el || !liveStageShows(step)) return false;
  el.style.setProperty('--c', qlyTargetColor(step));
  return true;
}

function liveTargetVisible(step) {
  const el = stageOverlayEl();
  if (!el || !liveStageShows(step)) return false;
  el.style.display = targetHidden(step) ? 'none' : '';
  return true;
}

function liveTooltipBehavior(step) {
  const tip = stageTipEl();
  if (!tip || !liveStageShows(step)) return false;
  tip.className = 'stage-tooltip tt-behavior-' + qlyTipCardBehavior(step.tooltipBehavior);
  tip.style.setProperty('--tip-glow', qlyColorOr(step.tooltipGlowColor, '#2563eb'));
  tip.style.setProperty('--radiate-scale', qlyTipRadiateScale(step));
  return true;
}

// The arrow's outer triangle reads the same variable.
function liveTooltipBorder(step) {
  const tip = stageTipEl();
  if (!tip || !liveStageShows(step)) return false;
  const c = qlyColorOr(step.tooltipBorder, '#e5e7eb');
  tip.style.setProperty('--tip-border', c);
  tip.style.borderColor = c;
  return true;
}

function dropBackdrop(el) {
  if (el.__qlyObs) el.__qlyObs.disconnect();
  el.__qlyObs = null;
  el.remove();
}

// Adds, restyles or removes the spotlight, in the full render's stacking: spotlight, then the
// modal background, then the target.
function liveTargetBackdrop(step) {
  const zi = liveStageQuery('.zoom-inner');
  const target = stageOverlayEl();
  if (!zi || !target || !liveStageShows(step)) return false;
  let el = zi.querySelector('.editor-backdrop');
  const alpha = backdropAlpha(step.backdrop);
  if (alpha === null) {
    if (el) dropBackdrop(el);
    return true;
  }
  const scale = liveStageScale() || 1;
  const isPointer = step.targetType === 'pointer';
  if (!el) {
    el = document.createElement('div');
    el.className = 'editor-backdrop';
    const modalBg = zi.querySelector('.qly-modal-bg');
    zi.insertBefore(el, modalBg && modalBg.parentNode === zi ? modalBg : target);
  }
  qlyStyleBackdrop(el, alpha, isPointer);
  if (el.__qlyObs) el.__qlyObs.disconnect();
  const obs = new MutationObserver(() => placeBackdrop(el, target, isPointer, scale));
  obs.observe(target, { attributes: true, attributeFilter: ['style'] });
  el.__qlyObs = obs;
  placeBackdrop(el, target, isPointer, scale);
  return true;
}
