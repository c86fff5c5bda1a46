// Player state, navigation between steps, the keys, the exit button and the stage fit.

let cur = 0;
let started = false;
let wrapEl = null;
let stageEl = null;
let pendingStageEl = null;
let lastStageIframe = null;
let tipEl = null;
let counterEl = null;
let dotsEl = null;
let navEl = null;
let waitEl = null;
let timer = null;
let currentScale = 1;
let lastZoomTransform = QLY_IDENTITY_ZOOM;
let prevStepForScroll = null;
let nextWasExplicit = false;
let wasBackNav = false;
let pendingScrollTrigger = null;
let pendingScrollCancel = null;
const EXPLICIT_NEXT_SKIPS_PAUSE = false;
let lastRenderedStepIndex = -1;
let currentIframeEl = null;
let currentOverlayEl = null;
let currentZoomInnerEl = null;
let currentStepRect = null;
let currentStepIsPointer = false;
// The per-step context of the step last placed (hooks of later sections read it).
let currentStepCtx = null;
// Set by the checklist when the demo has one.
let checklistSyncFn = null;
let checklistRepositionFn = null;
// Cleanup of an armed input trigger.
let inputTriggerCleanup = null;
let fullscreenFollowUp = null;
let resizeTimer = null;

function qlyMobileOn() {
  return QLY_EXPORTED_BUILD && !!callIfDefined('qlyMobileZoomOn');
}

function qlyChromeH() {
  return SHOW_CHROME && !qlyMobileOn() ? 34 : 0;
}

// Stage scale for the current wrap size. The exported build may bring its own fit.
function qlyFitStage(vw, vh, chromeH) {
  const fit = qlyHookFn('fitToViewer');
  const own = QLY_EXPORTED_BUILD && !!fit;
  const insetW = own && typeof STAGE_INSET_W === 'number' ? STAGE_INSET_W : 112;
  const insetH = own && typeof STAGE_INSET_H === 'number' ? STAGE_INSET_H : 76;
  const aw = wrapEl.clientWidth - insetW;
  const ah = wrapEl.clientHeight - insetH - chromeH;
  return own ? fit(aw, ah, vw, vh) : qlyPreviewFit(aw, ah, vw, vh);
}

function qlyFrameTransform(scale) {
  return QLY_EXPORTED_BUILD && scale === 1 ? '' : 'scale(' + scale + ')';
}

// A hook that fails is reported (console, and the debug log of the exported page) and the player
// goes on with the step; nothing is dropped silently.
function qlyCallHook(fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    qlyReportHookFailure(fn, e);
    return undefined;
  }
}

function qlyReportHookFailure(fn, e) {
  const what = '[Quillory] ' + ((fn && fn.name) || 'a hook') + ' failed: ' + (e && e.message ? e.message : String(e));
  console.error(what, e);
  if (QLY_EXPORTED_BUILD) callIfDefined('qlyLog', what);
}

// The completion screen, when it shows, is left for the step asked for.
function qlyFromCompletion(index, back) {
  if (!qlyCompletionOpen()) return false;
  qlyLeaveCompletion(document.getElementById('demoCompletionPage'), index, back);
  return true;
}

function next(explicit) {
  if (qlyCompletionOpen()) return;
  if (pendingScrollTrigger) {
    pendingScrollTrigger();
    return;
  }
  if (cur < STEPS.length - 1) {
    prevStepForScroll = STEPS[cur];
    nextWasExplicit = !!explicit;
    wasBackNav = false;
    cur += 1;
    render();
  } else if (COMPLETION_STEP && COMPLETION_STEP.enabled) {
    showCompletionScreen();
  }
}

function prev() {
  if (qlyFromCompletion(cur, true)) return;
  if (pendingScrollTrigger) {
    pendingScrollTrigger = null;
    qlyCallHook(pendingScrollCancel);
    pendingScrollCancel = null;
    hideWaitMessage();
  }
  if (cur > 0) {
    prevStepForScroll = STEPS[cur];
    nextWasExplicit = true;
    wasBackNav = true;
    cur -= 1;
    render();
  }
}

function qlyJumpTo(index, back) {
  if (qlyFromCompletion(index, back)) return;
  prevStepForScroll = null;
  nextWasExplicit = true;
  wasBackNav = back;
  cur = index;
  render();
}

function renderDots() {
  if (!dotsEl) return;
  let h = '';
  for (let i = 0; i < STEPS.length; i++) h += '<span class="dot' + (i === cur ? ' active' : '') + '"></span>';
  dotsEl.innerHTML = h;
}

function qlyNavKey(e) {
  if (e.key === 'Escape') {
    if (document.fullscreenElement) document.exitFullscreen().catch((err) => qlyReportError('Leaving full screen failed', err));
    if (!QLY_EXPORTED_BUILD) qlyLeavePreview();
    return;
  }
  if (!started) return;
  const last = STEPS.length - 1;
  switch (e.key) {
    case 'ArrowRight': e.preventDefault(); next(); break;
    case 'ArrowLeft': e.preventDefault(); prev(); break;
    case 'Home': e.preventDefault(); if (cur !== 0) qlyJumpTo(0, true); break;
    case 'End': e.preventDefault(); if (cur !== last) qlyJumpTo(last, false); break;
    default: break;
  }
}

function qlyKeyTargetIsEditable(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (el.getAttribute('type') || 'text').toLowerCase();
  return ['checkbox', 'radio', 'button', 'submit', 'reset', 'file'].indexOf(type) < 0;
}

const QLY_NAV_KEYS = ['ArrowLeft', 'ArrowRight', 'Home', 'End'];

function qlyCaptureKeyForward(e) {
  if (!qlyKeyTargetIsEditable(e.target)) { qlyNavKey(e); return; }
  if (!QLY_EXPORTED_BUILD) return;
  if (qlyIsArmedInputField(e.target)) return;
  if (QLY_NAV_KEYS.indexOf(e.key) < 0) return;
  e.target.blur();
  qlyNavKey(e);
}

function qlySwallowScroll(e) {
  e.preventDefault();
}

// The preview's owner of full screen is the editor around it (when readable).
function qlyFullscreenOwner() {
  const inFrame = window.top !== window.self;
  let owner = document;
  if (inFrame) {
    // A page of another origin around the player keeps its document to itself.
    try {
      if (window.parent.document) owner = window.parent.document;
    } catch (e) {
      qlyReportError('Reading the page around the player failed', e);
    }
  }
  return { owner, inFrame };
}

// Leaves the preview: through full screen when the editor holds it, else by asking the editor,
// since a refused full-screen request leaves nothing to leave. True when it acted.
function qlyLeavePreview() {
  const { owner, inFrame } = qlyFullscreenOwner();
  if (owner.fullscreenElement) {
    owner.exitFullscreen().catch((e) => qlyReportError('Leaving full screen failed', e));
    return true;
  }
  if (!inFrame || QLY_EXPORTED_BUILD) return false;
  window.parent.postMessage('quillory-exit-preview', '/');
  return true;
}

function qlyExitButton() {
  const { owner, inFrame } = qlyFullscreenOwner();
  if (!QLY_EXPORTED_BUILD && qlyLeavePreview()) return;
  if (owner.fullscreenElement) {
    owner.exitFullscreen().catch((e) => qlyReportError('Leaving full screen failed', e));
    return;
  }
  if (!inFrame) {
    try {
      const p = document.getElementById('demoWrap').requestFullscreen();
      if (p && p.catch) p.catch((e) => qlyReportError('Full screen failed', e));
    } catch (e) { qlyReportError('Full screen failed', e); }
  }
}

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
