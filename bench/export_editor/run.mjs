// Export of a large demo in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver): the
// editor's own exportDemo, click to file written, with the save dialog answering at once:
// de-duplication and chunks, the chunks to the app in pieces side by side (gzip and base64
// natively, kept there), the parameters, export_demo with the payload's reference. Beside it, the
// floor: `gzip -6 | base64` of the very payload the app wrote, as shell commands in a process of
// their own, run between the app's runs; with --stream also the web view's own CompressionStream
// on the same chunks. Per size: wall and CPU seconds, page faults and peak memory of the app's
// processes, the load average.
//   unshare -rn sh -c 'python3 lo_up.py && node bench/export_editor/run.mjs [path/to/quillory]
//        [--sizes 50,100,200 | --all] [--kb 500] [--runs 1] [--stream]'
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { APP } from '../../tests/e2e/lib/app.mjs';
import { makeDemo } from '../project_editor/demo.mjs';
import { load, sizesFromArgs, startProbe, gzipBase64Floor, secs, ratio, faults, median, startBenchApp } from '../project_editor/probe.mjs';

const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? Number(process.argv[i + 1]) : def; };
const binary = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : APP;
const kb = arg('--kb', 500);
const runs = arg('--runs', 1);
const sizes = sizesFromArgs(process.argv);
const withStream = process.argv.includes('--stream');
// The editor's own export, with the save dialog answering the file at once; the overlay's stages
// tell where the time went.
const EXPORT = `
  const [file] = arguments;
  const real = window.__QUILLORY__;
  window.__QUILLORY__ = Object.assign({}, real, {
    dialog: Object.assign({}, real.dialog, { save: () => Promise.resolve(file) }),
  });
  const stages = [];
  const obs = new MutationObserver(() => stages.push([savingStage.textContent, performance.now()]));
  obs.observe(savingStage, { childList: true, characterData: true, subtree: true });
  const t0 = performance.now();
  let written;
  try { written = await exportDemo(); } finally { window.__QUILLORY__ = real; obs.disconnect(); }
  const total = performance.now() - t0;
  if (written !== file) throw new Error('the export did not finish: ' + document.body.innerText.slice(-300));
  const at = (text) => { const e = stages.find((x) => x[0] === text); if (!e) throw new Error('no stage ' + text); return e[1]; };
  return { total, prepare: at('Compressing…') - t0, compress: at('Choose where to save…') - at('Compressing…'),
    write: t0 + total - at('Writing file…'), stages: stages.map((x) => x[0]) };`;

for (const n of sizes) {
  const bench = await startBenchApp(binary);
  const { home, app } = bench;
  const file = path.join(home.dir, 'bench.html');
  const payload = path.join(home.dir, 'payload.json');
  try {
    const loadBefore = load();
    // The click comes on a settled editor: the stage has loaded the first step's page and drawn it.
    const frame = await app.runAsync(`
      const [src, n, kb] = arguments;
      applyCapturedSteps((0, eval)('(' + src + ')')(n, kb));
      const loaded = () => Array.from(document.querySelectorAll('iframe'))
        .every((f) => { try { return !f.contentDocument || f.contentDocument.readyState === 'complete'; } catch (e) { return true; } });
      for (let i = 0; i < 1200 && !loaded(); i++) await new Promise((r) => setTimeout(r, 50));
      for (let i = 0; i < 3; i++) await yieldToPaint();
      const f0 = performance.now();
      await yieldToPaint();
      return performance.now() - f0;`, makeDemo.toString(), n, kb);
    const apps = [];
    const floors = [];
    for (let i = 0; i < runs; i++) {
      const p = startProbe(home.dir);
      const r = await app.runAsync(EXPORT, file);
      apps.push({ ...r, probe: p.end() });
      if (i === 0) {
        const b64 = fs.readFileSync(file, 'utf8').match(/H4sI[A-Za-z0-9+/=]+/)[0];
        const json = zlib.gunzipSync(Buffer.from(b64, 'base64'));
        // The editor adds its own fields to the steps; the shape is checked.
        if (JSON.parse(json.toString('utf8')).steps.length !== n) throw new Error('the exported payload is not the demo');
        fs.writeFileSync(payload, json);
      }
      floors.push(gzipBase64Floor(payload));
    }
    // Where the preparation goes, measured again piece by piece; and the web view's own gzip stream.
    const pieces = await app.runAsync(`
      const [withStream] = arguments;
      const p0 = performance.now();
      const dd = deduplicateStepsForExport(steps, false);
      const p1 = performance.now();
      const sc = stepsToJsonChunks(dd.steps);
      const p2 = performance.now();
      const ac = assetsToJsonChunks(dd.assets);
      const p3 = performance.now();
      let stream = null;
      if (withStream) {
        const parts = ['{"steps":'].concat(sc, [',"assets":'], ac, ['}']);
        const gz = new Response(new Blob(parts).stream().pipeThrough(new CompressionStream('gzip')));
        const b64 = btoa(bytesToBinaryString(new Uint8Array(await gz.arrayBuffer())));
        stream = performance.now() - p3;
        if (!b64.length) throw new Error('no output');
      }
      return { dedupe: p1 - p0, stepChunks: p2 - p1, assetChunks: p3 - p2, stream };`, withStream);
    const ms = (x) => secs(x / 1000);
    const m = (f) => median(apps.map(f));
    const wall = m((a) => a.probe.wall);
    const cpu = m((a) => a.probe.cpu);
    const fw = median(floors.map((f) => f.wall));
    const fc = median(floors.map((f) => f.cpu));
    console.log(`${n} steps of ${kb} KB: payload JSON ${(fs.statSync(payload).size / 1048576).toFixed(1)} MB, file ${(fs.statSync(file).size / 1048576).toFixed(1)} MB; ` +
      `${runs} run(s), medians; load before ${loadBefore}, after ${load()}`);
    console.log(`  export click to file written: ${secs(wall)}, ${secs(cpu)} CPU (prepare ${ms(m((a) => a.prepare))}, ` +
      `compress + base64 ${ms(m((a) => a.compress))}, export_demo ${ms(m((a) => a.write))}); ${faults(apps[apps.length - 1].probe)}`);
    console.log(`  gzip -6 | base64 of the same payload (shell): ${secs(fw)}, ${secs(fc)} CPU; ratio ${ratio(wall, fw)}, CPU ratio ${ratio(cpu, fc)}`);
    console.log(`  one frame of the settled editor (each of the export's three yields waits for one): ${ms(frame)}`);
    console.log(`  prepare again, piece by piece: de-duplication ${ms(pieces.dedupe)}, step chunks ${ms(pieces.stepChunks)}, asset chunks ${ms(pieces.assetChunks)}`);
    if (pieces.stream !== null) console.log(`  the web view's CompressionStream + base64 of the same chunks: ${ms(pieces.stream)}`);
    console.log(`  overlay stages: ${apps[0].stages.join(' | ')}`);
  } catch (e) {
    console.log(`${n} steps of ${kb} KB: failed: ${String(e && e.message || e).slice(0, 600)}; load ${load()}`);
  } finally {
    await bench.stop();
  }
}
