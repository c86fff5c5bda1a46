// Tables for the canvas's pure rules: the stage fit and scale, the canvas zoom stops and their
// debounced redraw, placement of box, pointer and tooltip card, the card's markup, the frame
// bar, and the sidebar's numbers, labels, reorder destination and thumbnail scale.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

// Timers are mocked before loading so that the page's timers are the mocked ones.
mock.timers.enable({ apis: ['setTimeout'] });
const P = loadSections(['qlyStageScale', 'qlyStepViewport', 'qlyRectBox', 'qlyPointerBox', 'qlyBackdropBox',
  'qlyPlaceTipCard', 'qlyTipCardHtml', 'qlyTipCardStyle', 'qlyTargetAppearOffset', 'clampStageZoom', 'nextZoomStop',
  'wheelZoom', 'setStageZoom', 'debouncedRenderStage', 'chromeBarHTML', 'stepRowNumber', 'stepRowLabel',
  'reorderDestination', 'thumbScale', 'sidebarLabelSignature']);

const plain = (v) => JSON.parse(JSON.stringify(v));
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test('stage fit and scale', () => {
  // [what, workspace w, h, viewport, frame bar, canvas zoom, scale, stage w, stage h]
  const cases = [
    ['1280x800 in 1000x700, frame bar on', 1000, 700, { w: 1280, h: 800 }, 34, 1, 0.76875, 984, 649],
    ['the same with the bar off (width-bound)', 1000, 700, { w: 1280, h: 800 }, 0, 1, 0.76875, 984, 615],
    ['height-bound with the bar', 1400, 500, { w: 1280, h: 800 }, 34, 1, 450 / 800, 720, 484],
    ['small capture is never enlarged by the fit', 1400, 900, { w: 800, h: 600 }, 0, 1, 1, 800, 600],
    ['canvas zoom 3 on it', 1400, 900, { w: 800, h: 600 }, 0, 3, 3, 2400, 1800],
    ['canvas zoom never passes 3', 1400, 900, { w: 800, h: 600 }, 0, 5, 3, 2400, 1800],
    ['a tiny workspace stops at 0.05', 20, 20, { w: 1280, h: 800 }, 0, 1, 0.05, 64, 40],
    ['zoom 0.25 of a tiny fit stays at 0.05', 40, 40, { w: 1280, h: 800 }, 0, 0.25, 0.05, 64, 40],
    ['a missing viewport is 1280x800', 1000, 700, null, 0, 1, 0.76875, 984, 615],
    ['a zero viewport is 1280x800', 1000, 700, { w: 0, h: 0 }, 0, 1, 0.76875, 984, 615],
  ];
  for (const [what, W, H, viewport, bar, zoom, scale, sw, sh] of cases) {
    const { vw, vh } = P.qlyStepViewport({ viewport });
    const s = P.qlyStageScale(W, H, vw, vh, bar, zoom).scale;
    near(s, scale, what + ' scale');
    near(vw * s, sw, what + ' width');
    near(vh * s + bar, sh, what + ' height');
  }
});

test('canvas zoom stops, clamps and wheel steps', () => {
  const walk = (from, dir, n) => {
    const out = [];
    let z = from;
    for (let i = 0; i < n; i++) out.push(z = P.nextZoomStop(z, dir));
    return out;
  };
  assert.deepEqual(walk(1, 1, 6), [1.25, 1.5, 2, 2.5, 3, 3]);
  assert.deepEqual(walk(1, -1, 4), [0.75, 0.5, 0.25, 0.25]);
  const wheel1 = P.wheelZoom(1, -100);
  near(wheel1, 1.12, 'wheel up');
  near(P.wheelZoom(wheel1, -100), 1.2544, 'wheel up twice');
  near(P.wheelZoom(1, 100), 1 / 1.12, 'wheel down');
  assert.equal(P.nextZoomStop(1.12, 1), 1.25);
  assert.equal(P.nextZoomStop(1.12, -1), 1);
  assert.equal(P.nextZoomStop(1.2505, 1), 1.5, 'within 0.001 of a stop counts as on it');
  for (const [v, want] of [[5, 3], [0.1, 0.25], [1.7, 1.7]]) assert.equal(P.clampStageZoom(v), want);
});

