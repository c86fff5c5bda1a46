// Tables for the stage's hand placement and corrections: zoom region proportions, minimums and
// clamping, box and hover-area resizes, the tooltip's grab margin, the re-anchoring gates and
// the place of a new hover tip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['clampZoomRect', 'defaultZoomRect', 'resizeZoomRect', 'resizeRectByCorner', 'moveHoverRect',
  'dragTooltipPos', 'usableZoomRect', 'zoomView', 'reanchorSelectorVerdict', 'reanchorRectIsCrisp',
  'reanchorPickCandidate', 'newHoverTipRect', 'inputMatchHelpText', 'defaultInputRule']);

const plain = (v) => JSON.parse(JSON.stringify(v));
const close = (got, want, what) => {
  for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${what} ${k}: ${got[k]} != ${want[k]}`);
};

test('zoom region: default size, locked ratio, 40 px minimum, clamping', () => {
  const box = { rect: { x: 600, y: 380, w: 80, h: 40 } };
  close(P.defaultZoomRect(box, false, 1280, 800), { x: 384, y: 240, w: 512, h: 320 }, '1280x800 default');
  close(P.defaultZoomRect(box, false, 1920, 1080), { w: 520, h: 292.5 }, '1920x1080 default');
  close(P.defaultZoomRect({ rect: { x: 0, y: 0, w: 10, h: 10 } }, false, 1280, 800), { x: 0, y: 0 }, 'pushed inside at a corner');
  close(P.defaultZoomRect({ rect: box.rect, clickPoint: { x: 1270, y: 790 } }, true, 1280, 800), { x: 768, y: 480 },
    'a pointer centres on its click point');

  const r0 = { x: 100, y: 100, w: 320, h: 200 };
  // [what, corner, dx, dy, vw, vh, want]
  const cases = [
    ['br widened by 200 captured px, height follows at w / 1.6', 'br', 200, 0, 1280, 800, { x: 100, y: 100, w: 520, h: 325 }],
    ['tl keeps the bottom-right corner', 'tl', -100, 0, 1280, 800, { x: 0, y: 100 - 62.5, w: 420, h: 262.5 }],
    ['bl keeps the top-right corner', 'bl', -20, 0, 1280, 800, { x: 80, y: 100, w: 340, h: 212.5 }],
    ['the larger of the two raw sides wins', 'bl', 20, 0, 1280, 800, { x: 100, y: 100, w: 320, h: 200 }],
    ['tr keeps the bottom-left corner', 'tr', 0, -40, 1280, 800, { x: 100, y: 60, w: 384, h: 240 }],
    ['landscape: never under 40 high', 'br', -1000, -1000, 1280, 800, { w: 64, h: 40 }],
    ['portrait: never under 40 wide', 'br', -1000, -1000, 800, 1280, { w: 40, h: 64 }],
    ['beyond the screen shrinks back with its ratio and is pushed inside', 'br', 3000, 0, 1280, 800, { x: 0, y: 0, w: 1280, h: 800 }],
  ];
  for (const [what, corner, dx, dy, vw, vh, want] of cases) {
    const r = P.resizeZoomRect(r0, corner, dx, dy, vw, vh);
    close(r, want, what);
    assert.ok(Math.abs(r.w / r.h - vw / vh) < 1e-9, what + ': ratio kept');
  }
  close(P.clampZoomRect({ x: -50, y: 900, w: 2560, h: 1600 }, 1280, 800), { x: 0, y: 0, w: 1280, h: 800 }, 'too large');
  close(P.clampZoomRect({ x: 1200, y: -5, w: 200, h: 100 }, 1280, 800), { x: 1080, y: 0 }, 'pushed inside');
});

test('a zoom region without a positive size is no region', () => {
  for (const r of [{ x: 0, y: 0, w: 0, h: 100 }, { x: 0, y: 0, w: 100, h: 0 }, { x: 0, y: 0, w: -5, h: 10 },
    { x: 'a', y: 0, w: 10, h: 10 }, null, 7]) assert.equal(P.usableZoomRect(r), null, JSON.stringify(r));
  const v = P.zoomView({ x: 384, y: 240, w: 512, h: 320 }, 1280, 800, 0.5);
  close(v, { zoomScale: 2.5, tx: 320 - 640 * 0.5 * 2.5, ty: 200 - 400 * 0.5 * 2.5 }, 'centre on centre');
});

test('box and hover-area resizes keep their minimums and the opposite corner', () => {
  const r0 = { x: 100, y: 100, w: 60, h: 40 };
  // [what, corner, dx, dy, min, want]
  const cases = [
    ['box tl dragged past the opposite corner stops at 20x20', 'tl', 500, 500, 20, { x: 140, y: 120, w: 20, h: 20 }],
    ['box br grows', 'br', 30, 10, 20, { x: 100, y: 100, w: 90, h: 50 }],
    ['box bl', 'bl', -10, 5, 20, { x: 90, y: 100, w: 70, h: 45 }],
    ['box tr', 'tr', 5, -10, 20, { x: 100, y: 90, w: 65, h: 50 }],
    ['hover br never under 16', 'br', -500, -500, 16, { x: 100, y: 100, w: 16, h: 16 }],
    ['hover tl never under 16, bottom-right fixed', 'tl', 500, 500, 16, { x: 144, y: 124, w: 16, h: 16 }],
    ['hover resized past the screen edge is not clamped', 'br', 5000, 0, 16, { w: 5060 }],
  ];
  for (const [what, corner, dx, dy, min, want] of cases) close(P.resizeRectByCorner(r0, corner, dx, dy, min), want, what);
  assert.deepEqual(plain(P.moveHoverRect({ x: 100, y: 100, w: 180, h: 40 }, 5000, -5000, 1280, 800)), { x: 1100, y: 0, w: 180, h: 40 });
  assert.deepEqual(plain(P.dragTooltipPos({ x: 10, y: 10 }, -5000, 5000, 1280, 800)), { x: -60, y: 740 });
  assert.deepEqual(plain(P.dragTooltipPos({ x: 10, y: 10 }, 5000, -5000, 1280, 800)), { x: 1220, y: -60 });
});

test('re-anchoring with a selector: tolerance, distance and area gates', () => {
  const rect = { x: 100, y: 100, w: 100, h: 40 };
  // [what, element rect, verdict]
  const cases = [
    ['within 1.5 px in place and size', { x: 100.5, y: 101, w: 101, h: 40 }, 'in-place'],
    ['1.5 px off moves', { x: 101.5, y: 100, w: 100, h: 40 }, 'adopt'],
    ['59 px away moves', { x: 159, y: 100, w: 100, h: 40 }, 'adopt'],
    ['61 px away stays', { x: 161, y: 100, w: 100, h: 40 }, 'far'],
    ['more than 3 times the area stays', { x: 80, y: 90, w: 160, h: 76 }, 'size'],
    ['exactly 3 times the area moves', { x: 50, y: 80, w: 200, h: 60 }, 'adopt'],
    ['less than a third of the area stays', { x: 130, y: 110, w: 30, h: 13 }, 'size'],
  ];
  for (const [what, r, want] of cases) assert.equal(P.reanchorSelectorVerdict(rect, r), want, what);
});

test('re-anchoring without a selector: crisp rects and a clear winner', () => {
  // [what, rect, window w, h, crisp]
  const crisp = [
    ['a button', { w: 100, h: 40 }, 1280, 800, true],
    ['7 px high', { w: 100, h: 7 }, 1280, 800, false],
    ['7 px wide', { w: 7, h: 100 }, 1280, 800, false],
    ['more than a quarter of the window', { w: 700, h: 400 }, 1280, 800, false],
    ['a quarter of an unreadable window (1920x919)', { w: 960, h: 459 }, 0, 0, true],
  ];
  for (const [what, rect, w, h, want] of crisp) assert.equal(P.reanchorRectIsCrisp(rect, w, h), want, what);

  const c = (d, text = '') => ({ d, text, r: { d } });
  // [what, candidates, wanted text, index of the pick or null]
  const picks = [
    ['none', [], '', null],
    ['10 and 20 px: no clear winner', [c(10), c(20)], '', null],
    ['10 and 30 px: the nearer', [c(30), c(10)], '', 1],
    ['a lone one 40 px off', [c(40)], '', 0],
    ['already on an element (under 2.5 px)', [c(2), c(50)], '', null],
    ['beyond 60 px', [c(61)], '', null],
    ['a unique text match 150 px away wins over one right under the rect', [c(0, 'Other'), c(150, 'Save')], 'Save', 1],
    ['two text matches fall back to geometry', [c(10, 'Save'), c(40, 'Save')], 'Save', 0],
  ];
  for (const [what, cands, wanted, want] of picks) {
    const got = P.reanchorPickCandidate(cands, wanted);
    assert.equal(got, want === null ? null : cands[want], what);
  }
});

test('new hover tip places and the help line', () => {
  // [what, step, want]
  const cases = [
    ['under the target', { rect: { x: 300, y: 200, w: 160, h: 40 } }, { x: 300, y: 264, w: 180, h: 40 }],
    ['centred without a target', { rect: null }, { x: 550, y: 380, w: 180, h: 40 }],
    ['kept inside at the bottom right', { rect: { x: 1250.6, y: 790, w: 20, h: 20 } }, { x: 1100, y: 760, w: 180, h: 40 }],
    ['rounded, and in a small viewport', { rect: { x: 10.4, y: 10, w: 5, h: 5 }, viewport: { w: 400, h: 300 } }, { x: 10, y: 39, w: 180, h: 40 }],
    ['a viewport smaller than a tip stays at 0', { rect: null, viewport: { w: 100, h: 30 } }, { x: 0, y: 0, w: 180, h: 40 }],
  ];
  for (const [what, step, want] of cases) assert.deepEqual(plain(P.newHoverTipRect(step)), want, what);
  assert.deepEqual(plain(P.defaultInputRule()), { op: 'equals', value: '', clear: true });
  assert.equal(P.inputMatchHelpText('equals', 'acme'), 'Continue as soon as the entry is "acme". Case and extra spaces are ignored.');
  assert.equal(P.inputMatchHelpText('contains', ''), 'Continue as soon as the entry includes the answer.');
  assert.equal(P.inputMatchHelpText('bogus', ''), 'Continue as soon as the entry is the answer. Case and extra spaces are ignored.');
});
