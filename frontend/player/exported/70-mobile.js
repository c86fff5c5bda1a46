// Mobile zoom for touch screens: the stage is cut to the window's height, the page is first shown
// whole (the overview), the player zooms onto the target and its tooltip, and the viewer pinches
// between the two and pans with one finger. Snapshot fields never open the on-screen keyboard.
// Uses: shared/20-values shared/50-canvas shared/60-scroll-restore player/common/050-inner-scroll
// Uses: player/common/060-measure player/common/070-geometry player/common/075-state
// Uses: player/common/082-modal-backdrop player/common/092-tooltip player/common/093-hover-input
// Uses: player/common/094-keys player/exported/60-exported

const MOBILE_ZOOM_ON = true;
const MOBILE_ZOOM_MIN_SCALE = 0.6;
const MOBILE_ZOOM_PAD = 0.125;
const MOBILE_ZOOM_PAD_MIN_PX = 72;
const MOBILE_ZOOM_LIFE_SIZE = 1.5;
const MOBILE_ZOOM_MAX = 8;
const MOBILE_ZOOM_HOLD_MS = 450;
const PINCH_GAIN = 2;
const QLY_TAP_SLOP_PX = 6;
const QLY_REST_MS = 80;
const QLY_FOLLOW_WINDOW_MS = 2000;

let MOBILE_ZOOM = false;
let qlyLayoutKey = '';
let qlyTouchFollow = null;
let pinchCtx = null;
let panX = 0;
let panY = 0;
let pinchT = 1;
let qlyMomentumTok = 0;
let qlyTouchCount = 0;

// "mz=1" forces mobile zoom on and "mz=0" off; otherwise a coarse pointer or touch points decide.
function qlyMobileDecide(search, coarse, touchPoints) {
  const mz = new URLSearchParams(String(search || '')).get('mz') || '';
  if (mz === '1') return true;
  if (mz === '0') return false;
  return coarse === true || touchPoints > 0;
}

function qlyMobileSetup() {
  const search = window.location.search;
  const coarse = window.matchMedia('(pointer: coarse)').matches;
  const points = navigator.maxTouchPoints || 0;
  MOBILE_ZOOM = MOBILE_ZOOM_ON && qlyMobileDecide(search, coarse, points);
  if (!MOBILE_ZOOM) return;
  qlyAttachPinch(document);
  ['touchstart', 'touchmove', 'touchend'].forEach((t) => document.addEventListener(t, qlyNoteTouch, { capture: true, passive: true }));
}

// The exported page's setup at the start: the phone layout is all it has.
function qlyExportedSetup() {
  qlyCallHook(qlyMobileSetup);
}

function qlyMobileZoomOn() {
  return MOBILE_ZOOM;
}

function qlyLayoutKeyNow() {
  const r = document.documentElement;
  return r.clientWidth + 'x' + r.clientHeight;
}

function qlyRecordLayoutKey() {
  qlyLayoutKey = qlyLayoutKeyNow();
}

// A pinch-zoomed browser page, or toolbars showing and hiding, are not new layouts.
function qlyMobileResizeIgnored() {
  if (!MOBILE_ZOOM) return false;
  const vs = window.visualViewport ? window.visualViewport.scale : 1;
  const key = qlyLayoutKeyNow();
  const ignored = Math.abs(vs - 1) > 0.01 || key === qlyLayoutKey;
  qlyLog('resize inner ' + window.innerWidth + 'x' + window.innerHeight + ' ' + key + ' ' + vs.toFixed(2) + (ignored ? ' ignored' : ''));
  return ignored;
}

// ---- geometry (pure) ----

// The per-step framing: visible stage height, the page height it shows and the overview.
function qlyMobileGeom(vw, vh, scale, wrapH) {
  const full = vh * scale;
  const visible = Math.min(full, wrapH);
  const frameVH = Math.max(1, visible / scale);
  const ovS = Math.min(1, frameVH / vh);
  const ovTx = (vw * scale - vw * scale * ovS) / 2;
  return { visible, frameVH, ovS, ovTx };
}

function qlyZoomTransformText(tx, ty, z) {
  return 'translate(' + tx + 'px, ' + ty + 'px) scale(' + z + ')';
}

