// Hover tips, the typed-input trigger, the title page, checklist and completion screen, the
// nested-frame wait and mobile zoom, in exported player pages made by the player builder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve } from './lib/browser.mjs';
import { launch, waitStep } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep } from '../fixtures/player-runtime/demo.mjs';
import { haveTool, buildExportedPage } from '../fixtures/player-runtime/exported.mjs';
import { hoverDemo, inputDemo, cardsDemo, pausedDemo, five } from '../fixtures/player-features/demos.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';
const shots = process.env.QLY_SCREENSHOT_DIR;

let dir;
let server;
let browser;
before(async () => {
  if (!haveTool) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-features-'));
  server = await serve(dir);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function open(file, query = '', opts = {}) {
  const context = await browser.newContext({ viewport: opts.viewport || { width: 1400, height: 900 }, hasTouch: !!opts.touch, isMobile: !!opts.touch });
  const page = await context.newPage();
  if (opts.initScript) await page.addInitScript(opts.initScript);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { errors.push('dialog ' + d.message()); d.dismiss(); });
  await page.goto(`${server.url}/${file}${query}`);
  return { page, errors, close: () => context.close() };
}

const settled = (page) => page.waitForFunction(() => [document.querySelector('#demoStage #demoZoomInner'), demoTooltip].every((el) =>
  !el || getComputedStyle(el).display === 'none' ||
  (el.getAnimations().every((a) => a.playState !== 'running') && getComputedStyle(el).opacity !== '0')));

test('hover tips: one card, placed over its area, below it at the top of the page, text only', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(dir, 'hover', hoverDemo()));
  await waitStep(page, 1);
  assert.equal(await page.locator('#demoStage .demo-hover-region').count(), 2, 'the tip without text makes no region');
  const regions = page.locator('#demoStage .demo-hover-region');
  await regions.nth(0).hover();
  const got = await page.evaluate(() => {
    const card = document.querySelector('#demoStage .demo-hover-card');
    const s = parseFloat(document.querySelector('#demoStage iframe').style.transform.replace('scale(', '')) || 1;
    return { s, display: card.style.display, left: parseFloat(card.style.left), top: parseFloat(card.style.top), w: card.offsetWidth,
      h: card.offsetHeight, bold: card.querySelector('b')?.textContent, img: card.querySelectorAll('img').length, text: card.textContent,
      bg: card.style.backgroundColor, under: [...card.parentNode.children].indexOf(document.querySelector('#demoStage .demo-hover-region')) <
        [...card.parentNode.children].indexOf(document.querySelector('#demoStage .demo-overlay')) };
  });
  assert.equal(got.display, 'block');
  assert.ok(Math.abs(got.left - ((700 + 100) * got.s - got.w * got.s / 2)) < 0.01, 'centred on the area');
  assert.ok(Math.abs(got.top - (400 * got.s - got.h * got.s - 10 * got.s)) < 0.01, '10 px above it');
  assert.equal(got.bold, 'bold');
  assert.equal(got.img, 0, 'tip text is never markup');
  assert.match(got.text, /<img src=x/);
  assert.equal(got.bg, 'rgb(254, 243, 199)');
  assert.ok(got.under, 'regions lie under the target');
  if (shots) await page.screenshot({ path: path.join(shots, 'features-hover.png') });
  await regions.nth(1).hover();
  const top = await page.evaluate(() => {
    const card = document.querySelector('#demoStage .demo-hover-card');
    return { top: parseFloat(card.style.top), left: parseFloat(card.style.left), text: card.textContent };
  });
  assert.equal(top.text, 'At the very top of the page');
  assert.ok(top.top > 0 && top.left === 0, 'below the area, flush with the left edge');
  await page.mouse.move(5, 880);
  assert.equal(await page.evaluate(() => document.querySelector('#demoStage .demo-hover-card').style.display), 'none');
  // The target still takes its click through the regions.
  await page.click('#demoStage .demo-overlay');
  await waitStep(page, 2);
  assert.equal(await page.locator('#demoStage .demo-hover-card').count(), 0);
  assert.deepEqual(errors, []);
  await close();
});

