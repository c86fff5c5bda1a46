// Save, open and export of a large demo in the real app (WebKitGTK under Xvfb, driven by
// WebKitWebDriver), through the editor's own flows with the dialogs answering at once, beside the
// floors on the same bytes, each a process of its own run between the app's runs: the project codec
// alone (project_codec_floor: decode of the app's file, encode of its text) and `gzip -6 | base64`
// of the exported payload as shell commands. Per flow: wall and CPU seconds of the app's processes,
// their page faults and peak memory; the load average beside each size.
//   unshare -rn sh -c 'python3 lo_up.py && node bench/project_editor/run.mjs [path/to/quillory]
//        [--sizes 50,100,200 | --all] [--kb 500] [--runs 1] [--floor path/to/project_codec_floor]'
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { APP } from '../../tests/e2e/lib/app.mjs';
import { makeDemo } from './demo.mjs';
import { load, sizesFromArgs, startProbe, codecFloor, gzipBase64Floor, secs, ratio, faults, median, startBenchApp } from './probe.mjs';

const argv = process.argv;
const arg = (name, def) => { const i = argv.indexOf(name); return i > 0 ? argv[i + 1] : def; };
const binary = argv[2] && !argv[2].startsWith('--') ? path.resolve(argv[2]) : APP;
const floorTool = path.resolve(arg('--floor', path.join(path.dirname(binary), '../../bench/project_file/project_codec_floor')));
const kb = Number(arg('--kb', 500));
const runs = Number(arg('--runs', 1));
const sizes = sizesFromArgs(argv);
if (!fs.existsSync(floorTool)) throw new Error(`no codec floor tool at ${floorTool} (build the target project_codec_floor)`);

// Page flows; each resolves once its work is done, so the probe around it covers it alone.
const SETUP = `
  const [src, n, kb] = arguments;
  applyCapturedSteps((0, eval)('(' + src + ')')(n, kb));
  const loaded = () => Array.from(document.querySelectorAll('iframe'))
    .every((f) => { try { return !f.contentDocument || f.contentDocument.readyState === 'complete'; } catch (e) { return true; } });
  for (let i = 0; i < 1200 && !loaded(); i++) await new Promise((r) => setTimeout(r, 50));
  for (let i = 0; i < 3; i++) await yieldToPaint();
  return { mb: steps.reduce((a, s) => a + s.html.length, 0) / 1048576, n: steps.length };`;
const SAVE = `
  const [file] = arguments;
  const real = desktopShell;
  desktopShell = () => ({ core: window.__QUILLORY__.core, dialog: { save: async () => file } });
  try { const r = await saveProjectAs(); if (r !== file) throw new Error('the save did not finish: ' + document.body.innerText.slice(-300)); }
  finally { desktopShell = real; }`;
// Open to the first step shown: the stage's frame shows the first step's page. Before it, a
// one-step placeholder replaces the demo, outside the measured time.
const SHOWN = `
  const f = document.querySelector('.stage iframe');
  const d = f && f.contentDocument;
  return !!(d && d.readyState === 'complete' && /Continue 1/.test(d.body ? d.body.textContent : ''));`;
const PLACEHOLDER = `
  applyCapturedSteps([{ html: '<p>x</p>', rect: { x: 1, y: 1, w: 10, h: 10 } }]);
  unsavedChanges = false;
  const shownNow = () => { ${SHOWN} };
  for (let i = 0; i < 1200 && shownNow(); i++) await new Promise((r) => setTimeout(r, 50));
  for (let i = 0; i < 3; i++) await yieldToPaint();`;
const OPEN = `
  const [file] = arguments;
  const shownNow = () => { ${SHOWN} };
  const real = desktopShell;
  desktopShell = () => ({ core: window.__QUILLORY__.core, dialog: { open: async () => file } });
  const t0 = performance.now();
  let shown = 0;
  const watching = new Promise((resolve) => {
    const check = () => { if (shownNow()) { shown = performance.now() - t0; resolve(); } else requestAnimationFrame(check); };
    check();
  });
  try { await openProjectAs(); } finally { desktopShell = real; }
  const flow = performance.now() - t0;
  await watching;
  if (steps.length < 2) throw new Error('the open did not finish: ' + document.body.innerText.slice(-300));
  return { shown: shown / 1000, flow: flow / 1000 };`;
const EXPORT = `
  const [file] = arguments;
  const real = window.__QUILLORY__;
  window.__QUILLORY__ = Object.assign({}, real, { dialog: Object.assign({}, real.dialog, { save: () => Promise.resolve(file) }) });
  try { const w = await exportDemo(); if (w !== file) throw new Error('the export did not finish: ' + document.body.innerText.slice(-300)); }
  finally { window.__QUILLORY__ = real; }`;

