// Where the target really is in the loaded snapshot: the stamp the capture left on the clicked
// element, a stamp on a frame resolved to the element under the recorded point, or the selector
// with its distance, size and text gates. Any failure keeps the recorded rect.
// Uses: shared/05-hooks shared/06-report shared/60-scroll-restore

const MIN_TARGET_CSS = 28;
const QLY_SELECTOR_NEAR_PX = 120;
const QLY_SELECTOR_SCAN = 60;

function qlyNormText(el) {
  let t = el.innerText;
  if (typeof t !== 'string' || t === '') t = el.textContent || '';
  return t.trim().replace(/\s+/g, ' ').slice(0, 80);
}

function qlyNormString(s) {
  return typeof s === 'string' ? s.trim().replace(/\s+/g, ' ').slice(0, 80) : '';
}

function qlyCentre(r) {
  return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
}

// The box of a frame-stamp candidate matches the recorded one within max(6 px, 15 %).
function qlyFrameSizeOK(box, rec) {
  if (!(box.w > 0 && box.h > 0)) return false;
  return Math.abs(box.w - rec.w) <= Math.max(6, 0.15 * rec.w) && Math.abs(box.h - rec.h) <= Math.max(6, 0.15 * rec.h);
}

// The gates of a selector's first match. box and rec in captured px; text normalised.
function qlySelectorGate(box, rec, text, targetText) {
  const a = qlyCentre(box);
  const b = qlyCentre(rec);
  const dx = a.x - b.x;
  const dy = a.y - b.y;
  const nearOK = Math.abs(dx) <= QLY_SELECTOR_NEAR_PX && Math.abs(dy) <= QLY_SELECTOR_NEAR_PX;
  const sizeOK = box.w > 0 && box.h > 0 &&
    box.w < Math.max(2.5 * rec.w, rec.w + 40) && box.h < Math.max(2.5 * rec.h, rec.h + 40) &&
    box.w > 0.35 * rec.w && box.h > 0.35 * rec.h;
  const textConfirmed = !!targetText && targetText === text;
  return (textConfirmed || nearOK) && sizeOK;
}

// Of candidates {box, text}, the one with the target's text nearest the recorded rect.
function qlyPickByText(cands, rec, targetText) {
  const b = qlyCentre(rec);
  let best = -1;
  let bestD = Infinity;
  cands.forEach((c, i) => {
    if (c.text !== targetText || !(c.box.w > 0 && c.box.h > 0)) return;
    const a = qlyCentre(c.box);
    const d = Math.abs(a.x - b.x) + Math.abs(a.y - b.y);
    if (d < bestD) { bestD = d; best = i; }
  });
  return best;
}

function qlyPadMinTarget(r) {
  const out = { x: r.x, y: r.y, w: r.w, h: r.h };
  if (out.w < MIN_TARGET_CSS) { out.x -= (MIN_TARGET_CSS - out.w) / 2; out.w = MIN_TARGET_CSS; }
  if (out.h < MIN_TARGET_CSS) { out.y -= (MIN_TARGET_CSS - out.h) / 2; out.h = MIN_TARGET_CSS; }
  return out;
}

function qlyBox(el, ox, oy) {
  const r = el.getBoundingClientRect();
  return { x: r.left + (ox || 0), y: r.top + (oy || 0), w: r.width, h: r.height };
}

// The stamped element and its offset from the snapshot's viewport.
function qlyStampSearch(root, ox, oy, depth) {
  if (depth > 10) return null;
  const hit = root.querySelector('[data-qly-tgt]');
  if (hit) return { el: hit, ox, oy };
  const frames = root.querySelectorAll('iframe');
  for (const f of frames) {
    const d = qlyFrameDoc(f);
    if (!d) continue;
    const r = f.getBoundingClientRect();
    const found = qlyStampSearch(d, ox + r.left + f.clientLeft, oy + r.top + f.clientTop, depth + 1);
    if (found) return found;
  }
  const all = root.querySelectorAll('*');
  for (const el of all) {
    if (!el.shadowRoot) continue;
    const found = qlyStampSearch(el.shadowRoot, ox, oy, depth + 1);
    if (found) return found;
  }
  return null;
}

// A stamp on a frame: the element under the recorded centre whose box matches the recorded size.
function qlyMeasureFrameStamp(stamp, rec, step) {
  const f = stamp.el;
  const d = qlyFrameDoc(f);
  const fr = f.getBoundingClientRect();
  if (!d || !(fr.width > 0 && fr.height > 0)) return null;
  const ox = stamp.ox + fr.left + f.clientLeft;
  const oy = stamp.oy + fr.top + f.clientTop;
  const c = qlyCentre(rec);
  const px = c.x - ox;
  const py = c.y - oy;
  const hit = d.elementFromPoint(px, py);
  let pick = null;
  let el = hit;
  for (let i = 0; i < 8 && el && el.nodeType === 1; i++) {
    if (qlyFrameSizeOK(qlyBox(el), rec)) { pick = el; break; }
    el = el.parentElement;
  }
  const stampTextCheck = qlyHookFn('qlyFrameStampTextCheck');
  if (pick && stampTextCheck) pick = stampTextCheck(d, pick, step, rec, px, py);
  return pick ? { rect: qlyBox(pick, ox, oy), el: pick } : null;
}

function qlyMeasureBySelector(doc, step, rec) {
  let first = null;
  try {
    first = doc.querySelector(step.selector);
  } catch (e) {
    qlyReportError('Finding the target ' + step.selector + ' failed', e);
    return null;
  }
  if (!first) return null;
  const want = qlyNormString(step.targetText);
  const box = qlyBox(first);
  if (qlySelectorGate(box, rec, qlyNormText(first), want)) return { rect: box, el: first };
  if (!want) return null;
  const matches = Array.from(doc.querySelectorAll(step.selector)).slice(0, QLY_SELECTOR_SCAN);
  const cands = matches.map((el) => ({ el, box: qlyBox(el), text: qlyNormText(el) }));
  const i = qlyPickByText(cands, rec, want);
  return i >= 0 ? { rect: cands[i].box, el: cands[i].el } : null;
}

// Returns {rect (drawn, padded), anchorEl, anchorRect0}.
function qlyMeasureTarget(doc, step) {
  const sr = step.rect || {};
  const rec = { x: sr.x || 0, y: sr.y || 0, w: sr.w || 0, h: sr.h || 0 };
  let found = null;
  // A box the author moved or resized is drawn where it was put: the stamp marks what was clicked.
  if (step.rectPlacedByHand === true) doc = null;
  const stamp = doc ? qlyStampSearch(doc, 0, 0, 0) : null;
  if (stamp) {
    const tag = stamp.el.tagName;
    if (tag === 'IFRAME' || tag === 'FRAME') {
      found = qlyMeasureFrameStamp(stamp, rec, step);
    } else {
      const r = stamp.el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && !qlyStampIsPageSized(r, step, doc) && !qlyStampOffView(r, step, doc)) {
        found = { rect: qlyBox(stamp.el, stamp.ox, stamp.oy), el: stamp.el };
      }
    }
  } else if (doc && step.selector) {
    found = qlyMeasureBySelector(doc, step, rec);
  }
  const base = found ? found.rect : rec;
  return {
    rect: qlyPadMinTarget(base),
    anchorEl: found ? found.el : null,
    anchorRect0: found ? { x: found.rect.x, y: found.rect.y, w: found.rect.w, h: found.rect.h } : null,
  };
}
