// The stage's hand placement and corrections in Chromium: re-anchoring once per step and never
// over a box placed by hand, scroll tracking of box and tooltip, drags after the author
// scrolled, the zoom preview across renders, hover tips and the typed-answer guess.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { scrollStep, formStep, GO } from '../fixtures/editor/stage-mechanics.mjs';

const editor = editorPages();

const openEditor = (t, { clock = false } = {}) => openEditorPage(editor, t, { clock, consoleErrors: true });

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1' && liveStageCtx() && liveStageCtx().tooltipPlaced;
});

// With the page's clock paused: moves it 100 ms at a time until the stage is revealed (the
// frame's load is a real event); returns the time moved.
async function revealedPaused(page) {
  for (let ms = 100; ms <= 10000; ms += 100) {
    await page.clock.runFor(100);
    const done = await page.evaluate(() => {
      const s = stageWrap.querySelectorAll('.stage');
      return s.length === 1 && s[0].style.opacity === '1' && !!liveStageCtx() && !!liveStageCtx().tooltipPlaced;
    });
    if (done) return ms;
  }
  throw new Error('the stage was never revealed');
}

// Renders step i and waits for its reveal.
async function show(page, i) {
  await page.evaluate((i) => { current = i; renderStage(); }, i);
  await revealed(page);
}

// The step opened again as a project would give it back: a new object from its JSON.
const reopen = (page) => page.evaluate(() => {
  steps = steps.map((s) => normalizeStep(JSON.parse(JSON.stringify(s))));
  renderStage();
});

// Where the stage draws the box, in captured px of the frame's viewport, and the frame's scroll.
const drawn = (page) => page.evaluate(() => {
  const c = liveStageCtx();
  const b = c.overlay.getBoundingClientRect();
  const f = c.iframe.getBoundingClientRect();
  const t = c.tooltipEl.getBoundingClientRect();
  const side = c.iframe.contentDocument.getElementById('side');
  return {
    box: { x: Math.round((b.left - f.left) / c.scale), y: Math.round((b.top - f.top) / c.scale) },
    tip: { x: Math.round((t.left - f.left) / c.scale), y: Math.round((t.top - f.top) / c.scale) },
    scroll: { win: c.iframe.contentWindow.scrollY, side: side ? side.scrollTop : null },
    rect: Object.assign({}, c.step.rect), scale: c.scale,
  };
});

// A client point over captured point (x, y) of the stage frame.
const clientAt = (page, x, y) => page.evaluate(([x, y]) => {
  const c = liveStageCtx();
  const f = c.iframe.getBoundingClientRect();
  return { x: f.left + x * c.scale, y: f.top + y * c.scale };
}, [x, y]);

async function wheelAt(page, x, y, dy) {
  const p = await clientAt(page, x, y);
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, dy);
}

async function drag(page, from, by) {
  const p = await clientAt(page, from.x, from.y);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + by.x / 2, p.y + by.y / 2);
  await page.mouse.move(p.x + by.x, p.y + by.y);
  await page.mouse.up();
}

test('re-anchoring runs once per step object and never moves a box placed by hand', async (t) => {
  const page = await openEditor(t);
  // Recorded 20 px right of the only element of its size: re-anchoring moves it onto it.
  const off = { x: GO.x + 20, y: GO.y, w: GO.w, h: GO.h };
  await page.evaluate(([a, b]) => applyCapturedSteps([a, b]), [scrollStep({ rect: off }), scrollStep()]);
  await revealed(page);
  assert.deepEqual((await drawn(page)).rect, GO, 'moved onto the element');
  await page.evaluate((off) => { steps[0].rect = Object.assign({}, off); }, off);
  await show(page, 1);
  await show(page, 0);
  assert.deepEqual((await drawn(page)).rect, off, 'coming back does not scan again');
  await reopen(page);
  await revealed(page);
  assert.deepEqual((await drawn(page)).rect, GO, 'a reopened step is examined again');

  // The author moves the box 20 captured px to the right: it stays there through a reopen.
  const s = (await drawn(page)).scale;
  await drag(page, { x: GO.x + 80, y: GO.y + 20 }, { x: 20 * s, y: 0 });
  const placed = await page.evaluate(() => ({ rect: Object.assign({}, steps[0].rect), selector: steps[0].selector }));
  // Client pixels are whole: the travel lands within one captured px.
  assert.ok(Math.abs(placed.rect.x - (GO.x + 20)) < 1.5 && placed.rect.y === GO.y, JSON.stringify(placed));
  assert.equal(placed.selector, '');
  await reopen(page);
  await revealed(page);
  const after = await drawn(page);
  assert.deepEqual(after.rect, placed.rect, 'a hand-placed box keeps its place');
  assert.deepEqual(after.box, { x: Math.round(placed.rect.x), y: GO.y });
});