function qlyOverviewTransform(g) {
  return g.ovS >= 1 ? QLY_IDENTITY_ZOOM : qlyZoomTransformText(g.ovTx, 0, g.ovS);
}

// Largest screen scale in [lo, hi] that fits; lo when even that does not.
function qlyFitSolve(fits, hi, lo) {
  if (!fits(lo)) return lo;
  if (fits(hi)) return hi;
  let a = lo;
  let b = hi;
  for (let i = 0; i < 24; i++) {
    const m = (a + b) / 2;
    if (fits(m)) a = m;
    else b = m;
  }
  return a;
}

// o: {rect, vw, vh, scale, frameVH, ovS, card: null or {tip {x, y}, a {x, y}, w, h}}.
// Returns {zs, cx, cy, winW, winH, bounds {l, r, t, b}}, all in captured px.
function qlyMobileAutoZoom(o) {
  const { rect, vw, vh, scale, frameVH } = o;
  const ceiling = Math.min(MOBILE_ZOOM_MAX, MOBILE_ZOOM_LIFE_SIZE / scale);
  const padX = Math.max(MOBILE_ZOOM_PAD * rect.w, MOBILE_ZOOM_PAD_MIN_PX);
  const padY = Math.max(MOBILE_ZOOM_PAD * rect.h, MOBILE_ZOOM_PAD_MIN_PX);
  let zs = Math.min(ceiling, vw / (rect.w + 2 * padX), frameVH / (rect.h + 2 * padY));
  let cx = rect.x + rect.w / 2;
  let cy = rect.y + rect.h / 2;
  const bounds = { l: 0, r: vw, t: 0, b: vh };
  const c = o.card;
  if (c) {
    const m = 10;
    const P = { l: rect.x - padX, r: rect.x + rect.w + padX, t: rect.y - padY, b: rect.y + rect.h + padY };
    const fitsX = (S) => Math.max(P.r * S, c.tip.x * S + c.w - c.a.x + m) - Math.min(P.l * S, c.tip.x * S - c.a.x - m) <= vw * scale;
    const fitsY = (S) => Math.max(P.b * S, c.tip.y * S + c.h - c.a.y + m) - Math.min(P.t * S, c.tip.y * S - c.a.y - m) <= frameVH * scale;
    const hi = zs * scale;
    const lo = Math.max(o.ovS * scale, Math.min(hi, MOBILE_ZOOM_MIN_SCALE));
    const S = Math.min(qlyFitSolve(fitsX, hi, lo), qlyFitSolve(fitsY, hi, lo));
    zs = S / scale;
    const U = {
      l: Math.min(P.l, c.tip.x - (c.a.x + m) / S), r: Math.max(P.r, c.tip.x + (c.w - c.a.x + m) / S),
      t: Math.min(P.t, c.tip.y - (c.a.y + m) / S), b: Math.max(P.b, c.tip.y + (c.h - c.a.y + m) / S),
    };
    const winW = vw / zs;
    const winH = frameVH / zs;
    const pcx = (P.l + P.r) / 2;
    const pcy = (P.t + P.b) / 2;
    if (U.r - U.l <= winW) cx = (U.l + U.r) / 2;
    else cx = c.tip.x > pcx ? U.r - winW / 2 : U.l + winW / 2;
    if (U.b - U.t <= winH) cy = (U.t + U.b) / 2;
    else cy = c.tip.y > pcy ? U.b - winH / 2 : U.t + winH / 2;
    bounds.l = Math.min(bounds.l, U.l);
    bounds.r = Math.max(bounds.r, U.r);
    bounds.t = Math.min(bounds.t, U.t);
    bounds.b = Math.max(bounds.b, U.b);
  }
  return { zs, cx, cy, winW: vw / zs, winH: frameVH / zs, bounds };
}

// Where a window of length len starts inside [lo, hi], as near want's centring as it can.
function qlyWinStart(lo, hi, want, len) {
  if (hi - lo <= len) return (lo + hi) / 2 - len / 2;
  return Math.max(lo, Math.min(want - len / 2, hi - len));
}

