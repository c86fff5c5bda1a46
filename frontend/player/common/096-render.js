// Drawing one step: a new stage layer is built hidden, its snapshot loads, the target is measured
// and drawn, and only then does it replace the stage on screen. At most one layer is pending.
// Uses: shared/05-hooks shared/10-text shared/20-values shared/50-canvas shared/60-scroll-restore
// Uses: player/common/010-text player/common/020-assets-url player/common/030-snapshot
// Uses: player/common/050-inner-scroll player/common/060-measure player/common/070-geometry
// Uses: player/common/075-state player/common/076-wait-message player/common/080-nav
// Uses: player/common/082-modal-backdrop player/common/092-tooltip player/common/093-hover-input
// Uses: player/common/094-keys player/common/095-scroll-follow player/exported/state/00-state
// Uses: player/preview/state/00-state

function qlyNoop() {}

function qlyDocAddress(step) {
  return (step && (step.pageUrl || step.url)) || '';
}

// An element's box in snapshot-viewport px, across nested frames.
function qlyLiveRectIn(el, snapDoc) {
  const r = el.getBoundingClientRect();
  let x = r.left;
  let y = r.top;
  let doc = el.ownerDocument;
  for (let i = 0; i < 10 && doc !== snapDoc; i++) {
    const fe = doc.defaultView && doc.defaultView.frameElement;
    if (!fe) return null;
    const fr = fe.getBoundingClientRect();
    x += fr.left + fe.clientLeft;
    y += fr.top + fe.clientTop;
    doc = fe.ownerDocument;
  }
  if (doc !== snapDoc) return null;
  return { x, y, w: r.width, h: r.height };
}

// The step counter read out when the step changes (the nav pill may be hidden).
function qlyAnnounceStep(index, total) {
  const live = document.getElementById('demoLive');
  if (live) live.textContent = 'Step ' + (index + 1) + ' of ' + total;
}

function qlyFrameTitle(index, total) {
  return 'Captured page, step ' + (index + 1) + ' of ' + total;
}

// The page carries the demo's name: the title page's title, else the first step's page title.
function qlyDemoName() {
  const t = TITLE_PAGE && TITLE_PAGE.enabled && typeof TITLE_PAGE.title === 'string' ? TITLE_PAGE.title.trim() : '';
  if (t) return t.slice(0, 60);
  const first = STEPS && STEPS[0];
  const raw = first && typeof first.title === 'string' ? first.title : '';
  return cleanStepTitle(raw).slice(0, 60);
}

function qlyBuildChrome(step) {
  const bar = document.createElement('div');
  bar.className = 'demo-chrome';
  const addr = document.createElement('span');
  addr.className = 'demo-chrome-address';
  addr.textContent = String(step.url || '');
  const cap = document.createElement('span');
  cap.className = 'demo-chrome-caption';
  cap.setAttribute('aria-hidden', 'true');
  cap.innerHTML = QLY_CHROME_ICONS.map((svg) => '<span class="demo-chrome-btn">' + svg + '</span>').join('');
  bar.appendChild(addr);
  bar.appendChild(cap);
  return bar;
}

// A click step's target is its way forward from the keyboard too: a Tab stop that Enter and
// Space press like a click.
function qlyTargetAsButton(overlay, step, go) {
  const what = typeof step.targetText === 'string' ? step.targetText.replace(/\s+/g, ' ').trim().slice(0, 80) : '';
  overlay.setAttribute('role', 'button');
  overlay.setAttribute('tabindex', '0');
  overlay.setAttribute('aria-label', what ? 'Next step: ' + what : 'Next step');
  overlay.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    e.stopPropagation();
    if (!e.repeat) go();
  });
}

// The new step's way forward takes the focus when the old one had it, so a keyboard viewer
// walks the demo with Enter alone: the target of a click step, else the card's or tooltip's Next.
function qlyFocusWayForward(ctx) {
  const shown = (el) => !!el && el.isConnected && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const candidates = [
    ctx.step.advance === 'click' ? ctx.overlay : null,
    ctx.content.querySelector('.qly-modal-card .qly-modal-next'),
    tipEl && tipEl.querySelector('.tt-nav-next'),
    document.getElementById('demoNext'),
  ];
  if (tipEl && tipEl.contains(document.activeElement)) return;
  const el = candidates.find(shown);
  if (el) {
    el.focus({ preventScroll: true });
  }
}