test('zoom and debounced renders redraw once per burst', () => {
  P.run('steps = [{ rect: { x: 0, y: 0, w: 10, h: 10 } }]; stageZoom = 1; globalThis.renders = 0;' +
    'renderStage = function () { globalThis.renders++; }');
  const renders = () => P.run('globalThis.renders');

  P.setStageZoom(1);
  mock.timers.tick(1000);
  assert.equal(renders(), 0, 'Fit at 100 % starts no redraw');

  for (let i = 0; i < 5; i++) {
    P.run('setStageZoom(nextZoomStop(stageZoom, 1))');
    mock.timers.tick(20);
  }
  assert.equal(renders(), 0);
  mock.timers.tick(69);
  assert.equal(renders(), 0, 'not before 90 ms after the last click');
  mock.timers.tick(1);
  assert.equal(renders(), 1);
  assert.equal(P.run('stageZoom'), 3, 'five clicks from Fit reach the fifth stop');
  P.setStageZoom(5);
  mock.timers.tick(200);
  assert.equal(renders(), 1, 'clamped to the zoom it already has');

  for (let i = 0; i < 3; i++) {
    P.debouncedRenderStage();
    mock.timers.tick(40);
  }
  mock.timers.tick(79);
  assert.equal(renders(), 1);
  mock.timers.tick(1);
  assert.equal(renders(), 2, 'one render 120 ms after the third call');
  P.debouncedRenderStage(300);
  mock.timers.tick(299);
  assert.equal(renders(), 2);
  mock.timers.tick(1);
  assert.equal(renders(), 3);
});

test('box and pointer placement', () => {
  const rect = { x: 100, y: 40, w: 80, h: 30 };
  for (const s of [0.5, 2]) {
    assert.deepEqual(plain(P.qlyRectBox(rect, s)), { left: 100 * s, top: 40 * s, width: 80 * s, height: 30 * s });
    const pb = P.qlyPointerBox({ x: 140, y: 55 }, 18, s);
    assert.equal(pb.width, 18 * s, 'pointer size times the scale');
    assert.equal(pb.left + pb.width / 2, 140 * s, 'centred on the click point');
    assert.equal(pb.top + pb.height / 2, 55 * s);
  }
  assert.equal(P.qlyPointerBox({ x: 0, y: 0 }, undefined, 1).width, 18, 'missing size is 18');
  // Spotlight window: 22 px around a pointer, 6 px around a box, times the scale.
  assert.deepEqual(plain(P.qlyBackdropBox({ left: 10, top: 20, width: 30, height: 40 }, true, 2)),
    { left: -34, top: -24, width: 118, height: 128 });
  assert.deepEqual(plain(P.qlyBackdropBox({ left: 10, top: 20, width: 30, height: 40 }, false, 0.5)),
    { left: 7, top: 17, width: 36, height: 46 });
});

test('tooltip card placement: anchored, hand-placed, above and below the target', () => {
  const H = 100; // the card's unscaled height
  // [what, scale, options, left, top, rule]
  const cases = [
    ['above the target', 2, { target: { left: 200, top: 400, height: 60 } }, 200, 400 - 200 - 14, 'target'],
    ['above at half size, gap still 14', 0.5, { target: { left: 50, top: 100, height: 15 } }, 50, 100 - 50 - 14, 'target'],
    ['below when above leaves the top', 2, { target: { left: 20, top: 150, height: 60 } }, 20, 150 + 60 + 14, 'target'],
    ['below at half size', 0.5, { target: { left: 20, top: 40, height: 10 } }, 20, 40 + 10 + 14, 'target'],
    ['exactly fits above', 1, { target: { left: 0, top: 114, height: 10 } }, 0, 0, 'target'],
    ['hand-placed at scale 2', 2, { pos: { x: 30, y: 70 }, target: { left: 999, top: 999, height: 9 } }, 60, 140, 'placed'],
    ['hand-placed at scale 0.5', 0.5, { pos: { x: 30, y: 70 } }, 15, 35, 'placed'],
    ['anchor wins over the placed corner', 2, { anchor: { left: 100, top: 300, height: 20 }, pos: { x: 1, y: 1 } },
      200, 600 - 200 - 14, 'anchor'],
    ['anchor near the top goes below it', 0.5, { anchor: { left: 100, top: 60, height: 20 } }, 50, 40 + 14, 'anchor'],
    ['no target geometry reads as 0', 1, { target: {} }, 0, 14, 'target'],
  ];
  for (const [what, s, o, left, top, rule] of cases) {
    const p = P.qlyPlaceTipCard(Object.assign({ h: H, s }, o));
    assert.deepEqual(plain(p), { left, top, rule }, what);
  }
  // The same placed corner lands on the same captured spot at every scale.
  for (const s of [0.5, 1, 2]) assert.equal(P.qlyPlaceTipCard({ pos: { x: 30, y: 70 }, h: H, s }).left / s, 30);
});

