// Export of a large demo in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver): the
// editor's own exportDemo, click to file written, with the save dialog answering at once:
// de-duplication and chunks, the chunks to the app in pieces side by side (gzip and base64
// natively, kept there), the parameters, export_demo with the payload's reference. Beside it, gzip -6 plus base64 of the same payload JSON in
// node, and with --stream the web view's own CompressionStream on the same chunks.
//   node bench/export_editor/run.mjs [path/to/quillory] [--steps 200] [--kb 500] [--stream]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';
import { loadSections } from '../../tests/node/lib/sections.mjs';
import { makeDemo } from '../project_editor/demo.mjs';

const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? Number(process.argv[i + 1]) : def; };
const binary = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : APP;
const n = arg('--steps', 200);
const kb = arg('--kb', 500);
const withStream = process.argv.includes('--stream');
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// The reference: the same payload JSON, gzip level 6 and base64, in one process.
const P = loadSections(['deduplicateStepsForExport', 'stepsToJsonChunks', 'assetsToJsonChunks']);
const demo = makeDemo(n, kb);
const dd = P.deduplicateStepsForExport(demo, false);
const json = ['{"steps":', ...P.stepsToJsonChunks(dd.steps), ',"assets":', ...P.assetsToJsonChunks(dd.assets), '}'].join('');
let t0 = performance.now();
const refB64 = zlib.gzipSync(Buffer.from(json), { level: 6 }).toString('base64');
const refMs = performance.now() - t0;

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
// A loaded machine takes minutes where a quiet one takes seconds.
await app.driver.manage().setTimeouts({ script: 900000 });
const file = path.join(home.dir, 'bench.html');
try {
  const loadBefore = load();
  const r = await app.runAsync(`
    const [src, n, kb, file, withStream] = arguments;
    const makeDemo = (0, eval)('(' + src + ')');
    applyCapturedSteps(makeDemo(n, kb));
    // The editor's own export, with the save dialog answering the file at once.
    const real = window.__QUILLORY__;
    window.__QUILLORY__ = Object.assign({}, real, {
      dialog: Object.assign({}, real.dialog, { save: () => Promise.resolve(file) }),
    });
    // The click comes on a settled editor: the stage has loaded the first step's page and drawn it.
    const loaded = () => Array.from(document.querySelectorAll('iframe'))
      .every((f) => { try { return !f.contentDocument || f.contentDocument.readyState === 'complete'; } catch (e) { return true; } });
    for (let i = 0; i < 600 && !loaded(); i++) await new Promise((r) => setTimeout(r, 50));
    for (let i = 0; i < 3; i++) await yieldToPaint();
    const f0 = performance.now();
    await yieldToPaint();
    const frame = performance.now() - f0;
    const stages = [];
    new MutationObserver(() => stages.push([savingStage.textContent, performance.now()]))
      .observe(savingStage, { childList: true, characterData: true, subtree: true });
    const t0 = performance.now();
    const written = await exportDemo();
    const total = performance.now() - t0;
    window.__QUILLORY__ = real;
    if (written !== file) throw new Error('the export did not finish: ' + document.body.innerText.slice(-300));
    const at = (text) => { const e = stages.find((x) => x[0] === text); if (!e) throw new Error('no stage ' + text); return e[1]; };
    const prepare = at('Compressing…') - t0;
    const compress = at('Choose where to save…') - at('Compressing…');
    const write = t0 + total - at('Writing file…');
    // Where the preparation goes, measured again piece by piece.
    const p0 = performance.now();
    const dd = deduplicateStepsForExport(steps, false);
    const p1 = performance.now();
    const sc = stepsToJsonChunks(dd.steps);
    const p2 = performance.now();
    const ac = assetsToJsonChunks(dd.assets);
    const p3 = performance.now();
    const pieces = { dedupe: p1 - p0, stepChunks: p2 - p1, assetChunks: p3 - p2 };
    // The web view's own gzip stream on the same chunks, as the page does without the app.
    let stream = null;
    if (withStream) {
      const t3 = performance.now();
      const parts = ['{"steps":'].concat(sc, [',"assets":'], ac, ['}']);
      const gz = new Response(new Blob(parts).stream().pipeThrough(new CompressionStream('gzip')));
      const b64 = btoa(bytesToBinaryString(new Uint8Array(await gz.arrayBuffer())));
      stream = performance.now() - t3;
      if (!b64.length) throw new Error('no output');
    }
    return { total, prepare, compress, write, pieces, frame, stages: stages.map((x) => x[0]), stream };
  `, makeDemo.toString(), n, kb, file, withStream);
  const s = (ms) => (ms / 1000).toFixed(2) + ' s';
  console.log(`${n} steps, payload JSON ${(json.length / 1048576).toFixed(1)} MB, base64 in node ${(refB64.length / 1048576).toFixed(1)} MB, file ${(fs.statSync(file).size / 1048576).toFixed(1)} MB`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  console.log(`export click to file written: ${s(r.total)} (prepare ${s(r.prepare)}, compress + base64 ${s(r.compress)}, export_demo ${s(r.write)})`);
  console.log(`one frame of the settled editor (each of the export's three yields waits for one): ${s(r.frame)}`);
  console.log(`prepare again, piece by piece: de-duplication ${s(r.pieces.dedupe)}, step chunks ${s(r.pieces.stepChunks)}, asset chunks ${s(r.pieces.assetChunks)}`);
  console.log(`gzip -6 + base64 of the same JSON in node: ${s(refMs)}; ratio ${(r.total / refMs).toFixed(2)}`);
  if (r.stream !== null) console.log(`the web view's CompressionStream + base64 of the same chunks: ${s(r.stream)}`);
  const gunzipped = zlib.gunzipSync(Buffer.from(fs.readFileSync(file, 'utf8').match(/H4sI[A-Za-z0-9+\/=]+/)[0], 'base64')).toString('utf8');
  // The editor adds its own fields to the steps, so the text is not node's; its shape is checked.
  if (JSON.parse(gunzipped).steps.length !== n) throw new Error('the exported payload is not the demo');
  console.log(`overlay stages: ${r.stages.join(' | ')}`);
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
