// The editor canvas in Chromium with small snapshot fixtures: the stage's reveal and its guard
// against overlapping renders, in-place updates against a full render, the target looks, the
// frame bar, canvas zoom and panning, and the sidebar's rows, thumbnails and drag reorder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, THUMB_PNG } from '../fixtures/canvas/steps.mjs';
import { PSEUDO_MOTION_STEP, PSEUDO_MOTION_CASES } from '../fixtures/canvas/pseudo_motion.mjs';

const editor = editorPages();

// The fake clock's own script is refused by the sandboxed snapshot frames, as it should be.
const openEditor = (t, { clock = false, viewport = { width: 1400, height: 900 } } = {}) =>
  openEditorPage(editor, t, { clock, viewport, consoleErrors: true });

async function load(page, steps) {
  await page.evaluate((s) => applyCapturedSteps(s), steps);
}

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1';
});

const shownPage = (page) => page.evaluate(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return Array.from(s).map((st) => ({
    text: st.querySelector('iframe').contentDocument.body.textContent.slice(0, 6),
    opacity: st.style.opacity,
  }));
});

test('two renders in quick succession reveal only the second; stale loads, timers and frames change nothing', async (t) => {
  const page = await openEditor(t, { clock: true });
  await load(page, makeSteps(3));
  await page.clock.runFor(100);
  await revealed(page);
  // Every stage that is ever made visible is recorded.
  await page.evaluate(() => {
    window.shownStages = [];
    new MutationObserver((recs) => recs.forEach((r) => {
      if (r.target.classList.contains('stage') && r.target.style.opacity === '1') {
        const d = r.target.querySelector('iframe').contentDocument;
        window.shownStages.push(d && d.body ? d.body.textContent.slice(0, 6) : '?');
      }
    })).observe(stageWrap, { attributes: true, subtree: true, attributeFilter: ['style'] });
  });

  // Frame callbacks wait until the test runs them, so that the order below is certain.
  await page.evaluate(() => {
    window.frameQueue = [];
    window.requestAnimationFrame = (cb) => window.frameQueue.push(cb);
    window.runFrames = () => { const q = window.frameQueue.splice(0); q.forEach((cb) => cb(performance.now())); return q.length; };
  });
  // Render A loads and schedules its reveal; render B starts before A's frame callback runs.
  await page.evaluate(() => { current = 1; renderStage(); });
  await page.waitForFunction(() => {
    const st = stageWrap.querySelectorAll('.stage');
    const f = st[st.length - 1].querySelector('iframe');
    const d = f.contentDocument;
    return d && d.readyState === 'complete' && d.body && /Page 2/.test(d.body.textContent);
  });
  assert.ok(await page.evaluate(() => window.frameQueue.length) >= 1, 'A\'s reveal is waiting for its frame');
  await page.evaluate(() => { current = 2; renderStage(); });
  await page.waitForFunction(() => {
    const st = stageWrap.querySelectorAll('.stage');
    const f = st[st.length - 1].querySelector('iframe');
    return f.contentDocument && f.contentDocument.body && /Page 3/.test(f.contentDocument.body.textContent);
  });
  await page.waitForFunction(() => window.frameQueue.length >= 2);
  await page.evaluate(() => window.runFrames());
  await revealed(page);
  // Both reveal timers fire; neither changes what is shown.
  await page.clock.runFor(5000);
  await page.evaluate(() => window.runFrames());
  assert.deepEqual(await shownPage(page), [{ text: 'Page 3', opacity: '1' }]);
  const shown = await page.evaluate(() => [...new Set(window.shownStages)]);
  assert.deepEqual(shown, ['Page 3'], 'the older render was never shown');
});

