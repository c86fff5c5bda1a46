// The step's tooltip: the shared card's markup, look and placement, with the player's own parts on
// top: the fade-in, live Back and Next, the drift and the mapping into a zoomed step.

function qlyTipShown(step) {
  return !!(step && step.tooltipEnabled && !qlyIsModal(step));
}

// The navigation values the card reads: the demo's settings with the player's labels.
function qlyTipNav(nav) {
  return Object.assign({}, nav, { backText: qlyStr(NAV_BACK_TEXT, 'Back'), nextText: qlyStr(NAV_NEXT_TEXT, 'Next') });
}

function qlyTooltipHtml(step, index, total, nav) {
  return qlyTipCardHtml(step, index, total, qlyTipNav(nav), tooltipBrandHtmlRt(nav));
}

// The card's look, as the editor's stage gives it; classes other than the behaviour stay.
function qlyStyleTooltip(el, step, nav) {
  Array.from(el.classList).forEach((k) => { if (k.indexOf('tt-behavior-') === 0) el.classList.remove(k); });
  el.classList.add('tt-behavior-' + qlyTipCardBehavior(step.tooltipBehavior));
  for (const [prop, value] of qlyTipCardStyle(step, nav)) el.style.setProperty(prop, value);
}

function anchorElement(ctx) {
  if (ctx.anchorEl && ctx.anchorEl.isConnected) return ctx.anchorEl;
  ctx.anchorEl = null;
  const sel = ctx.step.tooltipAnchorSelector;
  if (!sel) return null;
  try { ctx.anchorEl = qlyFrameDoc(ctx.frame).querySelector(sel); } catch (e) { ctx.anchorEl = null; }
  return ctx.anchorEl;
}

function tipHeight(ctx) {
  if (ctx.tipH === null && tipEl) ctx.tipH = tipEl.offsetHeight;
  return ctx.tipH || 0;
}

function buildAndShowTooltip(ctx, fallbackRect) {
  const step = ctx.step;
  if (!qlyTipShown(step) || !tipEl) return;
  const nav = NAV_SETTINGS || {};
  tipEl.innerHTML = qlyTooltipHtml(step, ctx.index, STEPS.length, nav);
  tipEl.style.transition = 'opacity 200ms ease-out';
  tipEl.style.opacity = '0';
  tipEl.style.display = 'block';
  requestAnimationFrame(() => { tipEl.style.opacity = '1'; });
  qlyStyleTooltip(tipEl, step, nav);
  ctx.tipH = tipEl.offsetHeight;
  if (nav.showBackNextButtons) {
    const back = tipEl.querySelector('.tt-nav-back');
    const nextB = tipEl.querySelector('.tt-nav-next');
    if (back) {
      back.style.pointerEvents = 'auto';
      back.addEventListener('click', (e) => { e.stopPropagation(); prev(); });
    }
    if (nextB) {
      nextB.style.pointerEvents = 'auto';
      nextB.addEventListener('click', (e) => { e.stopPropagation(); next(true); });
    }
  }
  const s = ctx.scale;
  tipEl.style.transformOrigin = 'top left';
  tipEl.style.transform = 'scale(' + s + ')';
  let anchor = null;
  const a = anchorElement(ctx);
  if (a) {
    try { anchor = a.getBoundingClientRect(); } catch (e) { anchor = null; }
  }
  const p = qlyTooltipPlace({
    anchor, pos: qlyPointOrNull(step.tooltipPos), drift: { x: ctx.tipDriftX, y: ctx.tipDriftY },
    fallback: fallbackRect, h: ctx.tipH, s,
  });
  tipEl.style.left = p.left + 'px';
  tipEl.style.top = p.top + 'px';
  tipEl.dataset.baseLeft = String(p.left);
  tipEl.dataset.baseTop = String(p.top);
}

function takeTipDrift(ctx) {
  ctx.tipDriftX = 0;
  ctx.tipDriftY = 0;
  const step = ctx.step;
  try {
    if (!ctx.isPointer && !qlyIsModal(step) && qlyPointOrNull(step.tooltipPos) && !step.tooltipAnchorSelector &&
        ctx.liveAnchorRect0 && step.rect) {
      const R = { x: step.rect.x, y: step.rect.y, w: step.rect.w || 0, h: step.rect.h || 0 };
      const d = qlyTipDrift(ctx.liveAnchorRect0, R, step.tooltipArrow);
      ctx.tipDriftX = d.x;
      ctx.tipDriftY = d.y;
    }
  } catch (e) {
    ctx.tipDriftX = 0;
    ctx.tipDriftY = 0;
  }
  if (tipEl) tipEl.__qlyDrift = { step, x: ctx.tipDriftX, y: ctx.tipDriftY };
}

function applyZoomToTooltip(ctx, tx, ty, zoomScale, baseScale) {
  ctx.curZoomTx = tx;
  ctx.curZoomTy = ty;
  ctx.curZoomScale = zoomScale;
  if (!qlyTipShown(ctx.step) || !tipEl) return;
  const bl = parseFloat(tipEl.dataset.baseLeft);
  const bt = parseFloat(tipEl.dataset.baseTop);
  if (!Number.isFinite(bl) || !Number.isFinite(bt)) return;
  if (ctx.mobile && typeof qlyMobileTooltipPlace === 'function') {
    qlyCallHook(qlyMobileTooltipPlace, ctx, tx, ty, zoomScale, baseScale);
    return;
  }
  tipEl.style.left = (tx + zoomScale * bl) + 'px';
  tipEl.style.top = (ty + zoomScale * bt) + 'px';
  tipEl.style.transform = 'scale(' + (zoomScale * baseScale) + ')';
}
