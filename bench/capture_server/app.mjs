// The real program: a 21 MB step POSTed to its capture server on 127.0.0.1:47311, timed from the last
// byte handed to the socket to the moment the page's event.listen handler runs. Both clocks are
// Date.now() on this machine. Port 47311 must be free.
//   node bench/capture_server/app.mjs [path/to/quillory]
import http from 'node:http';
import net from 'node:net';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';

const binary = process.argv[2] || APP;
const runs = Number(process.env.RUNS || 5);
const TOKEN = 'bench-pairing-token-0123456789a'; // 31 characters

const busy = await new Promise((resolve) => {
  const s = net.connect(47311, '127.0.0.1');
  s.once('connect', () => { s.destroy(); resolve(true); });
  s.once('error', () => resolve(false));
});
if (busy) throw new Error('port 47311 is in use');

const html = '<div class="card" data-id="1234"><p>Caf\u00e9 \u2014 ordered list</p>\n<a href="/x?a=1&b=2">link</a></div>\n'
  .repeat(140000);
const step = JSON.stringify({
  url: 'https://app.example.com/dashboard', html, styleSheets: ['.card{color:#333;margin:0 4px}\n'.repeat(66000)],
  viewport: { width: 1440, height: 900 }, rect: { x: 120.5, y: 300.25, width: 200, height: 48 },
  clickPoint: { x: 220, y: 324 }, scroll: { x: 0, y: 1200 },
  thumbnail: 'data:image/png;base64,' + 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ'.repeat(90000), timestamp: 1700000000123,
});

function post() {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: 47311, method: 'POST', path: '/capture', agent: false,
      headers: { 'X-Quillory-Local': TOKEN, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(step) } },
    (res) => { res.resume(); res.on('end', () => resolve({ status: res.statusCode, lastByte })); });
    let lastByte = 0;
    req.on('finish', () => { lastByte = Date.now(); });
    req.on('error', reject);
    req.end(step);
  });
}

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary, env: { QUILLORY_PAIRING_TOKEN: TOKEN } });
try {
  const times = [];
  for (let i = 0; i < runs; i++) {
    await app.runAsync(`
      let arrived;
      window.__benchStep = new Promise((resolve) => { arrived = resolve; });
      window.__benchUnlisten = await window.__QUILLORY__.event.listen('capture-step-received',
        (e) => arrived([Date.now(), e.payload.html.length]));
      return true;`);
    const r = await post();
    if (r.status !== 200) throw new Error(`status ${r.status}`);
    const [at, length] = await app.runAsync('const v = await window.__benchStep; window.__benchUnlisten(); return v;');
    if (length !== html.length) throw new Error('payload differs');
    times.push(at - r.lastByte);
  }
  times.sort((a, b) => a - b);
  console.log(`${(step.length / 1e6).toFixed(1)} MB step, last byte to page listener: median ${times[runs >> 1]} ms` +
    ` (all: ${times.join(', ')} ms)`);
} finally {
  await app.stop();
  await xvfb.stop();
  try { home.remove(); } catch { /* the web process may still be writing its caches */ }
}
