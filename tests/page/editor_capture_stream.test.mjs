// The live capture stream in Chromium with the fake shell: steps that arrive as events, their click
// order, the badge, the new-burst banner, desktop steps, and the status a live step redraws.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, FRONT_OUT, openEditorPage } from './lib/browser.mjs';
import { openCaptureEditor, makeStep, emitStep, titles, text, shown, STATUS_CASES, connectionStatus as status } from './lib/capture.mjs';

const env = {};
before(async () => {
  env.server = await serve(FRONT_OUT);
  env.url = env.server.url;
  env.browser = await launch();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
});

const open = (t, opts) => openCaptureEditor(env, t, opts);
const load = (page, list) => page.evaluate((l) => applyCapturedSteps(l), list);

test('a payload that is no step changes nothing; a step as JSON text or as a value opens a demo', async (t) => {
  const { page } = await open(t);
  const bad = [null, 42, [makeStep(1)], 'not json {', JSON.stringify([1]), { rect: { x: 1, y: 2 } },
    makeStep(1, { html: '' }), makeStep(1, { rect: { x: '10', y: 20 } }), makeStep(1, { rect: null })];
  for (const p of bad) await emitStep(page, p);
  assert.deepEqual(await titles(page), []);
  assert.equal(await shown(page, 'emptyState'), true);
  assert.equal(await shown(page, 'liveCaptureBadge'), false);

  await emitStep(page, JSON.stringify(makeStep(1)));
  await emitStep(page, makeStep(2));
  assert.deepEqual(await titles(page), ['S1', 'S2']);
  const s = await page.evaluate(() => ({
    current, welcome: emptyState.style.display, settings: settingsPanel.style.display,
    disabled: [previewBtn, embedBtn, exportBtn, saveProjectBtn].map((b) => b.disabled),
    rows: stepList.querySelectorAll('.step-item').length, active: stepList.querySelector('.step-item.active .label').textContent,
    banner: !!document.getElementById('newBurstReminder'), defaults: steps[0].advance,
  }));
  assert.deepEqual(s, { current: 0, welcome: 'none', settings: 'block', disabled: [false, false, false, false], rows: 2,
    active: 'S1', banner: false, defaults: 'click' });
});

test('streamed steps take their click order; steps from a file never move; the selection keeps its step', async (t) => {
  const { page } = await open(t);
  for (const [n, ts] of [[100, 100], [300, 300], ['200a', 200]]) await emitStep(page, makeStep(n, { timestamp: ts }));
  assert.deepEqual(await titles(page), ['S100', 'S200a', 'S300']);

  // The author works on the last step; a step clicked earlier arrives and lands before it.
  await page.evaluate(() => selectStep(2));
  await emitStep(page, makeStep('200b', { timestamp: 200 }));
  await emitStep(page, makeStep(150, { timestamp: 150 }));
  // Without a click time a step stays last, and a later step does not pass it.
  await emitStep(page, makeStep('none'));
  await emitStep(page, makeStep('zero', { timestamp: 0 }));
  await emitStep(page, makeStep(50, { timestamp: 50 }));
  assert.deepEqual(await titles(page), ['S100', 'S150', 'S200a', 'S200b', 'S300', 'Snone', 'Szero', 'S50']);
  assert.deepEqual(await page.evaluate(() => [steps[current].title,
    stepList.querySelector('.step-item.active .label').textContent]), ['S300', 'S300']);

  // A project from a file: its steps stay where they are.
  await load(page, [makeStep('f300', { timestamp: 300 }), makeStep('f400', { timestamp: 400 })]);
  await emitStep(page, makeStep(200, { timestamp: 200 }));
  await emitStep(page, makeStep(100, { timestamp: 100 }));
  assert.deepEqual(await titles(page), ['Sf300', 'Sf400', 'S100', 'S200']);
});

