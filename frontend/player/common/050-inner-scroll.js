// The glide that brings scrolled panes from where the viewer was to where they were. Restoring
// the recorded offsets and the window-scroll correction against the stamped target are shared.
// Uses: shared/60-scroll-restore

const INNER_SCROLL_ANIMATE = true;
const INNER_SCROLL_DELAY_MS = 450;
const INNER_SCROLL_DURATION_MS = 750;
const INNER_MOVER_PX = 8;
const SAME_SPOT_PX = 24;

let SCROLL_SPEED_MULT = 1;
let innerScrollToken = 0;
let prevInnerScrollMaxTop = 0;
let prevInnerScrollMaxLeft = 0;
let innerScrollStepMarked = false;
let innerScrollFromTop = 0;
let innerScrollFromLeft = 0;
let innerScrollAnimationPending = false;
let innerScrollRevealHook = null;

// The viewer asked the system for less motion: glides jump to where they would land.
function qlyReducedMotion() {
  return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

function qlySpeedMult(nav) {
  const s = nav && nav.scrollSpeed;
  return s === 'slow' ? 1.7 : s === 'fast' ? 0.55 : 1;
}

function easeInOutCubic(t) {
  return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

function fromForMover(m, fromTop, fromLeft, curMaxTop, curMaxLeft) {
  return {
    top: m.top > INNER_MOVER_PX && curMaxTop > 0 ? fromTop : m.top,
    left: m.left > INNER_MOVER_PX && curMaxLeft > 0 ? fromLeft : m.left,
  };
}

// Which collected containers glide, and from where. Pure: the settle below acts on it.
function qlyInnerScrollPlan(list, fromTop, fromLeft) {
  let maxTop = 0;
  let maxLeft = 0;
  list.forEach((t) => { maxTop = Math.max(maxTop, t.top); maxLeft = Math.max(maxLeft, t.left); });
  const animated = [];
  list.forEach((t) => {
    if (!(t.top > INNER_MOVER_PX || t.left > INNER_MOVER_PX)) return;
    const from = fromForMover(t, fromTop, fromLeft, maxTop, maxLeft);
    if (Math.abs(t.top - from.top) > SAME_SPOT_PX || Math.abs(t.left - from.left) > SAME_SPOT_PX) {
      animated.push({ target: t, from });
    }
  });
  return { maxTop, maxLeft, animated };
}

function qlyInnerRevealNow() {
  const hook = innerScrollRevealHook;
  innerScrollRevealHook = null;
  if (typeof hook === 'function') {
    hook();
  }
}

function settleInnerScroll(goingBack) {
  const list = innerScrollTargets || [];
  const token = ++innerScrollToken;
  innerScrollAnimationPending = false;
  let maxTop = 0;
  let maxLeft = 0;
  list.forEach((t) => { maxTop = Math.max(maxTop, t.top); maxLeft = Math.max(maxLeft, t.left); });
  if (!innerScrollStepMarked) {
    innerScrollFromTop = prevInnerScrollMaxTop;
    innerScrollFromLeft = prevInnerScrollMaxLeft;
    prevInnerScrollMaxTop = maxTop;
    prevInnerScrollMaxLeft = maxLeft;
    innerScrollStepMarked = true;
  }
  const plan = qlyInnerScrollPlan(list, innerScrollFromTop, innerScrollFromLeft);
  if (!INNER_SCROLL_ANIMATE || !plan.animated.length || goingBack || qlyReducedMotion()) {
    applyInnerScrollNow(list);
    qlyInnerRevealNow();
    return;
  }
  const moving = new Set(plan.animated.map((a) => a.target));
  applyInnerScrollNow(list.filter((t) => !moving.has(t)));
  plan.animated.forEach((a) => {
    a.target.el.scrollTop = a.from.top;
    a.target.el.scrollLeft = a.from.left;
    a.target.el.style.willChange = 'scroll-position';
  });
  innerScrollAnimationPending = true;
  const duration = INNER_SCROLL_DURATION_MS * SCROLL_SPEED_MULT;
  setTimeout(() => {
    if (token !== innerScrollToken) return;
    let running = plan.animated.length;
    const done = () => {
      if (--running > 0 || token !== innerScrollToken) return;
      innerScrollAnimationPending = false;
      plan.animated.forEach((a) => { a.target.el.style.willChange = ''; });
      qlyInnerRevealNow();
    };
    plan.animated.forEach((a) => {
      let t0 = null;
      const frame = (now) => {
        if (token !== innerScrollToken) return;
        if (t0 === null) t0 = now;
        const p = Math.min(1, (now - t0) / duration);
        const e = easeInOutCubic(p);
        a.target.el.scrollTop = a.from.top + (a.target.top - a.from.top) * e;
        a.target.el.scrollLeft = a.from.left + (a.target.left - a.from.left) * e;
        if (p < 1) requestAnimationFrame(frame);
        else done();
      };
      requestAnimationFrame(frame);
    });
  }, INNER_SCROLL_DELAY_MS);
}
