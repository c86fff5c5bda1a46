// Bridge benchmark: strings of 1, 10 and 100 MB go from the page through core.invoke to the native
// side and back (the test build's echo commands) in the real web view under Xvfb, beside the same
// round trip to a loopback HTTP echo server by fetch from the same page. Prints the median of a few
// round trips per size and the page faults of the program's processes during them.
//   node bench/bridge/run.mjs [path/to/quillory_testhooks]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { startXvfb, makeHome, launchApp, TESTHOOKS_APP } from '../../tests/e2e/lib/app.mjs';

const binary = process.argv[2] || TESTHOOKS_APP;
const sizes = [1, 10, 100];
const runs = Number(process.env.RUNS || 3);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// Page faults (minor and major) of every process started below this one: the driver, the program
// and its web processes.
function faults() {
  const parent = new Map();
  const stat = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(d), Number(f[1]));
      stat.set(Number(d), { name: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), flt: Number(f[7]) + Number(f[9]) });
    } catch { /* gone */ }
  }
  let sum = 0;
  for (const [pid, st] of stat) {
    if (st.name === 'Xvfb') continue;
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) { sum += st.flt; break; }
  }
  return sum;
}

// The loopback echo: the request body back as the answer body.
const echo = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(Buffer.concat(chunks));
  });
});
await new Promise((r) => echo.listen(0, '127.0.0.1', r));
const echoUrl = `http://127.0.0.1:${echo.address().port}/echo`;

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
await app.driver.manage().setTimeouts({ script: 900000 });

// One way of carrying {text} to the other side and back in the page; answers the text that came back.
const ways = {
  'core.invoke, JSON answer': `(text) => window.__QUILLORY__.core.invoke('qly_test_echo', { text }).then((r) => r.text)`,
  'core.invoke, text answer': `(text) => window.__QUILLORY__.core.invoke('qly_test_echo_text', { text })`,
  'core.invoke, text answer, 1 MB calls': `async (text) => {
      const parts = [];
      for (let i = 0; i < text.length; i += 1048576)
        parts.push(await window.__QUILLORY__.core.invoke('qly_test_echo_text', { text: text.slice(i, i + 1048576) }));
      return parts.join('');
    }`,
  'loopback fetch echo': `(text) => fetch(${JSON.stringify(echoUrl)}, { method: 'POST', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ text }), cache: 'no-store' }).then((r) => r.text()).then((t) => JSON.parse(t).text)`,
};

try {
  console.log(`load average at start: ${load()}`);
  // A fresh-page cost probe: 100 MB of new memory touched in the page.
  const probe = await app.runAsync(`const t0 = performance.now(); const a = new Uint8Array(100 * 1048576); for (let i = 0; i < a.length; i += 4096) a[i] = 1; return performance.now() - t0;`);
  console.log(`fresh-page probe: touching 100 MB of new memory in the page took ${(probe / 1000).toFixed(3)} s`);
  console.log(`round trip of {text} (median of ${runs}); page faults of the program's processes per round trip`);
  for (const mb of sizes) {
    for (const [name, fn] of Object.entries(ways)) {
      if (mb < 100 && name.includes('1 MB calls')) continue;
      const times = [];
      const flts = [];
      for (let i = 0; i < runs; i++) {
        const f0 = faults();
        const ms = await app.runAsync(`
          const [mb] = arguments;
          // Mostly ASCII with a few characters that JSON escapes or encodes as several bytes.
          const unit = 'abcdefghijklmnopqrstuvwxyz0123456789"\\\\\\u00e9\\n'.repeat(16);
          const text = unit.repeat(Math.ceil(mb * 1024 * 1024 / unit.length)).slice(0, mb * 1024 * 1024);
          const way = ${fn};
          const t0 = performance.now();
          const back = await way(text);
          const ms = performance.now() - t0;
          if (back.length !== text.length || back !== text) throw new Error('echo differs');
          return ms;`, mb).catch((e) => String(e.message).split('\n')[0]);
        if (typeof ms === 'string') {
          times.length = 0;
          console.log(`${String(mb).padStart(4)} MB  ${name.padEnd(38)} unavailable: ${ms}`);
          break;
        }
        times.push(ms);
        flts.push(faults() - f0);
      }
      if (!times.length) continue;
      const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
      console.log(`${String(mb).padStart(4)} MB  ${name.padEnd(38)} ${(med(times) / 1000).toFixed(3).padStart(8)} s  ` +
        `faults ${String(med(flts)).padStart(8)}   (all: ${times.map((t) => (t / 1000).toFixed(3)).join(', ')}; load ${load()})`);
    }
  }

  // An event of about 20 MB (a step-like object) from a native thread to a page listener, against the
  // page's own JSON.parse and stringify of the same text. qly_test_emit first carries the value to the
  // native side; that part is timed alone (the same call with no event) and taken off.
  const ev = await app.runAsync(`
    const runs = arguments[0];
    const step = { url: 'https://app.example/', html: '<div class="row">caf\\u00e9 "q"</div>'.repeat(640000),
      rows: Array.from({ length: 20000 }, (_, i) => ({ i, t: 'x' + i })) };
    const text = JSON.stringify(step);
    const q = window.__QUILLORY__;
    let arrived;
    await q.event.listen('bench-event', (e) => arrived(e.payload));
    const total = [], carry = [], parse = [];
    for (let i = 0; i < runs; i++) {
      const got = new Promise((resolve) => { arrived = resolve; });
      const t0 = performance.now();
      await q.core.invoke('qly_test_emit', { events: [['bench-event', step]] });
      const p = await got;
      total.push(performance.now() - t0);
      if (p.html.length !== step.html.length) throw new Error('event differs');
      const t1 = performance.now();
      await q.core.invoke('qly_test_emit', { events: [], step });
      carry.push(performance.now() - t1);
      const t2 = performance.now();
      JSON.stringify(JSON.parse(text));
      parse.push(performance.now() - t2);
    }
    return { mb: text.length / 1048576, total, carry, parse };`, runs);
  const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)] / 1000;
  console.log(`event of ${ev.mb.toFixed(1)} MB to a listener: ${(med(ev.total) - med(ev.carry)).toFixed(3)} s ` +
    `(call and event ${med(ev.total).toFixed(3)} s, the call alone ${med(ev.carry).toFixed(3)} s); ` +
    `the page's JSON.parse and stringify of it: ${med(ev.parse).toFixed(3)} s`);
  console.log(`load average at end: ${load()}`);
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
  echo.close();
}
