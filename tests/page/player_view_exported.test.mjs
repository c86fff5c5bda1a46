// What a viewer meets on long, scrolled captures in the exported player: every card in view with
// its arrow on the target, the phone framing, a snapshot that never navigates, the Tab order and
// the named controls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, WAIT_MS, countTimers } from './lib/browser.mjs';
import { launch, waitStep } from '../fixtures/player-runtime/harness.mjs';
import { haveTool, buildExportedPage } from '../fixtures/player-runtime/exported.mjs';
import { longDemo, LONG_STEPS } from '../fixtures/player-view/long-pages.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';
const shots = process.env.QLY_SCREENSHOT_DIR;

let dir;
let server;
let browser;
let plain;
let titled;
const outside = [];
before(async () => {
  if (!haveTool) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-view-'));
  server = await serve(dir);
  browser = await launch();
  plain = buildExportedPage(dir, 'long', longDemo());
  titled = buildExportedPage(dir, 'long-title', longDemo({
    titlePage: { enabled: true, title: '', description: 'Welcome', buttonText: 'Start Demo', blur: 4, appearFrom: 'none' },
    checklist: { enabled: true, launcherText: 'Tasks', items: [{ id: 'a', text: 'Read', stepIndex: null }] },
  }));
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function open(file, viewport, opts = {}) {
  const context = await browser.newContext({ viewport, hasTouch: !!opts.touch, isMobile: !!opts.touch });
  await context.addInitScript(countTimers);
  if (opts.init) await context.addInitScript(opts.init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Anything the snapshot asks of the outside world is a fault here.
  page.on('request', (r) => { if (!r.url().startsWith(server.url) && !/^(blob|data|about):/.test(r.url())) outside.push(r.url()); });
  await page.goto(`${server.url}/${file}`);
  return { page, errors, close: () => context.close() };
}

// The step is drawn and nothing moves any more: none of the player's placement timeouts pending
// (the late view keeping, reveal and zoom hooks all come within a second or so; its longer ones
// only hook listeners again and repaint), no animation running, the card shown, and the card, the
// target and the snapshot's scroll the same over three animation frames in a row (a scroll glide
// moves on frames, not timeouts).
async function settledStep(page, n) {
  await waitStep(page, n);
  await page.evaluate(() => { window.__quiet = { frames: 0, last: '' }; });
  try {
    await page.waitForFunction(() => {
      const tip = document.getElementById('demoTooltip');
      const zoom = document.querySelector('#demoStage #demoZoomInner');
      const overlay = document.querySelector('#demoStage .demo-overlay');
      const style = getComputedStyle(tip);
      const box = (el) => el ? Object.values(el.getBoundingClientRect().toJSON()).join(',') : '-';
      const now = [box(tip), box(overlay), document.querySelector('#demoStage iframe').contentWindow.scrollY].join(';');
      const quiet = window.__pendingTimers().filter((t) => t.ms < 2000).length === 0 &&
        [zoom, tip].every((el) => el && el.getAnimations().every((a) => a.playState !== 'running')) &&
        style.display !== 'none' && style.opacity === '1' && now === window.__quiet.last;
      window.__quiet = { frames: quiet ? window.__quiet.frames + 1 : 0, last: now };
      return window.__quiet.frames >= 3;
    });
  } catch (e) {
    const left = await page.evaluate(() => ({ timers: window.__pendingTimers(),
      opacity: getComputedStyle(document.getElementById('demoTooltip')).opacity,
      animations: document.getAnimations().map((a) => a.playState + ' ' + (a.transitionProperty || a.animationName)) }));
    throw new Error('step ' + n + ' never settled: ' + JSON.stringify(left) + '\n' + e.message);
  }
  return geometry(page);
}

function geometry(page) {
  return page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const tip = document.getElementById('demoTooltip');
    const arrow = tip.querySelector('.tt-arrow-shape');
    const side = arrow && /tt-arrow-([nsew])\b/.exec(arrow.className)[1];
    const before = arrow && getComputedStyle(arrow, '::before');
    const k = tip.getBoundingClientRect().width / tip.offsetWidth;
    const tr = tip.getBoundingClientRect();
    // The arrow's tip in window px: its centre line along its edge.
    let at = null;
    if (arrow) {
      const w = parseFloat(before.borderLeftWidth) + parseFloat(before.borderRightWidth);
      const h = parseFloat(before.borderTopWidth) + parseFloat(before.borderBottomWidth);
      at = side === 'n' || side === 's'
        ? tr.left + (tip.clientLeft + parseFloat(before.left) + parseFloat(before.marginLeft) + w / 2) * k
        : tr.top + (tip.clientTop + parseFloat(before.top) + parseFloat(before.marginTop) + h / 2) * k;
    }
    const f = document.querySelector('#demoStage iframe');
    return {
      tip: box(tip), target: box(document.querySelector('#demoStage .demo-overlay')),
      content: box(document.querySelector('#demoStage .demo-stage-content')),
      next: box(tip.querySelector('.tt-nav-next')), side, at, k,
      scrollY: f.contentWindow.scrollY, win: { w: innerWidth, h: innerHeight },
    };
  });
}

const inside = (a, b, slack = 0.5) => a.left >= b.left - slack && a.top >= b.top - slack && a.right <= b.right + slack && a.bottom <= b.bottom + slack;
const meets = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
const clip = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });

