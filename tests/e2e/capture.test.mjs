// The capture server inside the real program: a step posted to 127.0.0.1:47311 reaches a listener that
// the page registered through event.listen and becomes a step of the open demo, the page itself can
// ping the server and shows the extension as connected, and a paired contact is written to
// "extension.json" in the data folder.
//
// The port is fixed, so two programs started by tests running side by side would share it. The file
// therefore runs itself again inside a private network namespace (unshare -rn), where port 47311 is
// this program's alone; without namespaces it is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb, makeHome, launchApp, until } from './lib/app.mjs';
import { inOwnNetns, testInOwnNetns } from './lib/netns.mjs';

const SELF = fileURLToPath(import.meta.url);
const PORT = 47311;
const TOKEN = 'e2e-pairing-token-0123456789abc'; // 31 characters, handed to the program by environment

function request(method, target, headers = {}, body = '') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: PORT, method, path: target, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.rawHeaders, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

if (!inOwnNetns()) {
  testInOwnNetns('capture server end to end, in a network namespace of its own', SELF);
} else {
  let xvfb, home, app;
  let pairedContactAt = 0; // when the last request with the pairing token was sent
  before(async () => {
    xvfb = await startXvfb();
    home = makeHome();
    app = await launchApp({ xvfb, home, env: { QUILLORY_PAIRING_TOKEN: TOKEN } });
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
    // The web process may still be writing its caches while it ends: a folder left in the temporary
    // directory is no failure of this test.
    try {
      if (home) fs.rmSync(home.dir, { recursive: true, force: true, maxRetries: 10 });
    } catch { /* left for the system's temporary-file cleaning */ }
  });

  test('a posted step reaches the page\'s listener with the same values and sorted keys', async () => {
    await app.runAsync(`
      let arrived;
      window.__e2eStep = new Promise((resolve) => { arrived = resolve; });
      await window.__QUILLORY__.event.listen('capture-step-received', (e) => arrived(e.payload));
      return true;`);
    const step = {
      url: 'https://app.example/dashboard',
      html: '<p class="x">Caf\u00e9 \u2014 "quoted"</p>\n'.repeat(5000),
      rect: { y: 20, x: 10, width: 100, height: 30 },
      timestamp: 1700000000123,
    };
    pairedContactAt = Date.now();
    const r = await request('POST', '/capture', { 'X-Quillory-Local': TOKEN, 'Content-Type': 'application/json' },
      JSON.stringify(step));
    assert.equal(r.status, 200);
    assert.equal(r.body, '{"success":true}');
    // The large html is kept natively too: the step names it, and the editor's own listener (the
    // first) takes the name off the step it shares with this one and keeps it for the save.
    const got = await app.runAsync(`return [await window.__e2eStep].map((p) => [p, Object.keys(p), Object.keys(p.rect),
      textRefFor(p.html)])[0]`);
    assert.deepEqual(got[0], step);
    assert.match(got[3], /^t[0-9a-f]+$/);
    assert.deepEqual(got[1], ['html', 'rect', 'timestamp', 'url']);
    assert.deepEqual(got[2], ['height', 'width', 'x', 'y']);
  });

  test('posted steps join the demo in the sidebar in click order, one by one', async () => {
    const post = (n, timestamp) => request('POST', '/capture', { 'X-Quillory-Local': TOKEN },
      JSON.stringify({ title: 'Page ' + n + ' | Example', url: 'https://app.example/' + n, timestamp,
        html: '<h1 style="margin:40px">Page ' + n + '</h1><button style="margin:40px">Go</button>',
        rect: { x: 40, y: 120, w: 60, h: 30 }, viewport: { w: 1280, h: 800 } }));
    const labels = () => app.run(`return Array.from(document.querySelectorAll('#stepList .step-item .label'))
      .map((el) => el.textContent)`);
    const waitFor = (n) => until(async () => (await labels()).length === n, `${n} steps in the sidebar`);
    // The step posted by the test above already opened a demo.
    await waitFor(1);
    const T = 1700000005000;
    assert.equal((await post(1, T)).status, 200);
    await waitFor(2);
    assert.equal(await app.run('return document.getElementById("emptyState").style.display'), 'none');
    assert.equal((await post(3, T + 2000)).status, 200);
    await waitFor(3);
    assert.equal((await post(2, T + 1000)).status, 200);
    await waitFor(4);
    assert.deepEqual((await labels()).slice(1), ['Page 1', 'Page 2', 'Page 3']);
    assert.equal(await app.run('return document.querySelectorAll("#stageWrap .stage").length'), 1, 'a stage is shown');
    await until(async () => (await app.run('return document.getElementById("flConnTitle").textContent'))
      === 'Recorder Connected', 'the connected title');
  });

  test('a wrong token is refused', async () => {
    const r = await request('POST', '/capture', { 'X-Quillory-Local': TOKEN.replace('e2e', 'E2E') }, '{}');
    assert.equal(r.status, 403);
    assert.equal(r.body, '{"success":false,"error":"Missing or invalid pairing token"}');
  });

  test('the page can fetch "/ping"; a paired ping is recorded in extension.json', async () => {
    const fromPage = await app.runAsync(`
      const res = await fetch('http://127.0.0.1:${PORT}/ping');
      return [res.status, await res.text()];`);
    assert.equal(fromPage[0], 200);
    // The post above carried the token: that was contact a moment ago, at most the time measured
    // since then (whole seconds on both sides, so one more at a second's edge).
    const seenAgo = (body, since) => {
      const m = /^\{"status":"ok","licensed":true,"extensionSeenSecsAgo":(\d+)\}$/.exec(body);
      assert.ok(m, body);
      const bound = Math.ceil((Date.now() - since) / 1000) + 1;
      assert.ok(Number(m[1]) <= bound, `${m[1]} s ago, at most ${bound}`);
    };
    seenAgo(fromPage[1], pairedContactAt);

    const paired = await request('GET', '/ping', { 'X-Quillory-Local': TOKEN });
    seenAgo(paired.body, pairedContactAt);
    const file = path.join(home.env.XDG_DATA_HOME, 'com.quillory.app', 'extension.json');
    assert.match(fs.readFileSync(file, 'utf8'), /^\{"lastSeen":\d+\}$/);
  });

  // The page's web process ends (it crashed once under load): captures are refused for the extension
  // to send again while no page listens, and the editor is loaded again.
  test('when the web process ends, captures are refused until the editor is loaded again', async () => {
    const mark = Buffer.from(`\0HOME=${home.dir}\0`);
    const webProcesses = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
      try {
        return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess')
          && Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${p}/environ`)]).includes(mark);
      } catch { return false; }
    }).map(Number);
    assert.ok(webProcesses.length > 0, 'the page runs in a web process');
    const post = (n) => request('POST', '/capture', { 'X-Quillory-Local': TOKEN },
      JSON.stringify({ title: 'After ' + n, url: 'https://app.example/a', html: '<p>after</p>', rect: { x: 1, y: 2, w: 3, h: 4 } }));
    for (const p of webProcesses) process.kill(p, 'SIGKILL');

    const refused = await until(async () => {
      const r = await post(0);
      return r.status === 503 && r;
    }, 'a capture refused while no page listens');
    assert.equal(refused.body, '{"success":false,"error":"The editor is not ready for captures, try again"}');

    const r = await until(async () => {
      const a = await post(1);
      return a.status !== 503 && a;
    }, 'a capture the new page takes');
    // Taken only by a listener of the page loaded anew (the automation session ended with the old one).
    assert.equal(r.body, '{"success":true}');
  });
}