test('the box and a following tooltip keep to the element while the page and a sidebar scroll', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((a) => applyCapturedSteps([a]), scrollStep());
  await revealed(page);
  const start = await drawn(page);
  assert.deepEqual(start.box, { x: GO.x, y: GO.y });

  await wheelAt(page, 100, 100, 50); // inside the sidebar
  await page.waitForFunction(() => liveStageCtx().iframe.contentDocument.getElementById('side').scrollTop === 50);
  await page.waitForFunction((y) => Math.round(parseFloat(liveStageCtx().overlay.style.top) / liveStageCtx().scale) === y, GO.y - 50);
  const side = await drawn(page);
  assert.deepEqual(side.box, { x: GO.x, y: GO.y - 50 });
  assert.deepEqual(side.tip, { x: start.tip.x, y: start.tip.y - 50 }, 'the tooltip follows');

  await wheelAt(page, 700, 500, 100); // the page: the sidebar and the box go up together
  await page.waitForFunction(() => liveStageCtx().iframe.contentWindow.scrollY === 100);
  await page.waitForFunction((y) => Math.round(parseFloat(liveStageCtx().overlay.style.top) / liveStageCtx().scale) === y, GO.y - 150);
  assert.deepEqual((await drawn(page)).box, { x: GO.x, y: GO.y - 150 });
  assert.deepEqual(await page.evaluate(() => Object.assign({}, steps[0].rect)), GO, 'scrolling never changes the step');
});

test('a tooltip pinned to a page element stays on it while the sidebar scrolls the target away', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((a) => applyCapturedSteps([a]), scrollStep({ tooltipAnchorSelector: '#note' }));
  await revealed(page);
  const start = await drawn(page);
  await wheelAt(page, 100, 100, 80);
  await page.waitForFunction((y) => Math.round(parseFloat(liveStageCtx().overlay.style.top) / liveStageCtx().scale) === y, GO.y - 80);
  const after = await drawn(page);
  assert.deepEqual(after.box, { x: GO.x, y: GO.y - 80 });
  assert.deepEqual(after.tip, start.tip, 'the pinned tooltip stays on its element');
});

test('a drag after the author scrolled is stored in the step\'s recorded scroll', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((a) => applyCapturedSteps([a]), scrollStep());
  await revealed(page);
  await wheelAt(page, 700, 500, 120);
  await page.waitForFunction((y) => Math.round(parseFloat(liveStageCtx().overlay.style.top) / liveStageCtx().scale) === y, GO.y - 120);
  const s = (await drawn(page)).scale;
  // Grab the box where it is drawn now and move it 40 captured px down.
  await drag(page, { x: GO.x + 80, y: GO.y - 120 + 20 }, { x: 0, y: 40 * s });
  const d = await drawn(page);
  assert.equal(d.scroll.win, 0, 'the recorded scroll is back');
  assert.ok(Math.abs(d.rect.y - (GO.y + 40)) < 1.5, 'stored in recorded coordinates: ' + d.rect.y);
  const at = { x: GO.x, y: Math.round(d.rect.y) };
  assert.deepEqual(d.box, at);
  await reopen(page);
  await revealed(page);
  assert.deepEqual((await drawn(page)).box, at, 'the next render shows it where it was put');
});