// The arrow faces the target: the side and where along the edge, per relation of card and box.
function arrowFaces(g) {
  const t = g.target;
  const c = g.tip;
  if (c.bottom <= t.top + 0.5) return g.side === 's';
  if (c.top >= t.bottom - 0.5) return g.side === 'n';
  if (c.right <= t.left + 0.5) return g.side === 'e';
  if (c.left >= t.right - 0.5) return g.side === 'w';
  return true;
}

class FramesStalled extends Error {}

// Resolves as `work` does, or rejects with FramesStalled when the page, still answering, gets no
// animation frame for the one bound of a wait.
async function unlessStalled(page, work) {
  work.catch(() => {}); // left behind with its page when it stalls
  let done = false;
  const watch = (async () => {
    while (!done) {
      const frame = page.evaluate(() => new Promise((res) => requestAnimationFrame(() => res(true)))).catch(() => true);
      const framed = await Promise.race([frame, new Promise((res) => setTimeout(res, WAIT_MS, false).unref())]);
      if (!framed && !done && await page.evaluate(() => true).catch(() => false)) {
        throw new FramesStalled(`no animation frame for ${WAIT_MS / 1000} s while the page ran`);
      }
      await new Promise((res) => setTimeout(res, 1000).unref());
    }
  })();
  try {
    return await Promise.race([work, watch]);
  } finally {
    done = true;
  }
}

// Goes through the demo with Next, calling `each(page, n, geometry, pressed)` on every settled step
// (`pressed`: the page's clock just before the key). Headless Chromium on a starved machine can stop
// giving a page animation frames for good while its scripts still run; such a walk starts again
// from step 1 in a fresh browser, once.
async function walkSteps(file, viewport, opts, each) {
  for (let attempt = 1; ; attempt++) {
    const { page, errors, close } = await open(file, viewport, opts);
    let n = 1;
    try {
      for (; n <= LONG_STEPS.length; n++) {
        const pressed = await page.evaluate(() => Date.now());
        if (n > 1) await page.keyboard.press('ArrowRight');
        const g = await unlessStalled(page, settledStep(page, n));
        await each(page, n, g, pressed);
      }
      assert.deepEqual(errors, []);
      await close();
      return;
    } catch (e) {
      if (!(e instanceof FramesStalled) || attempt > 1) throw e;
      console.log('step ' + n + ': ' + e.message + '; the walk starts again in a fresh browser');
      await browser.close().catch(() => {});
      browser = await launch();
    }
  }
}

