// The connection indicator in Chromium with the fake shell and "/ping" answered by the test: the
// welcome status and the toolbar dot, the load check and the polls, and the Diagnostics dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, FRONT_OUT } from './lib/browser.mjs';
import { openCaptureEditor, text, STATUS_CASES, connectionStatus as status, emitStep, makeStep } from './lib/capture.mjs';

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

test('the welcome status and the toolbar dot follow "/ping"', async (t) => {
  const { page, state } = await open(t, { ping: { secs: 179 } });
  assert.deepEqual((await status(page)).slice(0, 2), ['Checking recorder\u2026', false]);
  for (const [what, ping, ...want] of STATUS_CASES) {
    state.ping = ping;
    await page.evaluate(() => { document.getElementById('flConnTitle').textContent = '?'; return runDiagnosticsCheck(false); });
    assert.deepEqual(await status(page), want, what);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-backdrop.open').length), 0, 'no dialog');
  assert.match(await text(page, 'flConnSub'), /port 47311/);
});

// A rewrite of unchanged text or attributes makes the web view lay out and repaint the window on
// every poll: an idle editor must not pay for that.
test('a check whose answer did not change writes nothing; a changed answer is written', async (t) => {
  const { page, state } = await open(t, { ping: { secs: -1 } });
  const watched = ['flConnDot', 'flConnTitle', 'flConnSub', 'flGetExtRow', 'connectionStatusIndicator'];
  const writes = (fn) => page.evaluate(async ([ids, fnText]) => {
    const seen = [];
    const obs = new MutationObserver((records) => records.forEach((r) => seen.push(r.target.id || r.target.parentNode.id)));
    for (const id of ids) obs.observe(document.getElementById(id), { attributes: true, childList: true, characterData: true, subtree: true });
    await (0, eval)(fnText)();
    seen.push(...obs.takeRecords().map((r) => r.target.id || r.target.parentNode.id));
    obs.disconnect();
    return seen;
  }, [watched, fn.toString()]);
  for (const [what, ping, ...want] of STATUS_CASES) {
    state.ping = ping;
    await page.evaluate(() => runDiagnosticsCheck(false));
    assert.deepEqual(await writes(() => runDiagnosticsCheck(false)), [], `${what}: again, unchanged`);
    assert.deepEqual(await writes(() => updateConnectionIndicator(lastKnownExtResult, lastKnownPubResult)), [],
      `${what}: the fast poll's write`);
    assert.deepEqual(await status(page), want, what);
  }
  state.ping = { secs: 0 };
  assert.notDeepEqual(await writes(() => runDiagnosticsCheck(false)), [], 'a changed answer is written');
  assert.equal(await text(page, 'flConnTitle'), 'Recorder Connected');
});

test('first check 2 s after load; the fast poll stops on connect, on leaving the welcome screen, after 120 s', async (t) => {
  const { page, state } = await open(t, { ping: { secs: -1 } });
  const title = () => text(page, 'flConnTitle');
  const polling = () => page.evaluate(() => fastExtensionPollTimer !== null);
  await page.clock.runFor(1900);
  assert.equal(state.requests, 0);
  await page.clock.runFor(100);
  await page.waitForFunction(() => flConnTitle.textContent === 'Waiting for the Extension');
  assert.equal(await polling(), true);
  state.ping = { secs: 0 };
  await page.clock.runFor(1500);
  await page.waitForFunction(() => flConnTitle.textContent === 'Recorder Connected');
  assert.equal(await polling(), false, 'connected: stopped');
  assert.equal(await title(), 'Recorder Connected');

  const second = await open(t, { ping: { secs: -1 } });
  await second.page.clock.runFor(2000);
  await second.page.evaluate(() => { emptyState.style.display = 'none'; });
  await second.page.clock.runFor(1500);
  assert.equal(await second.page.evaluate(() => fastExtensionPollTimer), null, 'welcome screen left: stopped');

  const third = await open(t, { ping: { secs: -1 } });
  await third.page.clock.runFor(2000 + 120000);
  assert.equal(await third.page.evaluate(() => fastExtensionPollTimer !== null), true);
  await third.page.clock.runFor(1500);
  assert.equal(await third.page.evaluate(() => fastExtensionPollTimer), null, 'stopped after 120 s');
});

test('a 30 s check within 4 s of a click is skipped; the next one runs', async (t) => {
  const { page } = await open(t, { ping: { secs: 0 } });
  await page.evaluate(() => {
    window.pings = 0;
    const f = window.fetch;
    window.fetch = (...a) => { if (String(a[0]).endsWith('/ping')) window.pings++; return f(...a); };
    emptyState.style.display = 'none'; // no fast poll
  });
  await page.clock.runFor(27000);
  const atClick = await page.evaluate(() => window.pings);
  assert.equal(atClick, 1, 'only the check 2 s after load');
  await page.mouse.click(5, 300);
  await page.clock.runFor(3000);
  assert.equal(await page.evaluate(() => window.pings), 1, 'the tick at 30 s came 3 s after the click');
  await page.clock.runFor(30000);
  assert.equal(await page.evaluate(() => window.pings), 2, 'the tick at 60 s ran');
});

test('Run Diagnostics shows both checks as text; the publish result also reaches the toolbar tooltip', async (t) => {
  const { page } = await open(t, { ping: { secs: 5 } });
  const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('#diagnosticsModal .diag-row')).map((r) => ({
    mark: r.querySelector('.diag-mark').textContent, label: r.querySelector('.diag-label').textContent,
    detail: r.querySelector('.diag-detail').textContent, markup: r.querySelectorAll('b, img').length,
  })));
  await page.evaluate(() => {
    window.checkPublishConnectivity = async () => ({ applicable: true, ok: false, detail: '<b>Key refused</b><img src=x>' });
    fileMenuDropdown.classList.add('open');
    runDiagnosticsBtn.click();
  });
  await page.waitForSelector('#diagnosticsModal');
  assert.deepEqual(await rows(page), [
    { mark: '\u2713', label: 'App \u2194 Extension', detail: 'Capture service running, and the browser extension has connected.', markup: 0 },
    { mark: '\u2717', label: 'App \u2194 Publish to Quillory cloud', detail: '<b>Key refused</b><img src=x>', markup: 0 },
  ]);
  assert.equal(await page.evaluate(() => fileMenuDropdown.classList.contains('open')), false);
  assert.equal(await page.evaluate(() => document.querySelector('#diagnosticsModal .modal-header strong').textContent), 'Diagnostics');
  assert.equal(await page.evaluate(() => connectionStatusIndicator.title),
    '\u2713 Browser extension connected\n\u2717 Quillory cloud not reachable, or publish key invalid');
  await page.click('#closeDiagnostics');
  assert.equal(await page.evaluate(() => document.getElementById('diagnosticsModal')), null);

  // Not applicable: a neutral row; the fast poll keeps the publish result it was last given.
  await page.evaluate(() => {
    window.checkPublishConnectivity = async () => ({ applicable: false, ok: false, detail: 'Only in the <i>desktop</i> app' });
    return runDiagnosticsCheck(true);
  });
  assert.deepEqual((await rows(page))[1], { mark: '-', label: 'App \u2194 Publish server', detail: 'Only in the <i>desktop</i> app', markup: 0 });
  assert.equal(await page.evaluate(() => connectionStatusIndicator.title), '\u2713 Browser extension connected');
});

test('a window whose own capture server is not running says so, though another one answers "/ping"', async (t) => {
  const notRunning = ['Capture Service Not Running', true, true, 'rgb(220, 38, 38)', '\u2717 Local capture server not reachable'];
  const cases = [
    ['own server down, another answers', false, notRunning],
    ['own server running', true, ['Recorder Connected', false, false, 'rgb(37, 99, 235)', '\u2713 Browser extension connected']],
  ];
  for (const [what, running, want] of cases) {
    const { page } = await open(t, { answers: { capture_server_running: running }, ping: { secs: 0 } });
    await page.evaluate(() => runDiagnosticsCheck(false));
    assert.deepEqual(await status(page), want, what);
    // A desktop step proves nothing about this window's own server.
    await emitStep(page, makeStep(1, { captureSource: 'desktop' }));
    await page.waitForFunction(() => steps.length === 1);
    assert.equal((await status(page))[0], running ? 'Recorder Connected' : 'Capture Service Not Running', what + ', desktop step');
  }
});
