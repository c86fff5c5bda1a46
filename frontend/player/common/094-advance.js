// A same-page step: shown at once where the viewer was, then glided to its own offsets, after
// an optional pause with the wait message. Also the wait message itself.

// How long a glide's frames may stall before the step is placed without them.
const QLY_GLIDE_SAFETY_MS = 2500;

function qlySameDocPath(ctx) {
  if (!qlyCurrentCtx(ctx)) return;
  const { step, layer, frame, zoom } = ctx;
  qlyReveal(ctx);
  zoom.style.transformOrigin = '0 0';
  zoom.style.transition = 'none';
  zoom.style.transform = ctx.navGlide ? QLY_IDENTITY_ZOOM : lastZoomTransform;
  if (QLY_EXPORTED_BUILD && ctx.mobile) qlyCallHook(qlyHookFn('qlyMobileEarlyRevealZoom'), ctx);
  let triggered = false;
  const onStageClick = () => trigger();
  const release = () => {
    layer.style.cursor = '';
    layer.removeEventListener('click', onStageClick);
    frame.style.pointerEvents = ctx.mobile ? 'none' : '';
  };
  const trigger = () => {
    if (triggered) return;
    triggered = true;
    if (pendingScrollTrigger === trigger) {
      pendingScrollTrigger = null;
      pendingScrollCancel = null;
    }
    release();
    hideWaitMessage();
    let settled = false;
    let safety = null;
    let to = null;
    // However the glide ends (its last frame, the safety net, a frame gone), the step is measured at
    // its own offsets: a glide cut short would leave the target off the stage.
    const finish = () => {
      if (settled) return;
      settled = true;
      clearTimeout(safety);
      if (to) {
        if (frame.contentWindow) frame.contentWindow.scrollTo(to.x, to.y);
      }
      qlyHandOver(ctx);
    };
    safety = setTimeout(finish, QLY_GLIDE_SAFETY_MS);
    const win = frame.contentWindow;
    if (!win) { finish(); return; }
    const from = { x: win.scrollX, y: win.scrollY };
    to = { x: step.scrollX || 0, y: step.scrollY || 0 };
    const distance = Math.max(Math.abs(to.y - from.y), Math.abs(to.x - from.x));
    if (distance < 1) { finish(); return; }
    if (qlyReducedMotion()) {
      win.scrollTo(to.x, to.y);
      finish();
      return;
    }
    const duration = qlyGlideDuration(distance, SCROLL_SPEED_MULT);
    // A slow glide outlasts the net: it gets its whole length before the net may cut it.
    clearTimeout(safety);
    safety = setTimeout(finish, QLY_GLIDE_SAFETY_MS + duration);
    let t0 = null;
    const tick = (now) => {
      if (settled || ctx.seq !== renderSeq) return;
      if (t0 === null) t0 = now;
      const p = Math.min(1, (now - t0) / duration);
      const e = 1 - Math.pow(1 - p, 3);
      win.scrollTo(from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e);
      if (p < 1) requestAnimationFrame(tick);
      else finish();
    };
    requestAnimationFrame(tick);
  };
  ctx.triggerPendingScroll = trigger;
  const skip = (EXPLICIT_NEXT_SKIPS_PAUSE && ctx.explicit) || ctx.wasBack || !step.scrollPause;
  if (skip) {
    trigger();
    return;
  }
  layer.style.cursor = 'pointer';
  layer.addEventListener('click', onStageClick);
  frame.style.pointerEvents = 'none';
  pendingScrollTrigger = trigger;
  pendingScrollCancel = release;
  showWaitMessage(qlyStr(step.scrollPauseText, 'Click anywhere to continue'), layer, step.scrollPausePos, trigger);
  if (step.tooltipEnabled) buildAndShowTooltip(ctx, { x: ctx.vw / 2 - 60, y: ctx.vh / 2, w: 120, h: 1 });
}

function showWaitMessage(text, anchorEl, pos, onContinue) {
  if (!text || !anchorEl || !waitEl) return;
  waitEl.textContent = text;
  waitEl.onclick = onContinue ? () => onContinue() : null;
  const nav = NAV_SETTINGS || {};
  if (nav.navNextFilled !== false) {
    waitEl.style.setProperty('--wait-bg', qlyColorOr(nav.navNextBgColor, '#2563eb'));
    waitEl.style.setProperty('--wait-text', qlyColorOr(nav.navNextTextColor, '#ffffff'));
  } else {
    waitEl.style.setProperty('--wait-bg', qlyColorOr(nav.navNextBorderColor, '#2563eb'));
    waitEl.style.setProperty('--wait-text', '#ffffff');
  }
  waitEl.style.visibility = 'hidden';
  waitEl.style.display = 'block';
  const place = () => {
    if (waitEl.style.display !== 'block') return;
    const w = waitEl.offsetWidth;
    const h = waitEl.offsetHeight;
    const winW = window.innerWidth;
    const winH = window.innerHeight;
    let box = anchorEl.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) box = { left: 0, top: 0, right: winW, bottom: winH, width: winW, height: winH };
    let navBox = null;
    if (navEl) {
      const r = navEl.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) navBox = r;
    }
    const p = qlyWaitPlace(box, w, h, pos, navBox, winW, winH);
    waitEl.style.left = p.left + 'px';
    waitEl.style.top = p.top + 'px';
    waitEl.style.visibility = 'visible';
  };
  place();
  requestAnimationFrame(place);
}

function hideWaitMessage() {
  if (!waitEl) return;
  waitEl.style.display = 'none';
  waitEl.onclick = null;
}