test('1440 x 900: every card stays in view with its Next, and its arrow points at the target centre', { skip }, async () => {
  const seen = {};
  await walkSteps(plain, { width: 1440, height: 900 }, {}, async (page, n, g) => {
    const view = clip(g.content, { left: 0, top: 0, right: g.win.w, bottom: g.win.h });
    assert.ok(inside(g.tip, view), 'step ' + n + ': card ' + JSON.stringify(g.tip) + ' inside ' + JSON.stringify(view));
    assert.ok(inside(g.next, view), 'step ' + n + ': Next in view');
    assert.ok(arrowFaces(g), 'step ' + n + ': arrow ' + g.side + ' faces the target ' + JSON.stringify(g));
    const centre = g.side === 'n' || g.side === 's' ? (g.target.left + g.target.right) / 2 : (g.target.top + g.target.bottom) / 2;
    const lo = g.side === 'n' || g.side === 's' ? g.tip.left : g.tip.top;
    const hi = g.side === 'n' || g.side === 's' ? g.tip.right : g.tip.bottom;
    // Over the target's centre, kept 20 card px from the edge's ends.
    const want = Math.max(lo + 20 * g.k, Math.min(centre, hi - 20 * g.k));
    assert.ok(Math.abs(g.at - want) < 1.5, 'step ' + n + ': arrow at ' + g.at + ', want ' + want + ' (target centre ' + centre + ')');
    seen[n] = g;
    if (shots && [3, 5, 6].includes(n)) await page.screenshot({ path: path.join(shots, 'view-desktop-step' + n + '.png') });
  });
  // The table of the four relations: below (1, 2), on the right edge above (3), above (4), hand
  // placed left of (5) and right of (6) the target.
  assert.deepEqual([1, 2, 3, 4, 5, 6].map((n) => seen[n].side), ['n', 'n', 's', 's', 'e', 'w']);
  assert.ok(seen[3].tip.right <= 1440 && seen[3].tip.left < 1364 * seen[3].content.right / 1440, 'the right-edge card moved inside');
  assert.ok(Math.abs(seen[2].scrollY - 6826) < 1, 'the recorded scroll');
});

test('390 x 844 phone: every step shows its target and tooltip on the visible stage, at the recorded scroll', { skip }, async () => {
  // Each snapshot frame notes every change of its body's inline style from its load on, so that
  // repaints which come before the test looks are still seen.
  const init = () => {
    if (window !== window.top) return;
    document.addEventListener('load', (e) => {
      const f = e.target;
      if (!(f instanceof HTMLIFrameElement)) return;
      try {
        const d = f.contentDocument;
        const w = f.contentWindow;
        new MutationObserver((list) => {
          for (const m of list) if (m.target === d.body) (w.__styleChanges ||= []).push({ at: Date.now(), opacity: d.body.style.opacity });
        }).observe(d, { attributes: true, attributeFilter: ['style'], subtree: true });
      } catch (err) { /* not ours to watch */ }
    }, true);
  };
  await walkSteps(plain, { width: 390, height: 844 }, { touch: true, init }, async (page, n, g, pressed) => {
    const visible = clip(g.content, { left: 0, top: 0, right: g.win.w, bottom: g.win.h });
    assert.ok(meets(g.target, visible), 'step ' + n + ': target ' + JSON.stringify(g.target) + ' on ' + JSON.stringify(visible));
    assert.ok(meets(g.tip, visible), 'step ' + n + ': tooltip ' + JSON.stringify(g.tip) + ' on ' + JSON.stringify(visible));
    assert.ok(inside(g.next, { left: 0, top: 0, right: g.win.w, bottom: g.win.h }), 'step ' + n + ': Next in the window');
    assert.ok(arrowFaces(g), 'step ' + n + ': arrow ' + g.side + ' faces the target');
    assert.ok(g.scrollY > LONG_STEPS[n - 1].scrollY - 900, 'step ' + n + ': scrolled to the recorded part, ' + g.scrollY);
    if (n === 3) {
      // The phone repaints the frame three times after a step lands (a style flip on its body, set
      // and put back): the page keeps its scroll through them. Two flips put back since the key.
      await page.waitForFunction((since) => {
        const changes = document.querySelector('#demoStage iframe').contentWindow.__styleChanges || [];
        return changes.filter((c) => c.at >= since && c.opacity !== '0.999').length >= 2 &&
          changes.some((c) => c.at >= since && c.opacity === '0.999');
      }, pressed);
      assert.equal(await page.evaluate(() => document.querySelector('#demoStage iframe').contentWindow.scrollY), 3000, 'scroll kept');
    }
    if (shots && [2, 3, 11].includes(n)) await page.screenshot({ path: path.join(shots, 'view-phone-step' + n + '.png') });
  });
});

