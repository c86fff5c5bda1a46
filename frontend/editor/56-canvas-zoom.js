// Canvas zoom, panning and the redraw after a resize. The zoom is a multiplier on the fit scale,
// folded into the one scale every renderer derives its geometry from, so zooming redraws the
// canvas instead of stretching it. Here too the fallback of the in-place updates and the browser
// frame switch, which redraw through the same renderer.
// Uses: shared/06-report editor/10-state editor/44-live-update editor/48-stage-render editor/50-sidebar
// Uses: editor/55-title-pages

const zoomFitBtn = document.getElementById('zoomFitBtn');

const ZOOM_WHEEL_FACTOR = 1.12;
const ZOOM_RENDER_DELAY_MS = 90;
const RESIZE_RENDER_DELAY_MS = 150;
const STAGE_INTERACTIVE_SELECTOR = '.stage-tooltip, .overlay-box, .pointer-marker, .resize-handle, .zoom-region-box, ' +
  '.hover-region-box, #demoChecklistLauncher, #demoChecklistPanel, #emptyState, button, a, input, select, textarea, ' +
  'label, [contenteditable], [role="button"]';

let zoomRenderTimer = null;
let resizeRenderTimer = null;
let panState = null;
let spaceHeld = false;

function clampStageZoom(v) {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v));
}

// The next stop up (direction above 0) or down; a zoom between stops moves to its neighbour.
function nextZoomStop(zoom, direction) {
  if (direction > 0) {
    const up = ZOOM_STEPS.find((z) => z > zoom + ZOOM_EPSILON);
    return up === undefined ? zoom : up;
  }
  const down = ZOOM_STEPS.slice().reverse().find((z) => z < zoom - ZOOM_EPSILON);
  return down === undefined ? zoom : down;
}

function wheelZoom(zoom, deltaY) {
  return deltaY < 0 ? zoom * ZOOM_WHEEL_FACTOR : zoom / ZOOM_WHEEL_FACTOR;
}

// The one way to redraw whatever the canvas shows: renderStage knows only steps and would
// replace the title page or completion step with step 1.
function currentStageRenderer() {
  if (viewingTitlePage) return renderTitlePageStage;
  if (viewingCompletionStep) return renderCompletionStepStage;
  return steps.length ? renderStage : null;
}

// Debounced so that a quick series of clicks rebuilds the snapshot frame once.
function setStageZoom(value) {
  const z = clampStageZoom(value);
  if (Math.abs(z - stageZoom) < ZOOM_EPSILON) return;
  stageZoom = z;
  updateZoomUI();
  if (zoomRenderTimer) clearTimeout(zoomRenderTimer);
  zoomRenderTimer = setTimeout(() => {
    zoomRenderTimer = null;
    const render = currentStageRenderer();
    if (render) render();
  }, ZOOM_RENDER_DELAY_MS);
}

function stepZoom(direction) {
  setStageZoom(nextZoomStop(stageZoom, direction));
}

if (zoomInBtn) zoomInBtn.addEventListener('click', () => stepZoom(1));
if (zoomOutBtn) zoomOutBtn.addEventListener('click', () => stepZoom(-1));
if (zoomFitBtn) zoomFitBtn.addEventListener('click', () => setStageZoom(1));

// ---- panning ---------------------------------------------------------------------------------

function isEditingTarget(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// Middle button anywhere, left with Space anywhere, else left on what has no drag of its own. The
// snapshot frame takes no pointer events, so a press on the page itself counts as background.
function startsPan(e) {
  if (e.button === 1) return true;
  if (e.button !== 0) return false;
  if (spaceHeld) return true;
  const t = e.target;
  return !!(t && t.closest && stageWrap.contains(t) && !t.closest(STAGE_INTERACTIVE_SELECTOR));
}

// The workspace's wiring; node tests load these sections without a page.
function wireCanvasZoom() {
  stageWrap.addEventListener('wheel', (e) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    setStageZoom(wheelZoom(stageZoom, e.deltaY));
  }, { passive: false });

  // Entering or leaving fullscreen fires several resizes at once; each would rebuild the frame.
  window.addEventListener('resize', () => {
    if (!currentStageRenderer()) return;
    if (resizeRenderTimer) clearTimeout(resizeRenderTimer);
    resizeRenderTimer = setTimeout(() => {
      resizeRenderTimer = null;
      const render = currentStageRenderer();
      if (render) render();
    }, RESIZE_RENDER_DELAY_MS);
  });

  window.addEventListener('keydown', (e) => {
    if (e.code !== 'Space' && e.key !== ' ') return;
    if (spaceHeld || isEditingTarget(e.target)) return;
    spaceHeld = true;
  });
  window.addEventListener('keyup', (e) => {
    if (e.code === 'Space' || e.key === ' ') spaceHeld = false;
  });
  window.addEventListener('blur', () => { spaceHeld = false; });

  stageWrap.addEventListener('pointerdown', (e) => {
    if (!startsPan(e)) return;
    e.preventDefault();
    panState = { x: e.clientX, y: e.clientY, left: stageWrap.scrollLeft, top: stageWrap.scrollTop };
    stageWrap.classList.add('panning');
    try { stageWrap.setPointerCapture(e.pointerId); } catch (err) { qlyReportError('Capturing the pan\'s pointer failed', err); }
  });

  stageWrap.addEventListener('pointermove', (e) => {
    if (!panState) return;
    stageWrap.scrollLeft = panState.left - (e.clientX - panState.x);
    stageWrap.scrollTop = panState.top - (e.clientY - panState.y);
  });

  const endPan = (e) => {
    if (!panState) return;
    panState = null;
    stageWrap.classList.remove('panning');
    try { stageWrap.releasePointerCapture(e.pointerId); } catch (err) { qlyReportError('Releasing the pan\'s pointer failed', err); }
  };
  stageWrap.addEventListener('pointerup', endPan);
  stageWrap.addEventListener('pointercancel', endPan);

  // Keeps the web view from starting its own autoscroll on a middle click.
  stageWrap.addEventListener('auxclick', (e) => {
    if (e.button === 1) e.preventDefault();
  });
}

if (stageWrap && typeof window.addEventListener === 'function') wireCanvasZoom();

// ---- the edits that redraw -------------------------------------------------------------------

// An in-place update that landed is saved; one that did not falls back to the
// full render of whatever the canvas shows.
function liveOrRender(ok) {
  if (ok) {
    autosave();
    return;
  }
  const render = currentStageRenderer();
  if (render) render();
}

if (chromeToggle) {
  chromeToggle.addEventListener('change', () => {
    showChrome = chromeToggle.checked;
    if (steps.length >= 1) liveOrRender(liveChromeFrame());
  });
}
