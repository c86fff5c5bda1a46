// Opens a large demo into the editor and times the sidebar's first paint, the first stage and
// step switches, in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver) and in
// headless Chromium beside it. Each snapshot is distinct HTML of the given size, built inside
// the page. The machine's load and a fresh-page cost probe are printed beside the figures.
//
// usage: node bench/editor_canvas/bench_editor_canvas.mjs [FRONT_OUT] [--steps N] [--mb SIZE]
//          [--switches N] [--app path/to/quillory] [--only app|chromium]
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve, launch, installFakeShell } from '../../tests/page/lib/browser.mjs';
import { startXvfb, makeHome, launchApp } from '../../tests/e2e/lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const front = args[0] && !args[0].startsWith('--') ? path.resolve(args[0])
  : process.env.QLY_FRONT_OUT || path.resolve(here, '../../build/frontend-out');
const N = Number(opt('--steps', 300));
const BYTES = Math.round(Number(opt('--mb', 1)) * 1024 * 1024);
const SWITCHES = Number(opt('--switches', 12));
const APP_BIN = path.resolve(opt('--app', process.env.QLY_APP || path.resolve(here, '../../build/src/main/quillory')));
const ONLY = opt('--only', '');

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// ---- page side (sent as source text, so both drivers run the same code) ------------------------

// Builds the demo in the page; thumbnails are distinct pictures drawn on a canvas when asked for.
async function pageSetup({ n, bytes, pictures }) {
  window.built = 0;
  if (!window.benchOrigBuild) {
    window.benchOrigBuild = buildSrcdoc;
    window.buildSrcdoc = (s) => { window.built++; return window.benchOrigBuild(s); };
    // When each render's frame was ready (its load, or at once for a kept one).
    const reveal = revealStepOnce;
    window.benchReadyAt = [];
    window.revealStepOnce = (ctx) => { window.benchReadyAt.push(performance.now()); return reveal(ctx); };
  }
  const block = '<div class="row"><span class="cell">lorem ipsum dolor sit amet</span><a href="#x">link</a></div>\n';
  const body = block.repeat(Math.ceil(bytes / block.length)).slice(0, bytes);
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 200;
  const g = canvas.getContext('2d');
  window.benchSteps = Array.from({ length: n }, (_, i) => {
    let thumbnail = '';
    if (pictures) {
      g.fillStyle = 'hsl(' + (i * 37 % 360) + ',60%,85%)';
      g.fillRect(0, 0, 320, 200);
      g.fillStyle = '#333';
      g.font = '28px sans-serif';
      g.fillText('Page ' + i, 20, 60);
      thumbnail = canvas.toDataURL('image/jpeg', 0.7);
    }
    const s = '<body><h1 id="h' + i + '">Page ' + i + '</h1><button id="go" style="position:absolute;left:300px;top:200px">Go</button>' + body + '</body>';
    // Indexing forces a flat copy, as a string decoded from a project file would be.
    s.charCodeAt(s.length >> 1);
    return {
      url: 'https://app.example.test/p/' + i, title: 'Page ' + i + ' | App', html: s,
      viewport: { w: 1280, h: 800 }, rect: { x: 300, y: 200, w: 120, h: 36 }, tooltip: 'Step ' + i, tooltipEnabled: true,
      thumbnail,
    };
  });
  return n;
}

function stageShows(i) {
  const s = document.querySelectorAll('.stage');
  if (s.length !== 1 || s[0].style.opacity !== '1') return false;
  const f = s[0].querySelector('iframe');
  return !!(f && f.contentDocument && f.contentDocument.getElementById('h' + i));
}

async function pageFirst() {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const t0 = performance.now();
  applyCapturedSteps(window.benchSteps);
  const tCall = performance.now() - t0;
  // The first frame lays the rows out and paints them; the second comes once that frame is done
  // and whatever the page thread took up meanwhile (the stage's parse, say) has run.
  await frame();
  const tFrame1 = performance.now() - t0;
  await frame();
  const tPaint = performance.now() - t0;
  const builtAtPaint = window.built;
  await new Promise((r) => { const c = () => (window.benchStageShows(0) ? r() : requestAnimationFrame(c)); c(); });
  const tStage = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 1000));
  return {
    rows: stepList.children.length, tCall, tFrame1, tPaint, tStage, builtAtPaint, builtSettled: window.built,
    frameDocs: Array.from(stepList.querySelectorAll('.thumb iframe')).filter((f) => f.hasAttribute('srcdoc')).length,
  };
}

