// End-to-end harness: the real program on its own Xvfb display with its own HOME and XDG folders,
// started and driven by WebKitWebDriver through selenium-webdriver.
//
//   const x = await startXvfb();                 // {display, stop()}
//   const home = makeHome();                     // {dir, env, remove()}
//   const app = await launchApp({ xvfb: x, home });
//   await app.run('return document.title');      // script in the page's top frame
//   await app.invoke('build_info');              // core.invoke through the real bridge
//   await app.stop();  home.remove();  await x.stop();
//
// QLY_APP (the built quillory) and QLY_TESTHOOKS_APP (the same program with the test commands
// qly_test_echo and qly_test_emit) come from ctest's environment.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { WAIT_MS } from '../../page/lib/browser.mjs';

// The one bound of every wait in these tests, shared with the page tests.
export { WAIT_MS };

export const APP = process.env.QLY_APP || path.resolve('build/src/main/quillory');
export const TESTHOOKS_APP = process.env.QLY_TESTHOOKS_APP || path.resolve('build/src/main/quillory_testhooks');
const DRIVER = process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver';

// What this file is waiting for right now, and what it started: a file that outlives its ctest
// timeout is ended by the watchdog below, which first says where it hung.
const pending = new Set();
const started = new Set();
const homes = new Set();

// Runs `fn` with `what` named as pending while it runs.
export async function during(what, fn) {
  const token = { what };
  pending.add(token);
  try {
    return await fn();
  } finally {
    pending.delete(token);
  }
}

// ctest passes its timeout for the file; the watchdog fires a little before ctest would kill it
// (the run inside a network namespace a little earlier, so that its words reach the outer run).
const FILE_S = Number(process.env.QLY_TEST_TIMEOUT) || 0;
if (FILE_S) {
  const margin = process.env.QLY_E2E_NETNS ? 40 : 20;
  setTimeout(() => {
    const what = [...pending].map((t) => t.what);
    process.stderr.write(`watchdog: ${FILE_S - margin} s gone, ctest's timeout is ${FILE_S} s; still waiting for: ` +
      `${what.length ? what.join('; ') : 'nothing the harness waits on (a test\'s own await)'}\n`);
    for (const proc of started) {
      for (const p of childPids(proc.pid)) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
      try { proc.kill('SIGKILL'); } catch { /* gone */ }
    }
    for (const dir of homes) endProcessesWithHome(dir);
    process.exit(1);
  }, (FILE_S - margin) * 1000).unref();
}

// A process the watchdog ends with the file.
export function track(proc) {
  started.add(proc);
  proc.on('exit', () => started.delete(proc));
  return proc;
}

