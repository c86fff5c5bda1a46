// The target's elements (box with its corner handles, or pointer marker), the spotlight around
// it and its entrance. Their look is the stylesheet's; here are the classes and properties.
// Uses: shared/30-modal shared/50-canvas

const BACKDROP_ALPHA_ED = BACKDROP_ALPHA;

function backdropAlpha(level) {
  return Object.prototype.hasOwnProperty.call(BACKDROP_ALPHA_ED, level) ? BACKDROP_ALPHA_ED[level] : null;
}

// Four corner handles, top-left, top-right, bottom-left, bottom-right; the base rule places a
// handle at the bottom-right corner, so that one has no corner class.
function appendResizeHandles(el) {
  ['tl', 'tr', 'bl', ''].forEach((corner) => {
    const h = document.createElement('div');
    h.className = corner ? 'resize-handle ' + corner : 'resize-handle';
    el.appendChild(h);
  });
}

function targetHidden(step) {
  return step.targetEnabled === false || stepIsModal(step);
}

// Always built and placed, also while hidden: handles, anchoring and scroll tracking keep
// working, and showing it again needs no rebuild.
function buildStageTarget(step, isPointer) {
  const el = qlyBuildTargetEl(step, isPointer, { pointer: 'pointer-marker', box: 'overlay-box', boxStyle: 'halo' },
    targetHidden(step));
  if (!isPointer) appendResizeHandles(el);
  return el;
}

function placeBackdrop(backdrop, target, isPointer, scale) {
  const b = qlyBackdropBox(qlyInlineBox(target), isPointer, scale);
  qlySetBoxStyle(backdrop, b);
}

// The spotlight follows the target through every drag, scroll and placement by watching the
// target's style attribute, so no caller has to remember to move it.
function watchBackdrop(backdrop, target, isPointer, scale) {
  const obs = new MutationObserver(() => placeBackdrop(backdrop, target, isPointer, scale));
  obs.observe(target, { attributes: true, attributeFilter: ['style'] });
  requestAnimationFrame(() => placeBackdrop(backdrop, target, isPointer, scale));
  return obs;
}

function buildStageBackdrop(step, isPointer, target, scale) {
  const alpha = backdropAlpha(step.backdrop);
  if (alpha === null) return null;
  const el = document.createElement('div');
  el.className = 'editor-backdrop';
  qlyStyleBackdrop(el, alpha, isPointer);
  placeBackdrop(el, target, isPointer, scale);
  el.__qlyObs = watchBackdrop(el, target, isPointer, scale);
  return el;
}