test('a new burst shows the banner after more than 4 s, counting the steps before it', async (t) => {
  const { page } = await open(t);
  const banner = () => page.evaluate(() => {
    const b = document.getElementById('newBurstReminder');
    return b ? { text: b.firstChild.textContent, mark: b.dataset.mark || null } : null;
  });
  const mark = (m) => page.evaluate((v) => { document.getElementById('newBurstReminder').dataset.mark = v; }, m);

  await load(page, [1, 2, 3, 4, 5].map((n) => makeStep(n)));
  await emitStep(page, makeStep(6));
  assert.equal((await banner()).text, 'This step was added to your current project (already had 5 steps). ' +
    'Recording something new? Use File \u2192 Start New Project first.');
  await mark('first');
  await page.clock.runFor(3000);
  await emitStep(page, makeStep(7));
  assert.equal((await banner()).mark, 'first', 'a step 3 s later shows no second banner');
  await page.clock.runFor(4500);
  await emitStep(page, makeStep(8));
  const b = await banner();
  assert.equal(b.mark, null, 'the old banner was replaced');
  assert.match(b.text, /already had 7 steps\)/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#newBurstReminder').length), 1);
  await page.clock.runFor(7900);
  assert.notEqual(await banner(), null);
  await page.clock.runFor(200);
  assert.equal(await banner(), null, 'gone 8 s after it appeared');

  // One step before: singular; the close button removes it.
  await load(page, [makeStep(1)]);
  await page.clock.runFor(5000);
  await emitStep(page, makeStep(2));
  assert.match((await banner()).text, /\(already had 1 step\)\. /);
  await page.click('#dismissBurstReminder');
  assert.equal(await banner(), null);
});

test('the badge stays through a series of steps and hides 2 s after the last', async (t) => {
  const { page } = await open(t);
  await emitStep(page, makeStep(1));
  assert.equal(await page.evaluate(() => document.getElementById('liveCaptureBadge').style.display), 'inline-flex');
  await page.clock.runFor(1500);
  await emitStep(page, makeStep(2));
  await page.clock.runFor(1500);
  assert.equal(await shown(page, 'liveCaptureBadge'), true);
  await page.clock.runFor(600);
  assert.equal(await shown(page, 'liveCaptureBadge'), false);
});

// The author presses Stop or Preview right after a capture: the badge must not move them.
test('the badge moves nothing in the header, and the toolbar clears the brand, from the smallest window to the default one', async (t) => {
  const HEADER_IDS = ['fileMenuBtn', 'brandTitle', 'connectionStatusIndicator', 'chromeToggle', 'recordBtn', 'previewBtn',
    'publishBtn'];
  for (const viewport of [{ width: 1000, height: 640 }, { width: 1400, height: 900 }]) {
    const { page } = await open(t, { viewport });
    await emitStep(page, makeStep(1));
    await page.clock.runFor(2100);
    const boxes = () => page.evaluate((ids) => ids.map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, r.left, r.top, r.width, r.height];
    }), HEADER_IDS);
    const before = await boxes();
    assert.ok(before.find(([id]) => id === 'recordBtn')[3] > 0, 'Record Desktop is in the toolbar');
    await emitStep(page, makeStep(2));
    assert.equal(await shown(page, 'liveCaptureBadge'), true);
    assert.deepEqual(await boxes(), before, viewport.width + ' px');
    const badge = await page.evaluate((ids) => {
      const b = document.getElementById('liveCaptureBadge').getBoundingClientRect();
      const h = document.querySelector('header').getBoundingClientRect();
      const hits = ids.filter((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.width > 0 && r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
      });
      return { inside: b.left >= h.left && b.right <= h.right && b.top >= h.top && b.bottom <= h.bottom, hits };
    }, HEADER_IDS);
    assert.deepEqual(badge, { inside: true, hits: [] }, viewport.width + ' px: the badge sits in the header, over nothing');
    const clear = await page.evaluate(() => document.getElementById('brandTitle').getBoundingClientRect().right <=
      document.querySelector('header .toolbar').getBoundingClientRect().left);
    assert.ok(clear, viewport.width + ' px: the toolbar is drawn beside the brand, not over it');
  }
});