// Whether the focus is on a step's way forward (the target, a card or the tooltip).
function qlyWayHasFocus() {
  const a = document.activeElement;
  if (!a || a === document.body || typeof a.closest !== 'function') return false;
  return !!a.closest('.demo-overlay, .demo-pointer, .qly-modal-card, #demoTooltip');
}

function qlyBuildOverlay(step, isPointer) {
  return qlyBuildTargetEl(step, isPointer, { pointer: 'demo-pointer', box: 'demo-overlay', boxStyle: 'radiate' },
    step.targetEnabled === false || qlyIsModal(step));
}

function render() {
  if (timer) { clearTimeout(timer); timer = null; }
  qlyCallHook(hideHoverCard);
  if (inputTriggerCleanup) {
    const c = inputTriggerCleanup;
    inputTriggerCleanup = null;
    qlyCallHook(c);
  }
  innerScrollStepMarked = false;
  const cardHadFocus = !!tipEl && tipEl.contains(document.activeElement);
  const wayHadFocus = qlyWayHasFocus();
  if (tipEl) {
    tipEl.style.display = 'none';
    tipEl.style.visibility = '';
  }
  const step = STEPS[cur];
  if (!step) return;
  if (counterEl) counterEl.textContent = qlyStepCount(cur, STEPS.length);
  qlyAnnounceStep(cur, STEPS.length);
  qlyWriteStepToUrl(cur);
  renderDots();
  if (checklistSyncFn) qlyCallHook(checklistSyncFn, cur);

  const prevStep = prevStepForScroll;
  const explicit = nextWasExplicit;
  const wasBack = wasBackNav;
  prevStepForScroll = null;
  nextWasExplicit = false;
  wasBackNav = false;
  pendingScrollTrigger = null;
  pendingScrollCancel = null;
  hideWaitMessage();

  const mobile = qlyMobileOn();
  const chromeH = qlyChromeH();
  const { vw, vh } = qlyStepViewport(step);
  const scale = qlyFitStage(vw, vh, chromeH);
  currentScale = scale;
  if (QLY_EXPORTED_BUILD) qlyCallHook(qlyHookFn('qlyRecordLayoutKey'));

  const layer = document.createElement('div');
  layer.className = stageEl ? stageEl.className : '';
  layer.style.width = (vw * scale) + 'px';
  const mobileH = mobile ? qlyCallHook(qlyHookFn('qlyMobileStageHeight'), step, scale) : null;
  layer.style.height = (typeof mobileH === 'number' ? mobileH : vh * scale + chromeH) + 'px';
  qlyHoldStageLayer(layer);
  wrapEl.appendChild(layer);
  if (pendingStageEl && pendingStageEl !== stageEl && pendingStageEl.isConnected) pendingStageEl.remove();
  pendingStageEl = layer;
  if (mobile) qlyCallHook(qlyHookFn('qlyMobilePrepareWrap'));

  const chrome = chromeH ? qlyBuildChrome(step) : null;
  const content = document.createElement('div');
  content.className = 'demo-stage-content';
  const zoom = document.createElement('div');
  zoom.id = 'demoZoomInner';
  const frame = document.createElement('iframe');
  lastStageIframe = frame;
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.title = qlyFrameTitle(cur, STEPS.length);
  frame.setAttribute('tabindex', '-1');
  frame.style.width = vw + 'px';
  const mobileFrameH = mobile ? qlyCallHook(qlyHookFn('qlyMobileFrameHeight'), step, scale) : null;
  frame.style.height = (typeof mobileFrameH === 'number' ? mobileFrameH : vh) + 'px';
  frame.style.transform = qlyFrameTransform(scale);
  frame.style.transformOrigin = 'top left';
  frame.style.border = '0';
  frame.style.display = 'block';
  if (mobile) frame.style.pointerEvents = 'none';

  const isPointer = step.targetType === 'pointer';
  const overlay = qlyBuildOverlay(step, isPointer);

  const sameDocAsPrev = !!prevStep && qlyDocAddress(prevStep) !== '' && qlyDocAddress(prevStep) === qlyDocAddress(step);
  const sameUrlAsPrevOnly = sameDocAsPrev &&
    ((prevStep.scrollX || 0) !== (step.scrollX || 0) || (prevStep.scrollY || 0) !== (step.scrollY || 0));
  const navGlide = !!prevStep && !!step.pageUrl && !sameDocAsPrev && Math.max(step.scrollY || 0, step.scrollX || 0) > 60;
  const sameUrlAsPrev = sameUrlAsPrevOnly || navGlide;
  if (sameUrlAsPrev) overlay.style.visibility = 'hidden';

  const ctx = {
    seq: ++renderSeq, index: cur, step, vw, vh, scale, chromeH, mobile,
    layer, chrome, content, zoom, frame, overlay, panel: null, isPointer,
    prevStep, explicit, wasBack, sameDocAsPrev, navGlide, sameUrlAsPrev,
    liveAnchorEl: null, liveAnchorRect0: null, tipDriftX: 0, tipDriftY: 0,
    curZoomTx: 0, curZoomTy: 0, curZoomScale: 1, tipH: null, anchorEl: null, drawnRect: null,
    lastDeltaX: 0, lastDeltaY: 0, cardHadFocus, wayHadFocus,
    establishScrollBaseline: qlyNoop, repositionForScroll: qlyNoop,
    liveRectInCapture: (el) => qlyLiveRectIn(el, qlyFrameDoc(frame)),
    triggerPendingScroll: null,
  };

  frame.addEventListener('load', () => qlyOnStageLoad(ctx));
  setIframeContent(frame, step);
  zoom.appendChild(frame);

  const so = step.selectOpen;
  if (so && Array.isArray(so.options) && so.options.length) {
    ctx.panel = qlyBuildSelectPanel(so);
    zoom.appendChild(ctx.panel);
  }

  zoom.appendChild(overlay);
  if (chrome) layer.appendChild(chrome);
  content.appendChild(zoom);
  if (tipEl) content.appendChild(tipEl);
  qlyCallHook(buildHoverTips, step, zoom, overlay);
  const before = zoom.querySelector('.demo-hover-region') || overlay;
  buildBackdrop(step, zoom, before);
  buildModalUI(step, zoom, content, before, vw);
  layoutModalCard(scale);
  layer.appendChild(content);

  if (step.advance === 'click') {
    overlay.style.cursor = 'pointer';
    overlay.style.pointerEvents = 'auto';
    overlay.addEventListener('click', (e) => {
      e.stopPropagation();
      if (ctx.seq === renderSeq) next();
    });
    qlyTargetAsButton(overlay, step, () => { if (ctx.seq === renderSeq) next(); });
  }
}