test('rows built by the sidebar are painted before the stage loads its page, and the stage before thumbnails load theirs; a plain switch loads at once', async (t) => {
  const page = await openEditor(t, { clock: true });
  const stageFrame = () => page.evaluate(() => {
    const s = stageWrap.querySelectorAll('.stage');
    const f = s[s.length - 1].querySelector('iframe');
    return { srcdoc: f.hasAttribute('srcdoc'), shown: s[s.length - 1].style.opacity === '1', rows: stepList.querySelectorAll('.step-item').length };
  });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  // The animation frame in which the stage was first revealed and a thumbnail first got its page.
  await page.evaluate(() => {
    let frame = 0;
    const tick = () => { frame++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.seen = {};
    new MutationObserver((ms) => ms.forEach((m) => {
      if (m.target.classList.contains('stage') && m.target.style.opacity === '1') window.seen.reveal ??= frame;
      if ([...m.addedNodes].some((n) => n.tagName === 'IFRAME' && n.hasAttribute('srcdoc') && n.closest('.thumb'))) window.seen.thumb ??= frame;
    })).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
  });
  await load(page, makeSteps(3));
  assert.deepEqual(await stageFrame(), { srcdoc: false, shown: false, rows: 3 });
  // The empty frame's own load reveals nothing.
  await page.clock.runFor(1);
  assert.deepEqual(await stageFrame(), { srcdoc: false, shown: false, rows: 3 });
  // The reveal waits for the frame's load, then for a frame of the (paused) clock.
  const loadedThenRevealed = async (text) => {
    await page.waitForFunction((text) => {
      const s = stageWrap.querySelectorAll('.stage');
      const d = s[s.length - 1].querySelector('iframe').contentDocument;
      return d && d.readyState === 'complete' && d.body && d.body.textContent.startsWith(text);
    }, text);
    await page.clock.runFor(100);
    await revealed(page);
  };
  await page.clock.runFor(100);
  await loadedThenRevealed('Page 1');
  assert.deepEqual(await shownPage(page), [{ text: 'Page 1', opacity: '1' }]);
  // The thumbnails' pages, too, wait until the revealed stage is painted.
  await page.waitForFunction(() => window.seen.thumb !== undefined);
  assert.ok(await page.evaluate(() => window.seen.thumb > window.seen.reveal), 'a thumbnail\'s page came in the reveal\'s frame');
  await page.evaluate(() => selectStep(2));
  assert.deepEqual(await stageFrame(), { srcdoc: true, shown: false, rows: 3 });
  await loadedThenRevealed('Page 3');
  assert.deepEqual(await shownPage(page), [{ text: 'Page 3', opacity: '1' }]);
});

test('a frame that never loads is revealed by the timer; an empty demo clears the workspace', async (t) => {
  const page = await openEditor(t, { clock: true });
  // The step shown next is no neighbour of the first, so no frame of it was loaded ahead.
  await load(page, makeSteps(3));
  await page.clock.runFor(100);
  await revealed(page);
  // From here only the test moves time, so a loaded machine cannot reach the 4 s timer early.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.evaluate(() => {
    // The load event of the next frame is swallowed: only the timer can reveal it.
    const orig = setIframeContent;
    window.setIframeContent = (f, s) => {
      f.addEventListener('load', (e) => e.stopImmediatePropagation(), { capture: true });
      const add = f.addEventListener.bind(f);
      f.addEventListener = (type, fn, o) => (type === 'load' ? undefined : add(type, fn, o));
      orig(f, s);
    };
    current = 2;
    renderStage();
    window.setIframeContent = orig;
  });
  await page.clock.runFor(3900);
  assert.equal((await shownPage(page)).length, 2, 'still hidden before 4 s');
  await page.clock.runFor(200);
  await revealed(page);
  assert.deepEqual(await shownPage(page), [{ text: 'Page 3', opacity: '1' }]);

  const r = await page.evaluate(() => {
    steps = [];
    renderStage();
    return stageWrap.querySelectorAll('.stage').length;
  });
  assert.equal(r, 0);
});