test('the zoom region: default stored at reveal, zero size is none, a preview\'s timers never touch a newer render', async (t) => {
  const page = await openEditor(t, { clock: true });
  // Paused: only runFor moves the page's time, however slow the machine.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.evaluate(([a, b]) => applyCapturedSteps([a, b]),
    [scrollStep({ zoomEnabled: true, zoomRect: { x: 10, y: 10, w: 0, h: 300 } }), scrollStep({ zoomEnabled: true })]);
  await revealedPaused(page);
  const z = await page.evaluate(() => Object.assign({}, steps[0].zoomRect));
  assert.deepEqual(z, { x: 0, y: 160, w: 512, h: 320 }, 'a zero-width region is replaced by the default');
  const btn = () => page.evaluate(() => ({ text: previewZoomBtn.textContent, disabled: previewZoomBtn.disabled }));
  await page.evaluate(() => previewZoomBtn.click());
  assert.deepEqual(await btn(), { text: 'Preview Ending in.. 5', disabled: true });
  assert.match(await page.evaluate(() => liveStageCtx().zoomInner.style.transform), /scale\(2\.5\)/);
  await page.clock.runFor(2000);
  assert.deepEqual(await btn(), { text: 'Preview Ending in.. 3', disabled: true });
  // Another step is shown and previewed two seconds later: the first preview's end must not
  // re-enable the button while the second runs.
  await page.evaluate(() => { current = 1; renderStage(); });
  const waited = await revealedPaused(page);
  await page.clock.runFor(Math.max(0, 2100 - waited));
  assert.deepEqual(await btn(), { text: 'Preview Zoom', disabled: false }, 'the old countdown leaves the new button alone');
  await page.evaluate(() => previewZoomBtn.click());
  // Just past the first preview's end, before the second's first tick.
  await page.clock.runFor(950);
  assert.deepEqual(await btn(), { text: 'Preview Ending in.. 5', disabled: true });
  await page.clock.runFor(550);
  assert.deepEqual(await btn(), { text: 'Preview Ending in.. 4', disabled: true });
  await page.clock.runFor(4000);
  assert.deepEqual(await btn(), { text: 'Preview Zoom', disabled: false });
  assert.match(await page.evaluate(() => liveStageCtx().zoomInner.style.transform), /scale\(1\)/);
});

test('hover tips: add under the target, relabel without a render, delete renumbers', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((a) => applyCapturedSteps([a]), scrollStep());
  await revealed(page);
  await page.click('.tab-btn[data-tab="tooltip"]');
  for (let i = 0; i < 3; i++) {
    await page.click('#hoverTipAddBtn');
    await revealed(page);
  }
  const r = await page.evaluate(() => {
    const gen = stageRenderGeneration;
    const boxes = hoverTipList.querySelectorAll('textarea');
    boxes[0].value = '<b>first</b>';
    boxes[0].dispatchEvent(new Event('input'));
    const labels = () => Array.from(liveStageEl().querySelectorAll('.hover-region-label')).map((l) => l.textContent);
    return {
      rects: steps[0].hoverTips.map((t) => t.rect), renders: stageRenderGeneration - gen, labels: labels(),
      bold: liveStageEl().querySelectorAll('.hover-region-label b').length,
      active: Array.from(liveStageEl().querySelectorAll('.hover-region-box.active')).map((b) => b.dataset.idx),
    };
  });
  assert.deepEqual(r.rects[0], { x: GO.x, y: GO.y + GO.h + 24, w: 180, h: 40 });
  assert.equal(r.renders, 0, 'relabel without a render');
  assert.deepEqual(r.labels, ['<b>first</b>', 'Hover tooltip 2', 'Hover tooltip 3'], 'labels are text');
  assert.equal(r.bold, 0);
  assert.deepEqual(r.active, ['2'], 'the new tip was selected');
  await page.click('.hover-tip-row[data-idx="1"] .hover-tip-del');
  await revealed(page);
  const left = await page.evaluate(() => ({
    labels: Array.from(liveStageEl().querySelectorAll('.hover-region-label')).map((l) => l.textContent),
    placeholders: Array.from(hoverTipList.querySelectorAll('textarea')).map((b) => b.placeholder),
  }));
  assert.deepEqual(left.labels, ['<b>first</b>', 'Hover tooltip 2']);
  assert.deepEqual(left.placeholders, ['Text shown while hovering area 1', 'Text shown while hovering area 2']);
});