// Pan limits of a page pw x ph (screen px) inside a frame fw x fh; own: the step's own
// translate when the scale is the step's zoom.
function qlyPanLimits(fw, fh, pw, ph, own) {
  const axis = (f, p) => (p > f ? [f - p, 0] : [(f - p) / 2, (f - p) / 2]);
  const [minX, maxX] = axis(fw, pw);
  const [minY, maxY] = axis(fh, ph);
  const l = { minX, maxX, minY, maxY };
  if (own) {
    l.minX = Math.min(l.minX, own.x);
    l.maxX = Math.max(l.maxX, own.x);
    l.minY = Math.min(l.minY, own.y);
    l.maxY = Math.max(l.maxY, own.y);
  }
  return l;
}

// The arrow tip of the tooltip in its own unscaled box (16 px deep).
function qlyTipAnchorOffset(arrow, align, W, H) {
  const along = (len) => (align === 'start' ? Math.min(26, len / 2) : align === 'end' ? len - Math.min(26, len / 2) : len / 2);
  if (arrow === 'w') return { x: -16, y: along(H) };
  if (arrow === 'e') return { x: W + 16, y: along(H) };
  if (arrow === 'n') return { x: along(W), y: -16 };
  if (arrow === 's') return { x: along(W), y: H + 16 };
  return { x: W / 2, y: H / 2 };
}

// ---- stage hooks called by render ----

function qlyWrapH() {
  return wrapEl ? wrapEl.clientHeight : window.innerHeight;
}

function qlyMobileStageHeight(step, scale) {
  const { vw, vh } = qlyStepViewport(step);
  return qlyMobileGeom(vw, vh, scale, qlyWrapH()).visible;
}

function qlyMobilePrepareWrap() {
  if (!wrapEl) return;
  wrapEl.scrollTop = 0;
  wrapEl.style.touchAction = 'none';
}

function qlyCtxGeom(ctx) {
  return qlyMobileGeom(ctx.vw, ctx.vh, ctx.scale, qlyWrapH());
}

function qlyMobileEarlyRevealZoom(ctx) {
  if (cur !== 0) return;
  ctx.zoom.style.transform = qlyOverviewTransform(qlyCtxGeom(ctx));
}

function qlyTipArrowOffset(step) {
  const arrow = ['n', 's', 'e', 'w'].indexOf(step.tooltipArrow) >= 0 ? step.tooltipArrow : 'none';
  return qlyTipAnchorOffset(arrow, step.tooltipArrowAlign, tipEl.offsetWidth, tipEl.offsetHeight);
}

function clampTooltipIntoView() {
  if (!tipEl) return;
  const r = tipEl.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return;
  const m = 8;
  let dx = 0;
  let dy = 0;
  if (r.right > window.innerWidth - m) dx = window.innerWidth - m - r.right;
  if (r.left + dx < m) dx = m - r.left;
  if (r.bottom > window.innerHeight - m) dy = window.innerHeight - m - r.bottom;
  if (r.top + dy < m) dy = m - r.top;
  if (dx) tipEl.style.left = (parseFloat(tipEl.style.left) + dx) + 'px';
  if (dy) tipEl.style.top = (parseFloat(tipEl.style.top) + dy) + 'px';
}

// The tooltip keeps its real size and hangs at its arrow tip on the zoomed point.
function qlyMobileTooltipPlace(ctx, tx, ty, zoomScale, baseScale) {
  const bl = parseFloat(tipEl.dataset.baseLeft);
  const bt = parseFloat(tipEl.dataset.baseTop);
  const a = qlyTipArrowOffset(ctx.step);
  tipEl.style.transformOrigin = 'top left';
  tipEl.style.transform = 'scale(1)';
  tipEl.style.left = (tx + zoomScale * (bl + a.x * baseScale) - a.x) + 'px';
  tipEl.style.top = (ty + zoomScale * (bt + a.y * baseScale) - a.y) + 'px';
  clampTooltipIntoView();
}

function qlyMobileCardBox(ctx) {
  if (!qlyTipShown(ctx.step) || !tipEl || tipEl.style.display === 'none') return null;
  const bl = parseFloat(tipEl.dataset.baseLeft);
  const bt = parseFloat(tipEl.dataset.baseTop);
  const w = tipEl.offsetWidth;
  const h = tipEl.offsetHeight;
  if (!Number.isFinite(bl) || !Number.isFinite(bt) || !(w > 0 && h > 0)) return null;
  const a = qlyTipArrowOffset(ctx.step);
  return { tip: { x: bl / ctx.scale + a.x, y: bt / ctx.scale + a.y }, a, w, h };
}

