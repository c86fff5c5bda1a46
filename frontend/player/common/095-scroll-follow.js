// Keeps the target, the drawn dropdown, the hover regions, the backdrop and the tooltip on the
// target while the snapshot scrolls (by the viewer or by a glide), and attaches the hooks that
// every document of a snapshot needs (keys, wheel lock, floating lists).
// Uses: shared/05-hooks shared/20-values shared/40-snapshot shared/50-canvas shared/60-scroll-restore
// Uses: player/common/030-snapshot player/common/050-inner-scroll player/common/060-measure
// Uses: player/common/075-state player/common/082-modal-backdrop player/common/092-tooltip
// Uses: player/common/093-hover-input player/common/094-keys player/exported/state/00-state
// Uses: player/preview/state/00-state

const QLY_INNER_HOOK_TIMES = [0, 250, 1000];

function qlyFollowLog(msg) {
  qlyCallHook(qlyHookFn('qlyLog'), msg);
}

// An element's box translated into snapshot-viewport coordinates across nested frames.
function qlyBoxInSnapshot(el, snapDoc) {
  const r = el.getBoundingClientRect();
  let x = r.left;
  let y = r.top;
  let doc = el.ownerDocument;
  for (let i = 0; i < 10 && doc && doc !== snapDoc; i++) {
    const fe = doc.defaultView && doc.defaultView.frameElement;
    if (!fe) break;
    const fr = fe.getBoundingClientRect();
    x += fr.left + fe.clientLeft;
    y += fr.top + fe.clientTop;
    doc = fe.ownerDocument;
  }
  return { left: x, top: y, right: x + r.width, bottom: y + r.height, width: r.width, height: r.height };
}

// Of several scrolled containers, the smallest whose box holds the hit point corrected by its
// own recorded scroll. movers: [{box, top, left}]; returns an index or -1.
function qlyPickMover(movers, hx, hy) {
  let best = -1;
  let bestArea = Infinity;
  movers.forEach((m, i) => {
    const px = hx - m.left;
    const py = hy - m.top;
    const b = m.box;
    if (px < b.left || px > b.right || py < b.top || py > b.bottom) return;
    const area = b.width * b.height;
    if (area < bestArea) { bestArea = area; best = i; }
  });
  return best;
}

// The tooltip's base position while following. o: {anchor (live box or null), pos, drift, delta,
// rect, h, s}.
function qlyTipFollowPlace(o) {
  const p = qlyPlaceTipCard({ anchor: o.anchor, pos: o.pos, drift: o.drift, delta: o.delta,
    target: qlyRectBox(o.rect, o.s), h: o.h, s: o.s });
  return { left: p.left, top: p.top };
}