test('desktop steps: the capture bar counts them and an all-desktop demo turns the browser frame off', async (t) => {
  const { page } = await open(t);
  const frame = () => page.evaluate(() => chromeToggle.checked);
  await page.evaluate(async () => {
    chromeToggle.checked = true;
    window.frameChanges = 0;
    document.addEventListener('change', (e) => { if (e.target === chromeToggle) window.frameChanges++; });
    await startDesktopCaptureSession();
  });
  for (const n of [1, 2]) {
    await emitStep(page, makeStep(n, { captureSource: 'desktop' }));
    assert.equal(await frame(), false);
  }
  await emitStep(page, makeStep(3, { captureSource: 'desktop' }));
  assert.equal(await text(page, 'cbCount'), '3');
  assert.equal(await page.evaluate(() => window.frameChanges), 1, 'one bubbling change event');

  // A demo with a browser step keeps the switch as the author set it, on or off.
  await page.evaluate(() => { chromeToggle.checked = true; });
  await load(page, [makeStep('web')]);
  await emitStep(page, makeStep(4, { captureSource: 'desktop' }));
  assert.equal(await frame(), true);
  await page.evaluate(() => { chromeToggle.checked = false; });
  await emitStep(page, makeStep(5));
  assert.equal(await frame(), false);
  // Without a session the bar's count is left alone.
  await page.evaluate(() => stopDesktopCaptureSession());
  await emitStep(page, makeStep(6, { captureSource: 'desktop' }));
  assert.equal(await text(page, 'cbCount'), '4');
});

test('the capture bar counts in words: 0 steps, 1 step, 2 steps, and 0 steps again on a new session', async (t) => {
  const { page } = await open(t);
  const bar = () => page.evaluate(() => captureBar.querySelector('.cb-count').textContent);
  await page.evaluate(() => startDesktopCaptureSession());
  assert.equal(await bar(), '0 steps');
  for (const [n, want] of [[1, '1 step'], [2, '2 steps']]) {
    await emitStep(page, makeStep(n, { captureSource: 'desktop' }));
    assert.equal(await bar(), want);
  }
  await page.evaluate(() => startDesktopCaptureSession());
  await emitStep(page, makeStep(3, { captureSource: 'desktop' }));
  await page.evaluate(() => startDesktopCaptureSession());
  assert.equal(await bar(), '0 steps', 'after "1 step", a new session');
});

test('live steps redraw the status: a browser step connects, a desktop step leaves the extension as known', async (t) => {
  const { page, state } = await open(t, { ping: { secs: 10 } });
  await page.evaluate(() => runDiagnosticsCheck(false));
  await emitStep(page, makeStep(1, { captureSource: 'desktop' }));
  assert.deepEqual(await status(page), STATUS_CASES[0].slice(2));

  state.ping = { secs: -1 };
  await page.evaluate(() => runDiagnosticsCheck(false));
  await emitStep(page, makeStep(2, { captureSource: 'desktop' }));
  assert.deepEqual(await status(page), STATUS_CASES[2].slice(2));
  await emitStep(page, makeStep(3));
  assert.deepEqual(await status(page), STATUS_CASES[0].slice(2));
});


// Live capture used to switch itself off without a word when the shell refused its listener.
test('a shell that refuses the step listener leaves live capture off and says so', async (t) => {
  for (const how of ['rejects', 'throws']) {
    const warnings = [];
    const page = await openEditorPage(env, t, { consoleErrors: true, async prepare(p) {
      p.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
      await p.addInitScript((how) => {
        const listen = window.__QUILLORY__.event.listen;
        window.__QUILLORY__.event.listen = (name, h) => {
          if (name !== 'capture-step-received') return listen(name, h);
          if (how === 'throws') throw new Error('no events here');
          return Promise.reject(new Error('no events here'));
        };
      }, how);
    } });
    const banner = page.locator('#loadErrorBanner');
    await banner.waitFor();
    assert.match(await banner.textContent(), /Live updates from the application are off: no events here/, how);
    assert.ok(warnings.some((w) => w.startsWith('[Quillory] Listening for capture-step-received failed: no events here')),
      how + ': ' + warnings.join(' | '));
  }
});
