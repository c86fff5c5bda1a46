// Kept stages. Loading a captured page into a frame takes a second or more, so the stages shown
// last stay in the workspace, hidden, with their loaded frames, and the steps beside the one on
// screen are loaded ahead when the page is idle. A render of a step whose document one of them
// holds builds the target, tooltip and boxes around that frame where it stands: moving a frame in
// the document would reload it. Each kept frame is keyed by everything its document is built
// from, so a change to any of it drops the frame instead of showing a stale page.
// Uses: shared/06-report shared/50-canvas editor/10-state editor/11-snapshot editor/40-stage
// Uses: editor/41-scroll-tracking

const KEPT_STAGE_LIMIT = 4;
const KEPT_PREPARE_DELAY_MS = 300;
const KEPT_PREPARE_RETRY_MS = 500;
// What buildSrcdoc reads from a step.
const SNAPSHOT_KEY_FIELDS = ['url', 'doctype', 'htmlAttrs', 'css', 'html'];

// { stage, stageContent, zoomInner, iframe, step, key, loaded, usedAt, owner, scrolled }
let keptStages = [];
let keptStageClock = 0;
// The stage the last reveal put on screen (a step's or a card's).
let shownStageEl = null;
let keptPrepareTimer = null;
let keptPreparing = null;
let keptDropAfterReveal = null;

function snapshotKeyOf(step) {
  return SNAPSHOT_KEY_FIELDS.map((f) => step[f]);
}

function snapshotKeyMatches(key, step) {
  if (!key || !step) return false;
  for (let i = 0; i < SNAPSHOT_KEY_FIELDS.length; i++) {
    if (key[i] !== step[SNAPSHOT_KEY_FIELDS[i]]) return false;
  }
  return true;
}

function keptEntryFor(stage) {
  return keptStages.find((e) => e.stage === stage) || null;
}

function keptEntryCurrent(e) {
  return steps.indexOf(e.step) >= 0 && snapshotKeyMatches(e.key, e.step);
}

// The frame in a stage skeleton (stage > content > zoom layer > frame). The frame's own looks are
// inline: a hidden stage loses the stage class, and with it the sheet's frame rule.
function newStageSkeleton(step, geo) {
  const stage = document.createElement('div');
  stage.style.width = geo.width + 'px';
  stage.style.height = geo.height + 'px';
  qlyHoldStageLayer(stage);
  const stageContent = document.createElement('div');
  stageContent.className = 'stage-content';
  const zoomInner = document.createElement('div');
  zoomInner.className = 'zoom-inner';
  // The frame never takes pointer events: clicks fall through to the workspace's panning and the
  // stage's own handlers, and the wheel is forwarded into it by hand.
  const iframe = document.createElement('iframe');
  iframe.setAttribute('sandbox', 'allow-same-origin');
  // The captured page is a picture to edit over, not part of the editor's keyboard path.
  iframe.setAttribute('tabindex', '-1');
  iframe.title = 'Captured page';
  iframe.style.display = 'block';
  iframe.style.border = 'none';
  iframe.style.transformOrigin = 'top left';
  iframe.style.pointerEvents = 'none';
  fitStageFrame(iframe, geo);
  zoomInner.appendChild(iframe);
  stageContent.appendChild(zoomInner);
  return { stage, stageContent, zoomInner, iframe };
}

function fitStageFrame(iframe, geo) {
  iframe.style.width = geo.vw + 'px';
  iframe.style.height = geo.vh + 'px';
  iframe.style.transform = 'scale(' + geo.scale + ')';
}

// The frame's listeners go through the entry to whichever render owns the stage now: every
// render of the same frame would otherwise add its own, and an older one would still act.
function registerKeptStage(step, parts) {
  const entry = Object.assign({ step, key: snapshotKeyOf(step), loaded: false, usedAt: ++keptStageClock, owner: null,
    scrolled: new Set() }, parts);
  const ownerView = new Proxy({}, { get: (t, k) => (entry.owner || entry)[k] });
  parts.iframe.addEventListener('load', () => {
    if (!frameHasDocument(parts.iframe)) return;  // the empty frame's own load
    entry.loaded = true;
    // What the author scrolls is put back before the frame is shown again; an unreadable frame
    // keeps its scroll.
    const doc = parts.iframe.contentDocument;
    if (doc) {
      doc.addEventListener('scroll', (e) => {
        if (e.target && e.target.nodeType === 1) entry.scrolled.add(e.target);
      }, true);
    }
    if (entry === keptPreparing) {
      keptPreparing = null;
      scheduleKeptPrepare();
    }
  });
  installStageScrollTracking(ownerView);
  installStageWheelForwarding(ownerView);
  keptStages.push(entry);
  return entry;
}