function qlyStepFollowSetup(ctx) {
  const { frame, step } = ctx;
  const doc = qlyFrameDoc(frame);
  const win = doc && doc.defaultView;
  if (!doc || !win) return;
  const st = {
    trackedScrollEl: null, trackedIsRoot: false, baseLeft: 0, baseTop: 0, baseRect: null,
    listenerEl: null, handler: null, follows: 0, scrolls: 0,
  };
  ctx.follow = st;

  let queued = false;
  const schedule = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      if (ctx.layer.isConnected) ctx.repositionForScroll();
    });
  };
  ctx.scheduleFollow = schedule;

  ctx.establishScrollBaseline = (rect) => {
    const hx = rect.x + (rect.w || 0) / 2;
    const hy = rect.y + (rect.h || 0) / 2;
    const root = doc.scrollingElement || doc.documentElement;
    let region = findScrollAncestor(doc, hx, hy);
    const list = innerScrollTargets || [];
    if ((!region || region === root) && list.length) {
      const movers = list.filter((t) => t.el && (t.top > INNER_MOVER_PX || t.left > INNER_MOVER_PX));
      if (movers.length === 1) {
        region = movers[0].el;
      } else if (movers.length > 1) {
        const boxes = movers.map((m) => ({ box: qlyBoxInSnapshot(m.el, doc), top: m.top, left: m.left }));
        const i = qlyPickMover(boxes, hx, hy);
        if (i >= 0) region = movers[i].el;
      }
    }
    if (!region) region = root;
    st.trackedScrollEl = region;
    st.trackedIsRoot = region === root;
    const rec = list.find((t) => t.el === region);
    st.baseLeft = rec ? rec.left : region.scrollLeft;
    st.baseTop = rec ? rec.top : region.scrollTop;
    const b = region.getBoundingClientRect();
    st.baseRect = { left: b.left, top: b.top };
    if (st.listenerEl && st.handler) st.listenerEl.removeEventListener('scroll', st.handler);
    st.listenerEl = null;
    st.handler = null;
    // Scroll events never cross a shadow boundary, so only a direct listener sees such a region.
    if (!st.trackedIsRoot) {
      region.addEventListener('scroll', schedule, { passive: true });
      st.listenerEl = region;
      st.handler = schedule;
    }
  };

  ctx.repositionForScroll = () => {
    if (innerScrollAnimationPending || !ctx.layer.isConnected) return;
    const s = currentScale;
    let dx = 0;
    let dy = 0;
    dx = win.scrollX - (step.scrollX || 0);
    dy = win.scrollY - (step.scrollY || 0);
    const el = st.trackedScrollEl;
    if (el) {
      dx = el.scrollLeft - st.baseLeft;
      dy = el.scrollTop - st.baseTop;
      if (!st.trackedIsRoot && st.baseRect) {
        const b = el.getBoundingClientRect();
        dx -= b.left - st.baseRect.left;
        dy -= b.top - st.baseRect.top;
      }
    }
    let live = null;
    const a = ctx.liveAnchorEl;
    const a0 = ctx.liveAnchorRect0;
    if (a && a0 && a.isConnected) {
      const r = ctx.liveRectInCapture(a);
      if (r && r.w > 0 && r.h > 0) {
        live = r;
        dx = a0.x - r.x;
        dy = a0.y - r.y;
      }
    }
    ctx.lastDeltaX = dx;
    ctx.lastDeltaY = dy;
    st.follows++;
    if (st.follows % 15 === 0) {
      const a = ctx.liveAnchorEl;
      qlyFollowLog('follow ' + (a ? a.tagName + (a.isConnected ? '' : ' detached') + ' y=' + (live ? Math.round(live.y) : '?') : 'no anchor') +
        ' d=' + Math.round(dy));
    }
    let rect;
    if (ctx.isPointer) {
      const size = step.pointerSize || 18;
      const r = step.rect || { x: 0, y: 0, w: 0, h: 0 };
      const c = qlyPointOrNull(step.clickPoint) || { x: r.x + (r.w || 0) / 2, y: r.y + (r.h || 0) / 2 };
      rect = { x: c.x - size / 2 - dx, y: c.y - size / 2 - dy, w: size, h: size };
    } else {
      const r = step.rect || { x: 0, y: 0, w: 0, h: 0 };
      const base = live || { x: (r.x || 0) - dx, y: (r.y || 0) - dy, w: r.w || 0, h: r.h || 0 };
      rect = qlyPadMinTarget(base);
    }
    const ov = ctx.overlay;
    ov.style.left = (rect.x * s) + 'px';
    ov.style.top = (rect.y * s) + 'px';
    const so = step.selectOpen;
    if (ctx.panel && so) {
      ctx.panel.style.left = ((so.x - dx) * s) + 'px';
      ctx.panel.style.top = ((so.y - dy) * s) + 'px';
    }
    qlyCallHook(layoutHoverRegions, dx, dy, s);
    layoutBackdrop(ov, s);
    if (qlyTipShown(step) && tipEl && ctx === currentStepCtx) {
      const a = anchorElement(ctx);
      const anchor = a ? a.getBoundingClientRect() : null;
      const p = qlyTipFollowPlace({
        anchor, pos: qlyPointOrNull(step.tooltipPos), drift: { x: ctx.tipDriftX || 0, y: ctx.tipDriftY || 0 },
        delta: { x: dx, y: dy }, rect, h: tipHeight(ctx), s,
      });
      tipEl.dataset.baseLeft = String(p.left);
      tipEl.dataset.baseTop = String(p.top);
      applyZoomToTooltip(ctx, ctx.curZoomTx, ctx.curZoomTy, ctx.curZoomScale, s);
    }
  };

  const onScroll = (e) => {
    st.scrolls++;
    if (st.scrolls % 10 === 0) {
      const t = e.target;
      const el = t && t.nodeType === 9 ? (t.scrollingElement || t.documentElement) : t;
      const d = el && el.ownerDocument;
      qlyFollowLog('scroll ' + (callIfDefined('qlyDocLabel', d) || '?') + ' ' +
        (el ? el.tagName + '#' + (el.id || '') + ' ' + Math.round(el.scrollTop) : '?'));
    }
    schedule();
  };
  ctx.onFollowScroll = onScroll;
  // The window's scroll and, in the capture phase, any container outside shadow roots.
  win.addEventListener('scroll', onScroll, { passive: true });
  doc.addEventListener('scroll', onScroll, { passive: true, capture: true });

  const hasPanel = !!(step.selectOpen && Array.isArray(step.selectOpen.options) && step.selectOpen.options.length);
  let hooked = -1;
  const attachInner = () => {
    if (!ctx.layer.isConnected) return;
    const docs = qlyCaptureDocs(frame);
    if (docs.length !== hooked) {
      qlyFollowLog((hooked < 0 ? 'hooking ' : 'now ') + docs.length + ' ' +
        docs.map((d) => (callIfDefined('qlyDocLabel', d) || '?')).join(','));
      hooked = docs.length;
    }
    docs.forEach((d) => {
      d.addEventListener('keydown', qlyCaptureKeyForward, true);
      if (hasPanel) {
        d.addEventListener('wheel', qlySwallowScroll, { capture: true, passive: false });
        d.addEventListener('touchmove', qlySwallowScroll, { capture: true, passive: false });
      }
      qlyAttachFloatFollow(d);
      if (QLY_EXPORTED_BUILD) d.addEventListener('scroll', onScroll, { passive: true, capture: true });
      if (QLY_EXPORTED_BUILD) callIfDefined('qlyExportedDocHooks', ctx, d, schedule);
    });
  };
  frame.__qlyAttachInner = attachInner;
  const times = QLY_EXPORTED_BUILD ? QLY_INNER_HOOK_TIMES.concat([2500, 5000]) : QLY_INNER_HOOK_TIMES;
  times.forEach((ms) => {
    if (ms === 0) attachInner();
    else setTimeout(attachInner, ms);
  });
  if (QLY_EXPORTED_BUILD) qlyCallHook(qlyHookFn('qlyExportedSnapshotHooks'), ctx, doc, schedule);
}
