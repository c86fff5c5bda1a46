// Kept stages in Chromium: a step switch onto a stage kept from before or loaded ahead reuses its
// frame where it stands; late loads of kept frames never touch the stage on screen; the number
// of kept frames is bounded; a frame whose document no step would build any more is dropped;
// in-place edits, the wheel and the scroll following act on the stage shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, snapshotHtml } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t) => openEditorPage(editor, t, { consoleErrors: true });

// A tall page with a stamped inner container and one the capture left at its top.
const tallHtml = (i) => snapshotHtml(i).replace('</body>',
  '<div id="stamped" data-qly-scroll="40,0" style="position:absolute;top:300px;height:100px;width:200px;overflow:auto">' +
  '<div style="height:1000px"></div></div>' +
  '<div id="free" style="position:absolute;top:420px;height:100px;width:200px;overflow:auto"><div style="height:1000px"></div></div>' +
  '<div style="height:4000px"></div></body>');

async function load(page, steps) {
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await shows(page, 0);
}

// The one stage on screen, revealed, placed, and showing step i's page.
const shows = (page, i) => page.waitForFunction((i) => {
  const s = stageWrap.querySelectorAll('.stage');
  const ctx = liveStageCtx();
  return s.length === 1 && s[0].style.opacity === '1' && ctx && ctx.tooltipPlaced && ctx.step === steps[i] &&
    s[0].querySelector('iframe').contentDocument?.body?.textContent.startsWith('Page ' + (i + 1));
}, i);

// The kept frame of step i once it has its document.
const keptLoaded = (page, i) => page.waitForFunction((i) => keptStages.some((e) => e.step === steps[i] && e.loaded), i);

// Both neighbours of the shown step loaded ahead, nothing loading.
const settled = (page) => page.waitForFunction(() => !keptPreparing && !keptNeighbourToPrepare() &&
  keptStages.every((e) => e.loaded));

// What the shown stage draws, in captured pixels where it is a place.
const drawn = (page) => page.evaluate(() => {
  const st = stageWrap.querySelector('.stage');
  const f = st.querySelector('iframe');
  const scale = Number(st.querySelector('.zoom-inner').dataset.stageScale);
  const box = st.querySelector('.zoom-inner .overlay-box');
  const d = f.contentDocument;
  return {
    frame: f === window.watched, loads: window.loads,
    page: d.body.textContent.slice(0, 6), tip: st.querySelector('.stage-tooltip .tt-text')?.textContent,
    box: [parseFloat(box.style.left) / scale, parseFloat(box.style.top) / scale].map(Math.round),
    scroll: [f.contentWindow.scrollY, d.getElementById('stamped').scrollTop, d.getElementById('free').scrollTop],
    overlays: document.querySelectorAll('.overlay-box, .stage-tooltip').length,
  };
});

// Counts the loads of the frame kept for step i from now on.
const watchKept = (page, i) => page.evaluate((i) => {
  window.watched = keptStages.find((e) => e.step === steps[i]).iframe;
  window.loads = 0;
  window.watched.addEventListener('load', () => { window.loads++; });
}, i);

