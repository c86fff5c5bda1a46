// Exported player pages built by the player builder, played in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { waitStep, overlayBox } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep, fiveSteps } from '../fixtures/player-runtime/demo.mjs';
import { haveTool, buildExportedPage, exportedPages } from '../fixtures/player-runtime/exported.mjs';
import { PSEUDO_MOTION_STEP, PSEUDO_MOTION_CASES } from '../fixtures/canvas/pseudo_motion.mjs';

const skip = !haveTool && 'the player page tool (export module) is not built';

const pages = exportedPages('qly-exported-');

async function open(file, query = '') {
  const page = await pages.browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${pages.server.url}/${file}${query}`);
  return { page, errors };
}

test('keys and tooltip buttons move through an exported demo; the address follows', { skip }, async () => {
  const file = buildExportedPage(pages.dir, 'five', fiveSteps());
  const { page, errors } = await open(file, '?s=2');
  await waitStep(page, 2);
  const moves = [['ArrowRight', 3], ['ArrowLeft', 2], ['End', 5], ['Home', 1], ['ArrowLeft', 1], ['tip:next', 2], ['tip:back', 1]];
  for (const [how, want] of moves) {
    if (how === 'tip:next') await page.click('#demoTooltip .tt-nav-next');
    else if (how === 'tip:back') await page.click('#demoTooltip .tt-nav-back');
    else await page.keyboard.press(how);
    await waitStep(page, want);
    assert.match(page.url(), new RegExp(`\\?s=${want}$`), how);
  }
  // Focus inside the snapshot still reaches the player's keys.
  await page.click('#demoStage .demo-overlay');
  await waitStep(page, 2);
  await page.mouse.click(900, 700);
  await page.keyboard.press('ArrowRight');
  await waitStep(page, 3);
  const frame = await page.evaluate(() => {
    const f = document.querySelector('#demoStage iframe');
    return { sandbox: f.getAttribute('sandbox'), srcdoc: f.hasAttribute('srcdoc'),
      policy: f.contentDocument.querySelectorAll('meta[http-equiv]').length, nav: getComputedStyle(demoNav).display };
  });
  assert.deepEqual(frame, { sandbox: 'allow-same-origin', srcdoc: true, policy: 1, nav: 'none' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a snapshot in an exported page loads nothing from the page\'s own origin; embedded images show', { skip }, async () => {
  // The page's own policy allows images from its origin (where a published demo is served); a frame
  // inheriting it would fetch a captured image that points there.
  const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const leak = pages.server.url + '/leak-from-snapshot.png';
  const imgs = '<img id="out" src="' + leak + '"><img id="rel" src="/leak-relative.png"><img id="in" src="' + dot + '">';
  const rec = demo([pageStep(1, { extraHtml: imgs, fields: { url: pages.server.url + '/captured/' } })]);
  const { page, errors } = await open(buildExportedPage(pages.dir, 'sealed', rec));
  await waitStep(page, 1);
  await page.waitForFunction(() => {
    const d = document.querySelector('#demoStage iframe').contentDocument;
    return ['out', 'rel', 'in'].every((id) => d.getElementById(id) && d.getElementById(id).complete);
  });
  const shown = await page.evaluate(() => {
    const d = document.querySelector('#demoStage iframe').contentDocument;
    return { in: d.getElementById('in').naturalWidth, out: d.getElementById('out').naturalWidth };
  });
  assert.deepEqual(shown, { in: 1, out: 0 });
  assert.deepEqual(pages.server.requests.filter((r) => r.includes('leak-')), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('two fast Next presses in an exported page keep one pending stage', { skip }, async () => {
  const heavy = demo([1, 2, 3].map((n) => pageStep(n, { extraHtml: '<p>' + 'dolor sit amet '.repeat(30000) + '</p>' })));
  const { page, errors } = await open(buildExportedPage(pages.dir, 'heavy', heavy));
  await waitStep(page, 1);
  const right = await page.evaluate(() => {
    const press = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    press();
    press();
    const pending = Array.from(demoWrap.children).filter((el) => el.style.opacity === '0' && el.style.position === 'absolute').length;
    return { pending, showing: !!document.getElementById('demoStage').querySelector('iframe').contentDocument.getElementById('b1') };
  });
  assert.deepEqual(right, { pending: 1, showing: true });
  await waitStep(page, 3);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a hidden, scaled target is still placed in the exported page', { skip }, async () => {
  const rec = fiveSteps();
  Object.assign(rec.steps[0], { targetEnabled: false, backdrop: 'medium' });
  const { page, errors } = await open(buildExportedPage(pages.dir, 'hidden', rec));
  await page.setViewportSize({ width: 800, height: 600 });
  await page.reload();
  await waitStep(page, 1);
  const got = await page.evaluate(() => {
    const ov = document.querySelector('#demoStage .demo-overlay');
    const bd = document.querySelector('#demoStage .demo-backdrop');
    return { s: parseFloat(document.querySelector('#demoStage iframe').style.transform.replace('scale(', '')),
      left: parseFloat(ov.style.left), w: parseFloat(ov.style.width), bdLeft: parseFloat(bd.style.left) };
  });
  const box = await overlayBox(page);
  assert.equal(box.display, 'none');
  assert.ok(got.s > 0.05 && got.s < 1, 'scaled down');
  assert.ok(Math.abs(got.left - 160 * got.s) < 1e-6);
  assert.ok(Math.abs(got.w - 140 * got.s) < 1e-6);
  assert.ok(Math.abs(got.bdLeft - (got.left - 6 * got.s)) < 1e-6, 'the backdrop window rides with the hidden box');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an input step advances once on a match', { skip }, async () => {
  const rec = fiveSteps();
  rec.steps[0].html = rec.steps[0].html.replace(/<button class="btn" id="b1" data-qly-tgt="1"[^>]*>Step 1<\/button>/,
    '<input id="b1" data-qly-tgt="1" class="btn" style="left:160px;top:240px" value="old">');
  Object.assign(rec.steps[0], { advance: 'input', inputRule: { op: 'equals', value: 'Hello  World', clear: true } });
  const { page, errors } = await open(buildExportedPage(pages.dir, 'input', rec));
  await waitStep(page, 1);
  const frame = page.frameLocator('#demoStage iframe');
  await frame.locator('#b1').pressSequentially('hello wor');
  assert.match(page.url(), /s=1$/);
  await frame.locator('#b1').pressSequentially('ld');
  await waitStep(page, 2);
  assert.equal(await page.evaluate(() => demoCounter.textContent), '2 / 5');
  assert.deepEqual(errors, []);
  await page.close();
});

// Where the target box and the tooltip land on the page, without and with a step zoom: the
// box is the recorded rect times the stage scale, through the zoom's translate and scale; the
// card's left edge is the box's, its bottom 14 stage px (times the zoom) above it, kept on the stage.
test('exported steps land where their geometry says, with and without a step zoom', { skip }, async () => {
  const rec = fiveSteps();
  rec.showChrome = true;
  Object.assign(rec.steps[2], { zoomEnabled: true, zoomRect: { x: 200, y: 200, w: 640, h: 400 }, tooltipArrow: 'n' });
  rec.steps[3].modal = { enabled: true, title: 'A **modal** card', message: 'Read this first.', showProgress: true, background: 'dim' };
  const { page, errors } = await open(buildExportedPage(pages.dir, 'shots', rec));
  const out = process.env.QLY_SCREENSHOT_DIR;
  // Step 3's zoom: scale max(1280 / 640, 800 / 400) = 2 around the rect's centre (520, 400).
  const cases = [{ n: 1, z: 1, tx: 0, ty: 0 }, { n: 3, z: 2, tx: 640 - 2 * 520, ty: 400 - 2 * 400 }];
  for (const c of cases) {
    for (let i = 1; i < c.n; i++) await page.keyboard.press('ArrowRight');
    await waitStep(page, c.n);
    await page.waitForFunction(() => [document.querySelector('#demoStage #demoZoomInner'), demoTooltip].every((el) =>
      !el || (el.getAnimations().every((a) => a.playState !== 'running') && getComputedStyle(el).opacity !== '0')));
    const g = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
      const content = box(document.querySelector('#demoStage .demo-stage-content'));
      return { content, s: content.width / 1280, target: box(document.querySelector('#demoStage .demo-overlay')),
        tip: box(document.getElementById('demoTooltip')) };
    });
    const x = 100 + c.n * 60;
    const y = 200 + c.n * 40;
    // Within 2 px: the card's height is measured once when drawn, before its web font may settle.
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 2, 'step ' + c.n + ' ' + what + ': ' + a + ' vs ' + b);
    near(g.target.left, g.content.left + (c.tx + c.z * x) * g.s, 'box left');
    near(g.target.top, g.content.top + (c.ty + c.z * y) * g.s, 'box top');
    near(g.target.width, c.z * 140 * g.s, 'box width');
    near(g.target.height, c.z * 40 * g.s, 'box height');
    near(g.tip.left, g.target.left, 'card left');
    // 14 px above the box, unless that leaves the stage: then kept 8 px inside its top.
    const above = g.target.top - 14 * c.z - g.tip.height;
    near(g.tip.top, Math.max(g.content.top + 8, above), 'card top');
    if (out) await page.screenshot({ path: path.join(out, `exported-step-${c.n}.png`) });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The arrow keys do what the buttons do after the last step: ArrowLeft leaves the completion
// screen for the last step, laid out again with its navigation.
test('ArrowLeft from the completion screen returns to the last step', { skip }, async () => {
  const rec = fiveSteps();
  rec.completionStep = { enabled: true, title: 'Done', appearFrom: 'none' };
  const { page, errors } = await open(buildExportedPage(pages.dir, 'done', rec), '?s=5');
  await waitStep(page, 5);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.getElementById('demoCompletionPage').style.opacity === '1' &&
    document.getElementById('demoStage').style.display === 'none');
  await page.keyboard.press('ArrowLeft');
  await waitStep(page, 5);
  await page.waitForFunction(() => document.getElementById('demoCompletionPage').style.display === 'none');
  const got = await page.evaluate(() => ({
    stage: document.getElementById('demoStage').getBoundingClientRect().width > 0,
    nav: document.getElementById('demoNav').style.display,
    tip: getComputedStyle(document.getElementById('demoTooltip')).display,
  }));
  assert.deepEqual(got, { stage: true, nav: '', tip: 'block' });
  assert.match(page.url(), /s=5$/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the snapshot reset stops every animated pseudo-element and names no other', { skip }, async () => {
  const motion = { ...pageStep(1), css: PSEUDO_MOTION_STEP.css,
    html: PSEUDO_MOTION_STEP.html.replace('</body>', '<button id="b1" data-qly-tgt="1">Go</button></body>') };
  const plain = pageStep(2, { extraHtml: '<style>p::before{content:"x"}</style><p>plain</p>' });
  const { page, errors } = await open(buildExportedPage(pages.dir, 'motion', demo([motion, plain])));
  await waitStep(page, 1);
  // Computed in the stage's own frame: the motions wait a minute without the reset.
  const timing = await page.evaluate((cases) => {
    const f = document.querySelector('#demoStage iframe');
    return cases.map(([id, pseudo, prop]) => [id + pseudo, f.contentWindow.getComputedStyle(f.contentDocument.getElementById(id), pseudo || null)[prop]]);
  }, PSEUDO_MOTION_CASES);
  assert.deepEqual(timing, PSEUDO_MOTION_CASES.map(([id, pseudo]) => [id + pseudo, '0s']));
  const sheet = () => page.evaluate(() => document.querySelector('#demoStage iframe').contentDocument.querySelector('style').textContent);
  assert.match(await sheet(), /:where\(\.fade,[^)]*\)::before/);
  await page.keyboard.press('ArrowRight');
  await waitStep(page, 2);
  const second = await sheet();
  assert.doesNotMatch(second.slice(0, second.indexOf('body{font-family')), /::before|::after/, 'no rule on pseudo-elements the page does not animate');
  assert.match(second, /\*\{animation-duration:0s!important;animation-delay:0s!important;transition-duration:0s!important;transition-delay:0s!important;\}/);
  assert.deepEqual(errors, []);
  await page.close();
});
