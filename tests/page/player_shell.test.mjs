// The exported player page in Chromium: values from the demo can neither end a script nor add one,
// and the boot script decodes the payload before it starts the runtime, or shows its failure text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { serve, launch } from './lib/browser.mjs';
import { waitStep } from '../fixtures/player-runtime/harness.mjs';
import { demo, pageStep } from '../fixtures/player-runtime/demo.mjs';
import { haveTool as haveRuntime, buildExportedPage } from '../fixtures/player-runtime/exported.mjs';

const TOOL = path.join(process.env.QLY_BUILD_DIR || 'build', 'tests/native/export/qly_player_page');
const haveTool = fs.existsSync(TOOL);
const FAILURE = 'This demo could not be opened.\nIt needs a more recent browser. Chrome, Edge, Firefox, and Safari 16.4 or newer all work.';

// Stands in for the player runtime: records what it found when it ran.
const PROBE_RUNTIME = `window.__runtime = { steps: STEPS, assets: ASSETS, title: TITLE_PAGE, completion: COMPLETION_STEP,
  checklist: CHECKLIST, nav: NAV_SETTINGS, position: NAV_POSITION, back: NAV_BACK_TEXT, next: NAV_NEXT_TEXT,
  chrome: SHOW_CHROME, fullBleed: VIEWER_FULL_BLEED, closer: "</ScRiPt>" };
window.__runs = (window.__runs || 0) + 1;`;

const gz = (value) => zlib.gzipSync(Buffer.from(typeof value === 'string' ? value : JSON.stringify(value))).toString('base64');

function params(over = {}) {
  return {
    showChrome: false, titlePageJson: '{"enabled":false}', completionStepJson: '{}', checklistJson: 'null',
    navSettingsJson: '{}', navPosition: 'bottom-center', navBackText: 'Back', navNextText: 'Next', fontFamily: '',
    payloadB64: gz({ steps: [], assets: {} }), ...over,
  };
}

let dir, server, browser;
const pages = {};
function build(name, p) {
  fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(p));
  execFileSync(TOOL, [path.join(dir, `${name}.json`), path.join(dir, 'runtime.js'), path.join(dir, `${name}.html`)]);
  pages[name] = `${name}.html`;
}

