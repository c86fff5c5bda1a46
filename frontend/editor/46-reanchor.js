// Re-anchoring: before a box step is first shown, its rectangle is moved onto the snapshot
// element it belongs to, but only when that element is clearly the same thing. The scroll
// correction against the stamp is shared with the players (frontend/shared).
// Uses: shared/06-report

// Step objects examined this page load: the scan walks the whole snapshot, once is enough, and
// nothing of it reaches the saved project.
const reanchorCheckedSteps = new WeakSet();

const REANCHOR_IN_PLACE_PX = 1.5;
const REANCHOR_MAX_SHIFT_PX = 60;
const REANCHOR_AREA_RATIO = 3;
const REANCHOR_SIZE_TOL_PX = 2.5;
const REANCHOR_REACH_PX = 200;
const REANCHOR_CLEAR_WIN_PX = 15;
const REANCHOR_MIN_SIDE_PX = 8;
const REANCHOR_TEXT_LEN = 80;

// A box the author moved or resized carries this mark; re-anchoring never touches it, also
// after the project is saved and opened again (an empty selector alone cannot tell it from a
// capture inside a shadow root).
const HAND_PLACED_FIELD = 'rectPlacedByHand';

function markRectPlacedByHand(step) {
  step.selector = '';
  step[HAND_PLACED_FIELD] = true;
}

function rectPlacedByHand(step) {
  return !!step && step[HAND_PLACED_FIELD] === true;
}

function reanchorText(t) {
  return String(t || '').trim().replace(/\s+/g, ' ').slice(0, REANCHOR_TEXT_LEN);
}

const rectCentre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

// The selector path: 'in-place', 'far', 'size' (area off by more than 3x) or 'adopt'.
function reanchorSelectorVerdict(rect, r) {
  const a = rectCentre(rect);
  const b = rectCentre(r);
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  if (Math.abs(dx) < REANCHOR_IN_PLACE_PX && Math.abs(dy) < REANCHOR_IN_PLACE_PX &&
      Math.abs(r.w - rect.w) < REANCHOR_IN_PLACE_PX && Math.abs(r.h - rect.h) < REANCHOR_IN_PLACE_PX) return 'in-place';
  if (Math.hypot(dx, dy) > REANCHOR_MAX_SHIFT_PX) return 'far';
  const area = Math.max(1, rect.w * rect.h);
  const elArea = r.w * r.h;
  if (elArea > REANCHOR_AREA_RATIO * area || elArea < area / REANCHOR_AREA_RATIO) return 'size';
  return 'adopt';
}

// Only crisp, element-sized rectangles are looked for without a selector.
function reanchorRectIsCrisp(rect, winW, winH) {
  const w = winW > 0 ? winW : 1920;
  const h = winH > 0 ? winH : 919;
  return !(rect.w * rect.h > (w * h) / 4 || rect.w < REANCHOR_MIN_SIDE_PX || rect.h < REANCHOR_MIN_SIDE_PX);
}

// The candidate to adopt, or null. Candidates {r, d, text} come in document order; a unique
// text match wins over every geometry rule, else only a clear nearest winner within 60 px.
function reanchorPickCandidate(cands, wanted) {
  if (!cands.length) return null;
  const sorted = cands.map((c, i) => ({ c, i })).sort((p, q) => p.c.d - q.c.d || p.i - q.i).map((p) => p.c);
  if (wanted) {
    const hits = sorted.filter((c) => c.text === wanted);
    if (hits.length === 1) return hits[0];
  }
  const near = sorted.filter((c) => c.d <= REANCHOR_MAX_SHIFT_PX);
  if (!near.length) return null;
  if (near[0].d < REANCHOR_SIZE_TOL_PX) return null;
  if (near.length >= 2 && near[1].d - near[0].d < REANCHOR_CLEAR_WIN_PX) return null;
  return near[0];
}

function reanchorAdopt(step, r) {
  const sx = r.x - step.rect.x;
  const sy = r.y - step.rect.y;
  step.rect = { x: r.x, y: r.y, w: r.w, h: r.h };
  if (step.clickPoint) step.clickPoint = { x: step.clickPoint.x + sx, y: step.clickPoint.y + sy };
}

const clientBox = (cr) => ({ x: cr.left, y: cr.top, w: cr.width, h: cr.height });

// Every element in document order, a shadow root's elements before its host.
function reanchorEachElement(root, visit, depth) {
  if (depth > 8) return;
  for (const el of root.querySelectorAll('*')) {
    if (el.shadowRoot) reanchorEachElement(el.shadowRoot, visit, depth + 1);
    visit(el);
  }
}

function reanchorCandidates(doc, rect, wanted) {
  const c = rectCentre(rect);
  const cands = [];
  reanchorEachElement(doc, (el) => {
    const ow = el.offsetWidth;
    const oh = el.offsetHeight;
    if (typeof ow === 'number' && (Math.abs(ow - rect.w) > REANCHOR_SIZE_TOL_PX || Math.abs(oh - rect.h) > REANCHOR_SIZE_TOL_PX)) return;
    const r = clientBox(el.getBoundingClientRect());
    if (Math.abs(r.w - rect.w) > REANCHOR_SIZE_TOL_PX || Math.abs(r.h - rect.h) > REANCHOR_SIZE_TOL_PX) return;
    const m = rectCentre(r);
    const d = Math.hypot(m.x - c.x, m.y - c.y);
    if (d > REANCHOR_REACH_PX) return;
    cands.push({ r, d, text: wanted ? reanchorText(el.innerText !== undefined ? el.innerText : el.textContent) : '' });
  }, 0);
  return cands;
}

function reanchorStepRect(step, iframe) {
  if (!step || !step.rect || reanchorCheckedSteps.has(step)) return;
  reanchorCheckedSteps.add(step);
  if (rectPlacedByHand(step)) return;
  const doc = iframe && iframe.contentDocument;
  if (!doc) return;
  const rect = step.rect;
  if (step.selector) {
    let el = null;
    try {
      el = doc.querySelector(step.selector);
    } catch (e) {
      qlyReportError('Finding the captured target ' + step.selector + ' failed', e);
      return;
    }
    if (!el) return;
    const r = clientBox(el.getBoundingClientRect());
    if (!(r.w > 0 && r.h > 0)) return;
    if (reanchorSelectorVerdict(rect, r) === 'adopt') reanchorAdopt(step, r);
    return;
  }
  const win = doc.defaultView;
  if (!reanchorRectIsCrisp(rect, win && win.innerWidth, win && win.innerHeight)) return;
  const wanted = reanchorText(step.targetText);
  const pick = reanchorPickCandidate(reanchorCandidates(doc, rect, wanted), wanted);
  if (pick) reanchorAdopt(step, pick.r);
}