test('the snapshot never navigates: Enter on a link, a form submit, a click; the keys still work', { skip }, async () => {
  outside.length = 0;
  const { page, errors, close } = await open(plain, { width: 1440, height: 900 });
  await settledStep(page, 1);
  const frame = page.frameLocator('#demoStage iframe');
  const where = () => page.evaluate(() => document.querySelector('#demoStage iframe').contentWindow.location.href);
  const at = await where();
  await frame.locator('.side a').nth(3).focus();
  await page.keyboard.press('Enter');
  await frame.locator('#q').focus();
  await page.keyboard.press('Enter');
  await frame.locator('#go').dispatchEvent('click');
  await frame.locator('.main a').first().click({ force: true });
  await page.waitForFunction(() => new Promise((res) => setTimeout(() => res(true), 300)));
  assert.equal(await where(), at, 'the frame still shows the snapshot');
  assert.ok(await page.evaluate(() => !!document.querySelector('#demoStage iframe').contentDocument.getElementById('b1')));
  await page.evaluate(() => document.body.focus());
  await page.keyboard.press('ArrowRight');
  await settledStep(page, 2);
  assert.deepEqual(outside, [], 'no request left the page');
  assert.deepEqual(errors, []);
  await close();
});

test('Tab: Start within a few presses, then only the player controls; names, live counter, title, Escape', { skip }, async () => {
  const { page, errors, close } = await open(titled, { width: 1440, height: 900 });
  await page.waitForFunction(() => document.getElementById('demoTitlePage').style.opacity === '1');
  assert.equal(await page.title(), 'Guide 1', 'the demo\'s name: the first page title, cleaned');
  let reached = false;
  for (let i = 0; i < 4 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement && document.activeElement.id === 'demoTitleStart');
  }
  assert.ok(reached, 'Start reached by Tab');
  await page.keyboard.press('Enter');
  await settledStep(page, 1);
  const stops = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    stops.push(await page.evaluate(() => {
      const a = document.activeElement;
      return a.tagName === 'IFRAME' ? 'frame:' + a.contentDocument.activeElement.tagName : a.id || a.className;
    }));
  }
  assert.ok(stops.every((s) => !s.startsWith('frame:')), 'no snapshot element takes a Tab stop: ' + stops);
  assert.ok(stops.includes('tt-nav-next') && stops.includes('demoChecklistLauncher'), String(stops));
  // Next from the keyboard: the new card's Next keeps the focus.
  await page.focus('#demoTooltip .tt-nav-next');
  await page.keyboard.press('Enter');
  await settledStep(page, 2);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'tt-nav-next');
  const a11y = await page.evaluate(() => ({
    live: document.getElementById('demoLive').textContent, polite: document.getElementById('demoLive').getAttribute('aria-live'),
    frame: document.querySelector('#demoStage iframe').title,
    back: document.querySelector('#demoTooltip .tt-nav-back').tagName,
    names: ['demoPrev', 'demoNext'].map((id) => document.getElementById(id).getAttribute('aria-label')),
  }));
  assert.deepEqual(a11y, { live: 'Step 2 of 12', polite: 'polite', frame: 'Captured page, step 2 of 12', back: 'BUTTON', names: ['Back', 'Next'] });
  await page.click('#demoChecklistLauncher');
  assert.equal(await page.evaluate(() => document.getElementById('demoChecklistPanel').style.display), 'block');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('demoChecklistPanel').style.display), 'none');
  assert.deepEqual(errors, []);
  await close();
});