test('the typed answer guessed from the recording; a password is never taken', async (t) => {
  const page = await openEditor(t);
  const stamped = (attrs) => '<input data-qly-tgt ' + attrs + '>';
  // [what, this step's fields, the next step's fields, guess]
  const cases = [
    ['by id (escaped)', stamped('id="t:1"'), '<input id="t:1" value=" acme "><input value="other">', 'acme'],
    ['by name with a quotation mark', stamped('name=\'te"nant\''), '<input name=\'te"nant\' value="acme">', 'acme'],
    ['by placeholder', stamped('placeholder="Tenant"'), '<input value="x" name="n"><input placeholder="Tenant" value="acme">', 'acme'],
    ['by aria-label', stamped('aria-label="Tenant"'), '<textarea aria-label="Tenant">acme</textarea><input value="y">', 'acme'],
    ['the next step\'s own target', '<input>', '<input><div data-qly-tgt><input value="acme"></div><input value="z">', 'acme'],
    ['the only filled field', '<input>', '<input type="checkbox" value="on"><input value="acme"><input type="hidden" value="h">', 'acme'],
    ['two filled fields give none', '<input>', '<input value="a"><textarea>b</textarea>', ''],
    ['a password field of this step is never looked up', stamped('type="password" id="pw"'), '<input type="password" id="pw" value="hunter2">', ''],
    ['a password found by name is never read', stamped('name="secret"'), '<input type="password" name="secret" value="hunter2">', ''],
    ['a stamped password in the next step is never read', '<input>', '<input data-qly-tgt type="PassWord" value="hunter2">', ''],
    ['a filled password is not the only filled field', '<input>', '<input type="password" value="hunter2">', ''],
    ['a password beside one filled field', '<input>', '<input type="password" value="hunter2"><input value="acme">', 'acme'],
  ];
  const pairs = cases.map(([what, a, b]) => [what, formStep(a), formStep(b)]);
  const got = await page.evaluate((pairs) => pairs.map(([what, a, b]) => {
    steps = [a, b];
    return [what, guessTypedValueFromRecording(0)];
  }), pairs);
  assert.equal(await page.evaluate(() => guessTypedValueFromRecording(1)), '', 'the last step has no next step');
  assert.deepEqual(got, cases.map(([what, , , want]) => [what, want]));
});

test('the typed-input block: the rule made and guessed once, kept across modes, help line as text', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => applyCapturedSteps(s), [
    formStep('<input data-qly-tgt name="tenant">'), formStep('<input name="tenant" value="<i>acme</i>">'), formStep('<input>'),
  ]);
  await revealed(page);
  const block = () => page.evaluate(() => ({
    shown: document.getElementById('inputTriggerField').style.display !== 'none',
    value: inputMatchValue.value, clear: inputClearOnEnter.checked,
    pill: Array.from(inputMatchPills.querySelectorAll('.input-pill.active')).map((p) => p.dataset.val),
    help: document.getElementById('inputMatchHelp').textContent,
    italic: document.getElementById('inputMatchHelp').querySelectorAll('i').length,
    rule: steps[current].inputRule && Object.assign({}, steps[current].inputRule),
  }));
  assert.deepEqual((await block()).rule, null, 'no rule before the mode is chosen');
  await page.selectOption('#advanceInput', 'input');
  assert.deepEqual(await block(), {
    shown: true, value: '<i>acme</i>', clear: true, pill: ['equals'], italic: 0,
    help: 'Continue as soon as the entry is "<i>acme</i>". Case and extra spaces are ignored.',
    rule: { op: 'equals', value: '<i>acme</i>', clear: true },
  });
  await page.click('#inputMatchPills .input-pill[data-val="contains"]');
  await page.fill('#inputMatchValue', ' ten ');
  await page.click('#inputClearOnEnter');
  const edited = { op: 'contains', value: ' ten ', clear: false };
  assert.deepEqual((await block()).rule, edited, 'stored as typed, untrimmed');
  assert.equal((await block()).help, 'Continue as soon as the entry includes " ten ".');
  await page.selectOption('#advanceInput', 'manual');
  assert.equal((await block()).shown, false);
  await page.selectOption('#advanceInput', 'input');
  assert.deepEqual((await block()).rule, edited, 'kept, and not guessed again');

  // The last step has nothing to guess from.
  await show(page, 2);
  await page.selectOption('#advanceInput', 'input');
  await page.click('#inputMatchPrefill');
  await page.waitForFunction(() => /Nothing found/.test(document.body.innerText));
});

