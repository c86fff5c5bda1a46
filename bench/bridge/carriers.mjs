// Where a bulk round trip's time goes, and whether several calls in flight at once carry it faster:
// in the real web view, with the test build's commands (qly_test_echo_text answers its text,
// qly_test_plugin_calls ignores its arguments and answers a short list, so it times the way there).
//   node bench/bridge/carriers.mjs [path/to/quillory_testhooks]
// MB=100 RUNS=3; SPLITS=4x8,16x4 (MB per call x calls in flight); ONLY_SPLITS=1 skips the one-call ways.
import os from 'node:os';
import { startXvfb, makeHome, launchApp, TESTHOOKS_APP } from '../../tests/e2e/lib/app.mjs';

const binary = process.argv[2] || TESTHOOKS_APP;
const mb = Number(process.env.MB || 100);
const runs = Number(process.env.RUNS || 3);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
await app.driver.manage().setTimeouts({ script: 900000 });

// Each way takes the text and answers the text that came back (or null when it only goes there).
const ways = {
  ...(process.env.ONLY_SPLITS ? {} : {
    'stringify and encode in the page': `async (text) => { new TextEncoder().encode(JSON.stringify({ text })); return null; }`,
    'way there only (one call)': `async (text) => { await window.__QUILLORY__.core.invoke('qly_test_plugin_calls', { text }); return null; }`,
    'round trip, one call': `(text) => window.__QUILLORY__.core.invoke('qly_test_echo_text', { text })`,
  }),
  ...Object.fromEntries((process.env.SPLITS || '4x4,8x8,16x4,16x8').split(',').map((s) => s.split('x').map(Number))
    .map(([size, inFlight]) => [
    `round trip, ${size} MB calls, ${inFlight} in flight`, `async (text) => {
      const n = ${size} * 1048576, parts = [];
      for (let i = 0; i < text.length; i += n) parts.push(text.slice(i, i + n));
      const out = new Array(parts.length);
      let next = 0;
      const lane = async () => { while (next < parts.length) { const i = next++;
        out[i] = await window.__QUILLORY__.core.invoke('qly_test_echo_text', { text: parts[i] }); } };
      await Promise.all(Array.from({ length: ${inFlight} }, lane));
      return out.join('');
    }`])),
};

try {
  console.log(`${mb} MB, median of ${runs}; load average at start: ${load()}`);
  for (const [name, fn] of Object.entries(ways)) {
    const times = [];
    for (let i = 0; i < runs; i++) {
      times.push(await app.runAsync(`
        const [mb] = arguments;
        const unit = 'abcdefghijklmnopqrstuvwxyz0123456789"\\\\\\u00e9\\n'.repeat(16);
        const text = unit.repeat(Math.ceil(mb * 1048576 / unit.length)).slice(0, mb * 1048576);
        const way = ${fn};
        const t0 = performance.now();
        const back = await way(text);
        const ms = performance.now() - t0;
        if (back !== null && back !== text) throw new Error('echo differs');
        return ms;`, mb));
    }
    const med = times.slice().sort((a, b) => a - b)[Math.floor(times.length / 2)];
    console.log(`${name.padEnd(42)} ${(med / 1000).toFixed(3).padStart(8)} s  (all: ${times.map((t) => (t / 1000).toFixed(3)).join(', ')}; load ${load()})`);
  }
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
