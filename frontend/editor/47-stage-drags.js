// Editing drags on the stage (target box, pointer, tooltip, zoom region, hover areas) and the
// zoom region with its five-second preview. Every drag writes the step in captured-viewport
// pixels; mouse moves are coalesced to one handled move per painted frame.
// Uses: shared/20-values shared/50-canvas editor/10-state editor/30-placement editor/40-stage
// Uses: editor/41-scroll-tracking editor/46-reanchor

const ZOOM_MIN_SIDE_PX = 40;
const BOX_MIN_SIDE_PX = 20;
const HOVER_MIN_SIDE_PX = 16;
const TOOLTIP_GRAB_MARGIN_PX = 60;
const ZOOM_PREVIEW_SECS = 5;

// ---- geometry, pure -----------------------------------------------------------------------------

// A usable zoom region has four finite numbers and a positive size; anything else is no region
// (a zero side would make an infinite zoom scale).
function usableZoomRect(r) {
  if (!r || typeof r !== 'object') return null;
  const q = { x: Number(r.x), y: Number(r.y), w: Number(r.w), h: Number(r.h) };
  if (![q.x, q.y, q.w, q.h].every(Number.isFinite) || !(q.w > 0 && q.h > 0)) return null;
  return q;
}

// Fits the screen; a region too large shrinks with its proportions kept.
function clampZoomRect(r, vw, vh) {
  let w = r.w;
  let h = r.h;
  if (w > vw || h > vh) {
    const k = Math.min(vw / w, vh / h);
    w *= k;
    h *= k;
  }
  return { x: Math.max(0, Math.min(r.x, vw - w)), y: Math.max(0, Math.min(r.y, vh - h)), w, h };
}

function defaultZoomRect(step, isPointer, vw, vh) {
  const r = step.rect || { x: vw / 2, y: vh / 2, w: 0, h: 0 };
  const centre = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
  const c = isPointer && step.clickPoint ? step.clickPoint : centre;
  const w = Math.min(0.4 * vw, 520);
  const h = w / (vw / vh);
  return clampZoomRect({ x: c.x - w / 2, y: c.y - h / 2, w, h }, vw, vh);
}

// The screen's proportions are kept (one uniform zoom scale fits a region only then), the
// corner opposite the handle stays put.
function resizeZoomRect(r0, corner, dx, dy, vw, vh) {
  const ratio = vw / vh;
  const right = corner.indexOf('r') >= 0 || corner === 'br';
  const bottom = corner.indexOf('b') >= 0;
  const rawW = Math.max(ZOOM_MIN_SIDE_PX, right ? r0.w + dx : r0.w - dx);
  const rawH = Math.max(ZOOM_MIN_SIDE_PX, bottom ? r0.h + dy : r0.h - dy);
  let w;
  let h;
  if (rawW / ratio >= rawH) {
    w = rawW;
    h = rawW / ratio;
  } else {
    h = rawH;
    w = rawH * ratio;
  }
  const x = right ? r0.x : r0.x + (r0.w - w);
  const y = bottom ? r0.y : r0.y + (r0.h - h);
  return clampZoomRect({ x, y, w, h }, vw, vh);
}

// A corner resize with a minimum side and the opposite corner fixed (box target, hover area).
function resizeRectByCorner(r0, corner, dx, dy, min) {
  let { x, y, w, h } = r0;
  if (corner.indexOf('r') >= 0) w = Math.max(min, r0.w + dx);
  if (corner.indexOf('b') >= 0) h = Math.max(min, r0.h + dy);
  if (corner.indexOf('l') >= 0) {
    w = Math.max(min, r0.w - dx);
    x = r0.x + (r0.w - w);
  }
  if (corner.indexOf('t') >= 0) {
    h = Math.max(min, r0.h - dy);
    y = r0.y + (r0.h - h);
  }
  return { x, y, w, h };
}

function moveHoverRect(r0, dx, dy, vw, vh) {
  return {
    x: Math.max(0, Math.min(r0.x + dx, vw - r0.w)),
    y: Math.max(0, Math.min(r0.y + dy, vh - r0.h)),
    w: r0.w, h: r0.h,
  };
}