before(async () => {
  if (!haveTool) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-player-page-'));
  fs.writeFileSync(path.join(dir, 'runtime.js'), PROBE_RUNTIME);
  server = await serve(dir);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Opens a page and waits until the boot script has either started the runtime or given up.
async function open(name, { noFromBase64 = false } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (noFromBase64) await page.addInitScript(() => { delete Uint8Array.fromBase64; });
  await page.goto(`${server.url}/${pages[name]}`);
  await page.waitForFunction(() => window.__runtime || document.body.innerText.includes('could not be opened'));
  return { page, errors };
}

const HOSTILE = '</script><script>window.__pwned=(window.__pwned||0)+1</script><!-- <script>window.__pwned=9</script>';

test('demo texts reach the runtime verbatim and run no script of their own', { skip: !haveTool && 'export module not built' }, async () => {
  const title = { enabled: true, title: HOSTILE, note: '@@QLY_RUNTIME@@ \u2028 \\ "' };
  const completion = { title: '<!--', description: '<script>' };
  const checklist = { items: [{ text: HOSTILE }] };
  const nav = { label: '</SCRIPT >' };
  const steps = [{ html: `<p>${HOSTILE}</p>`, tooltip: 'a < b' }];
  const assets = { '@@A1@@': '<style>x</style></script>' };
  build('hostile', params({
    showChrome: true,
    titlePageJson: JSON.stringify(title), completionStepJson: JSON.stringify(completion),
    checklistJson: JSON.stringify(checklist), navSettingsJson: JSON.stringify(nav),
    navPosition: HOSTILE, navBackText: HOSTILE, navNextText: '"; window.__pwned=5; "',
    fontFamily: `Inter"><script>window.__pwned=6</script>`,
    payloadB64: gz({ steps, assets }), indexable: true,
    transcriptMd: `# Demo ${HOSTILE}\n## Step 1: </section><script>window.__pwned=7</script>`,
  }));
  const { page, errors } = await open('hostile');
  const seen = await page.evaluate(() => ({
    runtime: window.__runtime, runs: window.__runs, pwned: window.__pwned,
    scripts: document.scripts.length,
    transcript: [...document.querySelectorAll('section.qly-transcript > *')].map((e) => [e.tagName, e.textContent]),
    font: document.body.style.getPropertyValue('--demo-font'),
    skeleton: ['demoTitlePage', 'demoCompletionPage', 'demoStage', 'demoTooltip', 'demoWaitMessage', 'demoNav',
      'demoChecklistLauncher', 'demoChecklistPanel'].every((id) => document.getElementById(id)?.parentElement.id === 'demoWrap'),
    hidden: ['header', '#demoNav'].map((s) => getComputedStyle(document.querySelector(s)).display),
  }));
  assert.deepEqual(errors, []);
  assert.equal(seen.pwned, undefined);
  assert.equal(seen.runs, 1);
  assert.equal(seen.scripts, 3); // the runtime text, the boot script and the runtime it started
  assert.deepEqual(seen.runtime, {
    steps, assets, title, completion, checklist, nav, position: HOSTILE, back: HOSTILE,
    next: '"; window.__pwned=5; "', chrome: true, fullBleed: true, closer: '</ScRiPt>',
  });
  assert.deepEqual(seen.transcript, [['H1', `Demo ${HOSTILE}`], ['H2', 'Step 1: </section><script>window.__pwned=7</script>']]);
  assert.equal(seen.font.trim(), 'Interscriptwindow.__pwned6script');
  assert.equal(seen.skeleton, true);
  assert.deepEqual(seen.hidden, ['none', 'none']);
  await page.close();
});

test('a demo taller than the window scrolls with no bar and keeps its top reachable', { skip: !haveTool && 'export module not built' }, async () => {
  build('tall', params());
  const { page } = await open('tall');
  await page.setViewportSize({ width: 800, height: 600 });
  const got = await page.evaluate(() => {
    const wrap = document.getElementById('demoWrap');
    const stage = document.getElementById('demoStage');
    Object.assign(stage.style, { width: '1200px', height: '2000px' });
    wrap.scrollTop = 0;
    wrap.scrollLeft = 0;
    return { scrolls: wrap.scrollHeight > wrap.clientHeight, bar: wrap.offsetWidth - wrap.clientWidth,
      top: stage.getBoundingClientRect().top, left: stage.getBoundingClientRect().left, overflowX: getComputedStyle(wrap).overflowX };
  });
  assert.deepEqual(got, { scrolls: true, bar: 0, top: 0, left: 0, overflowX: 'hidden' });
  await page.close();
});

test('the boot script fills STEPS and ASSETS before the runtime starts', { skip: !haveTool && 'export module not built' }, async () => {
  const steps = [{ id: 1, html: '@@A1@@' }, { id: 2 }];
  build('full', params({ payloadB64: gz({ steps, assets: { '@@A1@@': '<b>x</b>' } }) }));
  build('noassets', params({ payloadB64: gz({ steps }) }));
  build('nosteps', params({ payloadB64: gz({ steps: null, assets: { a: 'b' } }) }));
  const cases = [['full', { steps, assets: { '@@A1@@': '<b>x</b>' } }], ['noassets', { steps, assets: {} }],
    ['nosteps', { steps: [], assets: { a: 'b' } }]];
  // Browsers without the typed array's own base64 reader take the atob road to the same bytes.
  for (const noFromBase64 of [false, true]) for (const [name, want] of cases) {
    const { page, errors } = await open(name, { noFromBase64 });
    const got = await page.evaluate(() => ({ runtime: window.__runtime, STEPS, ASSETS, runs: window.__runs,
      transcript: document.querySelector('section.qly-transcript').innerHTML, reader: typeof Uint8Array.fromBase64 }));
    assert.equal(got.reader, noFromBase64 ? 'undefined' : 'function', name);
    assert.equal(got.transcript, '', name); // present but empty when the demo is not indexable
    assert.deepEqual(errors, [], name);
    assert.equal(got.runs, 1, name);
    assert.deepEqual({ steps: got.runtime.steps, assets: got.runtime.assets }, want, name);
    assert.deepEqual({ steps: got.STEPS, assets: got.ASSETS }, want, name);
    await page.close();
  }
});

test('a payload that cannot be decoded shows the failure text and starts no runtime', { skip: !haveTool && 'export module not built' }, async () => {
  const broken = {
    empty: '',
    notBase64: 'QUJD=QUJD',
    notGzip: Buffer.from('{"steps":[]}').toString('base64'),
    truncated: gz({ steps: [{ a: 1 }], assets: {} }).slice(0, 24),
    notJson: gz('{"steps": ['),
    nullJson: gz('null'),
  };
  for (const [name, payloadB64] of Object.entries(broken)) {
    build(name, params({ payloadB64 }));
    const { page } = await open(name);
    const got = await page.evaluate(() => ({
      runs: window.__runs, text: document.body.innerText.trim(), children: document.body.children.length,
      style: document.body.firstElementChild.getAttribute('style'),
    }));
    assert.equal(got.runs, undefined, name);
    assert.equal(got.text, FAILURE, name);
    assert.equal(got.children, 1, name);
    assert.match(got.style, /padding:\s*40px/, name);
    await page.close();
  }
});

test('the payload is text that never runs as script', { skip: !haveTool && 'export module not built' }, async () => {
  // Valid script and base64 alphabet, but not base64: run as script it would set the global.
  build('scriptlike', params({ payloadB64: 'QLYran=1+1' }));
  const { page, errors } = await open('scriptlike');
  const got = await page.evaluate(() => ({ ran: window.QLYran, runs: window.__runs, text: document.body.innerText.trim() }));
  assert.deepEqual(got, { ran: undefined, runs: undefined, text: FAILURE });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a demo whose step texts hold "</script>" plays its first step', { skip: !haveRuntime && 'export module not built' }, async () => {
  const closer = '</script><script>window.__pwned=1</script>';
  const step = pageStep(1, { extraHtml: '<p id="said">said </script> done</p>', fields: { tooltip: `Press ${closer}` } });
  const file = buildExportedPage(dir, 'closer', demo([step]));
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.url}/${file}`);
  await waitStep(page, 1);
  const got = await page.evaluate(() => ({
    pwned: window.__pwned, tip: document.getElementById('demoTooltip').textContent,
    said: document.querySelector('#demoStage iframe').contentDocument.getElementById('said').textContent,
    html: STEPS[0].html,
  }));
  assert.deepEqual(errors, []);
  assert.equal(got.pwned, undefined);
  assert.equal(got.html, step.html);
  assert.match(got.tip, /Press <\/script><script>window\.__pwned=1<\/script>/);
  assert.equal(got.said, 'said  done'); // in the snapshot the closer is a stray end tag
  await page.close();
});

test('steps are read from the payload as they are shown; an asset only a later step uses arrives with it', { skip: !haveRuntime && 'export module not built' }, async () => {
  // Texts long enough to cross the decompressor's pieces, with escapes, closers and unicode all along.
  const filler = (n) => Array.from({ length: 3000 }, (_, i) => `<i title="q\\"${i}">\u00e9\u{1F600}${n}</script>\\</i>`).join('');
  const steps = [1, 2, 3].map((n) => pageStep(n, { extraHtml: `<p id="said">${n === 3 ? '@@A2@@' : filler(n)}</p>` }));
  const record = demo(steps);
  record.assets['@@A2@@'] = `late \u00e9 ${filler(3)}`;
  const file = buildExportedPage(dir, 'lazy', record);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.url}/${file}`);
  await waitStep(page, 1);
  const unread = () => page.evaluate(() => [0, 1, 2].filter((i) => Object.getOwnPropertyDescriptor(STEPS, i).get)
    .concat(Object.keys(ASSETS).filter((k) => Object.getOwnPropertyDescriptor(ASSETS, k).get)));
  assert.deepEqual(await unread(), [1, 2, '@@A2@@']);
  const said = () => page.evaluate(() => document.querySelector('#demoStage iframe').contentDocument.getElementById('said').innerHTML);
  const shown = [await said()];
  for (const n of [2, 3]) {
    await page.click('#demoStage .demo-overlay');
    await waitStep(page, n);
    shown.push(await said());
  }
  assert.deepEqual(await unread(), []);
  const want = await page.evaluate((texts) => texts.map((t) => { const p = document.createElement('p'); p.innerHTML = t; return p.innerHTML; }),
    [filler(1), filler(2), `late \u00e9 ${filler(3)}`]);
  assert.deepEqual(shown, want);
  assert.equal(await page.evaluate(() => STEPS[2].html), steps[2].html);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a payload still arriving when the boot script runs is read as it comes', { skip: !haveTool && 'export module not built' }, async () => {
  // Text that does not compress, so the payload spans several of the decoder's batches on each side of the cut.
  const noise = (n) => Array.from({ length: n }, (_, i) => ((i * 7919) % 65521).toString(36)).join('\u00e9"\\');
  const steps = [{ id: 1, html: noise(400000) }, { id: 2, html: '@@A1@@' }];
  const assets = { '@@A1@@': noise(1000) };
  const good = gz({ steps, assets });
  const cases = [
    ['whole', good, { steps, assets }],
    ['broken after the cut', good.slice(0, good.length - 1000) + 'QU=D' + good.slice(good.length - 1000), null],
  ];
  for (const [name, payloadB64, want] of cases) {
    build(`arriving-${name}`, params({ payloadB64 }));
    const html = fs.readFileSync(path.join(dir, `arriving-${name}.html`));
    const at = html.indexOf('<template id="demoPayload">') + 27 + Math.floor(payloadB64.length / 2);
    let release;
    const held = new Promise((r) => { release = r; });
    const slow = await serve(dir, {
      '/page.html': async (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.write(html.subarray(0, at));
        await held;
        res.end(html.subarray(at));
      },
    });
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.goto(`${slow.url}/page.html`, { waitUntil: 'commit' });
      // The first half is in the document and the boot script has run before the rest is sent.
      await page.waitForFunction(() => document.getElementById('demoPayload')?.content.textContent.length > 0 && typeof STEPS !== 'undefined');
      assert.equal(await page.evaluate(() => document.readyState), 'loading', name);
      release();
      await page.waitForFunction(() => window.__runtime || document.body.innerText.includes('could not be opened'));
      const got = await page.evaluate(() => ({ runs: window.__runs, STEPS, ASSETS, text: document.body.innerText.trim() }));
      assert.deepEqual(errors, [], name);
      if (want) {
        assert.equal(got.runs, 1, name);
        assert.deepEqual({ steps: got.STEPS, assets: got.ASSETS }, want, name);
      } else {
        assert.equal(got.runs, undefined, name);
        assert.equal(got.text, FAILURE, name);
      }
    } finally {
      release();
      await page.close();
      await slow.close();
    }
  }
});
