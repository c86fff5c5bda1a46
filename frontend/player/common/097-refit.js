// Fitting the stage again when the window or full screen changes.
// Uses: shared/05-hooks shared/06-report shared/20-values shared/50-canvas shared/60-scroll-restore
// Uses: player/common/070-geometry player/common/075-state player/common/078-title-checklist
// Uses: player/common/082-modal-backdrop player/common/092-tooltip player/common/093-hover-input
// Uses: player/common/096-render player/exported/state/00-state player/preview/state/00-state

function qlyRefit() {
  if (!started) {
    qlyCallHook(rescaleTitlePage);
    return;
  }
  if (!rescaleCurrentStep()) render();
}

function applyFullscreenState() {
  qlyRefit();
  if (fullscreenFollowUp) clearTimeout(fullscreenFollowUp);
  fullscreenFollowUp = setTimeout(() => { fullscreenFollowUp = null; qlyRefit(); }, 250);
}

function qlyOnResize() {
  if (resizeTimer) clearTimeout(resizeTimer);
  // The mobile check reads the settled size, so it runs after the debounce.
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    if (QLY_EXPORTED_BUILD && callIfDefined('qlyMobileResizeIgnored')) return;
    qlyRefit();
  }, 120);
}

function rescaleCurrentStep() {
  if (lastRenderedStepIndex < 0 || lastRenderedStepIndex !== cur || !currentIframeEl) return false;
  const step = STEPS[cur];
  if (!step || step.zoomEnabled || qlyMobileOn()) return false;
  const chromeH = qlyChromeH();
  const { vw, vh } = qlyStepViewport(step);
  const s = qlyFitStage(vw, vh, chromeH);
  currentScale = s;
  const stage = document.getElementById('demoStage');
  if (stage) {
    stage.style.width = (vw * s) + 'px';
    stage.style.height = (vh * s + chromeH) + 'px';
  }
  currentIframeEl.style.transform = qlyFrameTransform(s);
  qlyCallHook(checklistRepositionFn);
  const q = currentStepRect;
  const ov = currentOverlayEl;
  if (ov && q) {
    if (currentStepIsPointer) {
      const size = (step.pointerSize || 18) * s;
      ov.style.width = size + 'px';
      ov.style.height = size + 'px';
    } else {
      ov.style.width = (q.w * s) + 'px';
      ov.style.height = (q.h * s) + 'px';
    }
    ov.style.left = (q.x * s) + 'px';
    ov.style.top = (q.y * s) + 'px';
  }
  const ctx = currentStepCtx;
  qlyCallHook(layoutHoverRegions, ctx ? ctx.lastDeltaX || 0 : 0, ctx ? ctx.lastDeltaY || 0 : 0, s);
  layoutBackdrop(ov, s);
  layoutModalCard(s);
  if (step.tooltipEnabled && !qlyIsModal(step) && tipEl) {
    tipEl.style.transformOrigin = 'top left';
    tipEl.style.transform = 'scale(' + s + ')';
    const h = tipEl.offsetHeight;
    let anchor = null;
    if (step.tooltipAnchorSelector) {
      try {
        const el = qlyFrameDoc(currentIframeEl).querySelector(step.tooltipAnchorSelector);
        if (el) anchor = el.getBoundingClientRect();
      } catch (e) {
        qlyReportError('Finding the tooltip anchor ' + step.tooltipAnchorSelector + ' failed', e);
      }
    }
    const d = tipEl.__qlyDrift;
    const drift = d && d.step === step ? d : { x: 0, y: 0 };
    const p = qlyTooltipPlace({ anchor, pos: qlyPointOrNull(step.tooltipPos), drift, fallback: q, h, s });
    tipEl.style.left = p.left + 'px';
    tipEl.style.top = p.top + 'px';
    tipEl.dataset.baseLeft = String(p.left);
    tipEl.dataset.baseTop = String(p.top);
    if (ctx) qlyFitTipToView(ctx.content, ov, 0, 0, 1, s);
  }
  if (ctx && ctx.index === cur) {
    if (ctx.panel && step.selectOpen) qlyLayoutSelectPanel(ctx.panel, step.selectOpen, s);
    // The viewer may have scrolled the snapshot since it was drawn: the drawn rect is stale.
    qlyCallHook(ctx.repositionForScroll);
  }
  return true;
}