test('the stage: geometry, layers in order, click point filled, select popup and hover areas', async (t) => {
  const page = await openEditor(t);
  const [step] = makeSteps(1, {
    backdrop: 'heavy', targetEnabled: false, tooltipArrow: 'n',
    selectOpen: { x: 300, y: 240, w: 160, rowH: 20, fontPx: 13, chosenIndex: 2, options: Array.from({ length: 40 }, (_, i) => 'Option ' + i) },
    hoverTips: [{ text: 'First', rect: { x: 10, y: 10, w: 50, h: 20 } }, { text: 'No rect' }, { rect: { x: 600, y: 500, w: 40, h: 40 } }],
  });
  delete step.clickPoint;
  await load(page, [step]);
  await revealed(page);
  const r = await page.evaluate(() => {
    const st = stageWrap.querySelector('.stage');
    const zi = st.querySelector('.zoom-inner');
    const scale = Number(zi.dataset.stageScale);
    const panel = zi.querySelector('.demo-select-panel');
    return {
      scale,
      stage: [parseFloat(st.style.width), parseFloat(st.style.height)],
      wrap: [stageWrap.clientWidth, stageWrap.clientHeight],
      order: Array.from(zi.children).map((c) => c.tagName === 'IFRAME' ? 'iframe' : c.className.split(' ')[0]),
      content: Array.from(st.querySelector('.stage-content').children).map((c) => c.className.split(' ')[0]),
      sandbox: zi.querySelector('iframe').getAttribute('sandbox'),
      frameEvents: zi.querySelector('iframe').style.pointerEvents,
      target: { display: zi.querySelector('.overlay-box').style.display, handles: Array.from(zi.querySelectorAll('.overlay-box .resize-handle')).map((h) => h.className) },
      backdrop: { shadow: zi.querySelector('.editor-backdrop').style.boxShadow, left: parseFloat(zi.querySelector('.editor-backdrop').style.left) },
      boxLeft: parseFloat(zi.querySelector('.overlay-box').style.left),
      rows: panel.children.length,
      chosen: getComputedStyle(panel.children[2]).backgroundColor,
      hover: Array.from(st.querySelectorAll('.hover-region-box')).map((b) => [b.dataset.idx, b.querySelector('.hover-region-label').textContent]),
      clickPoint: steps[0].clickPoint,
      tipShown: st.querySelector('.stage-tooltip').style.display,
    };
  });
  const fit = Math.min((r.wrap[0] - 16) / 1280, (r.wrap[1] - 16) / 800, 1);
  assert.ok(Math.abs(r.scale - fit) < 1e-9, 'scale is the fit');
  assert.deepEqual(r.stage, [1280 * r.scale, 800 * r.scale]);
  assert.deepEqual(r.order, ['iframe', 'demo-select-panel', 'editor-backdrop', 'overlay-box']);
  assert.deepEqual(r.content, ['zoom-inner', 'zoom-region-box', 'hover-region-box', 'hover-region-box', 'stage-tooltip']);
  assert.equal(r.sandbox, 'allow-same-origin');
  assert.equal(r.frameEvents, 'none');
  assert.deepEqual(r.target, { display: 'none', handles: ['resize-handle tl', 'resize-handle tr', 'resize-handle bl', 'resize-handle'] });
  assert.equal(r.backdrop.shadow, 'rgba(17, 24, 39, 0.65) 0px 0px 0px 20000px', 'the spotlight darkens around the hidden target');
  assert.ok(Math.abs(r.backdrop.left - (r.boxLeft - 6 * r.scale)) < 0.01);
  assert.equal(r.rows, 30);
  assert.equal(r.chosen, 'rgb(11, 87, 208)');
  assert.deepEqual(r.hover, [['0', 'First'], ['2', 'Hover tooltip 3']]);
  assert.deepEqual(r.clickPoint, { x: 380, y: 220 }, 'the centre of the rect, written into the step');
  assert.equal(r.tipShown, 'block');
});

