// Opens a large demo into the editor in headless Chromium and times the sidebar's first paint
// and step switches. Each snapshot is distinct HTML of the given size, built inside the page.
//
// usage: node bench/editor_canvas/bench_editor_canvas.mjs [FRONT_OUT] [--steps N] [--mb SIZE] [--switches N]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve, launch, installFakeShell } from '../../tests/page/lib/browser.mjs';
import { THUMB_PNG } from '../../tests/fixtures/canvas/steps.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : def;
};
const front = args[0] && !args[0].startsWith('--') ? path.resolve(args[0])
  : process.env.QLY_FRONT_OUT || path.resolve(here, '../../build/frontend-out');
const N = opt('--steps', 300);
const BYTES = Math.round(opt('--mb', 1) * 1024 * 1024);
const SWITCHES = opt('--switches', 12);

const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

async function run(browser, server, withPictures) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await installFakeShell(page);
  await page.goto(server.url + '/index.html');
  await page.evaluate(({ n, bytes, thumb }) => {
    window.built = 0;
    const orig = buildSrcdoc;
    window.buildSrcdoc = (s) => { window.built++; return orig(s); };
    const block = '<div class="row"><span class="cell">lorem ipsum dolor sit amet</span><a href="#x">link</a></div>\n';
    const body = block.repeat(Math.ceil(bytes / block.length)).slice(0, bytes);
    window.benchSteps = Array.from({ length: n }, (_, i) => ({
      url: 'https://app.example.test/p/' + i, title: 'Page ' + i + ' | App',
      html: '',
      viewport: { w: 1280, h: 800 }, rect: { x: 300, y: 200, w: 120, h: 36 }, tooltip: 'Step ' + i, tooltipEnabled: true,
      thumbnail: thumb || '',
    }));
    for (let i = 0; i < n; i++) {
      const s = '<body><h1 id="h' + i + '">Page ' + i + '</h1><button id="go" style="position:absolute;left:300px;top:200px">Go</button>' + body + '</body>';
      // Indexing forces a flat copy, as a string decoded from a project file would be.
      s.charCodeAt(s.length >> 1);
      window.benchSteps[i].html = s;
    }
  }, { n: N, bytes: BYTES, thumb: withPictures ? THUMB_PNG : '' });

  const first = await page.evaluate(async () => {
    const t0 = performance.now();
    applyCapturedSteps(window.benchSteps);
    const tCall = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const tPaint = performance.now() - t0;
    const builtAtPaint = window.built;
    await new Promise((r) => { const c = () => (document.querySelectorAll('.stage').length === 1 && document.querySelector('.stage').style.opacity === '1' ? r() : requestAnimationFrame(c)); c(); });
    const tStage = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 500));
    return {
      rows: stepList.children.length, tCall, tPaint, tStage, builtAtPaint,
      builtSettled: window.built,
      frameDocs: Array.from(stepList.querySelectorAll('.thumb iframe')).filter((f) => f.hasAttribute('srcdoc')).length,
    };
  });

  const switches = [];
  for (let k = 0; k < SWITCHES; k++) {
    const ms = await page.evaluate(async (k) => {
      const i = 1 + (k % 8);
      const row = stepList.children[i];
      const t0 = performance.now();
      row.querySelector('.label').click();
      await new Promise((r) => {
        const c = () => {
          const s = document.querySelectorAll('.stage');
          const ok = s.length === 1 && s[0].style.opacity === '1' && s[0].querySelector('iframe').contentDocument.getElementById('h' + i);
          return ok ? r() : requestAnimationFrame(c);
        };
        c();
      });
      return performance.now() - t0;
    }, k);
    switches.push(ms);
  }
  // The floor of a switch: the same snapshot loaded into a bare frame of the same size.
  const bare = await page.evaluate(async (n) => {
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-same-origin');
    f.style.cssText = 'position:absolute;left:-3000px;top:0;width:1280px;height:800px';
    document.body.appendChild(f);
    const times = [];
    for (let k = 0; k < n; k++) {
      const t0 = performance.now();
      await new Promise((r) => { f.onload = r; f.srcdoc = buildSrcdoc(window.benchSteps[1 + (k % 8)]); });
      times.push(performance.now() - t0);
    }
    f.remove();
    return times;
  }, Math.min(SWITCHES, 8));
  const heap = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
  await page.close();
  return { ...first, switchMedian: median(switches), switchMax: Math.max(...switches), bareMedian: median(bare), heapMB: heap / 1048576 };
}

const server = await serve(front);
const browser = await launch();
try {
  for (const withPictures of [false, true]) {
    const r = await run(browser, server, withPictures);
    console.log(`${N} steps x ${(BYTES / 1048576).toFixed(2)} MB, ${withPictures ? 'picture' : 'frame'} thumbnails:`);
    console.log(`  sidebar painted        ${r.tPaint.toFixed(0)} ms (applyCapturedSteps ${r.tCall.toFixed(0)} ms, ${r.rows} rows)`);
    console.log(`  first stage revealed   ${r.tStage.toFixed(0)} ms`);
    console.log(`  snapshots built        ${r.builtAtPaint} at paint, ${r.builtSettled} settled (frame thumbnails with a document: ${r.frameDocs})`);
    console.log(`  step switch            median ${r.switchMedian.toFixed(0)} ms, max ${r.switchMax.toFixed(0)} ms over ${SWITCHES}`);
    console.log(`  bare snapshot load     median ${r.bareMedian.toFixed(0)} ms (one frame, no editor)`);
    console.log(`  JS heap                ${r.heapMB.toFixed(0)} MB`);
  }
} finally {
  await browser.close();
  await server.close();
}