// One switch: a row click (Next/Previous is the row below/above) until the new stage is
// revealed; says whether a kept frame (shown before or loaded ahead) held the step's document.
async function pageSwitch(i) {
  const row = stepList.querySelectorAll('.step-item')[i];
  const kept = keptStages.some((e) => e.step === steps[i] && e.loaded);
  const t0 = performance.now();
  row.querySelector('.label').click();
  await new Promise((r) => { const c = () => (window.benchStageShows(i) ? r() : requestAnimationFrame(c)); c(); });
  const ready = window.benchReadyAt.find((t) => t >= t0);
  return { ms: performance.now() - t0, kept, ready: ready === undefined ? NaN : ready - t0 };
}

// Until the neighbours of the shown step are loaded ahead and nothing loads (at most 60 s).
async function pageSettle() {
  const t0 = performance.now();
  const done = () => !keptPreparing && !keptNeighbourToPrepare() && keptStages.every((e) => e.loaded);
  await new Promise((r) => { const c = () => (done() || performance.now() - t0 > 60000 ? r() : setTimeout(c, 50)); c(); });
  return performance.now() - t0;
}

// The floor of a full render: the same snapshot loaded into a bare frame of the stage's size, as
// the raw page, as the editor's document, and with the reset's rules on every pseudo-element,
// off screen (never painted). `shown`: the editor's document in a frame over the stage at its
// scale, until the second animation frame after its load, once the frame has been laid out and
// painted as a switch's stage has been when its time ends. Each load has a frame of its own, put
// away and let settle before the next: a document put in place of another first takes the other
// down, which cost as much again as the load itself.
async function pageBare({ n, kinds }) {
  const area = document.querySelector('.stage').getBoundingClientRect();
  const styles = {
    off: 'position:absolute;left:-3000px;top:0;width:1280px;height:800px',
    stage: `position:fixed;left:${area.left}px;top:${area.top}px;width:1280px;height:800px;` +
      `z-index:99999;border:0;transform-origin:0 0;transform:scale(${Math.min(area.width / 1280, area.height / 800)})`,
  };
  const docs = {
    raw: (s) => '<!DOCTYPE html><html><head><meta charset="utf-8"></head>' + s.html + '</html>',
    editor: (s) => window.benchOrigBuild(s),
    universal: (s) => qlySnapshotDocument(s, QLY_SNAPSHOT_CSP),
    shown: (s) => docs.editor(s),
  };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const out = {};
  for (const k of kinds) out[k] = [];
  for (let j = 0; j < n; j++) {
    for (const k of kinds) {
      const s = window.benchSteps[1 + (j % 8)];
      const doc = docs[k](s);
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-same-origin');
      f.style.cssText = styles[k === 'shown' ? 'stage' : 'off'];
      const t0 = performance.now();
      await new Promise((r) => { f.onload = r; f.srcdoc = doc; document.body.appendChild(f); });
      if (k === 'shown') {
        await frame();
        await frame();
      }
      out[k].push(performance.now() - t0);
      f.remove();
      await frame();
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  return out;
}

async function pageProbe() {
  const t0 = performance.now();
  const a = new Uint8Array(100 * 1048576);
  for (let i = 0; i < a.length; i += 4096) a[i] = 1;
  return performance.now() - t0;
}

const PAGE_HELPERS = `window.benchStageShows = ${stageShows.toString()};`;

// ---- drivers ---------------------------------------------------------------------------------

async function chromiumDriver() {
  const server = await serve(front);
  const browser = await launch();
  return {
    name: 'Chromium (headless)',
    async open() {
      const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
      await installFakeShell(page);
      await page.goto(server.url + '/index.html');
      await page.evaluate(PAGE_HELPERS);
      return {
        call: (fn, arg) => page.evaluate(`(${fn.toString()})(${JSON.stringify(arg === undefined ? null : arg)})`),
        heapMB: () => page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1048576 : 0)),
        close: () => page.close(),
      };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

async function appDriver() {
  const xvfb = await startXvfb({ width: 1400, height: 900 });
  const home = makeHome();
  let app = null;
  return {
    name: 'real app (WebKitGTK, Xvfb)',
    freshHome: true,
    async open() {
      app = await launchApp({ xvfb, home, binary: APP_BIN });
      await app.driver.manage().setTimeouts({ script: 600000 });
      await app.run(PAGE_HELPERS);
      return {
        call: (fn, arg) => app.runAsync(`return await (${fn.toString()})(arguments[0]);`, arg === undefined ? null : arg),
        heapMB: async () => 0,
        close: async () => { await app.stop(); app = null; },
      };
    },
    async close() {
      if (app) await app.stop();
      // The web view's helpers can still be writing their shader cache.
      try { home.remove(); } catch { /* left in the temporary folder */ }
      await xvfb.stop();
    },
  };
}

const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const ms = (v) => v.toFixed(0) + ' ms';

async function run(driver, pictures) {
  const page = await driver.open();
  try {
    const probe = await page.call(pageProbe);
    await page.call(pageSetup, { n: N, bytes: BYTES, pictures });
    const loadBefore = load();
    const first = await page.call(pageFirst);
    // Next through the first steps, each time after the neighbours were loaded ahead, then
    // Previous back over the stages kept from the way there; then jumps far away (nothing of
    // them was loaded), each from a settled editor.
    const settle = [await page.call(pageSettle)];
    const next = [];
    const prev = [];
    const jumps = [];
    const half = Math.max(1, Math.floor(SWITCHES / 2));
    for (let k = 1; k <= half; k++) {
      next.push(await page.call(pageSwitch, k));
      settle.push(await page.call(pageSettle));
    }
    for (let k = half - 1; k >= 0; k--) prev.push(await page.call(pageSwitch, k));
    for (let k = 0; k < 3; k++) {
      settle.push(await page.call(pageSettle));
      jumps.push(await page.call(pageSwitch, Math.floor(N * (k + 2) / 5)));
    }
    const bare = await page.call(pageBare, { n: Math.min(SWITCHES, 6), kinds: ['raw', 'editor', 'universal', 'shown'] });
    const heap = await page.heapMB();
    console.log(`${driver.name}: ${N} steps x ${(BYTES / 1048576).toFixed(2)} MB, ${pictures ? 'picture' : 'frame'} thumbnails`);
    console.log(`  load average            ${loadBefore} (before), ${load()} (after)`);
    console.log(`  fresh-page probe        ${ms(probe)} to touch 100 MB of new memory in the page`);
    console.log(`  sidebar painted         ${ms(first.tPaint)} (applyCapturedSteps ${ms(first.tCall)}, first frame ${ms(first.tFrame1)}, ${first.rows} rows)`);
    console.log(`  first stage revealed    ${ms(first.tStage)}`);
    console.log(`  snapshots built         ${first.builtAtPaint} at paint, ${first.builtSettled} settled (thumbnail frames with a document: ${first.frameDocs})`);
    // Previous can run past the kept stages and onto a step whose frame is still loading.
    const line = (a) => {
      if (!a.length) return 'none';
      const t = a.map((x) => x.ms);
      return `median ${ms(median(t))}, min ${ms(Math.min(...t))}, max ${ms(Math.max(...t))} over ${a.length}` +
        ` (frame ready after median ${ms(median(a.map((x) => x.ready)))})`;
    };
    const all = next.concat(prev);
    console.log(`  Next, loaded ahead      ${line(next.filter((x) => x.kept))}`);
    console.log(`  Previous, kept          ${line(prev.filter((x) => x.kept))}`);
    console.log(`  Next/Previous, loading  ${line(all.filter((x) => !x.kept))}`);
    console.log(`  jump, nothing loaded    ${line(jumps)}`);
    console.log(`  loading ahead took      median ${ms(median(settle))}, max ${ms(Math.max(...settle))}`);
    console.log(`  bare snapshot load      median raw ${ms(median(bare.raw))}, editor's document ${ms(median(bare.editor))}, ` +
      `reset on every pseudo-element ${ms(median(bare.universal))}`);
    console.log(`  bare load, shown        editor's document over the stage ${ms(median(bare.shown))}; ` +
      `jump / bare load ${(median(jumps.map((x) => x.ms)) / median(bare.editor)).toFixed(2)}, / shown ${(median(jumps.map((x) => x.ms)) / median(bare.shown)).toFixed(2)}`);
    if (heap) console.log(`  JS heap                 ${heap.toFixed(0)} MB`);
  } finally {
    await page.close();
  }
}

// The app's first open in a fresh HOME: under Xvfb the web view paints through Mesa's software
// GL, which compiles every shader the first time and keeps it in the HOME's cache. Timed on its
// own, so that the runs after it are measured as a user sees every start after the first.
async function coldOpen(driver) {
  const page = await driver.open();
  try {
    await page.call(pageSetup, { n: N, bytes: BYTES, pictures: false });
    const loadBefore = load();
    const first = await page.call(pageFirst);
    console.log(`${driver.name}: first open in a fresh HOME (empty shader cache), ${N} steps, frame thumbnails`);
    console.log(`  load average            ${loadBefore} (before), ${load()} (after)`);
    console.log(`  sidebar painted         ${ms(first.tPaint)} (applyCapturedSteps ${ms(first.tCall)}, first frame ${ms(first.tFrame1)}, ${first.rows} rows)`);
    console.log(`  first stage revealed    ${ms(first.tStage)}`);
  } finally {
    await page.close();
  }
}

for (const make of [ONLY === 'chromium' ? null : appDriver, ONLY === 'app' ? null : chromiumDriver]) {
  if (!make) continue;
  const driver = await make();
  try {
    if (driver.freshHome) await coldOpen(driver);
    for (const pictures of [false, true]) await run(driver, pictures);
  } finally {
    await driver.close();
  }
}
