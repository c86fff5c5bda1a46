// Player state: the step on screen, the page's parts, what the step last drawn left behind, and
// the small helpers the later sections read it through.
// Uses: shared/05-hooks player/common/070-geometry player/exported/state/00-state
// Uses: player/preview/state/00-state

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

// The count of steps drawn; a step's context is current while its count is the last.
let renderSeq = 0;

// The viewer's step (cur) has been chosen: the drawing (a later section) shows it. Earlier
// sections choose steps from the parts the drawing builds, so they reach it through this point.
const onStepChosen = qlyFlowPoint();
