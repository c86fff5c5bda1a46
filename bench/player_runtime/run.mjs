// Opens a 100-step exported demo (1 MB of snapshot markup per step, shared assets stored once) and
// reports the time to the first step shown and the memory it took, in headless Chromium and in
// WebKitGTK (MiniBrowser driven by WebKitWebDriver under Xvfb), each beside the static floor (the
// same first snapshot as a plain page), the same player with the first step alone, a fresh-page
// probe and the machine's load.
// usage: node bench/player_runtime/run.mjs [BUILD_DIR] [--runs N] [--engines chromium,webkitgtk] [--against OTHER_BUILD_DIR]
// --against also builds the page with another build's page tool and opens the two alternately.
// --serve-rate R serves every page over loopback at R MB/s (as a published demo arrives) instead of from disk.
// --phases also opens copies of the two player pages with time marks written into them, once per engine,
// and prints when each phase of the first step ended.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv.splice(i, 2)[1] : dflt; };
const RUNS = Number(opt('--runs', '3'));
const ENGINES = opt('--engines', 'chromium,webkitgtk').split(',');
const AGAINST = opt('--against', '');
const SERVE_RATE = Number(opt('--serve-rate', '0'));
const PHASES = argv.includes('--phases') ? (argv.splice(argv.indexOf('--phases'), 1), true) : false;
const build = path.resolve(argv[0] || 'build');
const front = path.join(build, 'frontend-out');
const tool = path.join(build, 'tests/native/export/qly_player_page');
const MINIBROWSER = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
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

if (!fs.existsSync(tool)) throw new Error('the player page tool is not built in ' + build + ' (build the target qly_player_page)');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-bench-player-'));
fs.writeFileSync(path.join(dir, 'p.json'), JSON.stringify({ showChrome: false, titlePageJson: '{"enabled":false}',
  completionStepJson: '{"enabled":false}', checklistJson: '{"enabled":false}', navSettingsJson: '{}', navPosition: 'bottom-center',
  navBackText: 'Back', navNextText: 'Next', fontFamily: '', payloadB64: gz.toString('base64'), indexable: false, transcriptMd: '' }));
execFileSync(tool, [path.join(dir, 'p.json'), path.join(front, 'player/runtime.js'), path.join(dir, 'demo.html')]);
const pageBytes = fs.statSync(path.join(dir, 'demo.html')).size;
if (AGAINST) {
  const other = path.resolve(AGAINST);
  execFileSync(path.join(other, 'tests/native/export/qly_player_page'),
    [path.join(dir, 'p.json'), path.join(other, 'frontend-out/player/runtime.js'), path.join(dir, 'other.html')]);
}
// The same player with the first step alone: what the other steps' payload adds to time and memory.
fs.writeFileSync(path.join(dir, 'one.json'), JSON.stringify({ ...JSON.parse(fs.readFileSync(path.join(dir, 'p.json'), 'utf8')),
  payloadB64: zlib.gzipSync(Buffer.from(JSON.stringify({ steps: steps.slice(0, 1), assets })), { level: 6 }).toString('base64') }));
execFileSync(tool, [path.join(dir, 'one.json'), path.join(front, 'player/runtime.js'), path.join(dir, 'one.html')]);
// Copies of the player pages that note when each phase of the first step ends (window.__marks): parsing
// done, payload decoded, stage frame attached, its document loaded, the step placed, and shown.
const MARKS = [
  ['<meta charset="UTF-8" />', '<meta charset="UTF-8" /><script>window.__marks={};function __mark(k){__marks[k]=performance.now()}' +
    'document.addEventListener("DOMContentLoaded",()=>__mark("parsed"))</script>'],
  ['    STEPS = data.steps;', '    __mark("decoded");STEPS = data.steps;'],
  ['setIframeContent(frame, step);', 'setIframeContent(frame, step);__mark("attached");'],
  ['function qlyOnStageLoad(ctx) {', 'function qlyOnStageLoad(ctx) {__mark("loaded");'],
  ['function positionEverything(ctx) {\n  requestAnimationFrame(() => {', 'function positionEverything(ctx) {\n  requestAnimationFrame(() => {__mark("placed");'],
];
if (PHASES) {
  for (const name of ['demo', 'one']) {
    let text = fs.readFileSync(path.join(dir, name + '.html'), 'utf8');
    for (const [at, marked] of MARKS) {
      if (!text.includes(at)) throw new Error('--phases: the page no longer has ' + JSON.stringify(at));
      text = text.replace(at, marked);
    }
    fs.writeFileSync(path.join(dir, name + '-phases.html'), text);
  }
}