// The tooltip can always be grabbed again: its corner stays within 60 px past the left and top
// edges and at least 60 px inside the right and bottom ones.
function dragTooltipPos(pos, dx, dy, vw, vh) {
  const m = TOOLTIP_GRAB_MARGIN_PX;
  return { x: Math.max(-m, Math.min(pos.x + dx, vw - m)), y: Math.max(-m, Math.min(pos.y + dy, vh - m)) };
}

// The zoomed view: translation and scale that put the region's centre on the stage's centre.
function zoomView(r, vw, vh, scale) {
  const zoomScale = Math.max(vw / r.w, vh / r.h);
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  return { zoomScale, tx: (vw * scale) / 2 - cx * scale * zoomScale, ty: (vh * scale) / 2 - cy * scale * zoomScale };
}

// ---- zoom region and preview ----------------------------------------------------------------

function stepZoomRect(ctx) {
  const { step, vw, vh, isPointer } = ctx;
  const r = usableZoomRect(step.zoomRect);
  if (r) return r;
  step.zoomRect = defaultZoomRect(step, isPointer, vw, vh);
  return step.zoomRect;
}

function applyZoomToTooltip(ctx, previewing, tx, ty, zoomScale) {
  const { step, tooltipEl, scale } = ctx;
  if (!tooltipEl || !step.tooltipEnabled) return;
  const baseLeft = parseFloat(tooltipEl.dataset.baseLeft);
  const baseTop = parseFloat(tooltipEl.dataset.baseTop);
  if (!Number.isFinite(baseLeft) || !Number.isFinite(baseTop)) return;
  if (previewing) {
    tooltipEl.style.left = tx + zoomScale * baseLeft + 'px';
    tooltipEl.style.top = ty + zoomScale * baseTop + 'px';
    tooltipEl.style.transform = 'scale(' + zoomScale * scale + ')';
  } else {
    tooltipEl.style.left = baseLeft + 'px';
    tooltipEl.style.top = baseTop + 'px';
    tooltipEl.style.transform = 'scale(' + scale + ')';
  }
}

function applyZoom(ctx) {
  const { step, vw, vh, scale, zoomInner, zoomBox, chromeBar } = ctx;
  const r = stepZoomRect(ctx);
  const previewing = zoomBox.dataset.previewing === '1';
  const v = zoomView(r, vw, vh, scale);
  zoomInner.style.transformOrigin = '0 0';
  zoomInner.style.transform = previewing
    ? 'translate(' + v.tx + 'px, ' + v.ty + 'px) scale(' + v.zoomScale + ')' : 'translate(0px, 0px) scale(1)';
  if (chromeBar) chromeBar.style.visibility = previewing ? 'hidden' : '';
  if (step.zoomEnabled === true && !previewing) {
    zoomBox.style.display = 'block';
    qlySetBoxStyle(zoomBox, qlyRectBox(r, scale));
  } else {
    zoomBox.style.display = 'none';
  }
  applyZoomToTooltip(ctx, previewing, v.tx, v.ty, v.zoomScale);
}

// Called by the reveal: every step once shown carries a zoom region.
function applyStageZoomRegion(ctx) {
  applyZoom(ctx);
}

// The render whose preview timers run; a newer render stops them, so an old timer never
// touches the button the newer render's panel shows.
let zoomPreviewCtx = null;

function stopZoomPreviewTimers(ctx) {
  if (!ctx) return;
  clearInterval(ctx.zoomCountdown);
  clearTimeout(ctx.zoomEndTimer);
  ctx.zoomCountdown = null;
  ctx.zoomEndTimer = null;
}

function zoomPreviewButton(ctx, text, disabled) {
  if (ctx.renderGen !== stageRenderGeneration || !previewZoomBtn) return;
  previewZoomBtn.textContent = text;
  previewZoomBtn.disabled = disabled;
}

