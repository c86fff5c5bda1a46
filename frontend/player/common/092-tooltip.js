// The step's tooltip: the shared card's markup, look and placement, with the player's own parts on
// top: the fade-in, live Back and Next, the drift and the mapping into a zoomed step.
// Uses: shared/05-hooks shared/06-report shared/20-values shared/50-canvas shared/60-scroll-restore
// Uses: player/common/010-text player/common/070-geometry player/common/075-state player/common/080-nav
// Uses: player/common/082-modal-backdrop player/preview/state/00-state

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
  const doc = qlyFrameDoc(ctx.frame);
  if (!doc) return null;
  try {
    ctx.anchorEl = doc.querySelector(sel);
  } catch (e) {
    qlyReportError('Finding the tooltip anchor ' + sel + ' failed', e);
  }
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
  const hadFocus = ctx.cardHadFocus || tipEl.contains(document.activeElement);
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
    // The card's Next was pressed from the keyboard: focus stays on the new card's Next.
    if (hadFocus && nextB) {
      nextB.focus({ preventScroll: true });
    }
  }
  const s = ctx.scale;
  tipEl.style.transformOrigin = 'top left';
  tipEl.style.transform = 'scale(' + s + ')';
  let anchor = null;
  const a = anchorElement(ctx);
  if (a) anchor = a.getBoundingClientRect();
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
  if (!ctx.isPointer && !qlyIsModal(step) && qlyPointOrNull(step.tooltipPos) && !step.tooltipAnchorSelector &&
      ctx.liveAnchorRect0 && step.rect) {
    const R = { x: step.rect.x, y: step.rect.y, w: step.rect.w || 0, h: step.rect.h || 0 };
    const d = qlyTipDrift(ctx.liveAnchorRect0, R, step.tooltipArrow);
    ctx.tipDriftX = d.x;
    ctx.tipDriftY = d.y;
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
  const mobilePlace = qlyHookFn('qlyMobileTooltipPlace');
  if (ctx.mobile && mobilePlace) {
    qlyCallHook(mobilePlace, ctx, tx, ty, zoomScale, baseScale);
    qlyAimTipArrow(ctx.overlay, tx, ty, zoomScale, 1);
    return;
  }
  tipEl.style.left = (tx + zoomScale * bl) + 'px';
  tipEl.style.top = (ty + zoomScale * bt) + 'px';
  tipEl.style.transform = 'scale(' + (zoomScale * baseScale) + ')';
  qlyFitTipToView(ctx.content, ctx.overlay, tx, ty, zoomScale, zoomScale * baseScale);
}

// The box of the target as drawn in the stage content (its inline geometry through the zoom).
function qlyTargetBoxOnStage(overlay, tx, ty, z) {
  const b = qlyInlineBox(overlay);
  return { left: tx + z * b.left, top: ty + z * b.top, width: z * b.width, height: z * b.height };
}

// The part of the stage content that the viewer sees, in content px, less a margin.
function qlyVisibleContentBox(content) {
  const m = 8;
  const w = content ? content.clientWidth : 0;
  const h = content ? content.clientHeight : 0;
  const r = content ? content.getBoundingClientRect() : { left: 0, top: 0 };
  const left = Math.max(0, -r.left) + m;
  const top = Math.max(0, -r.top) + m;
  const right = Math.min(w, window.innerWidth - r.left) - m;
  const bottom = Math.min(h, window.innerHeight - r.top) - m;
  return { left, top, right, bottom };
}

// A card that would be cut off by the stage's edge or the window is moved inside (its Next
// must stay reachable); the arrow then turns to the side that faces the target and sits over
// the target's centre. A card that already fits keeps its place.
function qlyFitTipToView(content, overlay, tx, ty, z, k) {
  if (!tipEl || !content || tipEl.style.display === 'none') return;
  const w = tipEl.offsetWidth * k;
  const h = tipEl.offsetHeight * k;
  const view = qlyVisibleContentBox(content);
  const p = qlyClampCard({ left: parseFloat(tipEl.style.left) || 0, top: parseFloat(tipEl.style.top) || 0 }, w, h, view);
  tipEl.style.left = p.left + 'px';
  tipEl.style.top = p.top + 'px';
  qlyAimTipArrow(overlay, tx, ty, z, k);
}

// Turns the card's arrow to the target and sets it over the target's centre (k: card scale).
function qlyAimTipArrow(overlay, tx, ty, z, k) {
  if (!tipEl || !overlay) return;
  const arrow = tipEl.querySelector('.tt-arrow-shape');
  if (!arrow) return;
  const card = { left: parseFloat(tipEl.style.left) || 0, top: parseFloat(tipEl.style.top) || 0,
    width: tipEl.offsetWidth * k, height: tipEl.offsetHeight * k };
  const t = qlyTargetBoxOnStage(overlay, tx, ty, z);
  const a = qlyArrowFor(card, t, k, qlyArrowSideOf(arrow));
  ['n', 's', 'e', 'w'].forEach((d) => arrow.classList.toggle('tt-arrow-' + d, d === a.side));
  arrow.classList.add('tt-arrow-pinned');
  arrow.style.setProperty('--tt-arrow-at', a.at + 'px');
}

function qlyArrowSideOf(arrow) {
  const m = /(?:^|\s)tt-arrow-([nsew])(?:\s|$)/.exec(arrow.className);
  return m ? m[1] : 'n';
}

// The card's left and top moved inside view {left, top, right, bottom}; a card larger than the
// view keeps its left or top edge in view.
function qlyClampCard(pos, w, h, view) {
  const fit = (v, lo, hi) => (hi < lo ? lo : Math.max(lo, Math.min(v, hi)));
  return { left: fit(pos.left, view.left, view.right - w), top: fit(pos.top, view.top, view.bottom - h) };
}

// The arrow's edge and its place along that edge (card px, unscaled) for a card and a target
// box (both in content px; k the card's scale). The edge faces the target: the card above the
// target points down ("s"), below it up ("n"), left of it right ("e"), right of it left ("w");
// a card over its target keeps the author's edge.
function qlyArrowFor(card, t, k, authored) {
  const gapAbove = t.top - (card.top + card.height);
  const gapBelow = card.top - (t.top + t.height);
  const gapLeft = t.left - (card.left + card.width);
  const gapRight = card.left - (t.left + t.width);
  const v = Math.max(gapAbove, gapBelow);
  const hz = Math.max(gapLeft, gapRight);
  let side = authored;
  if (v >= 0 || hz >= 0) {
    if (v >= hz) side = gapAbove >= gapBelow ? 's' : 'n';
    else side = gapLeft >= gapRight ? 'e' : 'w';
  }
  const s = k > 0 ? k : 1;
  const edge = side === 'n' || side === 's' ? card.width / s : card.height / s;
  const centre = side === 'n' || side === 's' ? (t.left + t.width / 2 - card.left) / s : (t.top + t.height / 2 - card.top) / s;
  const end = 20;
  const at = edge <= 2 * end ? edge / 2 : Math.max(end, Math.min(centre, edge - end));
  return { side, at };
}
