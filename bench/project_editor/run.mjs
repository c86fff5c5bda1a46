// Save and open of a large project in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver):
// the editor's own path (serialise with progress, save_qly_file; load_qly_file, apply, first step
// shown) against the native codec plus the bridge alone for the same text. The dialogs are left out.
//   node bench/project_editor/run.mjs [path/to/quillory] [--steps 200] [--kb 500]
import os from 'node:os';
import path from 'node:path';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';
import { makeDemo } from './demo.mjs';

const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? Number(process.argv[i + 1]) : def; };
const binary = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : APP;
const n = arg('--steps', 200);
const kb = arg('--kb', 500);

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
// A loaded machine takes minutes where a quiet one takes seconds.
await app.driver.manage().setTimeouts({ script: 900000 });
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const loadBefore = load();
const file = path.join(home.dir, 'bench.qly');
const ref = path.join(home.dir, 'reference.qly');
try {
  const r = await app.runAsync(`
    const [src, n, kb, file, ref] = arguments;
    const makeDemo = (0, eval)('(' + src + ')');
    applyCapturedSteps(makeDemo(n, kb));
    const mb = steps.reduce((a, s) => a + s.html.length, 0) / 1048576;
    const invoke = window.__QUILLORY__.core.invoke;
    const stages = [];
    new MutationObserver(() => stages.push(savingStage.textContent)).observe(savingStage, { childList: true, characterData: true, subtree: true });
    await yieldToPaint();

    // The editor's save after the dialog.
    let t0 = performance.now();
    showSavingOverlay();
    const text = await serializeProjectWithProgress();
    const tSerialised = performance.now() - t0;
    setSavingStage('Compressing and saving…', null);
    await yieldToPaint();
    await invoke('save_qly_file', { path: file, json: text });
    hideSavingOverlay();
    const save = performance.now() - t0;
    const saveStages = stages.length;

    // The native codec and the bridge alone, for the same text.
    t0 = performance.now();
    await invoke('save_qly_file', { path: ref, json: text });
    const saveRef = performance.now() - t0;
    t0 = performance.now();
    const loaded = await invoke('load_qly_file', { path: ref });
    const openRef = performance.now() - t0;
    if (loaded.length !== text.length) throw new Error('round trip differs');

    // The editor's open after the dialog, to the first step shown on the stage.
    applyCapturedSteps([{ html: '<p>x</p>', rect: { x: 1, y: 1, w: 10, h: 10 } }]);
    stages.length = 0;
    t0 = performance.now();
    showSavingOverlay('Opening your demo');
    setSavingStage('Reading and decompressing…', null);
    await yieldToPaint();
    const opened = await invoke('load_qly_file', { path: file });
    setSavingStage('Loading steps…', null);
    await yieldToPaint();
    applyLoadedProjectData(opened);
    await new Promise((resolve) => {
      const check = () => {
        const f = document.querySelector('.stage iframe');
        const d = f && f.contentDocument;
        if (d && d.readyState === 'complete' && /Continue 1/.test(d.body ? d.body.textContent : '')) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
    const open = performance.now() - t0;
    await awaitSidebarThumbnails();
    hideSavingOverlay();
    return { mb, textMb: text.length / 1048576, tSerialised, save, saveRef, open, openRef, saveStages, openStages: stages.length, n: steps.length };
  `, makeDemo.toString(), n, kb, file, ref);
  const s = (ms) => (ms / 1000).toFixed(2) + ' s';
  console.log(`${r.n} steps, ${r.mb.toFixed(1)} MB of captured HTML, project text ${r.textMb.toFixed(1)} MB`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  console.log(`save: ${s(r.save)} (serialise ${s(r.tSerialised)}); codec + bridge alone ${s(r.saveRef)}; ratio ${(r.save / r.saveRef).toFixed(2)}; overlay updates ${r.saveStages}`);
  console.log(`open to first step shown: ${s(r.open)}; codec + bridge alone ${s(r.openRef)}; ratio ${(r.open / r.openRef).toFixed(2)}; overlay updates ${r.openStages}`);
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