function qlyMobileBoxThickness(overlay, step, total) {
  if (!overlay || !(total > 0)) return;
  const th = qlyLenientNum(step.boxThickness);
  overlay.style.setProperty('--box-thickness', (Math.min(2, 0.66 * (Number.isFinite(th) ? th : 2)) / total) + 'px');
  overlay.style.setProperty('--box-fx', (0.7 / total).toFixed(4));
}

// Phones can keep a stale picture of a transformed frame; a tiny opacity change repaints it.
function qlyPhoneRepaintSoon(layer) {
  [800, 1600, 2600].forEach((ms) => setTimeout(() => {
    if (!layer.isConnected) return;
    const f = layer.querySelector('iframe');
    const body = f && f.contentDocument && f.contentDocument.body;
    if (!body) return;
    // The style change can drop the page's scroll in the frame: it is put back each time.
    const win = f.contentWindow;
    const x = win.scrollX;
    const y = win.scrollY;
    const inner = Array.from(f.contentDocument.querySelectorAll('[data-qly-scroll]')).map((el) => [el, el.scrollLeft, el.scrollTop]);
    const keep = () => {
      void body.offsetHeight;
      if (win.scrollX !== x || win.scrollY !== y) win.scrollTo(x, y);
      inner.forEach(([el, l, t]) => {
        if (el.scrollLeft !== l) el.scrollLeft = l;
        if (el.scrollTop !== t) el.scrollTop = t;
      });
    };
    const was = body.style.opacity;
    body.style.opacity = '0.999';
    keep();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      body.style.opacity = was;
      keep();
    }));
  }, ms));
}

function qlyMobileModalRevealTaken(card) {
  return !!(card && card.__qlyTipTok);
}

// The framing of a placed step: overview, author zoom or automatic zoom.
function qlyMobileZoomFor(ctx, g) {
  const { step, vw, vh, scale } = ctx;
  const rect = ctx.drawnRect;
  const frameH = g.frameVH * scale;
  if (step.zoomEnabled) {
    let zr = step.zoomRect;
    if (!zr || !(zr.w > 0) || !(zr.h > 0)) {
      const w = Math.min(0.4 * vw, 520);
      const h = Math.min(0.4 * vh, 380);
      const r = step.rect || { x: vw / 2, y: vh / 2, w: 0, h: 0 };
      const c = ctx.isPointer ? (qlyPointOrNull(step.clickPoint) || qlyCentre(r)) : { x: r.x + (r.w || 0) / 2, y: r.y + (r.h || 0) / 2 };
      zr = { x: c.x - w / 2, y: c.y - h / 2, w, h };
    }
    const w = Math.min(zr.w, vw);
    const h = Math.min(zr.h, vh);
    const x = Math.max(0, Math.min(zr.x, vw - w));
    const y = Math.max(0, Math.min(zr.y, vh - h));
    const z = Math.max(vw / w, g.frameVH / h);
    const tx = vw * scale / 2 - (x + w / 2) * scale * z;
    let ty = frameH / 2 - (y + h / 2) * scale * z;
    if (qlyTipShown(step) && tipEl && rect) {
      const mid = (rect.y + rect.h / 2) * scale;
      const below = parseFloat(tipEl.dataset.baseTop) > mid;
      ty = (below ? 0.28 : 0.72) * frameH - mid * z;
      ty = Math.max(frameH - vh * scale * z, Math.min(0, ty));
    }
    return { tx, ty, z, auto: false };
  }
  const autoOK = scale < MOBILE_ZOOM_MIN_SCALE && step.targetEnabled !== false && rect && step.rect &&
    (step.rect.w || 0) > 2 && (step.rect.h || 0) > 2;
  if (autoOK) {
    const card = qlyIsModal(step) ? null : qlyMobileCardBox(ctx);
    const a = qlyMobileAutoZoom({ rect: step.rect, vw, vh, scale, frameVH: g.frameVH, ovS: g.ovS, card });
    const left = qlyWinStart(a.bounds.l, a.bounds.r, a.cx, a.winW);
    const top = qlyWinStart(a.bounds.t, a.bounds.b, a.cy, a.winH);
    return { tx: -left * scale * a.zs, ty: -top * scale * a.zs, z: a.zs, auto: true };
  }
  if (g.ovS < 1) return { tx: g.ovTx, ty: 0, z: g.ovS, auto: false };
  return { tx: 0, ty: 0, z: 1, auto: false };
}

