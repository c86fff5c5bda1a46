// Opens a 100-step demo (1 MB of snapshot markup per step, shared assets stored once) in headless
// Chromium and reports the time to the first step shown and the page's peak JS heap.
// usage: node bench/player_runtime/run.mjs [BUILD_DIR]   (BUILD_DIR holds frontend-out and the page tool)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const build = path.resolve(process.argv[2] || 'build');
const front = path.join(build, 'frontend-out');
const tool = path.join(build, 'tests/native/export/qly_player_page');
const STEPS = 100;
const STEP_HTML = 1 << 20;

// Deterministic varied text, so the payload compresses like real markup rather than to nothing.
let seed = 12345;
const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
const WORDS = 'account billing chart dashboard export filter graph invoice ledger member order panel report search settings table user view widget'.split(' ');
function markup(n) {
  const parts = ['<body><div class="bar">Step ' + n + '</div><main>'];
  let len = parts[0].length;
  let i = 0;
  while (len < STEP_HTML - 200) {
    const w = WORDS[Math.floor(rnd() * WORDS.length)];
    const row = '<div class="row r' + (i % 7) + '" data-id="' + Math.floor(rnd() * 1e6) + '"><span>' + w + ' ' + i + '</span>' + (i % 200 === 0 ? '<img src="@@A2@@">' : '') + '</div>';
    parts.push(row);
    len += row.length;
    i += 1;
  }
  parts.push('<button data-qly-tgt="1" style="position:absolute;left:200px;top:200px;width:120px;height:40px">Go</button></main></body>');
  return parts.join('');
}

const assets = {
  '@@A1@@': 'body{font-family:sans-serif}.row{padding:2px}' + '.x{color:#123}'.repeat(10000),
  '@@A2@@': 'data:image/png;base64,' + Buffer.alloc(3000, 7).toString('base64'),
};
const steps = [];
for (let n = 1; n <= STEPS; n++) {
  steps.push({ url: 'https://bench.test/' + n, html: markup(n), css: '@@A1@@', viewport: { w: 1280, h: 800 },
    rect: { x: 200, y: 200, w: 120, h: 40 }, scrollX: 0, scrollY: 0, targetType: 'box', tooltipEnabled: true, tooltip: 'Step ' + n, advance: 'click' });
}
const json = JSON.stringify({ steps, assets });
const decoded = Buffer.byteLength(json);
const gz = zlib.gzipSync(Buffer.from(json), { level: 6 });

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-bench-player-'));
let pageFile;
let mode;
if (fs.existsSync(tool)) {
  mode = 'exported page';
  fs.writeFileSync(path.join(dir, 'p.json'), JSON.stringify({ showChrome: false, titlePageJson: '{"enabled":false}',
    completionStepJson: '{"enabled":false}', checklistJson: '{"enabled":false}', navSettingsJson: '{}', navPosition: 'bottom-center',
    navBackText: 'Back', navNextText: 'Next', fontFamily: '', payloadB64: gz.toString('base64'), indexable: false, transcriptMd: '' }));
  execFileSync(tool, [path.join(dir, 'p.json'), path.join(front, 'player/runtime.js'), path.join(dir, 'demo.html')]);
  pageFile = path.join(dir, 'demo.html');
} else {
  throw new Error('the player page tool is not built in ' + build + ' (build the target qly_player_page)');
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--js-flags=--expose-gc'] });
const runs = [];
for (let r = 0; r < 3; r++) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  let peak = 0;
  let sampling = true;
  const sample = async () => {
    while (sampling) {
      try {
        const { metrics } = await cdp.send('Performance.getMetrics');
        const used = metrics.find((m) => m.name === 'JSHeapUsedSize');
        if (used) peak = Math.max(peak, used.value);
      } catch (e) { /* page closing */ }
      await new Promise((res) => setTimeout(res, 5));
    }
  };
  const sampler = sample();
  // Marks the moment the boot script hands the decoded demo to the runtime.
  await page.addInitScript(() => {
    new MutationObserver((muts) => {
      for (const m of muts) for (const n of m.addedNodes) {
        if (n.tagName === 'SCRIPT' && !n.id) window.__runtimeAt = performance.now();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const t0 = Date.now();
  await page.goto('file://' + pageFile, { waitUntil: 'commit' });
  await page.waitForFunction(() => {
    const st = document.getElementById('demoStage');
    const f = st && st.style.opacity === '1' && st.querySelector('iframe');
    return !!(f && f.contentDocument && f.contentDocument.querySelector('[data-qly-tgt]'));
  }, null, { polling: 'raf', timeout: 60000 });
  const shown = Date.now() - t0;
  const phases = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return { html: Math.round(nav.responseEnd), dom: Math.round(nav.domContentLoadedEventEnd), runtime: Math.round(window.__runtimeAt || 0),
      now: Math.round(performance.now()) };
  });
  await new Promise((res) => setTimeout(res, 300));
  sampling = false;
  await sampler;
  runs.push({ shown, peak, phases });
  await page.close();
}
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });

const mb = (b) => (b / 1048576).toFixed(1) + ' MB';
console.log(`${mode}: ${STEPS} steps, decoded payload ${mb(decoded)}, gzip ${mb(gz.length)}, page ${mb(gz.length * 4 / 3)}`);
for (const r of runs) console.log(`first step shown ${r.shown} ms (page read ${r.phases.html} ms, parsed ${r.phases.dom} ms, demo decoded and runtime started ${r.phases.runtime} ms), peak JS heap ${mb(r.peak)} (${(r.peak / decoded).toFixed(2)} x decoded)`);
