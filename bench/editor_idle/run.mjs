// Idle cost of the editor in the real app (WebKitGTK under Xvfb, driven by WebKitWebDriver): the
// CPU time every process of the app's HOME (the program, its web and network processes) uses over
// a fixed window while nothing happens, first on the editor with no demo (the empty page), then
// with a demo of a few steps open, once per highlight style asked for: the first seconds after
// opening (the neighbours load ahead) and then a window that starts once the editor has been quiet
// for some seconds (only the stage's looping looks still run).
//   node bench/editor_idle/run.mjs [path/to/quillory] [--steps 3] [--kb 100] [--window 10]
//        [--styles halo,pulse,soft,solid] [--pointer pulse,sonar,radiate] [--frame-thumbs] [--hidden]
// With --hidden, each look is also measured with the window unmapped (xdotool), as a minimised one.
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';
import { makeDemo } from '../project_editor/demo.mjs';

const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : def; };
const binary = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : APP;
const n = Number(arg('--steps', 3));
const kb = Number(arg('--kb', 100));
const windowS = Number(arg('--window', 10));
const styles = arg('--styles', 'halo,pulse,soft,solid').split(',').filter(Boolean);
// Steps without a picture show live frames as thumbnails, as a capture whose picture failed does.
const frameThumbs = process.argv.includes('--frame-thumbs');
const pointers = arg('--pointer', '').split(',').filter(Boolean);
const hidden = process.argv.includes('--hidden');
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const TICK = 100;  // USER_HZ on Linux

function procsOfHome(dir) {
  const mark = Buffer.from(`\0HOME=${dir}\0`);
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${p}/environ`)]).includes(mark); } catch { return false; }
  }).map(Number);
}

// CPU seconds used so far by each process, by its command name.
function cpu(pids) {
  const out = {};
  for (const p of pids) {
    try {
      const s = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
      const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
      out[`${name}[${p}]`] = (Number(f[11]) + Number(f[12])) / TICK;
    } catch { /* gone */ }
  }
  return out;
}

async function idleWindow(home, label) {
  const pids = procsOfHome(home.dir);
  const a = cpu(pids);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, windowS * 1000));
  const wall = (performance.now() - t0) / 1000;
  const b = cpu(pids);
  const used = Object.keys(b).filter((k) => k in a).map((k) => [k, b[k] - a[k]]).filter(([, v]) => v > 0);
  const total = used.reduce((s, [, v]) => s + v, 0);
  const per = used.sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
  console.log(`${label}: ${total.toFixed(2)} CPU-s in ${wall.toFixed(1)} s = ${(100 * total / wall).toFixed(1)} % of one core` +
    ` (${per || 'nothing'}); load ${load()}`);
  return total / wall;
}

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
await app.driver.manage().setTimeouts({ script: 300000 });
try {
  console.log(`${n} steps of about ${kb} KB, windows of ${windowS} s; load before ${load()}`);
  // The page settles: fonts, first layout, the welcome screen's own start.
  await app.runAsync('for (let i = 0; i < 3; i++) await yieldToPaint();');
  await new Promise((r) => setTimeout(r, 10000));
  const empty = await idleWindow(home, 'empty editor (no demo)');
  const looks = [...styles.map((s) => ['box', s]), ...pointers.map((s) => ['pointer', s])];
  for (const [type, look] of looks) {
    await app.runAsync(`
      const [src, n, kb, type, look, frameThumbs] = arguments;
      const demo = (0, eval)('(' + src + ')')(n, kb).map((s) => {
        if (frameThumbs) delete s.thumbnail;
        return Object.assign(s, type === 'box' ? { style: look } : { targetType: 'pointer', pointerStyle: look });
      });
      applyCapturedSteps(demo);
      const loaded = () => Array.from(document.querySelectorAll('iframe'))
        .every((f) => { try { return !f.contentDocument || f.contentDocument.readyState === 'complete'; } catch (e) { return true; } });
      for (let i = 0; i < 600 && !(loaded() && document.querySelector('.stage') && !stageRevealPending); i++)
        await new Promise((r) => setTimeout(r, 50));
      for (let i = 0; i < 3; i++) await yieldToPaint();
    `, makeDemo.toString(), n, kb, type, look, frameThumbs);
    const opened = performance.now();
    await idleWindow(home, `${n}-step demo, ${type} ${look}, just opened`);
    // Quiet for a while: the neighbours have been loaded ahead, the opening's work is done.
    await new Promise((r) => setTimeout(r, Math.max(0, opened + 12000 - performance.now())));
    const r = await idleWindow(home, `${n}-step demo, ${type} ${look}, quiet`);
    console.log(`  ratio to the empty editor: ${(r / Math.max(empty, 1e-6)).toFixed(2)}`);
    if (hidden) {
      const x = (...a) => execFileSync('xdotool', a, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
      const wins = x('search', '--onlyvisible', '--name', '.').split('\n').filter(Boolean);
      for (const w of wins) x('windowunmap', '--sync', w);
      await idleWindow(home, `${n}-step demo, ${type} ${look}, window hidden (page ${await app.run('return document.visibilityState')})`);
      for (const w of wins) x('windowmap', '--sync', w);
    }
  }
  // The floor: the same web view holding an empty page.
  try {
    await app.driver.get('about:blank');
    await new Promise((r) => setTimeout(r, 3000));
    await idleWindow(home, `an empty page (${await app.run('return location.href')}) in the same web view`);
  } catch (e) {
    console.log(`an empty page: could not be shown (${String(e && e.message || e).split('\n')[0]})`);
  }
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
