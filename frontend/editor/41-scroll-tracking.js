// Scroll tracking on the stage: the target box (and a tooltip that follows it) stays on its
// element while the author scrolls the captured page, and the wheel is forwarded into the frame,
// which takes no pointer events. The recorded scroll itself is restored by the reveal with the
// shared restore code.
// Uses: shared/06-report shared/20-values shared/30-modal shared/40-snapshot shared/50-canvas
// Uses: shared/60-scroll-restore editor/11-snapshot editor/30-placement editor/40-stage

function stageFrameDoc(ctx) {
  return ctx.iframe.contentDocument || null;
}

// The region the target sits in and its offsets now: taken at the reveal and after each target
// drag, because a drag can move the box into or out of a scroll region.
function establishScrollBaseline(ctx) {
  const doc = stageFrameDoc(ctx);
  if (!doc) return;
  const { step } = ctx;
  const r = step.rect || { x: 0, y: 0, w: 0, h: 0 };
  const centre = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
  const p = ctx.isPointer ? (step.clickPoint || centre) : centre;
  const el = findScrollAncestor(doc, p.x, p.y);
  if (!el) return;
  const b = el.getBoundingClientRect();
  ctx.track = {
    el, isRoot: el === qlyScrollRoot(doc), left: el.scrollLeft, top: el.scrollTop,
    rect: { left: b.left, top: b.top },
  };
}

// How far the target's content has moved since the recorded scroll, in captured pixels.
function stageScrollDelta(ctx) {
  const { step } = ctx;
  let delta = { x: 0, y: 0 };
  try {
    const win = ctx.iframe.contentWindow;
    if (win) delta = { x: win.scrollX - (step.scrollX || 0), y: win.scrollY - (step.scrollY || 0) };
  } catch (e) {
    qlyReportError('Reading the frame\'s scroll failed', e);
    return delta;
  }
  const t = ctx.track;
  if (!t) return delta;
  if (t.isRoot) return { x: t.el.scrollLeft - t.left, y: t.el.scrollTop - t.top };
  const r = t.el.getBoundingClientRect();
  return {
    x: (t.el.scrollLeft - t.left) - (r.left - t.rect.left),
    y: (t.el.scrollTop - t.top) - (r.top - t.rect.top),
  };
}

// The target's box in captured pixels, moved back by a scroll delta.
function scrolledTargetBox(step, isPointer, delta) {
  if (isPointer) {
    const size = step.pointerSize || QLY_POINTER_SIZE;
    const r = step.rect || { x: 0, y: 0, w: 0, h: 0 };
    const c = step.clickPoint || { x: r.x + r.w / 2, y: r.y + r.h / 2 };
    return { x: c.x - delta.x - size / 2, y: c.y - delta.y - size / 2, w: size, h: size };
  }
  const r = step.rect;
  return { x: r.x - delta.x, y: r.y - delta.y, w: r.w, h: r.h };
}

// Arithmetic on the stored rectangle, never a fresh lookup: a selector can match another
// element, and a size set by hand must stay.
function repositionForStepScroll(ctx) {
  const { step, overlay, scale, tooltipEl, isPointer, iframe } = ctx;
  if (!overlay || (!isPointer && !step.rect)) return;
  const box = scrolledTargetBox(step, isPointer, stageScrollDelta(ctx));
  overlay.style.left = box.x * scale + 'px';
  overlay.style.top = box.y * scale + 'px';
  if (!tooltipEl || !step.tooltipEnabled || stepIsModal(step) || !ctx.tooltipPlaced) return;
  if (step.tooltipAnchorSelector) {
    // Pinned to a page element: it keeps to that element, never to the target.
    if (tooltipAnchorRect(step, iframe)) repositionTooltipOnly(step, tooltipEl, overlay, scale, isPointer, iframe);
    return;
  }
  if (qlyPointOrNull(step.tooltipPos)) return;
  const h = tooltipEl.offsetHeight;
  let top = box.y * scale - h * scale - QLY_TIP_CARD_GAP;
  if (top < 0) top = (box.y + box.h) * scale + QLY_TIP_CARD_GAP;
  tooltipEl.style.left = box.x * scale + 'px';
  tooltipEl.style.top = top + 'px';
}

// At most one update per painted frame, however many scroll events arrive.
function installStageScrollTracking(ctx) {
  let pending = false;
  const schedule = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      if (ctx.renderGen === stageRenderGeneration) repositionForStepScroll(ctx);
    });
  };
  ctx.iframe.addEventListener('load', () => {
    try {
      const win = ctx.iframe.contentWindow;
      if (!win) return;
      win.addEventListener('scroll', schedule);
      // A nested container's scroll does not bubble; the capture phase sees it.
      win.document.addEventListener('scroll', schedule, true);
    } catch (e) { qlyReportError('Tracking the frame\'s scroll failed', e); }
  });
}

// Brings the frame back to the step's recorded scroll, so a drag works in the coordinates the
// step is stored in (the next render and the player show the page at that scroll).
function restoreRecordedStageScroll(ctx) {
  const doc = stageFrameDoc(ctx);
  if (!doc) return;
  const d = stageScrollDelta(ctx);
  if (d.x === 0 && d.y === 0) return;
  // A frame torn down meanwhile has no window: the drag goes on from where the page is.
  if (doc.defaultView) doc.defaultView.scrollTo(ctx.step.scrollX || 0, ctx.step.scrollY || 0);
  applyCapturedInnerScroll(doc);
  const t = ctx.track;
  if (t && !t.isRoot) {
    t.el.scrollTop = t.top;
    t.el.scrollLeft = t.left;
  }
  repositionForStepScroll(ctx);
}

function installStageWheelForwarding(ctx) {
  ctx.zoomInner.addEventListener('wheel', (e) => {
    if (e.ctrlKey || e.metaKey) return;
    const doc = ctx.iframe.contentDocument;
    const win = ctx.iframe.contentWindow;
    if (!doc || !win) return;
    e.preventDefault();
    // The page stays put under a running drag: the drag works in the recorded scroll.
    if (dragState) return;
    const b = ctx.iframe.getBoundingClientRect();
    scrollCapturedPage(doc, win, (e.clientX - b.left) / ctx.scale, (e.clientY - b.top) / ctx.scale, e.deltaX, e.deltaY);
  }, { passive: false });
}
