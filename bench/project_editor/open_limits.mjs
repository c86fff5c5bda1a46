// Opening large and crafted project files in the real app (WebKitGTK under Xvfb, driven by
// WebKitWebDriver) through the editor's own open flow, with the open dialog answering the file: the
// time until the editor shows the first step or a message, and the peak memory of the app and of its
// web process during the open. The files are written here with node's gzip and AES-GCM under a key
// handed to the app.
//   node bench/project_editor/open_limits.mjs [path/to/quillory] [--mb 100,200] [--bomb-mib 1945]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createCipheriv, randomBytes } from 'node:crypto';
import { createGzip } from 'node:zlib';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';
import { makeDemo } from './demo.mjs';

const arg = (name, def) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : def; };
const binary = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : APP;
const sizes = String(arg('--mb', '100')).split(',').filter(Boolean).map(Number);
const bombMib = Number(arg('--bomb-mib', 1945));
const key = randomBytes(32);

// One gzip member of the chunks that `each` hands out, sealed as a project file.
async function writeProjectFile(file, each) {
  const gz = createGzip({ level: 6 });
  const out = [];
  gz.on('data', (d) => out.push(d));
  const ended = new Promise((resolve) => gz.on('end', resolve));
  let size = 0;
  for (const chunk of each()) {
    size += chunk.length;
    if (!gz.write(chunk)) await new Promise((r) => gz.once('drain', r));
  }
  gz.end();
  await ended;
  const stream = Buffer.concat(out);
  const nonce = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([c.update(stream), c.final()]);
  fs.writeFileSync(file, Buffer.concat([Buffer.from('QLYP'), Buffer.from([1]), nonce, body, c.getAuthTag()]));
  return { text: size, file: fs.statSync(file).size };
}

// A project of about `mb` MB: demo steps of 500 KB pages, one JSON text per step.
function* project(mb) {
  const n = Math.max(1, Math.round(mb * 2));
  yield Buffer.from('{"steps":[');
  for (let s = 0; s < n; s += 20) {
    const list = makeDemo(Math.min(20, n - s), 500);
    for (let i = 0; i < list.length; i++) {
      list[i].timestamp = 1000 + s + i;
      yield Buffer.from((s + i ? ',' : '') + JSON.stringify(list[i]));
    }
  }
  yield Buffer.from('],"projectName":"Bench"}');
}

function* blanks(mib) {
  const chunk = Buffer.alloc(1 << 20, ' ');
  for (let i = 0; i < mib; i++) yield chunk;
}

// The app and its web process: processes of ours whose environment has HOME=dir.
function processesOf(dir) {
  const mark = Buffer.from(`\0HOME=${dir}\0`);
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p) && Number(p) !== process.pid).flatMap((p) => {
    try {
      if (!Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${p}/environ`)]).includes(mark)) return [];
      return [{ pid: Number(p), name: fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() }];
    } catch { return []; }
  }).filter((p) => p.name === 'quillory' || p.name.startsWith('WebKitWebProces'));
}
const status = (pid, field) => {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) / 1024 : NaN;
};
const mb = (x) => x.toFixed(0) + ' MB';

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary, env: { QUILLORY_PROJECT_FILE_KEY: key.toString('hex') } });
await app.driver.manage().setTimeouts({ script: 900000 });
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
try {
  const cases = [
    ...sizes.map((m) => ({ what: `project of ${m} MB`, make: () => project(m) })),
    { what: `${bombMib} MiB of blanks`, make: () => blanks(bombMib) },
  ];
  for (const c of cases) {
    const file = path.join(home.dir, 'open.qly');
    const size = await writeProjectFile(file, c.make);
    const procs = processesOf(home.dir);
    for (const p of procs) fs.writeFileSync(`/proc/${p.pid}/clear_refs`, '5');  // peak from here
    const loadBefore = load();
    const r = await app.runAsync(`
      const [file] = arguments;
      applyCapturedSteps([{ html: '<p>x</p>', rect: { x: 1, y: 1, w: 10, h: 10 } }]);
      const banner = document.getElementById('loadErrorBanner');
      if (banner) banner.remove();
      // The shell's object is frozen: the editor's way to it answers the file in place of the dialog.
      const real = desktopShell;
      desktopShell = () => ({ core: window.__QUILLORY__.core, dialog: { open: async () => file } });
      const t0 = performance.now();
      try { await openProjectAs(); } finally { desktopShell = real; }
      const ms = performance.now() - t0;
      const b = document.getElementById('loadErrorBanner');
      return { ms, steps: steps.length, message: b && b.style.display !== 'none' ? b.textContent : '' };
    `, file);
    console.log(`${c.what}: text ${mb(size.text / 1048576)}, file ${(size.file / 1048576).toFixed(1)} MB; load ${loadBefore}`);
    console.log(`  answer after ${(r.ms / 1000).toFixed(2)} s: ${r.message ? 'message "' + r.message + '"' : r.steps + ' steps open'}`);
    for (const p of procs) console.log(`  ${p.name} (${p.pid}): peak ${mb(status(p.pid, 'VmHWM'))}, now ${mb(status(p.pid, 'VmRSS'))}`);
  }
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