test('tooltip card markup', () => {
  const nav = (o) => Object.assign({ showProgressBar: false, showStepCounter: true, showBackNextButtons: true,
    backText: 'Back', nextText: 'Next' }, o);
  const html = (step, index, n, o, brand) => P.qlyTipCardHtml(Object.assign({ tooltip: 'Hi' }, step), index, n, nav(o), brand);

  const first = html({}, 0, 3, {});
  assert.match(first, /<button type="button" class="tt-nav-back" style="visibility:hidden" aria-hidden="true" tabindex="-1">Back<\/button>/,
    'the first step keeps Back\'s column, hidden');
  assert.match(first, /<span class="tt-nav-count">1 \/ 3<\/span><button type="button" class="tt-nav-next">Next<\/button>/);
  assert.doesNotMatch(html({}, 1, 3, {}), /visibility:hidden/);
  assert.equal(html({}, 0, 3, { showStepCounter: false, showBackNextButtons: false }), '<div class="tt-text">Hi</div>',
    'no nav row at all');
  assert.match(html({}, 1, 3, { showBackNextButtons: false }),
    /<div class="tt-nav"><span><\/span><span class="tt-nav-count">2 \/ 3<\/span><span><\/span><\/div>/);
  assert.match(html({ tooltip: '' }, 1, 3, {}), /^<div class="tt-text"><\/div>/, 'an empty text still has its line');
  assert.match(html({}, 1, 4, { showProgressBar: true }),
    /^<div class="tt-progress-bar">(<div class="tt-progress-seg filled"><\/div>){2}(<div class="tt-progress-seg"><\/div>){2}<\/div>/);
  assert.match(html({}, 1, 3, { backText: '<b>x</b>', nextText: 'a"b' }), /&lt;b&gt;x&lt;\/b&gt;.*a&quot;b/);
  assert.match(html({ tooltip: '**Go** <i>' }, 1, 3, {}), /<b>Go<\/b> &lt;i&gt;/);
  assert.ok(html({}, 1, 3, {}, '<div class="tt-brand">B</div>').includes('</div><div class="tt-brand">B</div>'));

  const arrows = [
    [{ tooltipArrow: 's' }, '<span class="tt-arrow-shape tt-arrow-s"></span>'],
    [{ tooltipArrow: 'n', tooltipArrowAlign: 'start' }, '<span class="tt-arrow-shape tt-arrow-n tt-at-start"></span>'],
    [{ tooltipArrow: 'e', tooltipArrowAlign: 'end' }, '<span class="tt-arrow-shape tt-arrow-e tt-at-end"></span>'],
    [{ tooltipArrow: 'w', tooltipArrowAlign: 'center' }, '<span class="tt-arrow-shape tt-arrow-w"></span>'],
    [{ tooltipArrow: 'none' }, ''],
    [{ tooltipArrow: 'x" onload="' }, ''],
  ];
  for (const [step, want] of arrows) {
    const h = html(step, 1, 3, {});
    assert.equal(h.slice(h.lastIndexOf('</div>') + '</div>'.length), want, JSON.stringify(step));
  }
});