test('a live update leaves the same classes and variables a full render gives', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(2, (i) => ({ targetType: i === 1 ? 'pointer' : 'box', backdrop: 'light', tooltipBehavior: 'pulse' })));
  await revealed(page);
  const snap = () => page.evaluate(() => {
    const o = stageOverlayEl();
    const tip = stageTipEl();
    const bd = document.querySelector('.zoom-inner .editor-backdrop');
    const props = (el, names) => Object.fromEntries(names.map((n) => [n, el.style.getPropertyValue(n)]));
    return {
      overlay: { cls: o.className, display: o.style.display, ...props(o, ['--c', '--box-radius', '--box-thickness', '--box-radiate-scale']) },
      tip: { cls: tip.className, ...props(tip, ['--tip-glow', '--radiate-scale', '--tip-border', 'border-color']) },
      backdrop: bd ? { shadow: bd.style.boxShadow, radius: bd.style.borderRadius, box: [bd.style.left, bd.style.top, bd.style.width, bd.style.height],
        next: bd.nextElementSibling.className.split(' ')[0] } : null,
    };
  });
  const edits = [
    ['box style, radius, thickness and colour', 0,
      { style: 'solid', targetBoxRadius: 'pill', boxThickness: 6, boxRadiateDistance: 1.6, color: '#10b981' },
      ['liveBoxStyle', 'liveBoxRadius', 'liveTargetColor']],
    ['tooltip behaviour and border', 0, { tooltipBehavior: 'soft', tooltipGlowColor: '#ff0000', tooltipRadiateDistance: 1.4, tooltipBorder: '#123456' },
      ['liveTooltipBehavior', 'liveTooltipBorder']],
    ['spotlight level', 0, { backdrop: 'heavy' }, ['liveTargetBackdrop']],
    ['spotlight removed', 0, { backdrop: 'none' }, ['liveTargetBackdrop']],
    ['target hidden', 0, { targetEnabled: false }, ['liveTargetVisible']],
    ['pointer colour and spotlight added', 1, { color: '#7c3aed', backdrop: 'medium' }, ['liveTargetColor', 'liveTargetBackdrop']],
  ];
  for (const [what, index, fields, updaters] of edits) {
    await page.evaluate((i) => { current = i; renderSidebar(); renderStage(); }, index);
    await page.waitForFunction((i) => {
      const s = stageWrap.querySelectorAll('.stage');
      return s.length === 1 && s[0].style.opacity === '1' && s[0].querySelector('iframe').contentDocument.body.textContent.includes('Page ' + (i + 1));
    }, index);
    const ok = await page.evaluate(({ fields, updaters }) => {
      Object.assign(steps[current], fields);
      return updaters.map((u) => window[u](steps[current]));
    }, { fields, updaters });
    assert.ok(ok.every(Boolean), what + ': every updater landed');
    const live = await snap();
    await page.evaluate(() => renderStage());
    await page.waitForFunction(() => document.querySelectorAll('.stage').length === 1 && document.querySelector('.stage').style.opacity === '1');
    const full = await snap();
    assert.deepEqual(live, full, what);
  }
  // Where the stage cannot take a change, the updaters say so and the fallback renders.
  const miss = await page.evaluate(() => {
    current = 1;
    steps = steps.slice();
    const before = stageRenderGeneration;
    document.querySelectorAll('.stage').forEach((s) => s.remove());
    const r = [liveBoxStyle(steps[1]), liveTooltipBorder(steps[1]), liveTargetBackdrop(steps[1]), liveChromeFrame()];
    liveOrRender(false);
    return { r, rendered: stageRenderGeneration - before };
  });
  assert.deepEqual(miss, { r: [false, false, false, false], rendered: 1 });
});

