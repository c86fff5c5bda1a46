// What the editor benchmarks read beside their timings: the CPU time, page faults and peak memory
// of the app's processes (every process started with the app's HOME: the program, its web and
// network processes) from /proc, and the floors, each run as a process of its own apart from the
// app: the project codec alone (project_codec_floor) and `gzip -6 | base64` as shell commands.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { startXvfb, makeHome, launchApp } from '../../tests/e2e/lib/app.mjs';

const TICK = 100; // USER_HZ on Linux
const PAGE_KB = 4;

export const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// The sizes a run measures: `--sizes 50,100` picks them; `--all` is every size, 1,000 steps of 500 KB
// (about 500 MB of text) included, which takes minutes and several GB.
export function sizesFromArgs(argv) {
  if (argv.includes('--all')) return [50, 100, 200, 400, 1000];
  const i = argv.indexOf('--sizes');
  return (i > 0 ? argv[i + 1] : '50,100,200').split(',').map(Number).filter((x) => x > 0);
}

export function procsOfHome(dir) {
  const mark = Buffer.from(`\0HOME=${dir}\0`);
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${p}/environ`)]).includes(mark); } catch { return false; }
  }).map(Number);
}

function stat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    // Fields from the state on: minflt is the 8th, majflt the 10th, utime and stime the 12th and 13th.
    return { name, minflt: Number(f[7]), majflt: Number(f[9]), cpu: (Number(f[11]) + Number(f[12])) / TICK };
  } catch {
    return null;
  }
}

function hwmKb(pid, field = 'VmHWM') {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Which of the app's processes is which: the web process does the page's work.
const role = (name) => (/WebKitWebProces/.test(name) ? 'web' : /^quillory/.test(name) ? 'app' : 'other');

// Starts a probe over the app's processes: the peaks are reset (clear_refs) so that end() gives the
// peak of what ran in between; CPU time and faults are differences.
export function startProbe(homeDir) {
  const pids = procsOfHome(homeDir);
  const before = new Map();
  let appStartMb = 0;
  for (const p of pids) {
    try { fs.writeFileSync(`/proc/${p}/clear_refs`, '5'); } catch { /* not ours or gone */ }
    const s = stat(p);
    if (s) before.set(p, s);
    if (s && role(s.name) === 'app') appStartMb = hwmKb(p, 'VmRSS') / 1024;
  }
  const t0 = performance.now();
  return {
    end() {
      const wall = (performance.now() - t0) / 1000;
      const out = { wall, cpu: 0, minflt: 0, majflt: 0, webHwmMb: 0, appHwmMb: 0, appStartMb };
      for (const [p, a] of before) {
        const b = stat(p);
        if (!b) continue;
        out.cpu += b.cpu - a.cpu;
        out.minflt += b.minflt - a.minflt;
        out.majflt += b.majflt - a.majflt;
        const r = role(b.name);
        if (r === 'web') out.webHwmMb = Math.max(out.webHwmMb, hwmKb(p) / 1024);
        if (r === 'app') out.appHwmMb = Math.max(out.appHwmMb, hwmKb(p) / 1024);
      }
      return out;
    },
  };
}

// CPU seconds of the children this process has waited for so far (user plus system).
function childCpu() {
  const s = fs.readFileSync('/proc/self/stat', 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return (Number(f[13]) + Number(f[14])) / TICK;
}

// The codec alone on the same bytes: decode of the app's file (keeping the text), then encode of
// that text. `env` carries the app's project file key.
export function codecFloor(tool, qlyFile, dir, env) {
  const text = path.join(dir, 'floor-text.json');
  const out = path.join(dir, 'floor.qly');
  const run = (...a) => JSON.parse(execFileSync(tool, a, { env: { ...process.env, ...env }, encoding: 'utf8', maxBuffer: 1 << 20 }));
  const decode = run('decode', qlyFile, text);
  const encode = run('encode', text, out);
  fs.rmSync(text, { force: true });
  fs.rmSync(out, { force: true });
  return { decode, encode };
}

// `gzip -6 | base64` of a file as shell commands: wall and CPU seconds of the pipeline.
export function gzipBase64Floor(jsonFile) {
  const c0 = childCpu();
  const t0 = performance.now();
  const r = spawnSync('sh', ['-c', 'gzip -6 -c "$0" | base64 -w0 > /dev/null', jsonFile], { stdio: 'inherit' });
  const wall = (performance.now() - t0) / 1000;
  if (r.status !== 0) throw new Error('gzip -6 | base64 failed');
  return { wall, cpu: childCpu() - c0 };
}

export const secs = (x) => x.toFixed(2) + ' s';
export const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '-');
export const faults = (p) => `faults ${p.minflt} minor, ${p.majflt} major; peak web ${p.webHwmMb.toFixed(0)} MB, app ${p.appHwmMb.toFixed(0)} MB (${p.appStartMb.toFixed(0)} MB at its start)`;

export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

// The real app in an X server and HOME of its own, for one size; stop() ends all three.
export async function startBenchApp(binary) {
  const xvfb = await startXvfb();
  const home = makeHome();
  const app = await launchApp({ xvfb, home, binary });
  // A loaded machine takes minutes where a quiet one takes seconds.
  await app.driver.manage().setTimeouts({ script: 3600000 });
  return { xvfb, home, app, async stop() { await app.stop(); await xvfb.stop(); home.remove(); } };
}