function qlyHeldElement(ctx) {
  if (qlyIsModal(ctx.step)) return qlyModalCardEl;
  return qlyTipShown(ctx.step) ? tipEl : null;
}

// Called once a step is placed: frames it for the phone and rebuilds the pinch context. While an
// inner container still glides, the target and its tooltip are not where they will land (a
// framing taken now can leave both off the stage), so the view holds where it was and the step
// is framed when the glide lands.
function qlyAfterStepPlaced(ctx) {
  if (!ctx.mobile) return;
  if (innerScrollAnimationPending) {
    ctx.frameAfterGlide = true;
    const zoom = ctx.zoom;
    const start = ctx.index === 0 ? qlyOverviewTransform(qlyCtxGeom(ctx)) : lastZoomTransform;
    requestAnimationFrame(() => {
      if (!zoom.isConnected || !ctx.frameAfterGlide) return;
      zoom.style.transition = 'none';
      zoom.style.transform = start;
    });
    lastZoomTransform = start;
    return;
  }
  qlyMobileFrameStep(ctx, ctx.index === 0);
}

// The inner glide has landed: the target and the tooltip follow their element now.
function qlyAfterInnerGlide(ctx) {
  if (!ctx.mobile || !ctx.frameAfterGlide) return;
  ctx.frameAfterGlide = false;
  const s = ctx.scale;
  const ov = ctx.overlay;
  const x = parseFloat(ov.style.left);
  const y = parseFloat(ov.style.top);
  if (ctx.drawnRect && Number.isFinite(x) && Number.isFinite(y)) ctx.drawnRect = { x: x / s, y: y / s, w: ctx.drawnRect.w, h: ctx.drawnRect.h };
  // Unseen until framed: the held reveal shows it once the zoom lands.
  const tip = qlyTipShown(ctx.step) && !qlyIsModal(ctx.step) ? tipEl : null;
  if (tip) tip.style.opacity = '0';
  qlyMobileFrameStep(ctx, false);
  if (tip && !tip.__qlyTipTok) tip.style.opacity = '1';
}

function qlyMobileFrameStep(ctx, firstStep) {
  const g = qlyCtxGeom(ctx);
  const z = qlyMobileZoomFor(ctx, g);
  const target = z.tx === 0 && z.ty === 0 && z.z === 1 ? QLY_IDENTITY_ZOOM : qlyZoomTransformText(z.tx, z.ty, z.z);
  const overview = qlyOverviewTransform(g);
  const first = firstStep && target !== QLY_IDENTITY_ZOOM;
  const start = first ? overview : lastZoomTransform;
  const zoom = ctx.zoom;
  const moves = start !== target;
  zoom.style.transformOrigin = '0 0';
  zoom.style.transition = 'none';
  zoom.style.transform = start;
  void zoom.offsetWidth;
  const hold = first ? MOBILE_ZOOM_HOLD_MS : 0;
  const apply = () => {
    if (!zoom.isConnected || ctx.seq !== renderSeq) return;
    zoom.style.transition = 'transform .5s ease';
    zoom.style.transform = target;
    applyZoomToTooltip(ctx, z.tx, z.ty, z.z, ctx.scale);
  };
  // Runs after the core's own zoom frame, so this framing is the one that shows.
  requestAnimationFrame(() => {
    if (!zoom.isConnected) return;
    zoom.style.transition = 'none';
    zoom.style.transform = start;
    if (hold) setTimeout(apply, hold);
    else apply();
  });
  lastZoomTransform = target;
  if (first) applyZoomToTooltip(ctx, g.ovS < 1 ? g.ovTx : 0, 0, g.ovS < 1 ? g.ovS : 1, ctx.scale);
  else applyZoomToTooltip(ctx, z.tx, z.ty, z.z, ctx.scale);
  if (!ctx.isPointer) qlyMobileBoxThickness(ctx.overlay, ctx.step, ctx.scale * z.z);
  qlyHoldReveal(ctx, moves, hold);
  if (target !== QLY_IDENTITY_ZOOM || start !== QLY_IDENTITY_ZOOM) qlyPhoneRepaintSoon(zoom);
  pinchCtx = {
    ctx, layer: zoom, zx: z.tx, zy: z.ty, zs: z.z, base: ctx.scale,
    ov: { s: g.ovS < 1 ? g.ovS : 1, x: g.ovS < 1 ? g.ovTx : 0, y: 0 },
    overlay: ctx.isPointer ? null : ctx.overlay, step: ctx.step, vw: ctx.vw, vh: ctx.vh,
  };
  panX = 0;
  panY = 0;
  pinchT = 1;
}