function startZoomPreview(ctx) {
  if (ctx.step.zoomEnabled !== true) return;
  if (zoomPreviewCtx && zoomPreviewCtx !== ctx) stopZoomPreviewTimers(zoomPreviewCtx);
  zoomPreviewCtx = ctx;
  ctx.zoomBox.dataset.previewing = '1';
  applyZoom(ctx);
  let remaining = ZOOM_PREVIEW_SECS;
  zoomPreviewButton(ctx, 'Preview Ending in.. ' + remaining, true);
  stopZoomPreviewTimers(ctx);
  ctx.zoomCountdown = setInterval(() => {
    remaining -= 1;
    if (remaining > 0) zoomPreviewButton(ctx, 'Preview Ending in.. ' + remaining, true);
  }, 1000);
  ctx.zoomEndTimer = setTimeout(() => {
    stopZoomPreviewTimers(ctx);
    ctx.zoomBox.dataset.previewing = '0';
    zoomPreviewButton(ctx, 'Preview Zoom', false);
    applyZoom(ctx);
  }, ZOOM_PREVIEW_SECS * 1000);
}

// ---- the drags ------------------------------------------------------------------------------

// The live stage's hover areas; the one being dragged or edited is marked.
function stageHoverBoxes() {
  const stage = liveStageEl();
  return stage ? Array.from(stage.querySelectorAll('.hover-region-box')) : [];
}

function selectHoverTipBox(idx) {
  stageHoverBoxes().forEach((b) => b.classList.toggle('active', Number(b.dataset.idx) === Number(idx)));
}

function handleCorner(h) {
  for (const c of ['tl', 'tr', 'bl']) if (h.classList.contains(c)) return c;
  return 'br';
}

function isHandle(target) {
  return !!(target && target.classList && target.classList.contains('resize-handle'));
}

const copyRect = (r) => ({ x: r.x, y: r.y, w: r.w, h: r.h });

function onMove(ctx, e) {
  const d = dragState;
  if (!d) return;
  const { step, scale, vw, vh, overlay, tooltipEl, iframe } = ctx;
  const dx = (e.clientX - d.startX) / scale;
  const dy = (e.clientY - d.startY) / scale;
  switch (d.mode) {
    case 'move-zoom-rect':
      step.zoomRect = clampZoomRect({ x: d.rect.x + dx, y: d.rect.y + dy, w: d.rect.w, h: d.rect.h }, vw, vh);
      applyZoom(ctx);
      break;
    case 'resize-zoom-rect':
      step.zoomRect = resizeZoomRect(d.rect, d.corner, dx, dy, vw, vh);
      applyZoom(ctx);
      break;
    case 'move-hover':
    case 'resize-hover': {
      const tip = (step.hoverTips || [])[d.idx];
      if (!tip) break;
      tip.rect = d.mode === 'move-hover' ? moveHoverRect(d.rect, dx, dy, vw, vh)
        : resizeRectByCorner(d.rect, d.corner, dx, dy, HOVER_MIN_SIDE_PX);
      ctx.layoutHoverBoxes();
      break;
    }
    case 'move-tooltip':
      step.tooltipPos = dragTooltipPos(d.pos, dx, dy, vw, vh);
      step.tooltipAnchorSelector = null;
      repositionTooltipOnly(step, tooltipEl, overlay, scale, ctx.isPointer, iframe);
      break;
    case 'move-point':
      step.clickPoint = { x: d.point.x + dx, y: d.point.y + dy };
      positionPointer(step, overlay, scale);
      repositionTooltipOnly(step, tooltipEl, overlay, scale, true, iframe);
      applyZoom(ctx);
      break;
    case 'move':
    case 'resize':
      step.rect = d.mode === 'move' ? { x: d.rect.x + dx, y: d.rect.y + dy, w: d.rect.w, h: d.rect.h }
        : resizeRectByCorner(d.rect, d.corner, dx, dy, BOX_MIN_SIDE_PX);
      markRectPlacedByHand(step);
      qlySetBoxStyle(overlay, qlyRectBox(step.rect, scale));
      repositionTooltipOnly(step, tooltipEl, overlay, scale, false, iframe);
      applyZoom(ctx);
      break;
    default:
      break;
  }
}