test('scroll reconciliation with the stamp: tolerance, improvement, clamping and the cases it leaves alone', async (t) => {
  const page = await openEditor(t);
  const stamp = (style, tag = 'div') => '<' + tag + ' data-qly-tgt style="position:absolute;left:40px;' + style + '"></' + tag + '>';
  const box = 'width:160px;height:40px;';
  const inner = '<div data-qly-scroll="300,0" style="position:absolute;left:0;top:0;width:300px;height:200px;overflow:auto">' +
    '<div style="height:1000px;position:relative">' + stamp('top:400px;' + box) + '</div></div>';
  // [what, body content, step fields, changed, scrollY afterwards]
  const cases = [
    ['5 px off: within the tolerance', stamp('top:1000px;' + box), { rect: { x: 40, y: 305, w: 160, h: 40 }, scrollY: 700 }, false, 700],
    ['7 px off: the scroll moves by it', stamp('top:1000px;' + box), { rect: { x: 40, y: 293, w: 160, h: 40 }, scrollY: 700 }, true, 707],
    ['a sticky header: rolled back', stamp('top:300px;position:fixed;' + box), { rect: { x: 40, y: 250, w: 160, h: 40 }, scrollY: 700 }, false, 700],
    ['beyond the range: clamped, still better', stamp('top:2500px;' + box), { rect: { x: 40, y: 290, w: 160, h: 40 }, scrollY: 2190 }, true, 2200],
    ['page-sized in both axes', stamp('top:900px;width:1000px;height:700px'), { rect: { x: 40, y: 180, w: 120, h: 36 }, scrollY: 700 }, false, 700],
    ['60 % in one axis only counts', stamp('top:900px;width:1000px;height:400px'), { rect: { x: 40, y: 180, w: 1000, h: 400 }, scrollY: 700 }, true, 720],
    ['a stamped frame', stamp('top:1000px;' + box, 'iframe'), { rect: { x: 40, y: 250, w: 160, h: 40 }, scrollY: 700 }, false, 700],
    ['a pointer step', stamp('top:1000px;' + box), { rect: { x: 40, y: 250, w: 160, h: 40 }, scrollY: 700, targetType: 'pointer' }, false, 700],
    ['inner scroll still to restore is subtracted', inner, { rect: { x: 40, y: 100, w: 160, h: 40 }, scrollY: 0 }, false, 0],
  ];
  const got = await page.evaluate(async (cases) => {
    const out = [];
    for (const [what, body, fields] of cases) {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-same-origin');
      f.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:800px;border:0;visibility:hidden';
      const loaded = new Promise((res) => f.addEventListener('load', res, { once: true }));
      f.srcdoc = '<!DOCTYPE html><html><body style="margin:0;height:3000px;position:relative">' + body + '</body></html>';
      document.body.appendChild(f);
      await loaded;
      const step = Object.assign({ viewport: { w: 1280, h: 800 }, scrollX: 0 }, fields);
      const changed = reconcileScrollWithStamp(f, step);
      out.push([what, changed, step.scrollY, f.contentWindow.scrollY]);
      f.remove();
    }
    return out;
  }, cases);
  assert.deepEqual(got.map((g) => g.slice(0, 3)), cases.map(([what, , , changed, y]) => [what, changed, y]));
  assert.equal(got[2][3], 700, 'the probe scroll of a sticky header is rolled back');
  assert.equal(got[1][3], 707, 'a kept correction is where the window is');
});
