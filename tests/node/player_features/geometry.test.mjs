import test from 'node:test';
import assert from 'node:assert/strict';
import { loadFeatures, plain, near } from './lib.mjs';

const p = loadFeatures();

test('mobile zoom on a 390 x 700 phone: framing and the automatic zoom onto a small target', () => {
  const s = 390 / 1280;
  const g = plain(p.qlyMobileGeom(1280, 800, s, 700));
  assert.ok(near(g.visible, 243.75), 'visible height');
  assert.equal(g.frameVH, 800);
  assert.equal(g.ovS, 1, 'no overview shrink');
  const a = p.qlyMobileAutoZoom({ rect: { x: 600, y: 400, w: 40, h: 20 }, vw: 1280, vh: 800, scale: s, frameVH: 800, ovS: 1, card: null });
  assert.ok(near(Math.min(8, 1.5 / s), 4.923), 'ceiling');
  assert.ok(near(a.zs, 800 / 164), `padded 184 x 164 box: ${a.zs}`);
  assert.ok(near(a.winW, 1280 / a.zs) && near(a.winH, 800 / a.zs));
  assert.deepEqual(plain(a.bounds), { l: 0, r: 1280, t: 0, b: 800 });
  // A page taller than the visible stage gets the overview.
  const tall = plain(p.qlyMobileGeom(1280, 2400, s, 700));
  assert.ok(near(tall.frameVH, 700 / s) && near(tall.ovS, (700 / s) / 2400));
  assert.ok(near(tall.ovTx, (1280 * s - 1280 * s * tall.ovS) / 2));
});

test('mobile zoom with a tooltip: the largest screen scale at which target and tooltip fit', () => {
  const s = 390 / 1280;
  const card = { tip: { x: 620, y: 380 }, a: { x: 150, y: 116 }, w: 300, h: 100 };
  const o = { rect: { x: 600, y: 400, w: 40, h: 20 }, vw: 1280, vh: 800, scale: s, frameVH: 800, ovS: 1, card };
  const a = p.qlyMobileAutoZoom(o);
  const S = a.zs * s;
  const padX = 72;
  const m = 10;
  const width = (S) => Math.max((640 + padX) * S, card.tip.x * S + card.w - card.a.x + m) - Math.min((600 - padX) * S, card.tip.x * S - card.a.x - m);
  const padY = 72;
  const height = (S) => Math.max((420 + padY) * S, card.tip.y * S + card.h - card.a.y + m) - Math.min((400 - padY) * S, card.tip.y * S - card.a.y - m);
  assert.ok(width(S) <= 1280 * s + 1e-6 && height(S) <= 800 * s + 1e-6, 'fits across and down');
  assert.ok(S < 4.878 * s, 'the tooltip made it smaller than the target alone');
  assert.ok(width(S * 1.001) > 1280 * s || height(S * 1.001) > 800 * s, 'and not smaller than needed');
  // The union box of target and tooltip fits the window, which is centred on it.
  assert.ok(a.cx > 600 && a.cx < 640);
  // A tooltip far too wide for any zoom settles on the lowest scale.
  const wide = p.qlyMobileAutoZoom({ ...o, card: { ...card, w: 5000 } });
  assert.ok(near(wide.zs * s, 0.6), `lower bound ${wide.zs * s}`);
  const solve = p.qlyFitSolve;
  assert.equal(solve((x) => x <= 2, 1, 0.5), 1, 'hi fits');
  assert.equal(solve(() => false, 1, 0.5), 0.5, 'lo does not fit');
  assert.ok(near(solve((x) => x <= 0.75, 1, 0.5), 0.75, 1e-6), 'bisection');
});

test('mobile zoom: switch, window start, pan limits and the arrow tip', () => {
  const cases = [['?mz=1', false, 0, true], ['?mz=0', true, 5, false], ['', true, 0, true], ['', false, 2, true], ['', null, 0, false], ['?a=b', false, 0, false]];
  for (const [q, coarse, pts, want] of cases) assert.equal(p.qlyMobileDecide(q, coarse, pts), want, `${q} ${coarse} ${pts}`);
  assert.equal(p.qlyWinStart(0, 1280, 620, 262), 489);
  assert.equal(p.qlyWinStart(0, 1280, 20, 262), 0, 'stops at the left edge');
  assert.equal(p.qlyWinStart(0, 1280, 1270, 262), 1018, 'stops at the right edge');
  assert.equal(p.qlyWinStart(0, 200, 20, 262), -31, 'wider than the bounds: centred');
  assert.deepEqual(plain(p.qlyPanLimits(390, 244, 1900, 1200, null)), { minX: -1510, maxX: 0, minY: -956, maxY: 0 });
  assert.deepEqual(plain(p.qlyPanLimits(390, 244, 300, 200, null)), { minX: 45, maxX: 45, minY: 22, maxY: 22 });
  assert.deepEqual(plain(p.qlyPanLimits(390, 244, 300, 200, { x: -10, y: 40 })), { minX: -10, maxX: 45, minY: 22, maxY: 40 });
  const tips = [['w', 'center', { x: -16, y: 50 }], ['e', 'start', { x: 316, y: 26 }], ['n', 'end', { x: 274, y: -16 }],
    ['s', 'center', { x: 150, y: 116 }], ['none', 'center', { x: 150, y: 50 }]];
  for (const [arrow, align, want] of tips) assert.deepEqual(plain(p.qlyTipAnchorOffset(arrow, align, 300, 100)), want, arrow);
});