test('the frame bar comes and goes in place when the width limits the stage', async (t) => {
  const page = await openEditor(t, { viewport: { width: 1400, height: 1000 } });
  await load(page, makeSteps(1, { backdrop: 'medium' }));
  await revealed(page);
  const measure = () => page.evaluate(() => {
    const st = document.querySelector('.stage');
    const c = st.querySelector('.stage-content').getBoundingClientRect();
    const rel = (el) => { const r = el.getBoundingClientRect(); return [r.left - c.left, r.top - c.top, r.width, r.height].map((v) => Math.round(v * 100) / 100); };
    return {
      gen: stageRenderGeneration, height: parseFloat(st.style.height), bar: !!st.querySelector('.stage-chrome'),
      address: st.querySelector('.chrome-address') && st.querySelector('.chrome-address').textContent,
      target: rel(stageOverlayEl()), tip: rel(stageTipEl()), spot: rel(st.querySelector('.editor-backdrop')),
    };
  });
  const before = await measure();
  await page.click('#chromeToggle');
  const on = await measure();
  assert.equal(on.gen, before.gen, 'no render');
  assert.equal(on.bar, true);
  assert.equal(on.address, 'https://app.example.test/page/1');
  assert.equal(on.height, before.height + 34);
  assert.deepEqual([on.target, on.tip, on.spot], [before.target, before.tip, before.spot], 'nothing inside moves');
  await page.click('#chromeToggle');
  const off = await measure();
  assert.deepEqual([off.gen, off.bar, off.height], [before.gen, false, before.height]);

  // Limited by its height, the stage must rescale: a full render.
  await page.setViewportSize({ width: 1900, height: 700 });
  await page.waitForFunction((g) => stageRenderGeneration > g && document.querySelector('.stage').style.opacity === '1', before.gen);
  const g = await page.evaluate(() => stageRenderGeneration);
  await page.click('#chromeToggle');
  await page.waitForFunction((g0) => stageRenderGeneration === g0 + 1 && document.querySelectorAll('.stage').length === 1 &&
    document.querySelector('.stage').style.opacity === '1', g);
  assert.equal(await page.evaluate(() => !!document.querySelector('.stage .stage-chrome')), true);
});

test('target looks: box styles, pill corners, pointer markers and the entrance', async (t) => {
  const page = await openEditor(t, { clock: true });
  // A long delay, so that a loaded machine cannot end it before the check below.
  await load(page, makeSteps(1, { style: 'solid', boxThickness: 8, targetBoxRadius: 'pill', tooltipEnabled: false,
    targetAppearDelay: 5, targetAppearFrom: 'left' }));
  await revealed(page);
  // The entrance fades: read the settled opacity, not a value mid-transition.
  await page.waitForFunction(() => !stageOverlayEl().getAnimations().some((a) => a instanceof CSSTransition));
  const box = await page.evaluate(() => {
    const o = stageOverlayEl();
    const cs = getComputedStyle(o);
    return { shadow: cs.boxShadow, radius: cs.borderRadius, pending: o.classList.contains('target-appear-pending'),
      offset: o.style.getPropertyValue('--appear-offset-x'), opacity: cs.opacity };
  });
  assert.equal(box.shadow, 'rgb(37, 99, 235) 0px 0px 0px 8px', 'an 8 px ring outside the rectangle');
  assert.equal(box.radius, '999px');
  assert.equal(box.offset, '-16px');
  assert.equal(box.pending && box.opacity === '0', true, 'waits invisible for its delay');
  await page.clock.runFor(5100);
  await page.waitForFunction(() => !stageOverlayEl().classList.contains('target-appear-pending'));

  const looks = await page.evaluate(async () => {
    const out = {};
    for (const [k, fields] of Object.entries({
      halo: { targetType: 'box', style: 'halo', boxThickness: 8 },
      unknown: { targetType: 'box', style: 'sparkle' },
      beacon: { targetType: 'pointer', pointerStyle: 'beacon' },
      sonar: { targetType: 'pointer', pointerStyle: 'sonar' },
    })) {
      Object.assign(steps[0], fields, { targetAppearDelay: 0, targetAppearFrom: 'none' });
      renderStage();
      await new Promise((r) => { const c = () => (document.querySelectorAll('.stage').length === 1 && document.querySelector('.stage').style.opacity === '1' ? r() : requestAnimationFrame(c)); c(); });
      const o = stageOverlayEl();
      const part = (sel, p) => { const e = o.querySelector(sel); return e ? getComputedStyle(e)[p] : null; };
      out[k] = {
        cls: o.className, shadow: getComputedStyle(o).boxShadow, after: getComputedStyle(o, '::after').animationName,
        ring: part('.ring', 'animationName'), sonar: part('.sonar-ring2', 'display') + ' ' + part('.sonar-ring2', 'animationDelay'),
        handles: o.querySelectorAll('.resize-handle').length,
      };
    }
    return out;
  });
  assert.equal(looks.halo.shadow, 'none', 'a halo has no outline whatever its thickness');
  assert.equal(looks.halo.after, 'qlyHalo');
  assert.equal(looks.unknown.shadow, 'none');
  assert.equal(looks.unknown.handles, 4, 'an unknown style keeps its handles');
  assert.equal(looks.beacon.ring, 'qlyRadiateRing', 'beacon draws as radiate');
  assert.equal(looks.sonar.sonar, 'block 1s');
});

