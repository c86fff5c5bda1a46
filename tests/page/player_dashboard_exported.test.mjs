// A viewer never gets stuck on the small dashboard demo: on a desktop window and on a phone every
// step shows its target on the stage with a way on that takes a press (the tooltip's Next, or the
// target itself), the checklist launcher covers neither, and the long page's glide ends at its
// offset however slowly the page runs. Also where the launcher sits before the first step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPreview } from '../fixtures/player-runtime/harness.mjs';
import { haveTool, buildExportedPage, exportedPages } from '../fixtures/player-runtime/exported.mjs';
import { dashboardDemo, dashboardSteps, GUIDE_END, NAV_SETTINGS } from '../fixtures/player-dashboard/demo.mjs';
import { serve, FRONT_OUT, countTimers } from './lib/browser.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';
const pages = exportedPages('qly-dash-');

const DESKTOP = { viewport: { width: 1400, height: 900 } };
const PHONE = { viewport: { width: 390, height: 844 }, touch: true };

async function open(file, opts, query = '') {
  const context = await pages.browser.newContext({ viewport: opts.viewport, hasTouch: !!opts.touch, isMobile: !!opts.touch });
  await context.addInitScript(countTimers);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${pages.server.url}/${file}${query}`);
  return { context, page, errors };
}

// Step n is on screen and nothing moves any more: its snapshot shows, no short timeout is pending,
// no zoom or fade runs, the target is shown, and target, card, launcher and the snapshot's scroll
// keep still over three frames. Returns the window boxes a viewer meets.
async function settled(page, n) {
  await page.evaluate(() => { window.__still = { frames: 0, last: '' }; });
  await page.waitForFunction((n) => {
    const st = document.getElementById('demoStage');
    const f = st && st.style.opacity === '1' && st.querySelector('iframe');
    const d = f && f.contentDocument;
    if (!d || !d.getElementById('b' + n)) return false;
    const ov = st.querySelector('.demo-overlay');
    const tip = document.getElementById('demoTooltip');
    const box = (el) => Object.values(el.getBoundingClientRect().toJSON()).join(',');
    const now = [box(ov), box(tip), box(document.getElementById('demoChecklistLauncher')), f.contentWindow.scrollY].join(';');
    const moving = document.getAnimations().some((a) => a.playState === 'running' && !/pulse|breathe|sonar|radiate/i.test(a.animationName || ''));
    const quiet = window.__pendingTimers().every((t) => t.ms >= 2000) && !moving && getComputedStyle(ov).opacity === '1' &&
      getComputedStyle(ov).visibility === 'visible' && now === window.__still.last;
    window.__still = { frames: quiet ? window.__still.frames + 1 : 0, last: now };
    return window.__still.frames >= 3;
  }, n);
  return page.evaluate((n) => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const st = document.getElementById('demoStage');
    const f = st.querySelector('iframe');
    const tip = document.getElementById('demoTooltip');
    const next = getComputedStyle(tip).display !== 'none' ? tip.querySelector('.tt-nav-next') : null;
    // What a press at a box's centre reaches.
    const hit = (b) => document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    const target = box(st.querySelector('.demo-overlay'));
    const launcher = document.getElementById('demoChecklistLauncher');
    return {
      target, stage: box(st.querySelector('.demo-stage-content')), win: { left: 0, top: 0, right: innerWidth, bottom: innerHeight },
      launcher: box(launcher), next: next && box(next),
      nextReached: !!next && next.contains(hit(box(next))),
      targetReached: hit(target) === st.querySelector('.demo-overlay'),
      scrollY: f.contentWindow.scrollY,
      el: (() => {
        const s = f.getBoundingClientRect().width / f.offsetWidth;
        const fr = f.getBoundingClientRect();
        const r = f.contentDocument.getElementById('b' + n).getBoundingClientRect();
        return { s, top: fr.top + r.top * s, bottom: fr.top + r.bottom * s };
      })(),
    };
  }, n);
}

const inside = (a, b) => a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
const meets = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

for (const [name, opts] of [['desktop 1400 x 900', DESKTOP], ['phone 390 x 844', PHONE]]) {
  test(`${name}: every step shows its target on the stage, and its way on takes a press`, { skip }, async () => {
    const { context, page, errors } = await open(buildExportedPage(pages.dir, 'walk', dashboardDemo()), opts);
    const steps = dashboardSteps();
    for (let n = 1; n <= steps.length; n++) {
      if (n > 1) await page.keyboard.press('ArrowRight');
      const g = await settled(page, n);
      const at = `step ${n}: ${JSON.stringify(g)}`;
      assert.ok(inside(g.target, g.stage) && inside(g.target, g.win), 'target on the stage, ' + at);
      assert.ok(!meets(g.launcher, g.target), 'launcher clear of the target, ' + at);
      if (steps[n - 1].tooltipEnabled) {
        assert.ok(g.next && inside(g.next, g.stage) && g.nextReached, 'Next on the stage and pressable, ' + at);
        assert.ok(!meets(g.launcher, g.next), 'launcher clear of Next, ' + at);
      } else {
        assert.ok(g.targetReached, 'the target takes the press, ' + at);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
}

// The last step glides ~6,400 px down the guide. However the frames come (a slow glide outlasting
// any fixed limit; a heavy page on a CPU running 20 times slower, whose frames come seconds
// apart), it ends at its own offset with the box on its button.
test('the long glide ends at the step\'s offset with the target on its element', { skip }, async () => {
  const cases = [
    { name: 'slow glide', speed: 'slow', rate: 1, words: 0 },
    { name: 'slow glide in the preview', speed: 'slow', rate: 1, words: 0, preview: true },
    { name: 'medium glide on a heavy page, CPU throttled', speed: 'medium', rate: 20, words: 6000 },
  ];
  const previewServer = await serve(FRONT_OUT, { '/blank': { body: '<!DOCTYPE html><title>blank</title>' } });
  try {
    for (const c of cases) {
      const record = dashboardDemo({ navSettings: { ...NAV_SETTINGS, scrollSpeed: c.speed } }, { guideWords: c.words });
      let context;
      let page;
      let errors;
      if (c.preview) {
        ({ page, errors } = await openPreview(pages.browser, previewServer, record, { beforeLoad: (pg) => pg.addInitScript(countTimers) }));
        context = page.context();
        for (let n = 1; n < 3; n++) {
          await settled(page, n);
          await page.keyboard.press('ArrowRight');
        }
      } else {
        ({ context, page, errors } = await open(buildExportedPage(pages.dir, 'glide-' + c.speed, record), DESKTOP, '?s=3'));
      }
      await settled(page, 3);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: c.rate });
      await page.keyboard.press('ArrowRight');
      // Throttled until the step has been placed (its box drawn), then looked at at full speed.
      await page.waitForFunction(() => {
        const ov = document.querySelector('#demoStage .demo-overlay');
        const f = ov && document.querySelector('#demoStage iframe');
        return !!f && !!f.contentDocument.getElementById('b4') && ov.style.visibility !== 'hidden' && ov.style.left !== '';
      });
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      const g = await settled(page, 4);
      const at = `${c.name}: ${JSON.stringify(g)}`;
      assert.equal(g.scrollY, GUIDE_END, at);
      assert.ok(Math.abs(g.target.top - g.el.top) <= 1 && inside(g.target, g.stage), 'box on its button, ' + at);
      assert.ok(g.nextReached, 'Next pressable, ' + at);
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await previewServer.close();
  }
});

// Before the first step the stage is empty; the launcher goes by the player area in both builds,
// not by the empty stage's centre, so it never sits on the title page's button.
test('on the title page the launcher sits at its place in the player area, off the start button', { skip }, async () => {
  const record = dashboardDemo({ titlePage: { enabled: true, title: 'Acme', buttonText: 'Take the tour', blur: 4, appearFrom: 'none' } });
  const preview = await serve(FRONT_OUT, { '/blank': { body: '<!DOCTYPE html><title>blank</title>' } });
  const builds = [
    { name: 'preview', open: async () => (await openPreview(pages.browser, preview, record)).page },
    { name: 'exported', open: async () => (await open(buildExportedPage(pages.dir, 'titled', record), DESKTOP)).page },
  ];
  try {
    for (const b of builds) {
      const page = await b.open();
      await page.waitForFunction(() => {
        const l = document.getElementById('demoChecklistLauncher');
        const btn = document.getElementById('demoTitleStart');
        return l && l.style.display !== 'none' && l.offsetWidth > 0 && btn && btn.offsetWidth > 0 &&
          getComputedStyle(document.getElementById('demoTitlePage')).opacity === '1';
      });
      const g = await page.evaluate(() => {
        const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
        const wrap = document.getElementById('demoWrap');
        const w = wrap.getBoundingClientRect();
        return { launcher: box(document.getElementById('demoChecklistLauncher')), button: box(document.getElementById('demoTitleStart')),
          wrap: { left: w.left, top: w.top, width: w.width, height: w.height } };
      });
      const at = `${b.name}: ${JSON.stringify(g)}`;
      // The default corner: 3% across and 88% down the area.
      assert.ok(Math.abs(g.launcher.left - g.wrap.left - Math.round(0.03 * g.wrap.width)) <= 1, at);
      assert.ok(Math.abs(g.launcher.top - g.wrap.top - Math.round(0.88 * g.wrap.height)) <= 1, at);
      assert.ok(!meets(g.launcher, g.button), 'off the start button, ' + at);
      await page.context().close();
    }
  } finally {
    await preview.close();
  }
});
