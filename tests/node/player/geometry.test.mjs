import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPlayer, plain } from './lib.mjs';

const p = loadPlayer();

test('scroll glide durations by distance and speed', () => {
  const cases = [[100, 1, 350], [1000, 1, 700], [4283, 1, 1800], [1000, 1.7, 1190], [1000, 0.55, 385], [0, 1, 350]];
  for (const [d, m, want] of cases) assert.ok(Math.abs(p.qlyGlideDuration(d, m) - want) < 1e-9, `${d}px x${m}`);
  assert.deepEqual([p.qlySpeedMult({ scrollSpeed: 'slow' }), p.qlySpeedMult({ scrollSpeed: 'fast' }),
    p.qlySpeedMult({ scrollSpeed: 'medium' }), p.qlySpeedMult(undefined)], [1.7, 0.55, 1, 1]);
});

test('inner containers: which glide, and from where', () => {
  const t = (top, left = 0) => ({ el: null, top, left });
  const plan = (list, fromTop, fromLeft) => plain(p.qlyInnerScrollPlan(list, fromTop, fromLeft)).animated.map((a) => a.from);
  assert.deepEqual(plan([t(728)], 600, 0), [{ top: 600, left: 0 }], 'glides the 128 px from the previous pane');
  assert.deepEqual(plan([t(610)], 600, 0), [], 'within 24 px: placed');
  assert.deepEqual(plan([t(500)], 0, 0), [{ top: 0, left: 0 }], 'after a step without inner scroll: from the top');
  assert.deepEqual(plan([t(0, 300)], 600, 40), [{ top: 0, left: 40 }], 'horizontal only');
  assert.deepEqual(plan([t(5), t(0)], 600, 0), [], 'not movers');
  assert.ok(Math.abs(750 * p.qlySpeedMult({ scrollSpeed: 'slow' }) - 1275) < 1e-9);
  assert.ok(Math.abs(750 * p.qlySpeedMult({ scrollSpeed: 'fast' }) - 412.5) < 1e-9);
  assert.equal(p.easeInOutCubic(0), 0);
  assert.equal(p.easeInOutCubic(0.5), 0.5);
  assert.equal(p.easeInOutCubic(1), 1);
});

test('tooltip placement rules', () => {
  const h = 100;
  const cases = [
    ['anchor, room above', { anchor: { left: 50, top: 300, height: 40 }, pos: { x: 9, y: 9 }, h, s: 0.5 }, { left: 25, top: 150 - 50 - 14, rule: 'anchor' }],
    ['anchor near the top goes below', { anchor: { left: 50, top: 60, height: 40 }, h, s: 1 }, { left: 50, top: 60 + 40 + 14, rule: 'anchor' }],
    ['hand placed with drift', { pos: { x: 100, y: 200 }, drift: { x: 5, y: -3 }, h, s: 2 }, { left: 210, top: 394, rule: 'placed' }],
    ['fallback above the target', { fallback: { x: 300, y: 400, w: 50, h: 20 }, h, s: 1 }, { left: 300, top: 286, rule: 'fallback' }],
    ['fallback near the top goes below', { fallback: { x: 300, y: 30, w: 50, h: 20 }, h, s: 1 }, { left: 300, top: 64, rule: 'fallback' }],
  ];
  for (const [name, o, want] of cases) assert.deepEqual(plain(p.qlyTooltipPlace(o)), want, name);
});

test('tooltip drift follows the edge its arrow points at, up to 200 px', () => {
  const R = { x: 100, y: 100, w: 50, h: 20 };
  const cases = [
    ['e: left edges', { x: 105, y: 100, w: 60, h: 20 }, 'e', { x: 5, y: 0 }],
    ['w: right edges', { x: 105, y: 100, w: 60, h: 20 }, 'w', { x: 15, y: 0 }],
    ['s: top edges', { x: 100, y: 110, w: 50, h: 40 }, 's', { x: 0, y: 10 }],
    ['n: bottom edges', { x: 100, y: 110, w: 50, h: 40 }, 'n', { x: 0, y: 30 }],
    ['none: centres', { x: 110, y: 104, w: 50, h: 20 }, 'none', { x: 10, y: 4 }],
    ['a move of 250 px is no reflow', { x: 350, y: 100, w: 50, h: 20 }, 'e', { x: 0, y: 0 }],
  ];
  for (const [name, L, arrow, want] of cases) assert.deepEqual(plain(p.qlyTipDrift(L, R, arrow)), want, name);
});