// Environment common to everything started for a test: no accessibility bus, no session bus
// leaking in from the developer's desktop.
function baseEnv(extra) {
  const env = { ...process.env, NO_AT_BRIDGE: '1', GTK_A11Y: 'none', GDK_BACKEND: 'x11', ...extra };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts Xvfb on a display of its own: Xvfb picks a free display number and writes it to the pipe.
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const proc = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(':' + out.trim());
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${stderr}`)));
  });
  return {
    display,
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.on('exit', () => resolve());
      proc.kill('SIGTERM');
    }),
  };
}

// A fresh HOME with XDG folders; `env` holds the variables that point there.
export function makeHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-e2e-'));
  const env = {
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_RUNTIME_DIR: path.join(dir, 'runtime'),
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'])
    fs.mkdirSync(env[k], { recursive: true, mode: 0o700 });
  // The web view's helper processes (and the driver's) can outlive the program and keep writing
  // their caches here, so whatever still runs with this HOME is ended before the folder goes.
  homes.add(dir);
  const remove = () => {
    homes.delete(dir);
    endProcessesWithHome(dir);
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
  };
  return { dir, env, remove };
}

// Kills every process of ours whose environment has HOME=dir and waits until none runs (a zombie
// no longer writes). Synchronous, so that every caller's cleanup stays as it is.
function endProcessesWithHome(dir) {
  const mark = Buffer.from(`\0HOME=${dir}\0`);
  const withHome = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p) && Number(p) !== process.pid).filter((p) => {
    try {
      return Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${p}/environ`)]).includes(mark)
        && !fs.readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z');
    } catch { return false; }
  }).map(Number);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let left = withHome(), tries = 0; left.length && tries < 200; left = withHome(), tries++) {
    for (const p of left) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    Atomics.wait(pause, 0, 0, 10);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on the port, or rejects when `proc` ends first.
async function waitForPort(port, proc, what) {
  for (let delay = 10; ; delay = Math.min(delay * 2, 200)) {
    if (proc.exitCode !== null) throw new Error(`${what} exited with ${proc.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, delay));
  }
}

// Starts the program under WebKitWebDriver on the given display and opens a session on its main
// window. `env` adds variables for the program (the driver passes its environment on).
export async function launchApp({ xvfb, home, binary = APP, env = {}, args = [] }) {
  const port = await freePort();
  const driverProc = track(spawn(DRIVER, [`--port=${port}`], {
    env: baseEnv({ DISPLAY: xvfb.display, ...home.env, ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let driverLog = '';
  driverProc.stdout.on('data', (d) => { driverLog += d; });
  driverProc.stderr.on('data', (d) => { driverLog += d; });
  const stopDriver = () => new Promise((resolve) => {
    if (driverProc.exitCode !== null || driverProc.signalCode) return resolve();
    driverProc.on('exit', () => resolve());
    driverProc.kill('SIGTERM');
  });
  let driver;
  try {
    await during('the program to start', () => startSession());
  } catch (e) {
    await stopDriver();
    // The program's own last words reach us through the driver's pipes, which can close after it exits.
    if (driverProc.stderr.readable) {
      await new Promise((resolve) => {
        const t = setTimeout(resolve, 5000);
        driverProc.stderr.once('close', () => { clearTimeout(t); resolve(); });
      });
    }
    e.message += `\n--- WebKitWebDriver output ---\n${driverLog}`;
    throw e;
  }

  async function startSession() {
    await waitForPort(port, driverProc, 'WebKitWebDriver');
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary, args: ['--automation', ...args] });
    driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps);
    // A program that stops during start-up (a bad setting) leaves the driver waiting for a session
    // that never opens: its exit is reported instead, with its own words in the driver's output.
    const session = driver.getSession();
    session.catch(() => { /* reported by the race below */ });
    const watch = watchStartExit(driverProc.pid, binary);
    try {
      await Promise.race([session, watch.exited]);
    } finally {
      watch.stop();
    }
    await driver.manage().setTimeouts({ script: WAIT_MS });
    // The page is loaded when the session opens on it; wait until its document has finished.
    await until(async () => (await driver.executeScript('return document.readyState')) === 'complete', 'the page loaded');
  }

  const app = {
    driver,
    log: () => driverLog,
    // A script in the page's top frame; `return` gives its value.
    run: (script, ...a) => driver.executeScript(script, ...a),
    // core.invoke in the page; resolves {ok, value} or {ok: false, error} (the rejection value itself).
    invoke: (cmd, args) => driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__QUILLORY__.core.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`, cmd, args),
    // Runs an async function body in the page (`await` allowed); resolves with its return value.
    runAsync: (body, ...a) => driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e && e.stack || e) }));`, ...a)
      .then((r) => { if (!r.ok) throw new Error(r.error); return r.value; }),
    // Ends the session, waits for the program to exit, then stops the driver. Never throws.
    async stop() {
      const children = childPids(driverProc.pid);
      try { await driver.quit(); } catch { /* the program may already be gone */ }
      await waitForExit(children, 10000);
      await stopDriver();
    },
  };
  return app;
}

// Rejects once the program the driver started has exited (reaped, or a zombie not yet reaped);
// stop() ends the watch. The driver starts helpers of its own (dbus-launch), so only a child
// running `binary` counts.
function watchStartExit(driverPid, binary) {
  let timer = null;
  let stopped = false;
  const seen = new Set();
  const runs = (p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === binary; } catch { return false; }
  };
  const gone = (p) => {
    try { return fs.readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z'); } catch { return true; }
  };
  const exited = new Promise((resolve, reject) => {
    const tick = () => {
      if (stopped) return;
      childPids(driverPid).forEach((p) => { if (!seen.has(p) && runs(p)) seen.add(p); });
      if ([...seen].some(gone)) return reject(new Error('the program exited during start-up'));
      timer = setTimeout(tick, 50);
    };
    tick();
  });
  exited.catch(() => { /* only raced */ });
  return { exited, stop: () => { stopped = true; clearTimeout(timer); } };
}

function childPids(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// Waits until none of the processes is alive (polling /proc: there is no exit signal for a process
// that is not our child); kills what is left after `ms`.
async function waitForExit(pids, ms) {
  const alive = (p) => { try { process.kill(p, 0); return !fs.readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z'); } catch { return false; } };
  const end = Date.now() + ms;
  for (let delay = 10; pids.some(alive) && Date.now() < end; delay = Math.min(delay * 2, 100))
    await new Promise((r) => setTimeout(r, delay));
  for (const p of pids.filter(alive)) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
}

// Polls `fn` until it gives a truthy value (returned) or the one bound has passed (an error naming
// `what`).
export function until(fn, what) {
  return during(what, async () => {
    const end = Date.now() + WAIT_MS;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (${WAIT_MS / 1000} s)`);
      await new Promise((r) => setTimeout(r, 100));
    }
  });
}

// Runs a command to its end; resolves {code, stdout, stderr}.
export function runProcess(file, args, { env = {}, timeout = WAIT_MS } = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { env: baseEnv(env), timeout, maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : null) : 0, signal: err?.signal ?? null, stdout, stderr });
    });
  });
}

// The X window of the program's main window: {id, width, height} from xwininfo, or null.
export async function findWindow(display, title = 'Quillory') {
  const { stdout } = await runProcess('xwininfo', ['-root', '-tree'], { env: { DISPLAY: display } });
  for (const line of stdout.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+/);
    if (m && m[2] === title) return { id: m[1], width: Number(m[3]), height: Number(m[4]) };
  }
  return null;
}

// The X properties of a window, as xprop prints them.
export async function windowProps(display, id) {
  const { stdout } = await runProcess('xprop', ['-id', id], { env: { DISPLAY: display } });
  return stdout;
}