test('fit to the viewer', () => {
  const cases = [[1920, 1080, 1280, 800, true, 1.5], [390, 844, 1280, 800, true, 390 / 1280], [50, 900, 1280, 800, true, 0.05],
    [1000, 400, 1000, 800, false, 0.5], [4000, 4000, 1000, 800, false, 1.5]];
  for (const [w, h, vw, vh, bleed, want] of cases) assert.ok(near(p.qlyFitScale(w, h, vw, vh, bleed), want, 1e-9), `${w}x${h}`);
  assert.equal(p.STAGE_INSET_W, 0);
  assert.equal(p.STAGE_INSET_H, 0);
  assert.ok(near(p.fitToViewer(390, 100, 1280, 800), 390 / 1280, 1e-9), 'full bleed ignores the height');
});

test('view keeping: where the wrap glides to', () => {
  const cases = [
    ['target below the window', 1400, 1440, 0, 900, 3000, 1440 + 24 - 900],
    ['already in view', 300, 400, 0, 900, 3000, 0],
    ['taller than the window: the top wins', 1000, 2200, 0, 900, 3000, 976],
    ['above the view', 100, 150, 800, 900, 3000, 76],
    ['clamped to the end', 2900, 2990, 0, 900, 3000, 2100],
  ];
  for (const [name, top, bottom, from, ch, sh, want] of cases) assert.equal(p.qlyKeepWant(top, bottom, from, ch, sh), want, name);
  assert.equal(p.qlyLogWanted('?s=2&mzlog=1'), true);
  assert.equal(p.qlyLogWanted('?mzlog=10'), false);
  assert.equal(p.qlyLogWanted(''), false);
});

test('checklist: launcher and panel placement', () => {
  assert.deepEqual(plain(p.qlyLauncherPoint({ launcherPos: { x: 0.5, y: 0.5 }, position: 'top-right' })), { x: 0.5, y: 0.5 });
  const corners = [['bottom-right', { x: 0.75, y: 0.88 }], ['top-left', { x: 0.03, y: 0.06 }], ['top-right', { x: 0.75, y: 0.06 }],
    ['bottom-left', { x: 0.03, y: 0.88 }], ['middle', { x: 0.03, y: 0.88 }]];
  for (const [pos, want] of corners) assert.deepEqual(plain(p.qlyLauncherPoint({ position: pos, launcherPos: null })), want, pos);
  for (const [sw, sh, ax, ay] of [[1280, 800, 0, 0], [640, 400, 300, 50], [333, 211, 10, 7]]) {
    const stage = { left: ax + 40, top: ay + 30, width: sw, height: sh };
    const area = { left: ax, top: ay };
    assert.deepEqual(plain(p.qlyLauncherPlace(stage, area, { x: 0.5, y: 0.5 }, null)),
      { left: Math.round(40 + sw / 2), top: Math.round(30 + sh / 2) }, `${sw}x${sh}`);
  }
  assert.deepEqual(plain(p.qlyLauncherPlace({ left: 0, top: -200, width: 1000, height: 1000 }, { left: 0, top: 0 }, { x: 0.1, y: 0.5 }, { left: 0, top: 200 })),
    { left: 100, top: 500 }, 'a scrolled area keeps the launcher on the page');
  const cases = [
    ['below the middle opens above', { left: 100, top: 600, bottom: 650 }, 1000, 800, 320, true, { left: 100, top: null, bottom: 212 }],
    ['upper half opens below', { left: 100, top: 60, bottom: 110 }, 1000, 800, 320, false, { left: 100, top: 122, bottom: null }],
    ['near the right edge shifts left', { left: 900, top: 60, bottom: 110 }, 1000, 800, 320, false, { left: 668, top: 122, bottom: null }],
    ['narrow area: the left margin wins', { left: 5, top: 60, bottom: 110 }, 200, 800, 320, false, { left: 12, top: 122, bottom: null }],
    ['not laid out yet: 320 wide', { left: 900, top: 60, bottom: 110 }, 1000, 800, 0, false, { left: 668, top: 122, bottom: null }],
  ];
  for (const [name, l, w, h, pw, below, want] of cases) assert.deepEqual(plain(p.qlyPanelPlace(l, w, h, pw, below)), want, name);
});