test('stage fit and step zoom', () => {
  assert.equal(p.qlyPreviewFit(1400 - 112, 900 - 76 - 34, 1280, 800), 0.9875);
  assert.equal(p.qlyPreviewFit(5000, 5000, 1280, 800), 1, 'never enlarges');
  assert.equal(p.qlyPreviewFit(10, 10, 1280, 800), 0.05, 'never below 0.05');
  assert.deepEqual(plain(p.qlyZoomFor({}, 1280, 800, 1, false)), { tx: 0, ty: 0, z: 1, transform: 'translate(0px, 0px) scale(1)' });
  const z = plain(p.qlyZoomFor({ zoomEnabled: true, zoomRect: { x: 1200, y: 0, w: 640, h: 200 } }, 1280, 800, 0.5, false));
  assert.equal(z.z, 4, 'fills the frame on the tighter axis');
  assert.equal(z.tx, 320 - 960 * 0.5 * 4, 'rect clamped into the viewport');
  assert.equal(z.ty, 200 - 100 * 0.5 * 4);
  const d = plain(p.qlyZoomFor({ zoomEnabled: true, rect: { x: 100, y: 100, w: 40, h: 20 } }, 1280, 800, 1, false));
  assert.equal(d.z, 800 / 320, 'default rect 512 x 320 about the target');
});

test('minimum target size pads about the centre', () => {
  assert.deepEqual(plain(p.qlyPadMinTarget({ x: 100, y: 50, w: 14, h: 14 })), { x: 93, y: 43, w: 28, h: 28 });
  assert.deepEqual(plain(p.qlyPadMinTarget({ x: 1, y: 2, w: 40, h: 30 })), { x: 1, y: 2, w: 40, h: 30 });
});

test('wait message place', () => {
  const box = { left: 100, top: 100, right: 1100, bottom: 700, width: 1000, height: 600 };
  const cases = [
    ['bottom-center', null, { left: 500, top: 632 }],
    ['top-left', null, { left: 128, top: 128 }],
    ['bottom-right', null, { left: 872, top: 632 }],
    ['top-center under a nav bar at the top', { left: 400, right: 800, top: 110, bottom: 150, width: 400, height: 40 }, { left: 500, top: 162 }],
  ];
  for (const [pos, nav, want] of cases) {
    assert.deepEqual(plain(p.qlyWaitPlace(box, 200, 40, pos.split(' ')[0], nav, 1200, 800)), want, pos);
  }
  assert.deepEqual(plain(p.qlyWaitPlace(box, 200, 40, 'top-left', null, 150, 90)), { left: 8, top: 42 }, 'clamped into the window');
});

test('checklist launcher: kept clear of the target, then of the tooltip, inside the seen stage', () => {
  const b = (left, top, right, bottom) => ({ left, top, right, bottom });
  const stage = b(0, 0, 400, 300);
  const own = { left: 10, top: 250 };
  // launcher 120 x 40
  const cases = [
    ['own place already clear', b(200, 20, 260, 60), null, own],
    ['on the target: below it, kept inside the stage', b(0, 180, 200, 255), null, { left: 10, top: 260 }],
    ['target at the stage bottom: above it', b(0, 240, 200, 290), null, { left: 10, top: 192 }],
    ['below would cover the tooltip: above', b(0, 120, 200, 150), b(0, 158, 300, 300), { left: 10, top: 72 }],
    ['target as tall as the stage: beside it', b(0, 0, 150, 300), null, { left: 158, top: 250 }],
    ['no room anywhere: stays', b(0, 0, 400, 300), null, own],
  ];
  for (const [name, target, tip, want] of cases) {
    assert.deepEqual(plain(p.qlyLauncherClearSpot(own, 120, 40, target, tip, stage)), want, name);
  }
  assert.deepEqual(plain(p.qlyParseZoom('translate(-12.5px, 40px) scale(2.25)')), { tx: -12.5, ty: 40, z: 2.25 });
  for (const t of ['', 'none', 'scale(0)']) assert.deepEqual(plain(p.qlyParseZoom(t)), { tx: 0, ty: 0, z: 1 }, t);
});