test('tooltip card look', () => {
  const style = (step, nav) => Object.fromEntries(P.qlyTipCardStyle(step, Object.assign({
    navBackFilled: true, navNextFilled: false, navFontSize: 15, counterFontSize: 13, brandingTextColor: '',
  }, nav)));
  const s = style({ tooltipBg: '#000000', tooltipBorder: 'red', tooltipFontSize: 18, tooltipAlign: 'center' }, {});
  assert.equal(s['--tip-bg'], '#000000');
  assert.equal(s.border, '1px solid red');
  assert.equal(s['font-size'], '18px');
  assert.equal(s['text-align'], 'center');
  assert.equal(s['--nav-next-bg'], 'transparent', 'an unfilled Next');
  assert.equal(s['--nav-back-bg'], '#ffffff');
  assert.equal(s['--nav-font-size'], '15px', 'the demo-wide size when the step has none');
  assert.equal(s['--counter-font-size'], '13px');
  assert.equal(s['--brand-text-color'], 'inherit');
  assert.equal(s['--brand-logo-height'], '28px');
  const t = style({ navFontSize: 20, counterFontSize: 11, tooltipBg: 'url(x)', tooltipAlign: 'justify;x' }, {});
  assert.equal(t['--nav-font-size'], '20px');
  assert.equal(t['--counter-font-size'], '11px');
  assert.equal(t.background, '#ffffff', 'a value that is not a colour takes the default');
  assert.equal(t['text-align'], 'left');
});

test('target entrance offsets', () => {
  const cases = [['top', [0, -16]], ['bottom', [0, 16]], ['left', [-16, 0]], ['right', [16, 0]], ['fade', [0, 0]],
    ['none', [0, 0]], ['sideways', [0, 0]]];
  for (const [from, want] of cases) assert.deepEqual(plain(P.qlyTargetAppearOffset(from)), want, from);
});

test('frame bar content shows the address as text', () => {
  const h = P.chromeBarHTML('https://x.test/?q=<script>&a=1');
  assert.match(h, /^<span class="chrome-address">https:\/\/x\.test\/\?q=&lt;script&gt;&amp;a=1<\/span>/);
  assert.equal((h.match(/class="chrome-btn"/g) || []).length, 3);
  assert.match(P.chromeBarHTML(undefined), /^<span class="chrome-address"><\/span><span class="chrome-caption" aria-hidden="true">/);
});

test('sidebar numbers, labels, reorder destination and thumbnail scale', () => {
  assert.deepEqual([0, 8, 9, 10, 99].map(P.stepRowNumber), ['01', '09', '10', '11', '100']);
  const labels = [
    [{ customLabel: 'Mine', title: 'T', url: 'u' }, 'Mine'],
    [{ title: 'Billing | Settings | Acme', url: 'u' }, 'Billing'],
    [{ url: 'https://a.test/x' }, 'https://a.test/x'],
    [{}, 'Step'],
    [{ customLabel: 'x'.repeat(70) }, 'x'.repeat(60)],
    [{ customLabel: '<b>bold</b>' }, '<b>bold</b>'],
  ];
  for (const [step, want] of labels) assert.equal(P.stepRowLabel(step), want, JSON.stringify(step));

  // [source, destination row, below, destination index]
  const moves = [
    [0, 2, false, 1], [0, 2, true, 2], [3, 1, false, 1], [3, 1, true, 2],
    [2, 1, true, 2], [2, 2, false, 2], [2, 2, true, 2], [0, 0, true, 0],
  ];
  for (const [src, row, below, want] of moves) assert.equal(P.reorderDestination(src, row, below), want, `${src}->${row} ${below}`);

  const t = P.thumbScale({ viewport: { w: 1920, h: 1080 } });
  assert.equal(t.s, 0.0375, 'limited by the width, letterboxed vertically');
  assert.deepEqual(plain(P.thumbScale({})), { w: 1280, h: 800, s: 0.05625 });

  P.run('steps = [{ title: "A | x" }, { customLabel: "B" }, { url: "c" }, {}]');
  assert.equal(P.sidebarLabelSignature(), 'ABc');
});
