// The player from the keyboard and for assistive technology, and under reduced motion, in both
// builds; axe-core over the exported player's own markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { openPreview, startServer, waitStep } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep } from '../fixtures/player-runtime/demo.mjs';
import { haveTool, buildExportedPage, exportedPages } from '../fixtures/player-runtime/exported.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';
const shots = process.env.QLY_SCREENSHOT_DIR;

const pages = exportedPages('qly-access-');
let previewServer;
before(async () => { if (haveTool) previewServer = await startServer(); });
after(async () => { await previewServer?.close(); });

// Opens `record` in the named build; `media` as for page.emulateMedia, before anything runs.
async function openBuild(build, name, record, { viewport = { width: 1400, height: 900 }, media, query = '', touch = false } = {}) {
  if (build === 'preview') {
    const { page, errors } = await openPreview(pages.browser, previewServer, record, {
      viewport, query, beforeLoad: media ? (pg) => pg.emulateMedia(media) : undefined,
    });
    return { page, errors, close: () => page.close() };
  }
  const context = await pages.browser.newContext({ viewport, hasTouch: touch, isMobile: touch });
  const page = await context.newPage();
  if (media) await page.emulateMedia(media);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${pages.server.url}/${buildExportedPage(pages.dir, name, record)}${query}`);
  return { page, errors, close: () => context.close() };
}

const BUILDS = ['exported', 'preview'];

// Steps as captured: no tooltip card; the third is a modal card, the fourth advances on its own
// only through Next.
function capturedDemo() {
  const steps = [1, 2, 3, 4].map((n) => pageStep(n, { x: 100 + n * 60, y: 200 + n * 40, fields: { tooltipEnabled: false } }));
  steps[0].targetText = 'Create  project';
  steps[2].modal = { enabled: true, title: 'Halfway', message: 'Two more to go.' };
  return demo(steps);
}

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return { sel: a.matches('#demoStage .demo-overlay') ? 'target' : a.matches('#demoStage .qly-modal-next') ? 'card-next' : a.id || a.tagName,
    role: a.getAttribute('role'), label: a.getAttribute('aria-label'), outline: getComputedStyle(a).outlineStyle + ' ' + getComputedStyle(a).outlineWidth,
    live: document.getElementById('demoLive').textContent };
});

test('a step\'s way forward is a Tab stop that Enter and Space press, with the focus kept and the step announced', { skip }, async () => {
  for (const build of BUILDS) {
    const { page, errors, close } = await openBuild(build, 'keys', capturedDemo());
    await waitStep(page, 1);
    // The preview's exit button and nav pill come first in its Tab order; the target is reached.
    let at = await focused(page);
    for (let i = 0; i < 6 && at.sel !== 'target'; i++) {
      await page.keyboard.press('Tab');
      at = await focused(page);
    }
    assert.deepEqual(at, { sel: 'target', role: 'button', label: 'Next step: Create project', outline: 'solid 3px', live: 'Step 1 of 4' }, build);
    if (shots) await page.screenshot({ path: `${shots}/access-${build}-focused-target.png` });
    const walk = [['Enter', 2, 'target'], [' ', 3, 'card-next'], ['Enter', 4, 'target']];
    for (const [key, want, where] of walk) {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await waitStep(page, want);
      await page.waitForFunction((w) => document.activeElement && document.activeElement.closest('#demoStage') &&
        document.activeElement.matches(w), where === 'target' ? '.demo-overlay' : '.qly-modal-next');
      const now = await focused(page);
      assert.equal(now.sel, where, `${build}: ${key} to step ${want}`);
      assert.equal(now.live, `Step ${want} of 4`, build);
    }
    assert.deepEqual(errors, [], build);
    await close();
  }
});

// Samples the scroll offsets the snapshot of the next step goes through.
const SAMPLE_GLIDE = () => {
  window.__seen = [];
  new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => {
    const f = n.querySelector && n.querySelector('iframe');
    if (f) f.addEventListener('load', () => f.contentWindow.addEventListener('scroll', () => window.__seen.push(f.contentWindow.scrollY)));
  }))).observe(document.getElementById('demoWrap'), { childList: true });
};

test('under reduced motion the zoom, tooltip, checklist and scroll glides move without animation', { skip }, async () => {
  const steps = [pageStep(1, { page: 'A' }), pageStep(2, { page: 'A', scrollY: 1200 }),
    pageStep(3, { page: 'B', fields: { zoomEnabled: true, zoomRect: { x: 200, y: 200, w: 640, h: 400 } } })];
  const record = demo(steps, {
    navSettings: { ...demo([]).navSettings, scrollSpeed: 'slow' },
    checklist: { enabled: true, launcherText: 'Tasks', items: [{ id: 'a', text: 'Look around', stepIndex: null }] },
  });
  const cases = [
    { media: { reducedMotion: 'reduce' }, want: { zoom: '0s', tip: '0s', launcher: '0s', panel: 'none', glide: false } },
    { media: { reducedMotion: 'no-preference' }, want: { zoom: '0.5s', tip: '0.2s', launcher: '0.15s, 0.15s', panel: 'modalPopIn', glide: true } },
  ];
  for (const build of BUILDS) {
    for (const c of cases) {
      const what = `${build}, ${c.media.reducedMotion}`;
      const { page, errors, close } = await openBuild(build, 'motion', record, { media: c.media });
      await waitStep(page, 1);
      await page.evaluate(SAMPLE_GLIDE);
      await page.keyboard.press('ArrowRight');
      await waitStep(page, 2);
      await page.waitForFunction(() => document.querySelector('#demoStage .demo-overlay').style.visibility === '' &&
        document.querySelector('#demoStage iframe').contentWindow.scrollY === 1200);
      const seen = await page.evaluate(() => window.__seen);
      const between = seen.filter((y) => y > 0 && y < 1200);
      assert.equal(between.length > 0, c.want.glide, `${what}: offsets passed through ${JSON.stringify(seen)}`);
      await page.keyboard.press('ArrowRight');
      await waitStep(page, 3);
      await page.waitForFunction(() => /scale\(2\)/.test(document.querySelector('#demoStage #demoZoomInner').style.transform));
      await page.click('#demoChecklistLauncher');
      await page.waitForFunction(() => document.getElementById('demoChecklistPanel').style.display === 'block');
      const got = await page.evaluate(() => ({
        zoom: getComputedStyle(document.querySelector('#demoStage #demoZoomInner')).transitionDuration,
        tip: getComputedStyle(document.getElementById('demoTooltip')).transitionDuration,
        launcher: getComputedStyle(document.getElementById('demoChecklistLauncher')).transitionDuration,
        panel: getComputedStyle(document.getElementById('demoChecklistPanel')).animationName,
      }));
      assert.deepEqual({ ...got, glide: c.want.glide }, c.want, what);
      assert.deepEqual(errors, [], what);
      await close();
    }
  }
});

// The exported player in the states a viewer meets, on a desktop and on a phone.
function axeDemo() {
  const steps = [1, 2, 3].map((n) => pageStep(n, { x: 100 + n * 60, y: 200 + n * 40 }));
  steps[1].modal = { enabled: true, title: 'A card', message: 'Read this first.', showProgress: true, background: 'dim' };
  steps[0].title = 'Acme CRM: create a project';
  return demo(steps, {
    titlePage: { enabled: true, title: 'Acme CRM tour', appearFrom: 'none' },
    completionStep: { enabled: true, title: 'All done', appearFrom: 'none' },
    checklist: { enabled: true, launcherText: 'Tasks', items: [{ id: 'a', text: 'Look around', stepIndex: 1 }] },
  });
}

async function seriousViolations(page) {
  // The captured pages inside the frames are the author's, not the player's.
  const result = await new AxeBuilder({ page }).exclude('iframe').analyze();
  return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

test('axe-core finds no serious fault in the exported player\'s own markup', { skip }, async () => {
  const views = [
    { name: 'desktop', viewport: { width: 1400, height: 900 } },
    { name: 'phone', viewport: { width: 390, height: 844 }, touch: true, query: '?mz=1' },
  ];
  for (const v of views) {
    const { page, errors, close } = await openBuild('exported', 'axe-' + v.name, axeDemo(), v);
    const found = {};
    const landmarks = await page.evaluate(() => ({
      main: document.querySelectorAll('main, [role="main"]').length, h1: Array.from(document.querySelectorAll('h1')).map((h) => h.textContent),
    }));
    assert.deepEqual(landmarks, { main: 1, h1: ['Acme CRM tour'] }, v.name);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('demoTitlePage')).opacity === '1');
    found.title = await seriousViolations(page);
    await page.click('#demoTitleStart');
    await waitStep(page, 1);
    found.step = await seriousViolations(page);
    await page.keyboard.press('ArrowRight');
    await waitStep(page, 2);
    await page.waitForFunction(() => document.querySelector('#demoStage .qly-modal-card.is-in'));
    found.modal = await seriousViolations(page);
    await page.keyboard.press('ArrowRight');
    await waitStep(page, 3);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('demoCompletionPage')).opacity === '1');
    found.completion = await seriousViolations(page);
    if (shots) await page.screenshot({ path: `${shots}/access-${v.name}-completion.png` });
    assert.deepEqual(found, { title: [], step: [], modal: [], completion: [] }, v.name);
    assert.deepEqual(errors, [], v.name);
    await close();
  }
});
