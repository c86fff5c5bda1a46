// Pure geometry of the player: step zoom, tooltip placement and drift, the scroll glide's
// duration, and where the wait message sits. The stage fit, the viewport and the card placement
// themselves are the canvas rules shared with the editor.
// Uses: shared/50-canvas player/common/060-measure

const QLY_IDENTITY_ZOOM = 'translate(0px, 0px) scale(1)';

function qlyPreviewFit(availW, availH, vw, vh) {
  return qlyStageFitScale(availW, availH, vw, vh);
}

// The step zoom: {tx, ty, z, transform}; the identity for a step without zoom.
function qlyZoomFor(step, vw, vh, scale, isPointer) {
  if (!step || !step.zoomEnabled) return { tx: 0, ty: 0, z: 1, transform: QLY_IDENTITY_ZOOM };
  let zr = step.zoomRect;
  if (!zr || !(zr.w > 0) || !(zr.h > 0)) {
    const w = Math.min(0.4 * vw, 520);
    const h = Math.min(0.4 * vh, 380);
    let c;
    if (isPointer) {
      c = step.clickPoint || qlyCentre(step.rect || { x: vw / 2, y: vh / 2, w: 0, h: 0 });
    } else {
      const r = step.rect || { x: vw / 2, y: vh / 2, w: 0, h: 0 };
      c = { x: r.x + (r.w || 0) / 2, y: r.y + (r.h || 0) / 2 };
    }
    zr = { x: c.x - w / 2, y: c.y - h / 2, w, h };
  }
  const w = Math.min(zr.w, vw);
  const h = Math.min(zr.h, vh);
  const x = Math.max(0, Math.min(zr.x, vw - w));
  const y = Math.max(0, Math.min(zr.y, vh - h));
  const z = Math.max(vw / w, vh / h);
  const cx = x + w / 2;
  const cy = y + h / 2;
  const tx = vw * scale / 2 - cx * scale * z;
  const ty = vh * scale / 2 - cy * scale * z;
  return { tx, ty, z, transform: 'translate(' + tx + 'px, ' + ty + 'px) scale(' + z + ')' };
}

// The three placement rules with the drawn target rect in captured px as the fallback: anchor
// box (live, captured px), hand-placed position with drift, else beside that rect.
function qlyTooltipPlace(o) {
  const f = o.fallback || {};
  const p = qlyPlaceTipCard({ anchor: o.anchor, pos: o.pos, drift: o.drift, target: qlyRectBox(f, o.s), h: o.h, s: o.s });
  return { left: p.left, top: p.top, rule: p.rule === 'target' ? 'fallback' : p.rule };
}

// How far a hand-placed tooltip moves with its target: measured at the edge its arrow points at.
function qlyTipDrift(L, R, arrow) {
  if (!L || !R) return { x: 0, y: 0 };
  let dx = (L.x + L.w / 2) - (R.x + R.w / 2);
  let dy = (L.y + L.h / 2) - (R.y + R.h / 2);
  if (arrow === 'e') dx = L.x - R.x;
  else if (arrow === 'w') dx = (L.x + L.w) - (R.x + R.w);
  else if (arrow === 's') dy = L.y - R.y;
  else if (arrow === 'n') dy = (L.y + L.h) - (R.y + R.h);
  if (!(Math.abs(dx) <= 200 && Math.abs(dy) <= 200)) return { x: 0, y: 0 };
  return { x: dx, y: dy };
}

function qlyGlideDuration(distance, mult) {
  return Math.min(1800, Math.max(350, distance * 0.7)) * (mult || 1);
}

// The wait message's place: box {left, top, right, bottom, width, height}, pill size w x h,
// nav box or null, window size.
function qlyWaitPlace(box, w, h, pos, nav, winW, winH) {
  const p = pos || 'bottom-center';
  const INSET = 28;
  let left;
  if (p.indexOf('left') >= 0) left = box.left + INSET;
  else if (p.indexOf('right') >= 0) left = box.right - w - INSET;
  else left = box.left + (box.width - w) / 2;
  let top = p.indexOf('top') === 0 ? box.top + INSET : box.bottom - h - INSET;
  if (nav && nav.width > 0 && nav.height > 0) {
    const overlaps = left < nav.right && left + w > nav.left && top < nav.bottom && top + h > nav.top;
    if (overlaps) top = nav.top > winH / 2 ? nav.top - h - 12 : nav.bottom + 12;
  }
  left = Math.max(8, Math.min(left, winW - w - 8));
  top = Math.max(8, Math.min(top, winH - h - 8));
  return { left, top };
}

// "translate(Xpx, Ypx) scale(Z)" as numbers; the identity for anything else.
function qlyParseZoom(text) {
  const m = /translate\(\s*(-?[\d.e+-]+)px,\s*(-?[\d.e+-]+)px\)\s*scale\(\s*(-?[\d.e+-]+)\)/.exec(String(text || ''));
  const v = m ? m.slice(1).map(Number) : [];
  return v.length === 3 && v.every(Number.isFinite) && v[2] > 0 ? { tx: v[0], ty: v[1], z: v[2] } : { tx: 0, ty: 0, z: 1 };
}

function qlyBoxCut(a, b) {
  return { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
}

function qlyBoxesMeet(a, b) {
  return !!a && !!b && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

// Where a launcher of size w x h goes so that it leaves `target` (and, where it can, `tip`) free:
// its own place first, then beside the target below, above, right, left; each kept inside
// `bounds`. All boxes in one coordinate space; {left, top} of the launcher's box.
function qlyLauncherClearSpot(own, w, h, target, tip, bounds) {
  if (!target) return own;
  const gap = 8;
  const inside = (p) => ({
    left: Math.max(bounds.left, Math.min(p.left, bounds.right - w)),
    top: Math.max(bounds.top, Math.min(p.top, bounds.bottom - h)),
  });
  const spots = [own].concat([{ left: own.left, top: target.bottom + gap }, { left: own.left, top: target.top - gap - h },
    { left: target.right + gap, top: own.top }, { left: target.left - gap - w, top: own.top }].map(inside));
  const box = (p) => ({ left: p.left, top: p.top, right: p.left + w, bottom: p.top + h });
  const free = spots.filter((p) => !qlyBoxesMeet(box(p), target));
  return free.find((p) => !qlyBoxesMeet(box(p), tip)) || free[0] || own;
}
