// Export of a large demo in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver), click to
// file written with the save dialog left out: de-duplication, chunks, compress_payload (gzip and
// base64 natively), the parameters, export_demo. Beside it, gzip -6 plus base64 of the same payload
// JSON in node, and with --stream the web view's own CompressionStream on the same chunks.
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
    const stages = [];
    new MutationObserver(() => stages.push(savingStage.textContent)).observe(savingStage, { childList: true, characterData: true, subtree: true });
    await yieldToPaint();
    const t0 = performance.now();
    showSavingOverlay('Exporting your demo');
    setSavingStage('Preparing demo data…', null);
    await yieldToPaint();
    const dd = deduplicateStepsForExport(steps, false);
    const sc = stepsToJsonChunks(dd.steps);
    const ac = assetsToJsonChunks(dd.assets);
    setSavingStage('Compressing…', null);
    await yieldToPaint();
    const t1 = performance.now();
    const params = buildPlayerParams(await compressPayloadToBase64(sc, ac), true);
    const compress = performance.now() - t1;
    setSavingStage('Writing file…', null);
    const t2 = performance.now();
    await window.__QUILLORY__.core.invoke('export_demo', { path: file, params });
    const write = performance.now() - t2;
    hideSavingOverlay();
    const total = performance.now() - t0;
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
    return { total, prepare: t1 - t0, compress, write, b64: params.payloadB64.length, stages, stream };
  `, makeDemo.toString(), n, kb, file, withStream);
  const s = (ms) => (ms / 1000).toFixed(2) + ' s';
  console.log(`${n} steps, payload JSON ${(json.length / 1048576).toFixed(1)} MB, base64 ${(r.b64 / 1048576).toFixed(1)} MB (node's ${(refB64.length / 1048576).toFixed(1)} MB), file ${(fs.statSync(file).size / 1048576).toFixed(1)} MB`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  console.log(`export click to file written: ${s(r.total)} (prepare ${s(r.prepare)}, compress + base64 ${s(r.compress)}, export_demo ${s(r.write)})`);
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
