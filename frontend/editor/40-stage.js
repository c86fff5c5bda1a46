// The stage's shared state: the newest render and its context, the stage geometry, the frames
// that share the page thread with it, and the helpers that fill the settings panel from a step.
// The render pass itself (48-stage-render.js) comes after the parts it composes.
// Uses: shared/50-canvas editor/10-state editor/11-snapshot

let stageRenderGeneration = 0;
let currentTooltipRepositionFn = null;
let currentChecklistRepositionFn = null;
// The editing drags' state.
let dragState = null;
let pendingMoveEvent = null;
let moveRafScheduled = false;
// A render is waiting for its frame; thumbnail frames wait for it (they share the page thread).
let stageRevealPending = false;
// The context of the newest step render; a newer render of any view makes it stale.
let stageRenderCtx = null;
// Set while rows the sidebar built are not painted yet: the page thread parses a frame's document
// as one task, so a stage's page is loaded only once those rows have been painted.
let stageLoadAfterPaint = false;

const STAGE_REVEAL_TIMEOUT_MS = 4000;

function stageChromeHeight() {
  return chromeToggle && chromeToggle.checked ? QLY_CHROME_BAR_H : 0;
}

// Scale and size of the stage for a step in the current workspace.
function stageGeometry(step) {
  const { vw, vh } = qlyStepViewport(step);
  const chromeH = stageChromeHeight();
  const { scale } = qlyStageScale(stageWrap.clientWidth, stageWrap.clientHeight, vw, vh, chromeH, stageZoom);
  return { vw, vh, chromeH, scale, width: vw * scale, height: vh * scale + chromeH };
}

// Every render of any view starts here: hooks of the previous render would act on its detached
// elements (or the wrong step), so they stay unset until the new stage is revealed.
function beginStageRender() {
  stageRenderCtx = null;
  currentTooltipRepositionFn = null;
  currentZoomPreviewFn = null;
  return ++stageRenderGeneration;
}

// The newest step render while its stage is in the workspace (revealed or still loading), else
// null. In-place edits go to this stage: an older one is about to be removed.
function liveStageCtx() {
  const ctx = stageRenderCtx;
  if (!ctx || ctx.renderGen !== stageRenderGeneration || !ctx.stage || ctx.stage.parentNode !== stageWrap) return null;
  return ctx;
}

function liveStageEl() {
  const ctx = liveStageCtx();
  return ctx ? ctx.stage : null;
}

// The step the settings panel edits: the record of the newest step render (the panel was filled
// from it), never steps[current] re-read later. Null while the title page or completion step is
// on the canvas or the step has left the demo.
function renderedStep() {
  const ctx = stageRenderCtx;
  if (ctx && ctx.renderGen === stageRenderGeneration) return steps.indexOf(ctx.step) >= 0 ? ctx.step : null;
  if (viewingTitlePage || viewingCompletionStep) return null;
  return steps[current] || null;
}

// A per-render hook that does nothing once a newer render has started.
function renderBoundHook(ctx, fn) {
  if (typeof fn !== 'function') return null;
  return (...args) => (ctx.renderGen === stageRenderGeneration ? fn(...args) : undefined);
}

// ---- settings panel sync ---------------------------------------------------------------------

const panelLookups = new Map();
function panelEl(id) {
  if (!panelLookups.has(id)) panelLookups.set(id, document.getElementById(id));
  return panelLookups.get(id);
}

// The step the panel was last filled from, and whether the sync under way is a step switch.
let panelSyncedStep = null;
let panelSyncIsSwitch = false;

// A control that has the keyboard focus is not rewritten under the author's hands while the same
// step is re-rendered; after a step switch it is, or its next keystroke would write the previous
// step's value into the new step.
function panelMayWrite(el) {
  return !!el && (panelSyncIsSwitch || el !== document.activeElement);
}

function panelValue(id, value) {
  const el = panelEl(id);
  if (panelMayWrite(el)) el.value = value;
}

function panelChecked(id, on) {
  const el = panelEl(id);
  if (panelMayWrite(el)) el.checked = !!on;
}

function panelShown(id, shown, display) {
  const el = panelEl(id);
  if (el) el.style.display = shown ? (display || '') : 'none';
}

function panelPills(id, value) {
  const el = panelEl(id);
  if (!el) return;
  el.querySelectorAll('.pill-opt').forEach((b) => b.classList.toggle('active', b.dataset.val === value));
}

const orDefault = (v, d) => (v === undefined || v === null || v === '' || v === 0 ? d : v);
const unlessMissing = (v, d) => (v === undefined || v === null ? d : v);

// ---- frames that share the page thread ------------------------------------------------------

// The step each waiting thumbnail frame shows; the sidebar fills it as it builds rows.
let pendingThumbSteps = new WeakMap();
// Frames that came near view, loaded one at a time: a dozen heavy pages parsed at once would
// hold the page thread for seconds and delay the stage, which shares it.
const thumbLoadQueue = [];
let thumbLoading = false;
const THUMB_LOAD_TIMEOUT_MS = 4000;

function pumpThumbLoads() {
  if (thumbLoading || stageRevealPending) return;
  const next = thumbLoadQueue.shift();
  if (!next) return;
  const [box, frame] = next;
  const step = pendingThumbSteps.get(frame);
  pendingThumbSteps.delete(frame);
  // A row deleted while it waited needs no document.
  if (!step || !box.isConnected) {
    pumpThumbLoads();
    return;
  }
  thumbLoading = true;
  let timer = null;
  const done = () => {
    if (!thumbLoading) return;
    clearTimeout(timer);
    frame.removeEventListener('load', done);
    thumbLoading = false;
    pumpThumbLoads();
  };
  frame.addEventListener('load', done);
  timer = setTimeout(done, THUMB_LOAD_TIMEOUT_MS);
  frame.srcdoc = buildSrcdoc(step);
  box.appendChild(frame);
}

function frameHasDocument(iframe) {
  return iframe.hasAttribute('srcdoc') || iframe.hasAttribute('src');
}

// A frame later than a caller that waits for the same paint (a frame, then a task) would see.
function afterNextPaint(fn) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

// Resolves once no render waits for its frame, or after `limitMs`.
function whenStageRevealed(limitMs) {
  const t0 = Date.now();
  return new Promise((resolve) => {
    const check = () => (!stageRevealPending || Date.now() - t0 >= limitMs ? resolve() : setTimeout(check, 50));
    check();
  });
}