test('a switch onto a kept step reuses its frame in place with that step\'s target, tooltip and scroll', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(3, (i) => ({ html: tallHtml(i + 1), scrollY: 150 * i, rect: { x: 300, y: 200 + 150 * i, w: 160, h: 40 } })));
  await keptLoaded(page, 1);
  await watchKept(page, 1);

  // Loaded ahead: the first showing of the neighbour already reuses it.
  await page.evaluate(() => selectStep(1));
  await shows(page, 1);
  const expected = { frame: true, loads: 0, page: 'Page 2', tip: 'Click Continue on page 2', box: [300, 350], scroll: [150, 40, 0], overlays: 2 };
  assert.deepEqual(await drawn(page), expected, 'a neighbour loaded ahead');

  // The author scrolls it; leaving and coming back puts the captured scroll back.
  await page.evaluate(() => {
    const d = window.watched.contentDocument;
    d.defaultView.scrollTo(0, 900);
    d.getElementById('stamped').scrollTop = 300;
    d.getElementById('free').scrollTop = 250;
  });
  await page.waitForFunction(() => window.watched.contentDocument.getElementById('free').scrollTop === 250);
  for (const i of [0, 1]) {
    await page.evaluate((i) => selectStep(i), i);
    await shows(page, i);
  }
  assert.deepEqual(await drawn(page), expected, 'kept across a switch away and back');

  // The wheel scrolls the reused frame once, and the target follows it.
  const before = await page.evaluate(() => stageOverlayEl().getBoundingClientRect().top);
  await page.evaluate(() => {
    const zi = stageWrap.querySelector('.stage .zoom-inner');
    const r = zi.getBoundingClientRect();
    zi.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: r.left + 5, clientY: r.top + 5, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction((b) => window.watched.contentWindow.scrollY === 250 &&
    Math.abs(b - stageOverlayEl().getBoundingClientRect().top - 100 * liveStageCtx().scale) < 0.5, before);
  assert.equal(await page.evaluate(() => window.watched.contentWindow.scrollY), 250, 'one wheel, one scroll');
});

test('in-place edits land on the shown stage, never on a kept one', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(3));
  await keptLoaded(page, 1);
  await page.evaluate(() => selectStep(1));
  await shows(page, 1);
  await keptLoaded(page, 2);
  const r = await page.evaluate(() => {
    const kept = (i) => keptStages.find((e) => e.step === steps[i]);
    const res = {};
    for (const i of [0, 1, 2]) {
      steps[i].color = '#ff0000';
      res['step ' + i] = liveTargetColor(steps[i]);
    }
    const box = stageWrap.querySelector('.stage .zoom-inner .overlay-box');
    return {
      landed: res, colour: box.style.getPropertyValue('--c'),
      keptHidden: [0, 2].map((i) => [kept(i).stage.className, kept(i).stage.style.opacity, kept(i).stage.getAttribute('aria-hidden'),
        kept(i).stage.querySelectorAll('.overlay-box').length]),
    };
  });
  assert.deepEqual(r, {
    landed: { 'step 0': false, 'step 1': true, 'step 2': false }, colour: '#ff0000',
    keptHidden: [['kept-stage', '0', 'true', 0], ['kept-stage', '0', 'true', 0]],
  });
});

test('a late load of a kept frame never reveals it over the shown stage nor removes the shown one', async (t) => {
  const page = await openEditor(t);
  // Loads of frames loaded ahead, or of every frame once asked, are held back until the test
  // lets them through.
  await page.evaluate(() => {
    window.held = [];
    const orig = setIframeContent;
    window.setIframeContent = (f, s) => {
      f.addEventListener('load', (e) => {
        if (f.released || !(window.holdAll || f.closest('.kept-stage'))) return;
        e.stopImmediatePropagation();
        window.held.push(f);
      }, { capture: true });
      orig(f, s);
    };
  });
  await load(page, makeSteps(3));
  const release = () => page.evaluate(() => window.held.forEach((f) => { f.released = true; f.dispatchEvent(new Event('load')); }));
  const shown = () => page.evaluate(() => ({
    gen: stageRenderGeneration, stages: stageWrap.querySelectorAll('.stage').length,
    page: stageWrap.querySelector('.stage iframe').contentDocument.body.textContent.slice(0, 6),
    opacity: stageWrap.querySelector('.stage').style.opacity,
  }));

  // The neighbour being loaded ahead arrives while the first step stays on screen.
  await page.waitForFunction(() => window.held.length === 1 && keptPreparing);
  const gen = await page.evaluate(() => stageRenderGeneration);
  await release();
  await keptLoaded(page, 1);
  assert.deepEqual(await shown(page), { gen, stages: 1, page: 'Page 1', opacity: '1' }, 'a prepared neighbour');
  assert.equal(await page.evaluate(() => window.held[0].closest('.kept-stage').style.opacity), '0');

  // A switch onto a step still loading, then back before it loads: its late load changes nothing.
  await page.evaluate(() => { window.held = []; window.holdAll = true; selectStep(2); });
  await page.waitForFunction(() => window.held.length === 1);
  await page.evaluate(() => selectStep(0));
  await shows(page, 0);
  const back = await shown(page);
  await release();
  await keptLoaded(page, 2);
  assert.deepEqual(await shown(page), back, 'a superseded render');
  assert.equal(back.page, 'Page 1');
});