test('typed input through a nested frame; a captured password is never kept', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(dir, 'input2', inputDemo()));
  await page.waitForFunction(() => {
    const f = document.querySelector('#demoStage iframe');
    const inner = f && f.contentDocument && f.contentDocument.getElementById('inner');
    return inner && inner.contentDocument.activeElement && inner.contentDocument.activeElement.id === 'name';
  });
  const field = page.frameLocator('#demoStage iframe').frameLocator('#inner').locator('#name');
  assert.equal(await field.inputValue(), '', 'cleared');
  assert.equal(await page.evaluate(() => document.querySelector('#demoStage .demo-overlay').style.pointerEvents), 'none');
  await field.pressSequentially('Grace Hop');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowRight');
  assert.match(page.url(), /s=1$/, 'arrows move the caret, not the demo');
  await field.pressSequentially('per');
  await waitStep(page, 2);
  const pw = page.frameLocator('#demoStage iframe').locator('#b2');
  await page.waitForFunction(() => document.querySelector('#demoStage iframe').contentDocument.activeElement?.id === 'b2');
  assert.equal(await pw.inputValue(), '', 'the captured password is gone although the rule keeps values');
  assert.equal(await pw.getAttribute('value'), null);
  await pw.pressSequentially('Open  Sesame');
  await waitStep(page, 3);
  assert.deepEqual(errors, []);
  await close();
});

test('title page, checklist ticks, completion screen and Restart', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(dir, 'cards', cardsDemo()));
  const title = await page.waitForFunction(() => {
    const p = document.getElementById('demoTitlePage');
    const f = p.querySelector('iframe');
    return p.style.opacity === '1' && f && f.contentDocument?.getElementById('b1') && {
      h2: p.querySelector('h2').textContent, p: p.querySelector('p').textContent, align: p.querySelector('.tpp-card').getAttribute('style'),
      onclick: p.querySelector('.tpp-card').hasAttribute('onclick'), filter: f.style.filter,
      stage: !!document.querySelector('#demoStage iframe') };
  });
  const t = await title.jsonValue();
  assert.equal(t.h2, 'Interactive Product Demo');
  assert.equal(t.p, 'Welcome "in"');
  assert.equal(t.onclick, false, 'the alignment value stays inside the style attribute');
  assert.equal(t.filter, 'blur(0px)');
  assert.equal(t.stage, false, 'no step is drawn before the start');
  await page.keyboard.press('ArrowRight');
  if (shots) await page.screenshot({ path: path.join(shots, 'features-title.png') });
  await page.click('#demoTitleStart');
  await waitStep(page, 1);
  await page.waitForFunction(() => document.getElementById('demoTitlePage').style.display === 'none');
  const launcher = page.locator('#demoChecklistLauncher');
  assert.equal(await launcher.textContent(), 'Tasks <b> 0/3');
  const pos = await page.evaluate(() => {
    const st = document.getElementById('demoStage').getBoundingClientRect();
    const l = demoChecklistLauncher.getBoundingClientRect();
    return { dx: l.left - (st.left + st.width / 2), dy: l.top - (st.top + st.height * 0.75) };
  });
  assert.ok(Math.abs(pos.dx) <= 1 && Math.abs(pos.dy) <= 1, `launcher on its spot of the stage ${JSON.stringify(pos)}`);
  await launcher.click();
  const rows = page.locator('#demoChecklistPanel .demo-checklist-item');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.className)),
    ['demo-checklist-item linked', 'demo-checklist-item', 'demo-checklist-item']);
  assert.equal(await page.locator('#demoChecklistPanel .demo-checklist-title').innerHTML(), 'Getting &lt;i&gt;Started&lt;/i&gt;');
  await page.keyboard.press('ArrowRight');
  await waitStep(page, 2);
  assert.equal(await launcher.textContent(), 'Tasks <b> 0/3', 'not yet past the linked step');
  await page.keyboard.press('ArrowRight');
  await waitStep(page, 3);
  assert.equal(await launcher.textContent(), 'Tasks <b> 1/3', 'linked to index 1: ticked on the third step');
  assert.match(await rows.nth(0).getAttribute('class'), /checked/, 'the open panel is rebuilt');
  await page.keyboard.press('Home');
  await waitStep(page, 1);
  await rows.nth(0).click();
  assert.equal(await launcher.textContent(), 'Tasks <b> 1/3', 'going back and clicking never unticks');
  await rows.nth(2).click();
  await rows.nth(1).click();
  assert.equal(await launcher.textContent(), 'Tasks <b> 3/3');
  assert.equal(await page.locator('#demoChecklistPanel .demo-checklist-progress-fill').getAttribute('style'), 'width:100%');
  await rows.nth(1).click();
  assert.equal(await launcher.textContent(), 'Tasks <b> 2/3', 'a manual item toggles');
  assert.equal(await page.locator('#demoChecklistPanel .demo-checklist-progress-label').textContent(), '2 of 3 completed');
  if (shots) await page.screenshot({ path: path.join(shots, 'features-checklist.png') });
  await page.click('#demoChecklistPanel .demo-checklist-close');
  assert.equal(await page.locator('#demoChecklistPanel').isVisible(), false);
  await page.keyboard.press('End');
  await waitStep(page, 5);
  await page.click('#demoTooltip .tt-nav-next');
  await page.waitForFunction(() => {
    const p = document.getElementById('demoCompletionPage');
    return p.style.opacity === '1' && p.style.position === '' && document.getElementById('demoStage').style.display === 'none';
  });
  const done = await page.evaluate(() => ({
    h2: document.querySelector('#demoCompletionPage h2').textContent, p: document.querySelector('#demoCompletionPage p').textContent,
    btn: document.getElementById('demoCompletionRestart').textContent, tip: getComputedStyle(demoTooltip).display,
    filter: document.querySelector('#demoCompletionBg iframe').style.filter }));
  assert.deepEqual(done, { h2: 'All done', p: "You've completed all steps. Explore more or restart the demo anytime.", btn: 'Restart', tip: 'none', filter: 'blur(6px)' });
  if (shots) await page.screenshot({ path: path.join(shots, 'features-completion.png') });
  await page.click('#demoCompletionRestart');
  await waitStep(page, 1);
  await page.waitForFunction(() => document.getElementById('demoCompletionPage').style.display === 'none');
  const back = await page.evaluate(() => ({ stage: getComputedStyle(document.getElementById('demoStage')).display,
    tip: getComputedStyle(demoTooltip).display, counter: demoCounter.textContent, pin: document.getElementById('demoCompletionPage').style.position }));
  assert.deepEqual(back, { stage: 'flex', tip: 'block', counter: '1 / 5', pin: '' });
  assert.equal(await launcher.textContent(), 'Tasks <b> 2/3', 'ticks last the page view; the manual untick stays');
  assert.deepEqual(errors, []);
  await close();
});