for (const n of sizes) {
  const bench = await startBenchApp(binary);
  const { home, app } = bench;
  const qly = path.join(home.dir, 'bench.qly');
  const html = path.join(home.dir, 'bench.html');
  const payload = path.join(home.dir, 'payload.json');
  const rows = { save: [], resave: [], codecEncode: [], open: [], codecDecode: [], exp: [], gzip: [] };
  try {
    const loadBefore = load();
    const demo = await app.runAsync(SETUP, makeDemo.toString(), n, kb);
    const failed = {};
    // Each flow is measured on its own: a save that fails (a demo too large for the bridge) still
    // leaves the export to measure. The failure and the time it took are printed in its place.
    const attempt = async (what, fn) => {
      const p = startProbe(home.dir);
      try {
        return await fn(p);
      } catch (e) {
        failed[what] = `failed after ${secs(p.end().wall)}: ${String(e && e.message || e).split('\n')[0].slice(0, 300)}`;
        return null;
      }
    };
    for (let r = 0; r < runs; r++) {
      // Alternated: the app's flow, then the floor on the bytes it gave.
      const saved = await attempt('save', async (p) => { await app.runAsync(SAVE, qly); rows.save.push(p.end()); return true; });
      if (saved) {
        const codec = codecFloor(floorTool, qly, home.dir, home.env);
        rows.codecEncode.push(codec.encode);
        rows.codecDecode.push(codec.decode);
        await app.runAsync(PLACEHOLDER);
        const opened = await attempt('open', async (p) => { const o = await app.runAsync(OPEN, qly); rows.open.push({ ...p.end(), shown: o.shown }); return true; });
        // The opened demo's texts are the app's own now: this save sends them by reference.
        if (opened) await attempt('resave', async (p) => { await app.runAsync(SAVE, qly); rows.resave.push(p.end()); });
      }
      const exported = await attempt('exp', async (p) => { await app.runAsync(EXPORT, html); rows.exp.push(p.end()); return true; });
      if (exported) {
        if (!fs.existsSync(payload)) {
          const b64 = fs.readFileSync(html, 'utf8').match(/H4sI[A-Za-z0-9+/=]+/)[0];
          fs.writeFileSync(payload, zlib.gunzipSync(Buffer.from(b64, 'base64')));
        }
        rows.gzip.push(gzipBase64Floor(payload));
      }
    }
    const textMb = rows.codecDecode.length ? rows.codecDecode[0].bytes / 1048576 : demo.mb;
    const m = (k, f = (x) => x.wall) => median(rows[k].map(f));
    const size = (f) => (fs.existsSync(f) ? (fs.statSync(f).size / 1048576).toFixed(1) + ' MB' : '-');
    console.log(`${demo.n} steps of ${kb} KB: captured HTML ${demo.mb.toFixed(1)} MB, project text ` +
      `${rows.codecDecode.length ? textMb.toFixed(1) + ' MB' : '-'}, file ${size(qly)}, payload ${size(payload)}, ` +
      `export ${size(html)}; ${runs} run(s), medians; load before ${loadBefore}, after ${load()}`);
    const last = (k) => rows[k][rows[k].length - 1];
    const line = (k, text) => console.log(rows[k].length ? text() : `  ${k === 'exp' ? 'export' : k}: ${failed[k] || 'not run'}`);
    line('save', () => `  save: ${secs(m('save'))}, ${secs(m('save', (x) => x.cpu))} CPU; codec alone ${secs(m('codecEncode'))}, ` +
      `${secs(m('codecEncode', (x) => x.cpu))} CPU; ratio ${ratio(m('save'), m('codecEncode'))}; ${faults(last('save'))}`);
    line('resave', () => `  save of the opened demo: ${secs(m('resave'))}, ${secs(m('resave', (x) => x.cpu))} CPU; ratio to the codec alone ` +
      `${ratio(m('resave'), m('codecEncode'))}; ${faults(last('resave'))}`);
    line('open', () => `  open to first step shown: ${secs(m('open', (x) => x.shown))} (flow ${secs(m('open'))}), ${secs(m('open', (x) => x.cpu))} CPU; ` +
      `codec alone ${secs(m('codecDecode'))}, ${secs(m('codecDecode', (x) => x.cpu))} CPU; ratio ${ratio(m('open', (x) => x.shown), m('codecDecode'))}; ` +
      `${faults(last('open'))}`);
    line('exp', () => `  export: ${secs(m('exp'))}, ${secs(m('exp', (x) => x.cpu))} CPU; gzip -6 | base64 ${secs(m('gzip'))}, ` +
      `${secs(m('gzip', (x) => x.cpu))} CPU; ratio ${ratio(m('exp'), m('gzip'))}, CPU ratio ${ratio(m('exp', (x) => x.cpu), m('gzip', (x) => x.cpu))}; ` +
      `${faults(last('exp'))}`);
    const peaks = (f) => Math.max(0, ...['save', 'resave', 'open', 'exp'].flatMap((k) => rows[k].map(f)));
    console.log(`  peaks against the project text: web ${ratio(peaks((x) => x.webHwmMb), textMb)} x, app ${ratio(peaks((x) => x.appHwmMb), textMb)} x` +
      (rows.codecDecode.length ? `; codec alone peak ${(rows.codecDecode[0].peakRssKb / 1024).toFixed(0)} MB (decode), ` +
        `${(rows.codecEncode[0].peakRssKb / 1024).toFixed(0)} MB (encode)` : ''));
  } catch (e) {
    console.log(`${n} steps of ${kb} KB: failed: ${String(e && e.message || e).slice(0, 600)}; load ${load()}`);
  } finally {
    await bench.stop();
  }
}