// A step chosen anywhere (next, back, a jump, a card's button) is drawn here; the drawing is the
// point's only part.
onStepChosen.add(() => render());

function qlyCurrentCtx(ctx) {
  return ctx.seq === renderSeq && ctx.layer.isConnected;
}

function qlyOnStageLoad(ctx) {
  if (!ctx.layer.isConnected) return;
  const { frame, step } = ctx;
  const doc = qlyFrameDoc(frame);
  const win = doc && doc.defaultView;
  if (win) {
    reconcileScrollWithStamp(frame, step);
    if (ctx.sameUrlAsPrev) {
      const root = doc.scrollingElement || doc.documentElement;
      const sx = ctx.navGlide ? 0 : (ctx.prevStep.scrollX || 0);
      const sy = ctx.navGlide ? 0 : (ctx.prevStep.scrollY || 0);
      const maxX = Math.max(0, root.scrollWidth - win.innerWidth);
      const maxY = Math.max(0, root.scrollHeight - win.innerHeight);
      win.scrollTo(Math.max(0, Math.min(sx, maxX)), Math.max(0, Math.min(sy, maxY)));
    } else {
      win.scrollTo(step.scrollX || 0, step.scrollY || 0);
    }
    stripInertNoscript(doc);
    applyCapturedInnerScroll(doc, true);
    settleInnerScroll(ctx.wasBack);
    qlyLockSnapshot(frame);
    qlyCaptureDocs(frame).forEach((d) => d.addEventListener('keydown', qlyCaptureKeyForward, true));
  }
  qlyCallHook(qlyStepFollowSetup, ctx);
  if (ctx.sameUrlAsPrev) requestAnimationFrame(() => qlySameDocPath(ctx));
  else qlyHandOver(ctx);
}

