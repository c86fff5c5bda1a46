// The preview build of the player runtime in Chromium, started from the hand-off record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPreview, startServer, launch, waitStep, overlayBox, PENDING_LAYERS } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep, fiveSteps } from '../fixtures/player-runtime/demo.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const text = (page) => page.evaluate(() => document.body.innerText.trim());

test('hand-off failures end the preview with their message, and only one name is exposed', async () => {
  const missing = await openPreview(browser, server, null);
  await missing.page.waitForFunction(() => document.body.innerText.includes('preview'));
  assert.equal(await text(missing.page), 'No preview data found. Please close this tab and click Preview again from the editor.');
  await missing.page.close();

  const broken = await openPreview(browser, server, null, {
    beforeLoad: (pg) => pg.addInitScript(() => {
      if (location.pathname.endsWith('preview.html')) indexedDB.open = () => { throw new Error('blocked'); };
    }),
  });
  await broken.page.waitForFunction(() => document.body.innerText.includes('preview'));
  assert.equal(await text(broken.page), 'Could not load the preview. Please close this tab and click Preview again from the editor.');
  await broken.page.close();

  const { page, errors } = await openPreview(browser, server, fiveSteps());
  await waitStep(page, 1);
  const leaked = await page.evaluate(() => ['render', 'next', 'prev', 'cur', 'STEPS', 'ASSETS', 'NAV_SETTINGS', 'qlyPlayerStart',
    'rehydrateAssets', 'buildModalUI'].filter((k) => k in window));
  assert.deepEqual(leaked, []);
  assert.equal(await page.evaluate(() => typeof window.applyFullscreenState), 'function');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Next, Back, Home, End, the arrow keys, Restart and the address', async () => {
  const { page, errors } = await openPreview(browser, server, fiveSteps(), { query: '?t=1&s=3' });
  await waitStep(page, 3);
  const entries = await page.evaluate(() => history.length);
  assert.match(page.url(), /\?t=1&s=3$/);
  const counter = () => page.evaluate(() => document.getElementById('demoCounter').textContent);
  const moves = [
    ['#demoNext', 4], ['#demoPrev', 3], ['key:End', 5], ['key:Home', 1], ['#demoPrev', 1], ['key:ArrowRight', 2],
    ['key:ArrowLeft', 1], ['key:End', 5], ['#demoNext', 5], ['#demoRestart', 1],
  ];
  for (const [how, want] of moves) {
    if (how.startsWith('key:')) await page.keyboard.press(how.slice(4));
    else await page.click(how);
    await waitStep(page, want);
    assert.equal(await counter(), `${want} / 5`, how);
    assert.match(page.url(), new RegExp(`[?&]s=${want}$`), how);
  }
  assert.equal(await page.evaluate(() => history.length), entries, 'the address is replaced, never pushed');
  const dots = await page.evaluate(() => Array.from(document.querySelectorAll('#demoDots .dot')).map((d) => d.className));
  assert.deepEqual(dots, ['dot active', 'dot', 'dot', 'dot', 'dot']);

  // The tooltip's own buttons; Back is invisible on the first step but keeps its place.
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#demoTooltip .tt-nav-back')).visibility), 'hidden');
  await page.click('#demoTooltip .tt-nav-next');
  await waitStep(page, 2);
  await page.click('#demoTooltip .tt-nav-back');
  await waitStep(page, 1);
  // A click on the target advances a "click" step.
  await page.click('#demoStage .demo-overlay');
  await waitStep(page, 2);
  assert.deepEqual(errors, []);
  await page.close();
});