test('a nested frame that never loads: the target is measured after the wait, and the log says so', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(dir, 'slow', pausedDemo()), '?mzlog=1');
  await waitStep(page, 1);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => getComputedStyle(demoWaitMessage).display === 'block');
  // A frame added to the waiting step whose document never finishes loading. The snapshot's policy
  // keeps a frame from reaching the network, so the document is opened anew and left open.
  await page.evaluate(() => {
    const d = document.querySelector('#demoStage iframe').contentDocument;
    const f = d.createElement('iframe');
    f.srcdoc = '<p>slow</p>';
    d.body.appendChild(f);
  });
  await page.waitForFunction(() => document.querySelector('#demoStage iframe').contentDocument.querySelector('iframe')?.contentDocument?.querySelector('p'));
  await page.evaluate(() => {
    const n = document.querySelector('#demoStage iframe').contentDocument.querySelector('iframe').contentDocument;
    n.open();
    n.write('<p>slow</p>');
  });
  const t0 = Date.now();
  await page.evaluate(() => demoWaitMessage.click());
  await page.waitForFunction(() => /frames still loading after/.test(document.querySelector('.qly-debug-log')?.textContent || ''));
  const waited = Date.now() - t0;
  await page.waitForFunction(() => document.querySelector('#demoStage .demo-overlay').style.visibility === '');
  assert.match(await page.locator('.qly-debug-log').textContent(), /frames still loading after \d+\.\ds, going on/);
  assert.ok(waited >= 5500, `waited ${waited} ms`);
  const placed = await page.evaluate(() => {
    const ov = document.querySelector('#demoStage .demo-overlay').getBoundingClientRect();
    const b = document.querySelector('#demoStage iframe').contentDocument.getElementById('b2').getBoundingClientRect();
    const s = parseFloat(document.querySelector('#demoStage iframe').style.transform.replace('scale(', '')) || 1;
    const f = document.querySelector('#demoStage iframe').getBoundingClientRect();
    return { dx: ov.left - (f.left + b.left * s), dy: ov.top - (f.top + b.top * s) };
  });
  assert.ok(Math.abs(placed.dx) < 1 && Math.abs(placed.dy) < 1, `on the stamped button ${JSON.stringify(placed)}`);
  const plain = await open(buildExportedPage(dir, 'plain', demo([pageStep(1)])));
  await waitStep(plain.page, 1);
  assert.equal(await plain.page.locator('.qly-debug-log').count(), 0, 'no log without mzlog=1');
  await plain.close();
  assert.deepEqual(errors, []);
  await close();
});