function qlyHandOver(ctx) {
  const whenFramesReady = qlyHookFn('qlyWhenFramesReady');
  if (QLY_EXPORTED_BUILD && whenFramesReady) {
    whenFramesReady(ctx.frame, () => positionEverything(ctx));
    return;
  }
  positionEverything(ctx);
}

function positionEverything(ctx) {
  requestAnimationFrame(() => {
    if (!qlyCurrentCtx(ctx)) return;
    const { step, overlay, frame } = ctx;
    const s = ctx.scale;
    let rect;
    if (ctx.isPointer) {
      const size = step.pointerSize || 18;
      const r = step.rect || { x: 0, y: 0, w: 0, h: 0 };
      const c = qlyPointOrNull(step.clickPoint) || { x: r.x + (r.w || 0) / 2, y: r.y + (r.h || 0) / 2 };
      rect = { x: c.x - size / 2, y: c.y - size / 2, w: size, h: size };
      overlay.style.width = (size * s) + 'px';
      overlay.style.height = (size * s) + 'px';
    } else {
      const m = qlyMeasureTarget(qlyFrameDoc(frame), step);
      rect = m.rect;
      ctx.liveAnchorEl = m.anchorEl;
      ctx.liveAnchorRect0 = m.anchorRect0;
      if (!innerScrollAnimationPending) takeTipDrift(ctx);
      overlay.style.width = (rect.w * s) + 'px';
      overlay.style.height = (rect.h * s) + 'px';
    }
    ctx.drawnRect = rect;
    qlyCallHook(ctx.establishScrollBaseline, rect);
    overlay.style.left = (rect.x * s) + 'px';
    overlay.style.top = (rect.y * s) + 'px';
    qlyCallHook(layoutHoverRegions, 0, 0, s);
    layoutBackdrop(overlay, s);
    layoutModalCard(s);
    if (ctx.panel) qlyLayoutSelectPanel(ctx.panel, step.selectOpen, s);
    if (innerScrollAnimationPending) qlyHoldForInnerGlide(ctx);
    overlay.style.visibility = '';
    qlyRunTargetEntrance(overlay, step);
    buildAndShowTooltip(ctx, rect);
    qlyApplyStepZoom(ctx);
    const advance = step.advance;
    if (advance === 'auto') {
      const ms = qlyLenientNum(step.autoMs);
      timer = setTimeout(() => { timer = null; if (ctx.seq === renderSeq) next(); }, ms > 0 ? ms : 2000);
    } else if (advance === 'input') {
      const cleanup = qlyCallHook(armInputTrigger, frame, step, overlay);
      inputTriggerCleanup = typeof cleanup === 'function' ? cleanup : null;
    }
    qlyReveal(ctx);
    if (ctx.wayHadFocus) qlyFocusWayForward(ctx);
    lastRenderedStepIndex = ctx.index;
    currentIframeEl = frame;
    currentOverlayEl = overlay;
    currentZoomInnerEl = ctx.zoom;
    currentStepRect = rect;
    currentStepIsPointer = ctx.isPointer;
    currentStepCtx = ctx;
    qlyCallHook(qlyHookFn('qlyAfterStepPlaced'), ctx);
    // Once more now that the target and its zoom are known: the launcher keeps clear of them.
    if (checklistRepositionFn) qlyCallHook(checklistRepositionFn);
  });
}

