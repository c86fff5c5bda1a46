// Bridge benchmark: strings of 1, 10 and 100 MB go from the page through core.invoke to the native
// side and back (the test build's echo command) in the real web view under Xvfb. Prints the median
// of a few round trips per size.
//   node bench/bridge/run.mjs [path/to/quillory_testhooks]
import { startXvfb, makeHome, launchApp, TESTHOOKS_APP } from '../../tests/e2e/lib/app.mjs';

const binary = process.argv[2] || TESTHOOKS_APP;
const sizes = [1, 10, 100];
const runs = Number(process.env.RUNS || 3);

const xvfb = await startXvfb();
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
try {
  console.log(`bridge round trip through core.invoke (median of ${runs})`);
  for (const mb of sizes) {
    const times = await app.runAsync(`
      const [mb, runs] = arguments;
      // Mostly ASCII with a few characters that JSON escapes or encodes as several bytes.
      const unit = 'abcdefghijklmnopqrstuvwxyz0123456789"\\\\\\u00e9\\n'.repeat(16);
      const text = unit.repeat(Math.ceil(mb * 1024 * 1024 / unit.length)).slice(0, mb * 1024 * 1024);
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        const r = await window.__QUILLORY__.core.invoke('qly_test_echo', { text });
        out.push(performance.now() - t0);
        if (r.text.length !== text.length || r.text !== text) throw new Error('echo differs');
      }
      return out;`, mb, runs);
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`${String(mb).padStart(4)} MB  ${(median / 1000).toFixed(3).padStart(8)} s   (all: ${times.map((t) => (t / 1000).toFixed(3)).join(', ')})`);
  }
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