// The tooltip or modal card waits, inert and unseen, until the zoom has landed.
function qlyHoldReveal(ctx, moves, hold) {
  const el = qlyHeldElement(ctx);
  if (!el) return;
  const isCard = el === qlyModalCardEl;
  if (!moves) {
    el.__qlyTipTok = null;
    el.inert = false;
    if (isCard) el.classList.add('is-in');
    return;
  }
  const tok = {};
  el.__qlyTipTok = tok;
  el.inert = true;
  requestAnimationFrame(() => {
    if (el.__qlyTipTok !== tok) return;
    if (isCard) el.classList.remove('is-in');
    else el.style.opacity = '0';
  });
  let done = false;
  const reveal = () => {
    if (done || el.__qlyTipTok !== tok || !ctx.zoom.isConnected) return;
    done = true;
    el.__qlyTipTok = null;
    el.inert = false;
    if (isCard) {
      el.classList.add('is-in');
    } else {
      clampTooltipIntoView();
      qlyAimTipArrow(ctx.overlay, ctx.curZoomTx, ctx.curZoomTy, ctx.curZoomScale, 1);
      el.style.opacity = '1';
    }
    if (checklistRepositionFn) qlyCallHook(checklistRepositionFn);
  };
  ctx.zoom.addEventListener('transitionend', (e) => {
    if (e.target === ctx.zoom && e.propertyName === 'transform') reveal();
  });
  setTimeout(reveal, hold + 500 + 150);
}

// ---- pinch and pan ----

function qlyPinchZoomed() {
  return !!pinchCtx && pinchCtx.zs > pinchCtx.ov.s + 0.001;
}

function panLimits(pc, sc) {
  const content = pc.layer.parentNode;
  const fw = content ? content.clientWidth : pc.vw * pc.base;
  const fh = content ? content.clientHeight : pc.vh * pc.base;
  const own = Math.abs(sc - pc.zs) < 0.001 ? { x: pc.zx, y: pc.zy } : null;
  return qlyPanLimits(fw, fh, pc.vw * pc.base * sc, pc.vh * pc.base * sc, own);
}

function pinchApplyRaw(t) {
  const pc = pinchCtx;
  if (!pc || !pc.layer.isConnected) return false;
  pinchT = Math.max(0, Math.min(1, t));
  const sc = pc.ov.s + (pc.zs - pc.ov.s) * pinchT;
  const x0 = pc.ov.x + (pc.zx - pc.ov.x) * pinchT + panX * pinchT;
  const y0 = pc.ov.y + (pc.zy - pc.ov.y) * pinchT + panY * pinchT;
  const lim = panLimits(pc, sc);
  const x = Math.max(lim.minX, Math.min(lim.maxX, x0));
  const y = Math.max(lim.minY, Math.min(lim.maxY, y0));
  if (pinchT > 0.999) {
    panX -= x0 - x;
    panY -= y0 - y;
  }
  pc.layer.style.transition = 'none';
  pc.layer.style.transform = qlyZoomTransformText(x, y, sc);
  applyZoomToTooltip(pc.ctx, x, y, sc, pc.base);
  if (pc.overlay) qlyMobileBoxThickness(pc.overlay, pc.step, pc.base * sc);
  return true;
}

function pinchApply(t) {
  if (!pinchCtx || !pinchCtx.layer.isConnected || !qlyPinchZoomed()) return false;
  return pinchApplyRaw(t);
}

function pinchCommit() {
  if (!pinchCtx) return;
  lastZoomTransform = pinchCtx.layer.style.transform || QLY_IDENTITY_ZOOM;
}

function panApply(dx, dy) {
  if (!pinchCtx || !pinchCtx.layer.isConnected) return false;
  panX += dx;
  panY += dy;
  return pinchApplyRaw(pinchT);
}