// `untilShown`: a loaded frame goes only after the next reveal has painted, since taking down its
// page holds the thread for tens of milliseconds that the step being switched to would wait for.
// One frame at most waits so, or a run of quick switches would hold every page it passed; one
// still loading goes at once, as its load would go on.
function dropKeptStage(entry, untilShown) {
  keptStages = keptStages.filter((e) => e !== entry);
  if (keptPreparing === entry) keptPreparing = null;
  entry.owner = null;
  if (untilShown && entry.loaded && !keptDropAfterReveal) keptDropAfterReveal = entry.stage;
  else entry.stage.remove();
}

function flushKeptDropAfterReveal() {
  if (keptDropAfterReveal) keptDropAfterReveal.remove();
  keptDropAfterReveal = null;
}

// Only the frame stays: the next render builds its own layers around it, and a hidden target or
// tooltip must not be found in place of the shown one.
function stripStageToFrame(entry) {
  const { stage, stageContent, zoomInner, iframe } = entry;
  Array.from(zoomInner.children).forEach((c) => { if (c !== iframe) c.remove(); });
  Array.from(stageContent.children).forEach((c) => { if (c !== zoomInner) c.remove(); });
  Array.from(stage.children).forEach((c) => { if (c !== stageContent) c.remove(); });
}

// A hidden stage carries none of the shown stage's classes: every look-up of "the stage" and
// its layers finds the one on screen.
function setKeptStageClasses(entry, kept) {
  entry.stage.className = kept ? 'kept-stage' : 'stage';
  entry.stageContent.className = kept ? 'kept-stage-content' : 'stage-content';
  entry.zoomInner.className = kept ? 'kept-zoom-inner' : 'zoom-inner';
  if (kept) delete entry.zoomInner.dataset.stageScale;
  if (kept) entry.stage.setAttribute('aria-hidden', 'true');
  else entry.stage.removeAttribute('aria-hidden');
}

function hideKeptStage(entry) {
  entry.owner = null;
  stripStageToFrame(entry);
  setKeptStageClasses(entry, true);
  // Transparent, not invisible: WebKit keeps painting it, so showing it again costs one frame
  // instead of the first paint of a whole page.
  qlyHoldStageLayer(entry.stage);
}

// A stage leaving the screen (or a superseded one that never got there) stays, hidden, as long
// as its document is still the one its step would build.
function retireStage(el) {
  const entry = keptEntryFor(el);
  if (!entry) {
    el.remove();
    return;
  }
  if (keptEntryCurrent(entry)) hideKeptStage(entry);
  else dropKeptStage(entry);
}

// Drops what no step would build any more; what is on screen waits for its retirement.
function pruneKeptStages() {
  keptStages.slice().forEach((e) => {
    if (e.stage === shownStageEl || keptEntryCurrent(e)) return;
    if (liveStageEl() === e.stage) return;
    dropKeptStage(e);
  });
}

// Every stage but `keep` leaves the screen; a step's stage is kept hidden while its document is
// still current.
function removeStages(keep) {
  stageWrap.querySelectorAll('.stage').forEach((el) => {
    if (el !== keep && el.parentNode === stageWrap) retireStage(el);
  });
  shownStageEl = keep || null;
  pruneKeptStages();
}

// The oldest hidden ones go first; the stage on screen and the newest render's never do.
function capKeptStages(untilShown) {
  const live = liveStageEl();
  const spare = keptStages.filter((e) => e.stage !== shownStageEl && e.stage !== live &&
    !(e.owner && e.owner === stageRenderCtx)).sort((a, b) => a.usedAt - b.usedAt);
  while (keptStages.length > KEPT_STAGE_LIMIT && spare.length) dropKeptStage(spare.shift(), untilShown);
}

