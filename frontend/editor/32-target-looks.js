// The target's elements (box with its corner handles, or pointer marker), the spotlight around
// it and its entrance. Their look is the stylesheet's; here are the classes and properties.

const BACKDROP_ALPHA_DEFAULT = { light: 0.25, medium: 0.45, heavy: 0.65 };
const TARGET_DEFAULT_COLOR = '#2563eb';

// A value that becomes part of a class name: a plain token, else the default.
function stageClassPart(v, fallback) {
  return typeof v === 'string' && /^[a-z0-9-]{1,32}$/i.test(v) ? v : fallback;
}

function backdropAlpha(level) {
  const table = typeof BACKDROP_ALPHA_ED !== 'undefined' ? BACKDROP_ALPHA_ED : BACKDROP_ALPHA_DEFAULT;
  return Object.prototype.hasOwnProperty.call(table, level) ? table[level] : null;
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
  const el = document.createElement('div');
  if (isPointer) {
    el.className = 'pointer-marker pstyle-' + stageClassPart(step.pointerStyle, 'pulse');
    ['ring', 'sonar-ring1', 'sonar-ring2', 'dot'].forEach((k) => {
      const c = document.createElement('div');
      c.className = k;
      el.appendChild(c);
    });
  } else {
    el.className = 'overlay-box style-' + stageClassPart(step.style, 'halo');
    el.style.setProperty('--box-radius', boxRadiusToCss(step.targetBoxRadius));
    el.style.setProperty('--box-thickness', qlyNumberOr(step.boxThickness, 2) + 'px');
    // As the in-place style update sets it, so both paths leave the same properties.
    el.style.setProperty('--box-radiate-scale', String(qlyNumberOr(step.boxRadiateDistance, 1.35)));
    appendResizeHandles(el);
  }
  el.style.setProperty('--c', qlyColorOr(step.color, TARGET_DEFAULT_COLOR) || TARGET_DEFAULT_COLOR);
  if (targetHidden(step)) el.style.display = 'none';
  return el;
}

function placeBackdrop(backdrop, target, isPointer, scale) {
  const b = qlyBackdropBox(inlineBox(target), isPointer, scale);
  setBoxStyle(backdrop, b);
}

// The spotlight follows the target through every drag, scroll and placement by watching the
// target's style attribute, so no caller has to remember to move it.
function watchBackdrop(backdrop, target, isPointer, scale) {
  const obs = new MutationObserver(() => placeBackdrop(backdrop, target, isPointer, scale));
  obs.observe(target, { attributes: true, attributeFilter: ['style'] });
  requestAnimationFrame(() => placeBackdrop(backdrop, target, isPointer, scale));
  return obs;
}

function styleBackdrop(backdrop, alpha, isPointer) {
  backdrop.style.boxShadow = qlyBackdropShadow(alpha);
  backdrop.style.borderRadius = isPointer ? '50%' : '10px';
}

function buildStageBackdrop(step, isPointer, target, scale) {
  const alpha = backdropAlpha(step.backdrop);
  if (alpha === null) return null;
  const el = document.createElement('div');
  el.className = 'editor-backdrop';
  styleBackdrop(el, alpha, isPointer);
  placeBackdrop(el, target, isPointer, scale);
  el.__qlyObs = watchBackdrop(el, target, isPointer, scale);
  return el;
}

// With a delay the target fades in from the chosen side once the delay has passed; the player
// runs the same entrance with the same numbers.
function runTargetEntrance(target, step) {
  target.classList.remove('target-appear-pending', 'target-appear-active');
  const delay = qlyNumberOr(step.targetAppearDelay, 0);
  const from = step.targetAppearFrom === undefined || step.targetAppearFrom === null ? 'none' : step.targetAppearFrom;
  if (delay === 0 && from === 'none') return;
  const o = qlyTargetAppearOffset(from);
  target.style.setProperty('--appear-offset-x', o[0] + 'px');
  target.style.setProperty('--appear-offset-y', o[1] + 'px');
  target.classList.add('target-appear-pending');
  requestAnimationFrame(() => target.classList.add('target-appear-active'));
  setTimeout(() => target.classList.remove('target-appear-pending'), Math.max(0, delay) * 1000);
}