// The plain pages time themselves: load, then a forced layout.
const SELF_TIMED = '<script>addEventListener("load",()=>{document.body.getBoundingClientRect();window.__shownAt=performance.now()})</script>';
const expand = (t) => t.replace(/@@A\d+@@/g, (k) => assets[k] ?? k);
fs.writeFileSync(path.join(dir, 'floor.html'), '<!DOCTYPE html><html><head><meta charset="UTF-8"><style>' + expand(steps[0].css) +
  '</style></head>' + expand(steps[0].html).replace('</body>', SELF_TIMED + '</body>') + '</html>');
fs.writeFileSync(path.join(dir, 'probe.html'), '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>probe</title></head><body><p>probe</p>' +
  SELF_TIMED + '</body></html>');
// Pages sent in pieces of 64 KB, paced to the rate.
let server = null;
if (SERVE_RATE > 0) {
  server = http.createServer(async (req, res) => {
    const file = path.join(dir, path.basename(decodeURIComponent(req.url.split('?')[0])));
    if (!fs.existsSync(file)) return res.writeHead(404).end();
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-length': body.length });
    const start = performance.now();
    for (let at = 0; at < body.length; at += 65536) {
      if (!res.write(body.subarray(at, at + 65536))) await new Promise((r) => res.once('drain', r));
      const due = start + ((at + 65536) / (SERVE_RATE * 1048576)) * 1000 - performance.now();
      if (due > 0) await new Promise((r) => setTimeout(r, due));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
}
const url = (name) => (server ? `http://127.0.0.1:${server.address().port}/${name}` : 'file://' + path.join(dir, name));

// In the page: the moment the stage is revealed with the first step's snapshot in its frame.
// `value` is what the page answers once the step is shown: its clock, or (marked pages) every mark.
const waitShown = (value) => `return new Promise((resolve) => {
  const check = () => {
    const st = document.getElementById('demoStage');
    const f = st && st.style.opacity === '1' && st.querySelector('iframe');
    if (f && f.contentDocument && f.contentDocument.querySelector('[data-qly-tgt]')) return resolve(${value});
    requestAnimationFrame(check);
  };
  check();
});`;
const WAIT_SHOWN = waitShown('performance.now()');
const WAIT_SHOWN_MARKS = waitShown('Object.fromEntries(Object.entries({ ...window.__marks, shown: performance.now() })' +
  '.map(([k, v]) => [k, Math.round(v)]))');
const WAIT_SELF = `return new Promise((resolve) => {
  const check = () => (window.__shownAt ? resolve(window.__shownAt) : requestAnimationFrame(check));
  check();
});`;
const NAV = `const n = performance.getEntriesByType('navigation')[0];
return n ? { read: Math.round(n.responseEnd), parsed: Math.round(n.domContentLoadedEventEnd) } : {};`;
// In the page, after the first step: the boot decode done again piece by piece (the page's own
// decoder, read from the source tree), and a whole parse of the text for comparison.
const BOOT = fs.readFileSync(new URL('../../frontend/player/shell/player-boot.js', import.meta.url), 'utf8');
const DECODE_SPLIT = `return (async () => {
  ${BOOT}
  const t = [performance.now()];
  const bytes = qlyPayloadBytes(document.getElementById('demoPayload').content.textContent);
  t.push(performance.now());
  const inflater = qlyInflater();
  inflater.write(bytes);
  const scan = await inflater.end();
  t.push(performance.now());
  const first = JSON.parse(scan.piece(scan.steps[0][0], scan.steps[0][1]));
  t.push(performance.now());
  const data = JSON.parse(scan.piece(0, Infinity));
  t.push(performance.now());
  return { base64: t[1] - t[0], inflate: t[2] - t[1], first: t[3] - t[2], parse: t[4] - t[3], steps: data.steps.length + (first ? 0 : 1) };
})();`;

// Processes below `pid` whose command line matches, with their peak resident size in bytes.
function descendants(pid) {
  const kids = new Map();
  for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(p));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (p) => { for (const k of kids.get(p) || []) { out.push(k); walk(k); } };
  walk(pid);
  return out;
}
function peakRss(pid, pattern) {
  let peak = 0;
  for (const p of descendants(pid)) {
    try {
      if (!pattern.test(fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'))) continue;
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
      if (m) peak = Math.max(peak, Number(m[1]) * 1024);
    } catch { /* gone */ }
  }
  return peak;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };

// One engine: open(name, script) loads a page in a fresh browser, runs `script` there, and returns
// {value, nav, rss}; `split` (optional) gives the decode split once.
async function chromiumEngine() {
  const launch = () => chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
  return {
    name: 'Chromium ' + execFileSync(process.env.CHROMIUM || '/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().match(/[\d.]+/)[0],
    async open(name, script, { split = false } = {}) {
      const browser = await launch();
      try {
        const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Performance.enable');
        let heap = 0;
        let sampling = true;
        const sampler = (async () => {
          while (sampling) {
            try {
              const { metrics } = await cdp.send('Performance.getMetrics');
              heap = Math.max(heap, metrics.find((m) => m.name === 'JSHeapUsedSize')?.value || 0);
            } catch { /* page closing */ }
            await new Promise((r) => setTimeout(r, 5));
          }
        })();
        await page.addInitScript(() => {
          new MutationObserver((muts) => {
            for (const m of muts) for (const n of m.addedNodes) if (n.tagName === "SCRIPT" && !n.id) window.__runtimeAt = performance.now();
          }).observe(document, { childList: true, subtree: true });
        });
        await page.goto(url(name), { waitUntil: 'commit', timeout: 120000 });
        const value = await page.evaluate(`(() => { ${script} })()`);
        const nav = await page.evaluate(`(() => { ${NAV} })()`);
        nav.runtime = await page.evaluate(() => Math.round(window.__runtimeAt || 0));
        await new Promise((r) => setTimeout(r, 300));
        sampling = false;
        await sampler;
        const rss = peakRss(process.pid, /--type=renderer/);
        const decode = split ? await page.evaluate(`(() => { ${DECODE_SPLIT} })()`) : null;
        return { value, nav, rss, heap, decode };
      } finally {
        await browser.close();
      }
    },
    close: async () => {},
  };
}

async function webkitEngine() {
  if (!fs.existsSync(MINIBROWSER)) return null;
  const { startXvfb, makeHome, launchApp } = await import('../../tests/e2e/lib/app.mjs');
  const xvfb = await startXvfb({ width: 1600, height: 1000 });
  const home = makeHome();
  const version = (() => {
    try {
      return execFileSync('dpkg-query', ['-W', '-f=${Version}', 'libwebkit2gtk-4.1-0'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().split('-')[0];
    } catch { return '?'; }
  })();
  return {
    name: 'WebKitGTK ' + version + ' (MiniBrowser)',
    async open(name, script, { split = false } = {}) {
      const app = await launchApp({ xvfb, home, binary: MINIBROWSER });
      try {
        await app.driver.manage().window().setRect({ width: 1400, height: 900 });
        await app.driver.get(url(name));
        const value = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          (() => { ${script} })().then(done);`);
        const nav = await app.run(NAV);
        await new Promise((r) => setTimeout(r, 300));
        const rss = peakRss(process.pid, /WebKitWebProcess/);
        const decode = split ? await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          (() => { ${DECODE_SPLIT} })().then(done, (e) => done({ error: String(e) }));`) : null;
        return { value, nav, rss, heap: 0, decode };
      } finally {
        await app.stop();
      }
    },
    async close() {
      await xvfb.stop();
      try { home.remove(); } catch { /* the web process may still be writing its caches */ }
    },
  };
}

const mb = (b) => (b / 1048576).toFixed(1) + ' MB';
const ms = (x) => Math.round(x) + ' ms';
console.log(`exported page: ${STEPS} steps, decoded payload ${mb(decoded)}, gzip ${mb(gz.length)}, page ${mb(pageBytes)}`);
console.log(`machine: ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} at start`);
if (server) console.log(`pages served over loopback at ${SERVE_RATE} MB/s`);

for (const which of ENGINES) {
  const engine = which === 'webkitgtk' ? await webkitEngine() : await chromiumEngine();
  if (!engine) {
    console.log(`\n${which}: not available, skipped`);
    continue;
  }
  console.log(`\n${engine.name}`);
  const probes = [];
  const floors = [];
  const shown = [];
  const ones = [];
  for (let r = 0; r < RUNS; r++) {
    const load = os.loadavg()[0];
    const probe = await engine.open('probe.html', WAIT_SELF);
    const floor = await engine.open('floor.html', WAIT_SELF);
    const one = await engine.open('one.html', WAIT_SHOWN);
    const demo = await engine.open('demo.html', WAIT_SHOWN, { split: r === 0 });
    const other = AGAINST ? await engine.open('other.html', WAIT_SHOWN) : null;
    probes.push(probe.value);
    floors.push(floor.value);
    shown.push(demo.value);
    ones.push(one.value);
    const phases = `page read ${ms(demo.nav.read)}, parsed ${ms(demo.nav.parsed)}` +
      (demo.nav.runtime ? `, demo decoded and runtime started ${ms(demo.nav.runtime)}` : '');
    const heap = demo.heap ? `, peak JS heap ${mb(demo.heap)}` : '';
    console.log(`  load ${load.toFixed(1)}, fresh-page probe ${ms(probe.value)}: first step shown ${ms(demo.value)} ` +
      `(${phases}) = ${(demo.value / floor.value).toFixed(2)} x static floor ${ms(floor.value)}; ` +
      `peak renderer RSS ${mb(demo.rss)} = ${(demo.rss / decoded).toFixed(2)} x decoded payload (floor page ${mb(floor.rss)})${heap}`);
    console.log(`    one-step page: first step ${ms(one.value)}, peak renderer RSS ${mb(one.rss)}; the other 99 steps add ` +
      `${ms(demo.value - one.value)} and ${mb(demo.rss - one.rss)} = ${((demo.rss - one.rss) / decoded).toFixed(2)} x decoded payload`);
    if (other) {
      console.log(`    against ${AGAINST}: first step ${ms(other.value)} (page read ${ms(other.nav.read)}, parsed ${ms(other.nav.parsed)}), ` +
        `peak renderer RSS ${mb(other.rss)}; this build ${ms(demo.value)}, ${mb(demo.rss)}`);
    }
    if (demo.decode) {
      const d = demo.decode;
      console.log(d.error ? `  decode split: ${d.error}` : `  decode split (the boot decode again, in the shown page): base64 ${ms(d.base64)}, ` +
        `inflate, text and scan ${ms(d.inflate)}, first step parsed ${ms(d.first)} (a whole JSON.parse of the text ${ms(d.parse)})`);
    }
  }
  if (PHASES) {
    for (const name of ['one', 'demo']) {
      const marked = await engine.open(name + '-phases.html', WAIT_SHOWN_MARKS);
      const m = marked.value;
      console.log(`  phases, ${name === 'one' ? 'one-step page' : 'exported page'}: parsed ${m.parsed} ms, payload decoded ${m.decoded}, stage frame attached ` +
        `${m.attached}, its document loaded ${m.loaded} (${m.loaded - m.attached} ms after), step placed ${m.placed}, shown ${m.shown}`);
    }
  }
  console.log(`  median: first step ${ms(median(shown))} = ${(median(shown) / median(floors)).toFixed(2)} x static floor ` +
    `${ms(median(floors))}; one-step page ${ms(median(ones))}; fresh-page probe ${ms(median(probes))}`);
  await engine.close();
}
server?.close();
fs.rmSync(dir, { recursive: true, force: true });