test('tooltip card on the stage: placement above and below, anchored, scaled', async (t) => {
  const page = await openEditor(t);
  const steps = makeSteps(3, (i) => [
    {},
    { rect: { x: 300, y: 20, w: 160, h: 40 } },
    { tooltipAnchorSelector: '#go', tooltipPos: { x: 5, y: 5 }, tooltipArrow: 's', tooltipArrowAlign: 'end' },
  ][i]);
  await load(page, steps);
  const place = async (i) => {
    await page.evaluate((n) => { current = n; renderSidebar(); renderStage(); }, i);
    await page.waitForFunction((n) => {
      const s = document.querySelectorAll('.stage');
      return s.length === 1 && s[0].style.opacity === '1' && s[0].querySelector('iframe').contentDocument.body.textContent.includes('Page ' + (n + 1));
    }, i);
    return page.evaluate(() => {
      const tip = stageTipEl();
      const o = stageOverlayEl();
      const s = Number(document.querySelector('.zoom-inner').dataset.stageScale);
      return { s, left: parseFloat(tip.style.left), top: parseFloat(tip.style.top), base: [Number(tip.dataset.baseLeft), Number(tip.dataset.baseTop)],
        h: tip.offsetHeight, transform: tip.style.transform, target: [parseFloat(o.style.left), parseFloat(o.style.top), parseFloat(o.style.height)],
        arrow: tip.querySelector('.tt-arrow-shape') && tip.querySelector('.tt-arrow-shape').className,
        back: tip.querySelector('.tt-nav-back').style.visibility };
    });
  };
  const a = await place(0);
  assert.equal(a.transform, `scale(${a.s})`);
  assert.equal(a.left, a.target[0]);
  assert.ok(Math.abs(a.top - (a.target[1] - a.h * a.s - 14)) < 0.01, 'above the target, 14 px gap');
  assert.ok(Math.abs(a.base[0] - a.left) < 0.01 && Math.abs(a.base[1] - a.top) < 0.01, 'base place written');
  assert.equal(a.back, 'hidden', 'first step: Back keeps its column hidden');
  const b = await place(1);
  assert.ok(Math.abs(b.top - (b.target[1] + b.target[2] + 14)) < 0.01, 'below a target in the top band');
  const c = await place(2);
  assert.equal(c.arrow, 'tt-arrow-shape tt-arrow-s tt-at-end');
  assert.ok(Math.abs(c.left - 300 * c.s) < 0.01, 'the anchor wins over the placed corner');
});