test('checklist: linked items tick themselves and never untick', () => {
  const items = [{ id: 'a', stepIndex: 2 }, { id: 'b', stepIndex: null }, { id: 'c', stepIndex: 99 }, { id: 'd', stepIndex: 0 }, { id: 'e' }];
  assert.deepEqual(items.map((it) => p.qlyItemLinked(it, 10)), [true, false, false, true, false]);
  const ticked = new Set();
  const sync = (n) => { for (const id of p.qlyChecklistDue(items, 10, n, ticked)) ticked.add(id); return [...ticked].sort(); };
  assert.deepEqual(sync(0), []);
  assert.deepEqual(sync(1), ['d']);
  assert.deepEqual(sync(3), ['a', 'd'], 'on the fourth step');
  assert.deepEqual(sync(1), ['a', 'd'], 'going back removes nothing');
  assert.deepEqual(sync(10), ['a', 'd'], 'the completion screen ticks every linked item');
  assert.equal(p.qlyChecklistPct(3, 7), 43);
  assert.equal(p.qlyChecklistPct(0, 0), 0);
});

test('typed input: matching rules and the hover card place', () => {
  const rule = (op, value) => ({ op, value });
  const cases = [
    [rule('equals', 'Ada Lovelace'), '  ada   lovelace ', true],
    [rule('equals', 'Ada Lovelace'), 'Ada Lovelace1', false],
    [rule('contains', 'Lovelace'), 'Ada Lovelace1', true],
    [rule(undefined, 'x'), 'X', true],
    [rule('equals', ''), '', false],
    [rule('contains', '   '), 'anything', false],
    [rule('equals', 'a\tb\nc'), 'A B C', true],
  ];
  for (const [r, raw, want] of cases) assert.equal(p.qlyInputMatches(r, raw), want, `${JSON.stringify(r)} ${JSON.stringify(raw)}`);
  assert.equal(p.qlyNormInputText(null), '');
  assert.equal(p.qlyNormInputText(42), '42');
  const r = { x: 100, y: 200, w: 80, h: 40 };
  assert.deepEqual(plain(p.qlyHoverCardPlace(r, 0, 0, 120, 50, 0.5)), { left: 70 - 30, top: 100 - 25 - 5 });
  assert.deepEqual(plain(p.qlyHoverCardPlace({ x: 100, y: 5, w: 80, h: 40 }, 0, 0, 120, 50, 1)), { left: 80, top: 55 }, 'top of the page: below');
  assert.deepEqual(plain(p.qlyHoverCardPlace({ x: 0, y: 200, w: 40, h: 40 }, 0, 0, 120, 50, 1)), { left: 0, top: 140 }, 'left edge: flush');
  assert.deepEqual(plain(p.qlyHoverCardPlace(r, 0, 100, 120, 50, 1)), { left: 80, top: 40 }, 'scrolled by 100');
});

test('scroll following: the mover that holds the target, and the followed tooltip', () => {
  const box = (l, t, w, h) => ({ left: l, top: t, right: l + w, bottom: t + h, width: w, height: h });
  const movers = [{ box: box(0, 0, 800, 800), top: 300, left: 0 }, { box: box(100, 100, 300, 300), top: 200, left: 0 },
    { box: box(500, 100, 200, 200), top: 0, left: 0 }];
  assert.equal(p.qlyPickMover(movers, 200, 400), 1, 'the smaller one whose corrected point is inside');
  assert.equal(p.qlyPickMover(movers, 600, 150), 2);
  assert.equal(p.qlyPickMover(movers, 900, 1500), -1);
  const base = { anchor: null, pos: { x: 100, y: 50 }, drift: { x: 5, y: 0 }, delta: { x: 0, y: 100 }, rect: { x: 0, y: 0, w: 10, h: 10 }, h: 80, s: 0.5 };
  assert.deepEqual(plain(p.qlyTipFollowPlace(base)), { left: 52.5, top: -25 }, 'hand placed takes the delta');
  assert.deepEqual(plain(p.qlyTipFollowPlace({ ...base, pos: null, rect: { x: 200, y: 300, w: 40, h: 20 } })), { left: 100, top: 150 - 40 - 14 });
  assert.deepEqual(plain(p.qlyTipFollowPlace({ ...base, anchor: { left: 40, top: 10, height: 20 } })), { left: 20, top: 5 + 10 + 14 });
});