// Touches through the DevTools protocol, so that they carry real coordinates and timing.
// Touches carry their own time stamps, 16 ms apart unless `wait(ms)` says otherwise, so a flick stays
// a flick and a rest a rest however slowly the events get through.
async function toucher(page) {
  const cdp = await page.context().newCDPSession(page);
  let clock = Date.now() / 1000;
  const send = (type, points) => {
    clock += 0.016;
    return cdp.send('Input.dispatchTouchEvent', { type, timestamp: clock, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  };
  return {
    start: (...pts) => send('touchStart', pts), move: (...pts) => send('touchMove', pts), end: () => send('touchEnd', []),
    wait: (ms) => { clock += ms / 1000; },
  };
}

const zoomOf = (page) => page.evaluate(() => {
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(document.querySelector('#demoStage #demoZoomInner').style.transform);
  return m ? { x: +m[1], y: +m[2], s: +m[3] } : { x: 0, y: 0, s: 1 };
});

test('mobile zoom: automatic zoom, tap versus pan, pinch clamps, flick versus hold', { skip }, async () => {
  const steps = five();
  steps[1].tooltipEnabled = false;
  const file = buildExportedPage(dir, 'phone', demo(steps));
  const { page, errors, close } = await open(file, '?mz=1&s=2', { viewport: { width: 390, height: 700 }, touch: true });
  await waitStep(page, 2);
  await page.waitForFunction(() => {
    const z = document.querySelector('#demoStage #demoZoomInner');
    return z.style.transform.indexOf('scale(1)') < 0 && z.getAnimations().every((a) => a.playState !== 'running');
  });
  const z0 = await zoomOf(page);
  const s = 390 / 1280;
  assert.ok(Math.abs(z0.s - Math.min(1.5 / s, 1280 / 284, 800 / 184)) < 1e-3, `automatic zoom ${z0.s}`);
  const layer = await page.evaluate(() => ({ h: parseFloat(document.getElementById('demoStage').style.height),
    hit: document.querySelector('#demoStage iframe').style.pointerEvents, chrome: !!document.querySelector('.demo-chrome') }));
  assert.ok(Math.abs(layer.h - 800 * s) < 1e-6 && layer.hit === 'none');
  if (shots) await page.screenshot({ path: path.join(shots, 'features-phone.png') });
  const t = await toucher(page);
  // A move under 6 px is a tap: nothing pans.
  await t.start([195, 120]);
  await t.move([198, 122]);
  await t.end();
  assert.deepEqual(await zoomOf(page), z0);
  // Pan, then hold still before lifting: it stops dead.
  await t.start([200, 120]);
  for (let i = 1; i <= 4; i++) await t.move([200 + 10 * i, 120]);
  const held = await zoomOf(page);
  assert.ok(held.x > z0.x, 'panned right');
  t.wait(150);
  await t.end();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
  assert.deepEqual(await zoomOf(page), held, 'no momentum after a rest');
  // A flick goes on after the finger lifts, with decaying speed, and stops at the page's edge.
  await t.start([100, 120]);
  for (let i = 1; i <= 4; i++) await t.move([100 - 25 * i, 120]);
  const lifted = await zoomOf(page);
  await t.end();
  await page.waitForFunction((x0) => {
    const m = /translate\(([-\d.e]+)px/.exec(document.querySelector('#demoStage #demoZoomInner').style.transform);
    return m && +m[1] < x0 - 20;
  }, lifted.x);
  // Pinching in stops at the step's zoom, out at the overview (the whole page here).
  await t.start([150, 120], [250, 120]);
  await t.move([100, 120], [300, 120]);
  assert.ok(Math.abs((await zoomOf(page)).s - z0.s) < 1e-6, 'clamped at the zoom');
  await t.move([195, 120], [205, 120]);
  await t.end();
  const out = await zoomOf(page);
  assert.equal(out.s, 1, 'clamped at the overview');
  const lim = await page.evaluate(() => document.querySelector('#demoStage .demo-stage-content').clientWidth);
  assert.ok(Math.abs(out.x) < 1e-6 || Math.abs(out.x - (lim - 1280 * 390 / 1280) / 2) < 1e-6);
  // A tap on the target still advances.
  await page.evaluate(() => { demoWrap.scrollTop = 0; });
  await t.start([195, 350]);
  await t.end();
  const box = await page.evaluate(() => { const r = document.querySelector('#demoStage .demo-overlay').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  await page.touchscreen.tap(box[0], box[1]);
  await waitStep(page, 3);
  assert.deepEqual(errors, []);
  await close();
});

// Records, after every change of the player's page, whether step 1 is shown, the zoom layer's
// transform and whether the tooltip waits: the order of states does not depend on the machine's speed.
function recordZoomStates() {
  if (window.top !== window) return;
  window.__zoomStates = [];
  const take = () => {
    const st = document.getElementById('demoStage');
    const z = st && st.querySelector('#demoZoomInner');
    const f = st && st.querySelector('iframe');
    const d = f && f.contentDocument;
    window.__zoomStates.push({ shown: !!(st && st.style.opacity === '1' && d && d.getElementById('b1')),
      z: z ? z.style.transform : '', inert: !!(window.demoTooltip && demoTooltip.inert) });
  };
  // From the document's start: the player may place its first step before DOMContentLoaded.
  new MutationObserver(take).observe(document, { subtree: true, attributes: true, attributeFilter: ['style', 'inert'] });
}

test('mobile zoom: the first step shows the overview, then zooms and reveals its tooltip inside the window', { skip }, async () => {
  const { page, errors, close } = await open(buildExportedPage(dir, 'phone1', demo(five())), '?mz=1',
    { viewport: { width: 390, height: 700 }, touch: true, initScript: recordZoomStates });
  await waitStep(page, 1);
  await page.waitForFunction(() => !demoTooltip.inert && demoTooltip.style.opacity === '1');
  const states = await page.evaluate(() => window.__zoomStates);
  const zoomed = states.findIndex((x) => x.z && x.z.indexOf('scale(1)') < 0);
  const firstShown = states.findIndex((x) => x.shown);
  assert.ok(firstShown >= 0 && zoomed > firstShown, 'step 1 shown before it zooms');
  assert.equal(states[firstShown].z, 'translate(0px, 0px) scale(1)', 'the overview first');
  assert.equal(states[firstShown].inert, true, 'the tooltip waits');
  await settled(page);
  const r = await page.evaluate(() => { const b = demoTooltip.getBoundingClientRect(); return { l: b.left, r: b.right, t: b.top, b: b.bottom, tf: demoTooltip.style.transform }; });
  assert.equal(r.tf, 'scale(1)', 'real size');
  assert.ok(r.l >= 8 - 1e-6 && r.r <= 390 - 8 + 1e-6 && r.t >= 8 - 1e-6 && r.b <= 700 - 8 + 1e-6, JSON.stringify(r));
  assert.ok((await zoomOf(page)).s > 1.5, 'zoomed');
  if (shots) await page.screenshot({ path: path.join(shots, 'features-phone-first.png') });
  assert.deepEqual(errors, []);
  await close();
});
