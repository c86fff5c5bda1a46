// The target box, the drawn dropdown and the tooltip stay on their element in exported player
// pages made by the player builder: while the snapshot scrolls, when the window is resized,
// against the viewer's own layout (drift, anchor), and the wrap glides a tall stage into view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitStep } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep } from '../fixtures/player-runtime/demo.mjs';
import { haveTool, buildExportedPage, exportedPages } from '../fixtures/player-runtime/exported.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';

const pages = exportedPages('qly-follow-');

async function open(file, viewport = { width: 1400, height: 900 }) {
  const context = await pages.browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${pages.server.url}/${file}`);
  return { page, errors, close: () => context.close() };
}

// Window boxes of what the stage shows; `el` is the snapshot element `sel` as drawn through the
// frame's scale, `s` that scale.
function placed(sel) {
  const f = document.querySelector('#demoStage iframe');
  const fr = f.getBoundingClientRect();
  const s = fr.width / f.offsetWidth;
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const of = (q) => { const el = document.querySelector(q); return el ? box(el.getBoundingClientRect()) : null; };
  const r = sel ? f.contentDocument.querySelector(sel).getBoundingClientRect() : null;
  return {
    s, frame: box(fr), scrollY: f.contentWindow.scrollY,
    el: r && { left: fr.left + r.left * s, top: fr.top + r.top * s, right: fr.left + r.right * s, bottom: fr.top + r.bottom * s },
    target: of('#demoStage .demo-overlay'), tip: of('#demoTooltip'), panel: of('#demoStage .demo-select-panel'),
    wrap: box(document.getElementById('demoWrap').getBoundingClientRect()), wrapTop: document.getElementById('demoWrap').scrollTop,
  };
}

// Scrolls the snapshot's window (sel null) or one of its elements to y, and returns once the
// scroll event has been delivered and two frames have been drawn after it.
function scrollSnapshot(page, sel, y) {
  return page.evaluate(([sel, y]) => new Promise((res) => {
    const f = document.querySelector('#demoStage iframe');
    const el = sel ? f.contentDocument.querySelector(sel) : f.contentWindow;
    el.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(res)), { once: true });
    if (sel) el.scrollTop = y;
    else f.contentWindow.scrollTo(0, y);
  }), [sel, y]);
}

function near(got, want, what, tol = 1) {
  for (const k of Object.keys(want)) {
    assert.ok(Math.abs(got[k] - want[k]) <= tol, `${what} ${k}: ${got[k]} vs ${want[k]} (${JSON.stringify(got)})`);
  }
}

// The tooltip by its target-side rule: its left edge on the box's, its bottom 14 px above it.
function tipBeside(g, what) {
  // Within 2 px: the card's height is measured once when drawn, before its web font may settle.
  near({ left: g.tip.left, bottom: g.tip.bottom }, { left: g.target.left, bottom: g.target.top - 14 }, what + ' tooltip', 2);
}

// A button in a list that scrolls by itself, on a page that does not.
function listStep(n) {
  const html = '<body><div class="bar">List ' + n + '</div>' +
    '<div id="list" style="position:absolute;left:100px;top:100px;width:400px;height:400px;overflow:auto">' +
    '<div style="position:relative;height:2000px"><button class="btn" id="b' + n + '" data-qly-tgt="1" ' +
    'style="left:40px;top:200px">Step ' + n + '</button></div></div></body>';
  return pageStep(n, { x: 140, y: 300, fields: { html } });
}

test('scrolling the snapshot carries the box and the tooltip with their element: the window, an inner list', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'follow', demo([pageStep(1, { x: 300, y: 400 }), listStep(2)])));
  for (const c of [{ n: 1, sel: null, y: 120 }, { n: 2, sel: '#list', y: 100 }]) {
    if (c.n > 1) await page.keyboard.press('ArrowRight');
    await waitStep(page, c.n);
    const was = await page.evaluate(placed, '#b' + c.n);
    near(was.target, was.el, 'step ' + c.n + ' drawn box');
    await scrollSnapshot(page, c.sel, c.y);
    const g = await page.evaluate(placed, '#b' + c.n);
    near({ top: g.el.top }, { top: was.el.top - c.y * g.s }, 'step ' + c.n + ' the element moved');
    near(g.target, g.el, 'step ' + c.n + ' box');
    tipBeside(g, 'step ' + c.n);
    near({ top: g.tip.top }, { top: was.tip.top - c.y * g.s }, 'step ' + c.n + ' tooltip moved with it');
  }
  assert.deepEqual(errors, []);
  await close();
});

test('a resize refits the scrolled step in place: box and tooltip on the element at the new scale', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'resize', demo([pageStep(1, { x: 300, y: 400 }), pageStep(2)])));
  await waitStep(page, 1);
  await scrollSnapshot(page, null, 120);
  await page.evaluate(() => { document.querySelector('#demoStage iframe').__drawnOnce = true; });
  await page.setViewportSize({ width: 1000, height: 700 });
  // Full bleed: the stage takes the window's width.
  const refitted = await page.waitForFunction(() => document.getElementById('demoStage').style.width === '1000px' &&
    !Array.from(demoWrap.children).some((el) => el.tagName === 'DIV' && el.style.opacity === '0')).then(() => true, () => false);
  const g = await page.evaluate(placed, '#b1');
  assert.ok(refitted, 'the stage follows the window: ' + JSON.stringify(g));
  assert.equal(await page.evaluate(() => document.querySelector('#demoStage iframe').__drawnOnce), true, 'the snapshot is not loaded again');
  assert.equal(g.scrollY, 120, 'and keeps its scroll');
  assert.equal(g.s, 1000 / 1280);
  near(g.target, g.el, 'box');
  tipBeside(g, 'resized');
  assert.deepEqual(errors, []);
  await close();
});

// 1400 x 500: the stage is 1400 / 1280 x 800 = 875 px tall and the wrap scrolls.
test('a step outside the window of a tall stage: the wrap glides down to it, then up to the next', { skip }, async () => {
  const steps = [pageStep(1, { x: 300, y: 560 }), pageStep(2, { x: 300, y: 60 })];
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'keep', demo(steps)), { width: 1400, height: 500 });
  // Below: the box's bottom ends 24 px above the window's bottom (its tooltip sits above it).
  // Above: the box's top ends 24 px below the window's top (its tooltip had to go below it).
  const cases = [{ n: 1, edge: 'bottom', at: 500 - 24 }, { n: 2, edge: 'top', at: 24 }];
  for (const c of cases) {
    if (c.n > 1) await page.keyboard.press('ArrowRight');
    await waitStep(page, c.n);
    const landed = await page.waitForFunction(([edge, at]) => {
      const r = document.querySelector('#demoStage .demo-overlay').getBoundingClientRect();
      return Math.abs(r[edge] - at) < 1;
    }, [c.edge, c.at]).then(() => true, () => false);
    const g = await page.evaluate(placed, '#b' + c.n);
    assert.ok(landed, 'step ' + c.n + ': box ' + c.edge + ' at ' + c.at + ': ' + JSON.stringify(g));
    assert.ok(g.tip.top >= 24 - 1 && g.tip.bottom <= 500 - 24 + 1, 'step ' + c.n + ': the tooltip is in view too');
    near(g.target, g.el, 'step ' + c.n + ' box');
  }
  assert.deepEqual(errors, []);
  await close();
});

test('a select step draws its open list under the box, locks the wheel and moves with the page', { skip }, async () => {
  const html = '<body><div class="bar">Form</div><div class="tall"><select id="b1" data-qly-tgt="1" ' +
    'style="position:absolute;left:300px;top:200px;width:160px;height:30px"><option>Banana</option></select></div></body>';
  const so = { options: ['Apple', 'Banana', 'Cherry', '<i>Date</i>'], chosenIndex: 1, x: 300, y: 232, w: 160, rowH: 22, fontPx: 13 };
  const step = pageStep(1, { fields: { html, rect: { x: 300, y: 200, w: 160, h: 30 }, selectOpen: so, tooltipEnabled: false } });
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'select', demo([step, pageStep(2)])));
  await waitStep(page, 1);
  const g = await page.evaluate(placed, '#b1');
  assert.ok(g.panel, 'the list is drawn');
  near(g.panel, { left: g.frame.left + so.x * g.s, top: g.frame.top + so.y * g.s, right: g.frame.left + (so.x + so.w) * g.s,
    bottom: g.frame.top + so.y * g.s + 4 * so.rowH * g.s + 2 }, 'list');
  const look = await page.evaluate(() => {
    const p = document.querySelector('#demoStage .demo-select-panel');
    const z = p.parentNode;
    return { rows: Array.from(p.children).map((r) => [r.textContent, getComputedStyle(r).backgroundColor, getComputedStyle(r).color]),
      font: getComputedStyle(p.children[0]).fontSize, hit: getComputedStyle(p).pointerEvents,
      under: Array.from(z.children).indexOf(p) < Array.from(z.children).indexOf(z.querySelector('.demo-overlay')) };
  });
  const plain = ['rgba(0, 0, 0, 0)', 'rgb(26, 26, 26)'];
  assert.deepEqual(look, { rows: [['Apple', ...plain], ['Banana', 'rgb(11, 87, 208)', 'rgb(255, 255, 255)'], ['Cherry', ...plain],
    ['<i>Date</i>', ...plain]], font: Math.round(13 * g.s) + 'px', hit: 'none', under: true });
  // A wheel over the page is cancelled inside the snapshot, as under a real open list.
  await page.evaluate(() => {
    const w = document.querySelector('#demoStage iframe').contentWindow;
    w.addEventListener('wheel', (e) => { window.__wheel = e.defaultPrevented; });
  });
  await page.mouse.move(g.frame.left + 900 * g.s, g.frame.top + 600 * g.s);
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => window.__wheel !== undefined);
  assert.equal(await page.evaluate(() => window.__wheel), true, 'the wheel is swallowed');
  // Scrolled by other means, the list keeps to the box.
  await scrollSnapshot(page, null, 80);
  const m = await page.evaluate(placed, '#b1');
  near(m.target, m.el, 'scrolled box');
  near({ left: m.panel.left, top: m.panel.top }, { left: m.frame.left + so.x * m.s, top: m.frame.top + (so.y - 80) * m.s }, 'scrolled list');
  // And a resize draws it at the new scale, still with the box.
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => document.getElementById('demoStage').style.width === '1000px');
  const r = await page.evaluate(placed, '#b1');
  near(r.target, r.el, 'resized box');
  near(r.panel, { left: r.frame.left + so.x * r.s, top: r.frame.top + (so.y - 80) * r.s, right: r.frame.left + (so.x + so.w) * r.s,
    bottom: r.frame.top + (so.y - 80) * r.s + 4 * so.rowH * r.s + 2 }, 'resized list');
  assert.deepEqual(errors, []);
  await close();
});

// The viewer's browser lays a page out with its own fonts: a hand-placed tooltip moves with its
// target, measured at the edge its arrow points at, unless the move is too large to be a reflow;
// an anchored tooltip sits on its anchor, and an anchor that is not there leaves the hand-placed spot.
test('tooltip drift and the anchor selector', { skip }, async () => {
  const note = '<div id="note" style="position:absolute;left:200px;top:520px;width:300px;height:60px;background:#ddd">Note</div>';
  // [what, live button x and y, step fields, expected card left and top in captured px, or 'anchor']
  const cases = [
    ['arrow e, the button 5 px right', [605, 300], { tooltipArrow: 'e', tooltipPos: { x: 250, y: 280 } }, [255, 280]],
    ['arrow s, the button 6 px lower', [600, 306], { tooltipArrow: 's', tooltipPos: { x: 560, y: 120 } }, [560, 126]],
    ['arrow e, 250 px is no reflow', [850, 300], { tooltipArrow: 'e', tooltipPos: { x: 250, y: 280 } }, [250, 280]],
    ['anchored to #note', [600, 300], { tooltipAnchorSelector: '#note', tooltipPos: { x: 900, y: 100 } }, 'anchor'],
    ['an anchor not on the page', [600, 300], { tooltipAnchorSelector: '#none', tooltipPos: { x: 900, y: 100 } }, [900, 100]],
  ];
  const steps = cases.map(([, [x, y], fields], i) => {
    const st = pageStep(i + 1, { x, y, extraHtml: note, fields });
    return Object.assign(st, { rect: { x: 600, y: 300, w: 140, h: 40 } });
  });
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'drift', demo(steps)));
  for (const [i, [what, , , want]] of cases.entries()) {
    if (i > 0) await page.keyboard.press('ArrowRight');
    await waitStep(page, i + 1);
    const g = await page.evaluate(placed, '#note');
    near(g.target, await page.evaluate(placed, '#b' + (i + 1)).then((b) => b.el), what + ': box on the button');
    if (want === 'anchor') {
      near({ left: g.tip.left, bottom: g.tip.bottom }, { left: g.el.left, bottom: g.el.top - 14 }, what, 2);
    } else {
      near({ left: g.tip.left, top: g.tip.top }, { left: g.frame.left + want[0] * g.s, top: g.frame.top + want[1] * g.s }, what);
    }
  }
  assert.deepEqual(errors, []);
  await close();
});

test('a box the author moved is drawn where it was put, not on the clicked element', { skip }, async () => {
  const moved = { x: 700, y: 500, w: 90, h: 36 };
  const { page, errors, close } = await open(buildExportedPage(pages.dir, 'moved',
    demo([pageStep(1, { x: 300, y: 400, fields: { rect: moved, selector: '', rectPlacedByHand: true } }), pageStep(2)])));
  await waitStep(page, 1);
  const g = await page.evaluate(placed, '#b1');
  near(g.target, { left: g.frame.left + moved.x * g.s, top: g.frame.top + moved.y * g.s,
    right: g.frame.left + (moved.x + moved.w) * g.s, bottom: g.frame.top + (moved.y + moved.h) * g.s }, 'moved box');
  assert.ok(Math.abs(g.target.left - g.el.left) > 100, 'not on the stamped element');
  assert.deepEqual(errors, []);
  await close();
});