test('at most four kept frames: the least recently shown hidden one goes first, the shown one never', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(9));
  await settled(page);
  for (const i of [2, 4, 6]) {
    await page.evaluate((i) => selectStep(i), i);
    await shows(page, i);
    await settled(page);
  }
  // The frame a jump drops stays in place, out of the kept ones, until the jump's step is shown.
  const atJump = await page.evaluate(() => {
    window.dropped = keptStages.slice().sort((a, b) => a.usedAt - b.usedAt)[0].iframe;
    selectStep(8);
    return [window.dropped.isConnected, keptStages.some((e) => e.iframe === window.dropped)];
  });
  assert.deepEqual(atJump, [true, false], 'the dropped frame during the jump');
  await shows(page, 8);
  await page.waitForFunction(() => !window.dropped.isConnected);
  await settled(page);
  const r = await page.evaluate(() => ({
    kept: keptStages.map((e) => steps.indexOf(e.step)).sort((a, b) => a - b),
    frames: stageWrap.querySelectorAll('iframe').length,
    shown: keptStages.some((e) => e.stage === stageWrap.querySelector('.stage')),
  }));
  assert.deepEqual(r, { kept: [5, 6, 7, 8], frames: 4, shown: true });

  // Two jumps before either is shown: only one dropped frame waits.
  const frames = await page.evaluate(() => {
    selectStep(0);
    selectStep(2);
    return stageWrap.querySelectorAll('iframe').length;
  });
  assert.equal(frames, 5);
  await shows(page, 2);
  await settled(page);
  assert.equal(await page.evaluate(() => stageWrap.querySelectorAll('iframe').length), 4);
});

test('a kept frame goes when its step is deleted or anything its document is built from changes', async (t) => {
  const cases = [
    ['markup', (s) => { s.html = s.html.replace('Page 2', 'Page 2 edited'); }],
    ['style sheet', (s) => { s.css = 'body{color:red}'; }],
    ['address', (s) => { s.url = 'https://app.example.test/other'; }],
    ['root attributes', (s) => { s.htmlAttrs = 'lang="fr"'; }],
    ['doctype', (s) => { s.doctype = ''; }],
  ];
  const page = await openEditor(t);
  for (const [what, change] of cases) {
    await load(page, makeSteps(3));
    await keptLoaded(page, 1);
    await watchKept(page, 1);
    await page.evaluate(`(${change.toString()})(steps[1]); renderStage();`);
    await shows(page, 0);
    await page.evaluate(() => selectStep(1));
    await shows(page, 1);
    const r = await page.evaluate(() => ({
      gone: !window.watched.isConnected, kept: keptStages.filter((e) => e.iframe === window.watched).length,
      fresh: stageWrap.querySelector('.stage iframe').srcdoc === buildSrcdoc(steps[1]),
    }));
    assert.deepEqual(r, { gone: true, kept: 0, fresh: true }, what);
  }

  // The shown step's own snapshot changed: the new frame replaces it and the old one is not kept.
  await load(page, makeSteps(3));
  await page.evaluate(() => { window.watched = stageWrap.querySelector('.stage iframe'); steps[0].css = 'body{color:red}'; renderStage(); });
  await shows(page, 0);
  assert.deepEqual(await page.evaluate(() => [window.watched.isConnected, keptStages.some((e) => e.iframe === window.watched)]),
    [false, false], 'the shown step');

  // A deleted step.
  await load(page, makeSteps(3));
  await keptLoaded(page, 1);
  await watchKept(page, 1);
  await page.evaluate(() => deleteStep(1));
  await shows(page, 0);
  assert.deepEqual(await page.evaluate(() => [window.watched.isConnected, keptStages.every((e) => steps.includes(e.step))]),
    [false, true], 'a deleted step');
});