// A kept stage holding the step's document that is not on screen, preferring the step's own.
function takeKeptStage(step) {
  const fits = keptStages.filter((e) => e.stage !== shownStageEl && e.stage.isConnected &&
    steps.indexOf(e.step) >= 0 && snapshotKeyMatches(e.key, step));
  return fits.find((e) => e.step === step) || fits[0] || null;
}

// Back to the state a fresh load of the document is in, before the reveal puts the step's
// recorded scroll on it.
function resetKeptScroll(entry) {
  try {
    const win = entry.iframe.contentWindow;
    if (win) win.scrollTo(0, 0);
  } catch (e) { qlyReportError('Resetting a kept frame\'s scroll failed', e); }
  entry.scrolled.forEach((el) => {
    el.scrollTop = 0;
    el.scrollLeft = 0;
  });
  entry.scrolled.clear();
}

// The stage a render builds on: a kept one (emptied down to its frame) or a new skeleton.
function stageForRender(ctx, geo) {
  const { step } = ctx;
  // One load in flight: a neighbour still loading for nobody is given up.
  if (keptPreparing && !snapshotKeyMatches(keptPreparing.key, step)) dropKeptStage(keptPreparing);
  clearTimeout(keptPrepareTimer);
  keptPrepareTimer = null;
  pruneKeptStages();
  let entry = takeKeptStage(step);
  if (entry) {
    if (keptPreparing === entry) keptPreparing = null;
    const { stage, zoomInner, iframe } = entry;
    stripStageToFrame(entry);
    // The previous owner's zoom must not animate away under the new step.
    zoomInner.style.transition = 'none';
    zoomInner.style.transform = '';
    void zoomInner.offsetWidth;
    zoomInner.style.transition = '';
    stage.style.width = geo.width + 'px';
    stage.style.height = geo.height + 'px';
    fitStageFrame(iframe, geo);
    setKeptStageClasses(entry, false);
    qlyHoldStageLayer(stage);
    if (entry.loaded) resetKeptScroll(entry);
    entry.reused = true;
  } else {
    const parts = newStageSkeleton(step, geo);
    stageWrap.appendChild(parts.stage);
    entry = registerKeptStage(step, parts);
    setKeptStageClasses(entry, false);
    entry.reused = false;
  }
  entry.step = step;
  entry.owner = ctx;
  entry.usedAt = ++keptStageClock;
  capKeptStages(true);
  return entry;
}

// ---- loading the neighbours ahead -----------------------------------------------------------

function scheduleKeptPrepare(delay) {
  clearTimeout(keptPrepareTimer);
  keptPrepareTimer = setTimeout(() => {
    keptPrepareTimer = null;
    if (typeof requestIdleCallback === 'function') requestIdleCallback(prepareKeptNeighbour, { timeout: 1000 });
    else prepareKeptNeighbour();
  }, delay === undefined ? KEPT_PREPARE_DELAY_MS : delay);
}

function keptNeighbourToPrepare() {
  if (viewingTitlePage || viewingCompletionStep || !steps[current]) return null;
  for (const i of [current + 1, current - 1]) {
    const step = steps[i];
    if (step && !keptStages.some((e) => snapshotKeyMatches(e.key, step))) return step;
  }
  return null;
}

// The thumbnails near view and a stage that is loading come first; they share the page thread.
function prepareKeptNeighbour() {
  if (keptPreparing || keptPrepareTimer) return;
  const ctx = liveStageCtx();
  if (!ctx || ctx.stage !== shownStageEl) return;
  if (stageRevealPending || thumbLoading || thumbLoadQueue.length) {
    scheduleKeptPrepare(KEPT_PREPARE_RETRY_MS);
    return;
  }
  const step = keptNeighbourToPrepare();
  if (!step) return;
  const parts = newStageSkeleton(step, stageGeometry(step));
  const entry = registerKeptStage(step, parts);
  setKeptStageClasses(entry, true);
  keptPreparing = entry;
  capKeptStages();
  setIframeContent(parts.iframe, step);
  parts.stage.appendChild(parts.stageContent);
  stageWrap.appendChild(parts.stage);
}