function installStageDrags(ctx) {
  const { step, overlay, tooltipEl, zoomBox, iframe, isPointer } = ctx;

  const begin = (e, state, opts) => {
    e.preventDefault();
    if (opts && opts.stop) e.stopPropagation();
    iframe.style.pointerEvents = 'none';
    if (opts && opts.target) {
      cachedTooltipOffsetHeight = step.tooltipEnabled && tooltipEl ? tooltipEl.offsetHeight : null;
      // The step's positions belong to its recorded scroll: the drag works in them.
      restoreRecordedStageScroll(ctx);
    }
    dragState = Object.assign({ startX: e.clientX, startY: e.clientY }, state);
  };

  if (isPointer) {
    overlay.addEventListener('mousedown', (e) => {
      const p = step.clickPoint || { x: 0, y: 0 };
      begin(e, { mode: 'move-point', point: { x: p.x, y: p.y } }, { target: true });
    });
  } else {
    overlay.addEventListener('mousedown', (e) => {
      if (isHandle(e.target) || !step.rect) return;
      begin(e, { mode: 'move', rect: copyRect(step.rect) }, { target: true });
    });
    ctx.handles.forEach((h) => h.addEventListener('mousedown', (e) => {
      if (!step.rect) return;
      begin(e, { mode: 'resize', rect: copyRect(step.rect), corner: handleCorner(h) }, { target: true, stop: true });
    }));
  }

  if (tooltipEl) {
    tooltipEl.addEventListener('mousedown', (e) => {
      tooltipEl.style.transform = 'scale(' + ctx.scale + ')';
      tooltipEl.style.willChange = 'transform, left, top, filter';
      const pos = qlyPointOrNull(step.tooltipPos) || {
        x: (parseFloat(tooltipEl.style.left) || 0) / ctx.scale, y: (parseFloat(tooltipEl.style.top) || 0) / ctx.scale,
      };
      cachedTooltipOffsetHeight = step.tooltipEnabled ? tooltipEl.offsetHeight : null;
      begin(e, { mode: 'move-tooltip', pos: { x: pos.x, y: pos.y } }, { stop: true });
      const note = document.getElementById('tooltipAnchorInfo');
      if (note) note.style.display = 'none';
    });
  }

  zoomBox.addEventListener('mousedown', (e) => {
    if (isHandle(e.target)) return;
    begin(e, { mode: 'move-zoom-rect', rect: copyRect(stepZoomRect(ctx)) });
  });
  ctx.zoomHandles.forEach((h) => h.addEventListener('mousedown', (e) => {
    begin(e, { mode: 'resize-zoom-rect', rect: copyRect(stepZoomRect(ctx)), corner: handleCorner(h) }, { stop: true });
  }));

  ctx.hoverBoxes.forEach((box) => {
    const idx = Number(box.dataset.idx);
    const tipRect = () => {
      const tip = (step.hoverTips || [])[idx];
      return tip && tip.rect ? copyRect(tip.rect) : null;
    };
    box.addEventListener('mousedown', (e) => {
      if (isHandle(e.target)) return;
      const rect = tipRect();
      if (!rect) return;
      selectHoverTipBox(idx);
      begin(e, { mode: 'move-hover', idx, rect });
    });
    box.querySelectorAll('.resize-handle').forEach((h) => h.addEventListener('mousedown', (e) => {
      const rect = tipRect();
      if (!rect) return;
      selectHoverTipBox(idx);
      begin(e, { mode: 'resize-hover', idx, rect, corner: handleCorner(h) }, { stop: true });
    }));
  });

  // By assignment: each render replaces the previous render's handlers, so a drag always moves
  // the newest render's elements and writes the newest render's step.
  window.onmousemove = (e) => {
    pendingMoveEvent = e;
    if (moveRafScheduled) return;
    moveRafScheduled = true;
    requestAnimationFrame(() => {
      moveRafScheduled = false;
      const ev = pendingMoveEvent;
      pendingMoveEvent = null;
      if (ev) onMove(ctx, ev);
    });
  };
  window.onmouseup = () => {
    const mode = dragState && dragState.mode;
    // A move still waiting for its frame is the drag's last position.
    if (pendingMoveEvent && dragState) onMove(ctx, pendingMoveEvent);
    pendingMoveEvent = null;
    dragState = null;
    cachedTooltipOffsetHeight = null;
    if (tooltipEl) tooltipEl.style.willChange = '';
    iframe.style.pointerEvents = 'none';
    if (mode === 'move' || mode === 'resize' || mode === 'move-point') establishScrollBaseline(ctx);
    if (mode) autosave();
  };

  currentZoomPreviewFn = () => startZoomPreview(ctx);
}