function qlyTouchDist(ts) {
  const dx = ts[0].clientX - ts[1].clientX;
  const dy = ts[0].clientY - ts[1].clientY;
  return Math.sqrt(dx * dx + dy * dy);
}

function qlyStartMomentum(vx, vy) {
  const tok = ++qlyMomentumTok;
  const cap = (v) => Math.max(-2.5, Math.min(2.5, v)) * 16;
  let px = cap(vx);
  let py = cap(vy);
  let last = null;
  const frame = (now) => {
    if (tok !== qlyMomentumTok || !pinchCtx || !pinchCtx.layer.isConnected) return;
    const k = last === null ? 1 : Math.pow(0.92, (now - last) / 16);
    last = now;
    px *= k;
    py *= k;
    if (Math.abs(px) < 0.3 && Math.abs(py) < 0.3) {
      pinchCommit();
      return;
    }
    panApply(px, py);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function qlyAttachPinch(doc) {
  if (!MOBILE_ZOOM || !doc || doc.__qlyPinch) return;
  doc.__qlyPinch = true;
  const isPlayer = doc === document;
  if (doc.documentElement) doc.documentElement.style.touchAction = 'pan-x pan-y';
  if ('ongesturestart' in window) {
    const cancelGesture = (e) => { if (isPlayer || qlyPinchZoomed()) e.preventDefault(); };
    ['gesturestart', 'gesturechange', 'gestureend'].forEach((t) => doc.addEventListener(t, cancelGesture, { passive: false }));
  }
  const g = { d0: 0, t0: 1, pinching: false, tracking: false, panning: false, sx: 0, sy: 0, lx: 0, ly: 0, lt: 0, vx: 0, vy: 0 };
  doc.addEventListener('touchstart', (e) => {
    const ts = e.touches;
    if (ts.length >= 2 && qlyPinchZoomed()) {
      g.d0 = qlyTouchDist(ts) || 1;
      g.t0 = pinchT;
      g.pinching = true;
      g.tracking = false;
      g.panning = false;
    } else if (ts.length === 1 && isPlayer && pinchCtx) {
      qlyMomentumTok++;
      g.tracking = true;
      g.panning = false;
      g.sx = g.lx = ts[0].clientX;
      g.sy = g.ly = ts[0].clientY;
      g.lt = e.timeStamp;
      g.vx = 0;
      g.vy = 0;
    }
  }, { capture: true, passive: true });
  doc.addEventListener('touchmove', (e) => {
    const ts = e.touches;
    if (ts.length >= 2 && g.pinching) {
      if (pinchApply(g.t0 + (qlyTouchDist(ts) / g.d0 - 1) * PINCH_GAIN)) e.preventDefault();
      return;
    }
    if (ts.length !== 1 || !isPlayer || !g.tracking) return;
    const x = ts[0].clientX;
    const y = ts[0].clientY;
    if (!g.panning && Math.hypot(x - g.sx, y - g.sy) < QLY_TAP_SLOP_PX) return;
    g.panning = true;
    const dx = x - g.lx;
    const dy = y - g.ly;
    const dt = Math.max(8, e.timeStamp - g.lt);
    g.vx = g.vx / 2 + (dx / dt) / 2;
    g.vy = g.vy / 2 + (dy / dt) / 2;
    g.lx = x;
    g.ly = y;
    g.lt = e.timeStamp;
    if (panApply(dx, dy)) e.preventDefault();
  }, { capture: true, passive: false });
  const end = (e) => {
    if (g.pinching && e.touches.length < 2) {
      g.pinching = false;
      pinchCommit();
    }
    if (!g.tracking || e.touches.length > 0) return;
    g.tracking = false;
    if (!g.panning) return;
    g.panning = false;
    if (e.timeStamp - g.lt > QLY_REST_MS) pinchCommit();
    else qlyStartMomentum(g.vx, g.vy);
  };
  doc.addEventListener('touchend', end, { capture: true, passive: true });
  doc.addEventListener('touchcancel', end, { capture: true, passive: true });
}

// ---- touches inside snapshots ----

function qlyNoteTouch(e) {
  qlyTouchCount++;
  if (qlyTouchCount % 20 === 0) qlyLog('touch ' + qlyDocLabel(e.target && (e.target.ownerDocument || e.target)));
  qlyCallHook(qlyTouchFollow);
}

function qlyRefusedField(el) {
  return qlyKeyTargetIsEditable(el) && !qlyIsArmedInputField(el);
}

function qlyRefuseFieldTap(e) {
  if (qlyRefusedField(e.target)) e.preventDefault();
}

function qlyRefuseFieldFocus(e) {
  const el = e.target;
  if (!qlyRefusedField(el)) return;
  el.blur();
  qlyLog('refused focus on ' + el.tagName + '#' + (el.id || ''));
}

const QLY_FIRST_EVENTS = ['touchstart', 'touchmove', 'touchend', 'pointerdown', 'pointermove', 'scroll', 'wheel', 'gesturestart'];

function qlyLogFirstEvents(d) {
  if (!QLY_LOG || d.__qlyFirstLog) return;
  d.__qlyFirstLog = true;
  QLY_FIRST_EVENTS.forEach((type) => {
    d.addEventListener(type, (e) => {
      const t = e.target;
      qlyLog('first ' + type + ' ' + qlyDocLabel(d) + ' ' + ((t && t.tagName) || '#doc') + '#' + ((t && t.id) || ''));
    }, { capture: true, passive: true, once: true });
  });
}

// Per document of a snapshot, on every attachment (the same functions, so never doubled).
function qlyExportedDocHooks(ctx, d) {
  qlyLogFirstEvents(d);
  if (!MOBILE_ZOOM) return;
  d.addEventListener('touchend', qlyRefuseFieldTap, { capture: true, passive: false });
  d.addEventListener('focusin', qlyRefuseFieldFocus, true);
  ['touchstart', 'touchmove', 'touchend'].forEach((t) => d.addEventListener(t, qlyNoteTouch, { capture: true, passive: true }));
  qlyAttachPinch(d);
}

// Once per step, on the snapshot document: the page keeps moving after the finger lifts, so the
// follower runs each frame until the target stands still.
function qlyExportedSnapshotHooks(ctx, doc, schedule) {
  qlyAttachPinch(doc);
  doc.addEventListener('touchmove', schedule, { capture: true, passive: true });
  let deadline = 0;
  let running = false;
  const settle = () => {
    deadline = performance.now() + 1200;
    if (running) return;
    running = true;
    let lastTop = null;
    let still = 0;
    const frame = () => {
      if (!ctx.layer.isConnected || performance.now() > deadline) { running = false; return; }
      qlyCallHook(ctx.repositionForScroll);
      const top = ctx.overlay.style.top;
      still = top === lastTop ? still + 1 : 0;
      lastTop = top;
      if (still >= 6) { running = false; return; }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  doc.addEventListener('touchend', settle, { capture: true, passive: true });
  doc.addEventListener('touchcancel', settle, { capture: true, passive: true });
  if (MOBILE_ZOOM) qlyStartTouchFollow(ctx);
}

function qlyStartTouchFollow(ctx) {
  let openUntil = 0;
  qlyTouchFollow = () => { openUntil = performance.now() + QLY_FOLLOW_WINDOW_MS; };
  let last = null;
  let beat = performance.now();
  const loop = () => {
    if (!ctx.zoom.isConnected) return;
    const el = ctx.liveAnchorEl;
    if (el && el.isConnected) {
      const r = ctx.liveRectInCapture(el);
      const moved = r && last && (Math.abs(r.x - last.x) > 0.25 || Math.abs(r.y - last.y) > 0.25);
      if (r && (performance.now() < openUntil || moved)) qlyCallHook(ctx.repositionForScroll);
      last = r;
    }
    if (QLY_LOG && performance.now() - beat >= 1500) {
      beat = performance.now();
      qlyLog('hb el ' + (last ? Math.round(last.y) : '?') + ' box ' + Math.round(parseFloat(ctx.overlay.style.top) || 0) +
        ' docs ' + qlyCaptureDocs(ctx.frame).length);
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
}

// The snapshot frame keeps the captured viewport's height under mobile zoom: the page is laid
// out as it was captured (recorded scroll and target boxes hold) and the zoom layer frames it.
function qlyMobileFrameHeight(step) {
  return qlyStepViewport(step).vh;
}