function qlyReveal(ctx) {
  const layer = ctx.layer;
  qlyShowStageLayer(layer);
  layer.id = 'demoStage';
  if (stageEl && stageEl !== layer && stageEl.isConnected) stageEl.remove();
  stageEl = layer;
  pendingStageEl = null;
  if (checklistRepositionFn) qlyCallHook(checklistRepositionFn);
  if (QLY_EXPORTED_BUILD && !innerScrollAnimationPending && !ctx.mobile && qlyHookFn('qlyKeepStepInView')) {
    setTimeout(() => { if (qlyCurrentCtx(ctx)) qlyCallHook(qlyHookFn('qlyKeepStepInView'), ctx); }, 60);
  }
}

function qlyApplyStepZoom(ctx) {
  const { step, zoom } = ctx;
  const s = ctx.scale;
  const zvh = ctx.mobile ? (qlyCallHook(qlyHookFn('qlyMobileFrameHeight'), step, s) || ctx.vh) : ctx.vh;
  const z = qlyZoomFor(step, ctx.vw, zvh, s, ctx.isPointer);
  if (ctx.chrome) ctx.chrome.style.display = step.zoomEnabled ? 'none' : '';
  zoom.style.transformOrigin = '0 0';
  if (QLY_EXPORTED_BUILD && z.transform === QLY_IDENTITY_ZOOM && lastZoomTransform === QLY_IDENTITY_ZOOM) {
    zoom.style.transition = 'none';
    zoom.style.transform = '';
  } else {
    zoom.style.transition = 'none';
    zoom.style.transform = lastZoomTransform;
    void zoom.offsetWidth;
    requestAnimationFrame(() => {
      zoom.style.transition = 'transform .5s ease';
      zoom.style.transform = z.transform;
    });
    lastZoomTransform = z.transform;
  }
  applyZoomToTooltip(ctx, z.tx, z.ty, z.z, s);
}

// While an inner container glides, the target, the drawn list and the tooltip wait for it.
function qlyHoldForInnerGlide(ctx) {
  const { overlay, panel, frame } = ctx;
  overlay.style.transition = 'none';
  overlay.style.opacity = '0';
  if (panel) { panel.style.transition = 'none'; panel.style.opacity = '0'; }
  if (tipEl) tipEl.style.visibility = 'hidden';
  const hidden = [];
  const doc = qlyFrameDoc(frame);
  if (doc) {
    doc.querySelectorAll('[role="tooltip"]').forEach((el) => {
      hidden.push([el, el.style.visibility]);
      el.style.visibility = 'hidden';
    });
  }
  innerScrollRevealHook = () => {
    if (!qlyCurrentCtx(ctx)) return;
    hidden.forEach(([el, v]) => { el.style.visibility = v; });
    qlyCallHook(ctx.establishScrollBaseline, ctx.drawnRect);
    if (ctx.liveAnchorEl) {
      const r = ctx.liveAnchorEl.isConnected ? ctx.liveRectInCapture(ctx.liveAnchorEl) : null;
      ctx.liveAnchorRect0 = r && r.w > 0 && r.h > 0 ? r : null;
      takeTipDrift(ctx);
    }
    qlyCallHook(ctx.repositionForScroll);
    qlyCallHook(qlyHookFn('qlyAfterInnerGlide'), ctx);
    overlay.style.transition = 'opacity .28s ease';
    overlay.style.opacity = '1';
    if (panel) { panel.style.transition = 'opacity .28s ease'; panel.style.opacity = '1'; }
    if (tipEl) tipEl.style.visibility = '';
    if (checklistRepositionFn) qlyCallHook(checklistRepositionFn);
    if (QLY_EXPORTED_BUILD && !ctx.mobile && qlyHookFn('qlyKeepStepInView')) {
      setTimeout(() => { if (qlyCurrentCtx(ctx)) qlyCallHook(qlyHookFn('qlyKeepStepInView'), ctx); }, 60);
    }
  };
}

// A same-page step: shown at once where the viewer was, then glided to its own offsets, after
// an optional pause with the wait message.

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