test('canvas zoom bar and panning', async (t) => {
  const page = await openEditor(t);
  const bar = () => page.evaluate(() => ({ shown: zoomBar.style.display, value: zoomValue.textContent, out: zoomOutBtn.disabled, in: zoomInBtn.disabled }));
  assert.deepEqual(await bar(), { shown: 'none', value: '100%', out: false, in: false });
  await load(page, makeSteps(1));
  await revealed(page);
  assert.equal((await bar()).shown, 'flex');
  const gen = await page.evaluate(() => stageRenderGeneration);
  for (let i = 0; i < 5; i++) await page.click('#zoomInBtn');
  assert.deepEqual(await bar(), { shown: 'flex', value: '300%', out: false, in: true });
  // Clicks debounce into one redraw; a loaded machine may space them past the debounce, so allow more.
  await page.waitForFunction((g) => stageRenderGeneration > g && document.querySelectorAll('.stage').length === 1 &&
    document.querySelector('.stage').style.opacity === '1' &&
    Number(document.querySelector('.zoom-inner')?.dataset.stageScale) > 2, gen);
  const zoomed = await page.evaluate(() => ({ scale: Number(document.querySelector('.zoom-inner').dataset.stageScale), left: stageWrap.scrollLeft }));
  assert.ok(zoomed.scale > 2, 'the zoom is folded into the stage scale');

  // A left drag on the captured page pans; a left drag on the card does not.
  const wrap = await page.evaluate(() => { const r = stageWrap.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.evaluate(() => { stageWrap.scrollLeft = 400; stageWrap.scrollTop = 300; });
  await page.mouse.move(wrap.x, wrap.y);
  await page.mouse.down();
  await page.mouse.move(wrap.x - 100, wrap.y - 50, { steps: 4 });
  const during = await page.evaluate(() => stageWrap.classList.contains('panning'));
  await page.mouse.up();
  const panned = await page.evaluate(() => ({ left: stageWrap.scrollLeft, top: stageWrap.scrollTop, panning: stageWrap.classList.contains('panning') }));
  assert.equal(during, true);
  assert.deepEqual(panned, { left: 500, top: 350, panning: false });
  const onCard = await page.evaluate(() => {
    const tip = stageTipEl();
    const r = tip.getBoundingClientRect();
    tip.scrollIntoView();
    const x = r.left + 5;
    const y = r.top + 5;
    tip.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x, clientY: y }));
    const a = stageWrap.classList.contains('panning');
    tip.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 1, clientX: x, clientY: y }));
    const b = stageWrap.classList.contains('panning');
    stageWrap.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    return [a, b];
  });
  assert.deepEqual(onCard, [false, true], 'left on the card is the card\'s; middle pans');

  await page.click('#zoomFitBtn');
  assert.equal((await bar()).value, '100%');
});

test('the snapshot reset stops every animated pseudo-element and names no other', async (t) => {
  const page = await openEditor(t);
  await load(page, [PSEUDO_MOTION_STEP]);
  await revealed(page);
  // Computed on the stage's own frame: the motions wait a minute without the reset.
  const timing = await page.evaluate((cases) => {
    const f = stageWrap.querySelector('.stage iframe');
    return cases.map(([id, pseudo, prop]) => [id + pseudo, f.contentWindow.getComputedStyle(f.contentDocument.getElementById(id), pseudo || null)[prop]]);
  }, PSEUDO_MOTION_CASES);
  assert.deepEqual(timing, PSEUDO_MOTION_CASES.map(([id, pseudo]) => [id + pseudo, '0s']));

  const ALL = /\*::before,\*::after\{animation-duration:0s/;
  const sheets = await page.evaluate(() => {
    // The reset alone: what stands before the page's own css.
    const sheet = (css, html) => { const d = buildSrcdoc({ css: '#mark{}' + css, html }); return d.slice(d.indexOf('<style>') + 7, d.indexOf('#mark{}')); };
    return {
      plain: sheet('p{color:red}*,::before,::after{box-sizing:border-box}', '<body><p>x</p></body>'),
      one: sheet('.a::before{content:"";animation:x 1s}.b::after{content:""}', ''),
      imported: sheet('@import url("data:text/css,x");', ''),
      linked: sheet('', '<body><link rel="stylesheet" href="data:text/css,x"></body>'),
      escapedImport: sheet('@\\69mport url("data:text/css,x");', ''),
      badSelector: sheet('[title="a)"]::before{transition:opacity 1s}', ''),
    };
  });
  assert.doesNotMatch(sheets.plain, /::before|::after/, 'no rule on pseudo-elements the page does not animate');
  assert.match(sheets.plain, /\*\{animation-duration:0s!important;animation-delay:0s!important;transition-duration:0s!important;transition-delay:0s!important;\}/);
  assert.match(sheets.one, /:where\(\.a\)::before\{animation-duration:0s/);
  assert.doesNotMatch(sheets.one, /::after/);
  for (const k of ['imported', 'linked', 'escapedImport']) assert.match(sheets[k], ALL, k + ' keeps the rules on every pseudo-element');
  assert.match(sheets.badSelector, /:where\(\[title="a\)"\]\)::before\{/);
});