test('two fast Next clicks leave one pending stage and never blank the visible one', async () => {
  const heavy = demo([1, 2, 3, 4].map((n) => pageStep(n, { extraHtml: '<div>' + 'lorem ipsum '.repeat(40000) + '</div>' })));
  const { page, errors } = await openPreview(browser, server, heavy);
  await waitStep(page, 1);
  const right = await page.evaluate((pending) => {
    window.__worst = { pending: 0, blank: 0 };
    const check = () => {
      const st = document.getElementById('demoStage');
      const ok = st && st.style.opacity === '1' && st.querySelector('iframe');
      if (!ok) window.__worst.blank += 1;
      window.__worst.pending = Math.max(window.__worst.pending, eval(pending));
    };
    new MutationObserver(check).observe(document.getElementById('demoWrap'), { childList: true, subtree: true, attributes: true });
    const b = document.getElementById('demoNext');
    b.click();
    b.click();
    check();
    const f = document.getElementById('demoStage').querySelector('iframe');
    return { pending: eval(pending), showing: !!f.contentDocument.getElementById('b1') };
  }, PENDING_LAYERS);
  assert.deepEqual(right, { pending: 1, showing: true }, 'step 1 stays on screen while only step 3 loads');
  await waitStep(page, 3);
  assert.deepEqual(await page.evaluate(() => window.__worst), { pending: 1, blank: 0 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#demoWrap iframe').length), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('auto advance waits autoMs (2000 when 0) on a fake clock', async () => {
  const rec = fiveSteps();
  Object.assign(rec.steps[0], { advance: 'auto', autoMs: 0 });
  Object.assign(rec.steps[1], { advance: 'auto', autoMs: 5000 });
  const { page, errors } = await openPreview(browser, server, rec, {
    beforeLoad: async (pg) => {
      // Installed and paused in one step: an hour ahead is in the future however slow the machine.
      await pg.clock.pauseAt(Date.now() + 3600e3);
    },
  });
  const counter = () => page.evaluate(() => document.getElementById('demoCounter').textContent);
  const settle = async (n) => {
    for (let i = 0; i < 200; i++) {
      const ready = await page.evaluate(([n, p]) => {
        const st = document.getElementById('demoStage');
        const d = st && st.style.opacity === '1' && st.querySelector('iframe') && st.querySelector('iframe').contentDocument;
        return !!(d && d.getElementById('b' + n) && eval(p) === 0);
      }, [n, PENDING_LAYERS]);
      if (ready) return;
      await page.clock.runFor(16);
    }
    throw new Error('step ' + n + ' never shown');
  };
  await settle(1);
  await page.clock.runFor(1900);
  assert.equal(await counter(), '1 / 5');
  await page.clock.runFor(150);
  assert.equal(await counter(), '2 / 5');
  await settle(2);
  await page.clock.runFor(4800);
  assert.equal(await counter(), '2 / 5');
  await page.clock.runFor(300);
  assert.equal(await counter(), '3 / 5');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a hidden target is still placed, and a modal step draws its card instead', async () => {
  const rec = fiveSteps();
  rec.steps[0].targetEnabled = false;
  rec.steps[1].modal = { enabled: true, title: 'Hello **there**', message: 'x', showProgress: true, buttonAction: 'restart',
    background: 'blur', cardBg: 'url(https://evil.test/x)', btnBg: '#123456' };
  const { page, errors } = await openPreview(browser, server, rec);
  await waitStep(page, 1);
  const box = await overlayBox(page);
  assert.equal(box.display, 'none');
  assert.deepEqual([box.left, box.top, box.width, box.height], [160, 240, 140, 40]);
  const tip = await page.evaluate(() => ({ left: parseFloat(demoTooltip.style.left), shown: demoTooltip.style.display }));
  assert.deepEqual(tip, { left: 160, shown: 'block' }, 'the tooltip anchors to the hidden box');

  await page.keyboard.press('ArrowRight');
  await waitStep(page, 2);
  const card = await page.evaluate(() => {
    const c = document.querySelector('#demoStage .qly-modal-card');
    return { html: c.innerHTML.replace(/ style="[^"]*"/g, ''), bg: c.style.background, next: c.querySelector('.qly-modal-next').style.background,
      layer: !!document.querySelector('#demoZoomInner > .qly-modal-bg'), tip: demoTooltip.style.display,
      overlay: document.querySelector('#demoStage .demo-overlay').style.display };
  });
  assert.ok(card.html.startsWith('<div class="tt-progress-bar"><div class="tt-progress-seg filled"></div><div class="tt-progress-seg filled"></div><div class="tt-progress-seg"></div>'));
  assert.ok(card.html.includes('<div class="qly-modal-title">Hello <b>there</b></div>'));
  assert.ok(card.html.includes('<span class="qly-modal-count">2 / 5</span>'));
  assert.equal(card.bg, 'rgb(255, 255, 255)', 'a colour that is not a colour falls back');
  assert.equal(card.next, 'rgb(18, 52, 86)');
  assert.deepEqual([card.layer, card.tip, card.overlay], [true, 'none', 'none']);
  await page.click('#demoStage .qly-modal-next');
  await waitStep(page, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('same page: paused glide waits for a click, then the target lands on the scrolled page', async () => {
  const steps = [
    pageStep(1, { page: 'app', pageUrl: 'https://app.example.test/app', scrollY: 0, y: 300 }),
    pageStep(2, { page: 'app', pageUrl: 'https://app.example.test/app', scrollY: 1200, y: 260,
      fields: { scrollPause: true, scrollPauseText: 'Click to <b>scroll</b>', scrollPausePos: 'top-left' } }),
  ];
  const { page, errors } = await openPreview(browser, server, demo(steps));
  await waitStep(page, 1);
  await page.click('#demoNext');
  await page.waitForFunction(() => demoWaitMessage.style.display === 'block' && demoWaitMessage.style.visibility === 'visible');
  const wait = await page.evaluate(() => ({ text: demoWaitMessage.textContent, html: demoWaitMessage.innerHTML,
    y: document.querySelector('#demoStage iframe').contentWindow.scrollY,
    left: parseFloat(demoWaitMessage.style.left), stageLeft: document.getElementById('demoStage').getBoundingClientRect().left }));
  assert.equal(wait.text, 'Click to <b>scroll</b>');
  assert.equal(wait.html, 'Click to &lt;b&gt;scroll&lt;/b&gt;');
  assert.equal(wait.y, 0, 'revealed where the viewer was');
  assert.equal(Math.round(wait.left - wait.stageLeft), 28);
  await page.click('#demoWaitMessage', { force: true });
  await page.waitForFunction(() => {
    const ov = document.querySelector('#demoStage .demo-overlay');
    return ov && ov.style.visibility === '' && ov.style.top !== '' && demoWaitMessage.style.display === 'none';
  });
  const after = await page.evaluate(() => ({ y: document.querySelector('#demoStage iframe').contentWindow.scrollY }));
  assert.equal(after.y, 1200);
  const box = await overlayBox(page);
  assert.equal(Math.round(box.top), 260);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a capture with in-flow noscript plays at its recorded scroll', async () => {
  const step = pageStep(1, { fields: { scrollY: 200, rect: { x: 0, y: 400, w: 160, h: 40 },
    html: '<body style="margin:0"><noscript><div style="height:16px">enable scripts</div></noscript>' +
      '<div style="height:600px"></div><button id="b1" data-qly-tgt style="display:block;width:160px;height:40px;margin:0">' +
      'Go</button><div style="height:3000px"></div></body>' } });
  const { page, errors } = await openPreview(browser, server, demo([step]));
  await waitStep(page, 1);
  assert.equal(await page.evaluate(() => document.querySelector('#demoStage iframe').contentWindow.scrollY), 200);
  assert.deepEqual(errors, []);
  await page.close();
});

test('inner scroll: a marked pane is restored, a Back visit jumps, a stamp corrects the window scroll', async () => {
  const pane = (top) => '<div id="pane" data-qly-scroll="' + top + ',0" style="position:absolute;left:0;top:600px;width:300px;height:200px;overflow:auto">' +
    '<div style="height:3000px"></div></div>';
  const steps = [
    pageStep(1, { page: 'a', extraHtml: pane(600) }),
    pageStep(2, { page: 'b', extraHtml: pane(728), y: 660 }),
  ];
  // The stamped button sits 400 px lower in the page than the recorded scroll says.
  steps[1].rect.y = 260;
  const { page, errors } = await openPreview(browser, server, demo(steps));
  await waitStep(page, 1);
  const paneTop = () => page.evaluate(() => document.querySelector('#demoStage iframe').contentDocument.getElementById('pane').scrollTop);
  await page.waitForFunction(() => document.querySelector('#demoStage iframe').contentDocument.getElementById('pane').scrollTop === 600);
  await page.click('#demoNext');
  await waitStep(page, 2);
  await page.waitForFunction(() => document.querySelector('#demoStage iframe').contentDocument.getElementById('pane').scrollTop === 728);
  assert.equal(await page.evaluate(() => document.querySelector('#demoStage iframe').contentWindow.scrollY), 400, 'reconciled against the stamp');
  await page.click('#demoPrev');
  await waitStep(page, 1);
  assert.equal(await paneTop(), 600, 'Back jumps at once');
  assert.deepEqual(errors, []);
  await page.close();
});
