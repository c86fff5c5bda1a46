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
} finally {
  await app.stop();
  await xvfb.stop();
  home.remove();
}
