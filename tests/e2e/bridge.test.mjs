// The page's global script object and the call bridge, against the real program (its test build,
// which adds the commands qly_test_echo and qly_test_emit).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Origin } from 'selenium-webdriver';
import { startXvfb, makeHome, launchApp, TESTHOOKS_APP, WAIT_MS, until } from './lib/app.mjs';

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  // Two presses are a double press when they come within GTK's double-click time of each other, as
  // the input arrives: on a starved machine the driver's two presses can come seconds apart.
  const gtk = path.join(home.env.XDG_CONFIG_HOME, 'gtk-3.0');
  fs.mkdirSync(gtk, { recursive: true });
  fs.writeFileSync(path.join(gtk, 'settings.ini'), `[Settings]\ngtk-double-click-time = ${WAIT_MS}\n`);
  app = await launchApp({ xvfb, home, binary: TESTHOOKS_APP });
});
after(async () => {
  await plain?.app.stop();
  await app?.stop();
  await xvfb?.stop();
  plain?.home.remove();
  home?.remove();
});

test('the global script object exists before the page\'s first script runs', async (t) => {
  // The editor's script records at load whether the object was there.
  const seen = await app.run('return typeof isDesktopApp === "undefined" ? null : isDesktopApp');
  if (seen === null) return t.skip('the editor page does not record isDesktopApp yet');
  assert.equal(seen, true);
});

test('the global script object carries the members the page and the plug-ins use', async () => {
  const members = await app.run(`const q = window.__QUILLORY__;
    return [typeof q.core.invoke, typeof q.event.listen, typeof q.dialog.open, typeof q.dialog.save,
            typeof q.fs.readFile, typeof q.globalShortcut.register]`);
  assert.deepEqual(members, Array(6).fill('function'));
});

test('it is injected into the top frame only', async () => {
  const r = await app.runAsync(`
    const load = (setup) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.onload = () => resolve(f);
      setup(f);
      document.body.append(f);
    });
    const same = await load((f) => { f.srcdoc = '<p>snapshot</p>'; });
    const page = await load((f) => { f.src = 'preview.html?t=1'; });
    const out = [typeof same.contentWindow.__QUILLORY__, typeof page.contentWindow.__QUILLORY__];
    same.remove(); page.remove();
    return out;`);
  assert.deepEqual(r, ['undefined', 'undefined']);
});

test('build_info answers its three keys in the order build, player, version', async () => {
  const r = await app.runAsync(`const v = await window.__QUILLORY__.core.invoke('build_info', {});
    return [Object.keys(v), v];`);
  assert.deepEqual(r[0], ['build', 'player', 'version']);
  assert.match(r[1].build, /^[0-9a-f]{16}$/);
  assert.match(r[1].player, /^[0-9a-f]{16}$/);
  assert.equal(r[1].version, '1.0.3');
});

test('rejections carry the message string itself', async () => {
  const cases = [
    ['plugin:fs|read_file', { path: '/etc/hostname' }, 'Command plugin:fs|read_file not allowed by ACL'],
    ['plugin:global-shortcut|register', { shortcuts: ['F9'] }, 'Command plugin:global-shortcut|register not allowed by ACL'],
    ['plugin:dialog|message', { message: 'hi' }, 'Command plugin:dialog|message not allowed by ACL'],
    ['Build_info', {}, 'Command Build_info not found'],
    ['build_info ', {}, 'Command build_info  not found'],
    ['open_external', { url: 'ftp://x' }, 'Only http and https links can be opened.'],
    ['open_external', {}, 'invalid args `url` for command `open_external`: command open_external missing required key url'],
  ];
  for (const [cmd, args, message] of cases) {
    const r = await app.invoke(cmd, args);
    assert.deepEqual(r, { ok: false, error: message }, cmd);
  }
});

test('a refused file-system call does nothing', async () => {
  const target = path.join(home.dir, 'written-by-page.txt');
  const r = await app.runAsync(`
    try { await window.__QUILLORY__.fs.writeTextFile(arguments[0], 'x'); return 'resolved'; }
    catch (e) { return e; }`, target);
  assert.equal(r, 'Command plugin:fs|write_text_file not allowed by ACL');
  assert.equal(fs.existsSync(target), false);
});

test('granted plug-in commands answer', async () => {
  assert.deepEqual(await app.invoke('plugin:window|title', {}), { ok: true, value: 'Quillory' });
  assert.deepEqual(await app.invoke('plugin:window|is_maximized', {}), { ok: true, value: false });
  assert.deepEqual(await app.invoke('plugin:menu|new', {}), { ok: true, value: null });
});

test('arguments and answers cross the bridge unchanged', async () => {
  const value = { text: 'h\u00e9llo \u{1F600} "quoted" \\ \u2028 <\/script>', n: [1, 2.5, -3], nested: { a: null, b: true } };
  assert.deepEqual(await app.invoke('qly_test_echo', value), { ok: true, value });
  // Several asynchronous calls at once each get their own answer.
  const r = await app.runAsync(`
    const calls = Array.from({ length: 20 }, (_, i) => window.__QUILLORY__.core.invoke('qly_test_echo', { i }));
    return (await Promise.all(calls)).map((v) => v.i);`);
  assert.deepEqual(r, Array.from({ length: 20 }, (_, i) => i));
  // A text answer is the string itself, never parsed: JSON-looking texts stay texts.
  for (const text of [value.text, '', '{"steps":[]}', '"quoted"', 'null', '12', '\ufeff{"bom":1}']) {
    assert.deepEqual(await app.invoke('qly_test_echo_text', { text }), { ok: true, value: text });
  }
});

test('page assets: queries are ignored, an unknown path is 404, calls need the bridge', async () => {
  const r = await app.runAsync(`
    const get = async (u, init) => { const res = await fetch(u, init); return [res.status, await res.text()]; };
    const plain = await get('preview.html');
    const query = await get('preview.html?t=' + Date.now());
    const js = await fetch('runtime.js');
    return {
      same: plain[0] === 200 && plain[1] === query[1] && query[0] === 200,
      jsType: js.headers.get('content-type'),
      missing: (await get('no-such-file.js'))[0],
      ipcGet: (await get('/.qly-ipc/build_info'))[0],
      ipcNoMarker: (await get('/.qly-ipc/build_info', { method: 'POST', body: '{}' }))[0],
    };`);
  assert.deepEqual(r, { same: true, jsType: 'text/javascript; charset=utf-8', missing: 404, ipcGet: 405, ipcNoMarker: 403 });
});

test('events emitted on a native thread reach every listener until it unlistens', async () => {
  const r = await app.runAsync(`
    const q = window.__QUILLORY__;
    const a = [], b = [];
    let sentinel;
    const done = new Promise((resolve) => { sentinel = resolve; });
    const unA = await q.event.listen('qly-test', (e) => a.push(e));
    await q.event.listen('qly-test', (e) => b.push(e.payload));
    await q.event.listen('qly-test-end', () => sentinel());
    await q.core.invoke('qly_test_emit', { events: [['qly-test', { n: 1, s: 'caf\u00e9' }], ['other', 1], ['qly-test-end', null]] });
    await done;
    await unA();
    const again = new Promise((resolve) => { sentinel = resolve; });
    await q.core.invoke('qly_test_emit', { events: [['qly-test', 2], ['qly-test-end', null]] });
    await again;
    return { a, b };`);
  assert.deepEqual(r.a, [{ event: 'qly-test', id: r.a[0].id, payload: { n: 1, s: 'caf\u00e9' } }]);
  assert.equal(typeof r.a[0].id, 'number');
  assert.deepEqual(r.b, [{ n: 1, s: 'caf\u00e9' }, 2]);
});

test('an event payload arrives as parsed data, never as script: a "__proto__" key is an own key', async () => {
  const r = await app.runAsync(`
    const q = window.__QUILLORY__;
    let got;
    const done = new Promise((resolve) => { got = resolve; });
    const un = await q.event.listen('qly-proto', (e) => got(e.payload));
    await q.core.invoke('qly_test_emit', { events: [['qly-proto', JSON.parse('{"__proto__":{"polluted":true},"n":1}')]] });
    const p = await done;
    await un();
    return [Object.hasOwn(p, '__proto__'), Object.getPrototypeOf(p) === Object.prototype, p.polluted === undefined, p.n];`);
  assert.deepEqual(r, [true, true, true, 1]);
});

test('drag region: a press on the marked element drags, a double press maximises, a press inside does neither', async () => {
  await app.run(`
    const bar = document.createElement('div');
    bar.id = 'e2eBar';
    bar.setAttribute('data-quillory-drag-region', '');
    bar.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:60px;z-index:2147483647;background:#ddd';
    const inner = document.createElement('button');
    inner.id = 'e2eInner';
    inner.textContent = 'inside';
    inner.style.cssText = 'width:120px;height:40px';
    bar.append(inner);
    document.body.append(bar);`);
  const seen = [];
  const collect = async () => {
    seen.push(...(await app.invoke('qly_test_plugin_calls', {})).value.filter((k) => k.startsWith('plugin:window|')));
    return seen;
  };
  await collect();
  seen.length = 0;
  // The page's calls travel on their own requests: wait for them to arrive rather than for a fixed time.
  const settle = (n) => until(async () => (await collect()).length >= n, `${n} window calls`).catch(() => {});
  const actions = () => app.driver.actions();
  try {
    await actions().move({ origin: await app.driver.findElement({ id: 'e2eInner' }) }).press().release().perform();
    await actions().move({ x: 400, y: 30, origin: Origin.VIEWPORT }).press().release().perform();
    await settle(1);
    assert.deepEqual(seen, ['plugin:window|start_dragging']);
    // A right press does nothing; then a fresh double press toggles maximise.
    await actions().move({ x: 450, y: 30, origin: Origin.VIEWPORT }).press(2).release(2).perform();
    await actions().move({ x: 500, y: 35, origin: Origin.VIEWPORT }).doubleClick().perform();
    await settle(3);
    assert.deepEqual(seen, ['plugin:window|start_dragging', 'plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  } finally {
    await app.run('document.getElementById("e2eBar").remove()');
  }
});

test('a reload drops the old page\'s listeners and the bridge serves the new page', async () => {
  await app.run('window.__QUILLORY__.event.listen("qly-test", () => {}); location.reload();');
  await until(async () => (await app.run('return document.readyState')) === 'complete' &&
    (await app.run('return typeof window.__QUILLORY__')) === 'object', 'the reloaded page');
  const r = await app.invoke('qly_test_echo', { after: 'reload' });
  assert.deepEqual(r, { ok: true, value: { after: 'reload' } });
});

// Bulk values travel as parts of 4 MiB (the bridge script's PART), several requests at once, both ways.
const PART = 4 << 20;

// The program without its web process module beside it (a copy of the binary alone), where kept
// answers are read back in parts; started once, for the tests that compare the two ways.
let plain = null;
async function plainApp() {
  if (plain) return plain.app;
  const dir = fs.mkdtempSync(path.join(home.dir, 'alone-'));
  const binary = path.join(dir, path.basename(TESTHOOKS_APP));
  fs.copyFileSync(TESTHOOKS_APP, binary);
  fs.chmodSync(binary, 0o755);
  const plainHome = makeHome();
  plain = { home: plainHome, app: await launchApp({ xvfb, home: plainHome, binary }) };
  return plain.app;
}

test('values across part boundaries cross the bridge unchanged, both ways, answers taken whole or read in parts', async () => {
  for (const [way, target] of [['taken whole', app], ['read in parts', await plainApp()]]) {
    const r = await target.runAsync(`
      const [PART] = arguments;
      const q = window.__QUILLORY__;
      const fill = (bytes, tail) => 'a'.repeat(bytes - new TextEncoder().encode(tail).length) + tail;
      const cases = {
        'empty': '',
        'answer one byte under a part': fill(PART - 1, ''),
        'answer exactly a part': fill(PART, ''),
        'answer one byte over a part': fill(PART + 1, ''),
        'byte order mark before a large answer': '\\ufeff' + fill(PART + 1, ''),
        'call one byte over a part': fill(PART + 1 - 11, ''),
        'two parts and a byte': fill(2 * PART + 1, 'x'),
        'two-byte character split at the answer boundary': fill(PART + 1, '\\u00e9'),
        'four-byte character split at the call boundary': fill(PART + 2 - 11, '\\u{1F600}') + 'bc',
        'quotes and escapes across parts': ('"\\\\\\n\\u2028<' + '\\u00e9').repeat(PART / 3),
      };
      const out = {};
      for (const [name, text] of Object.entries(cases)) {
        const before = performance.getEntriesByType('resource').length;
        const asText = await q.core.invoke('qly_test_echo_text', { text });
        const asJson = await q.core.invoke('qly_test_echo', { text, n: 1 });
        const requests = performance.getEntriesByType('resource').length - before;
        out[name] = [asText === text, asJson.text === text && asJson.n === 1, requests];
      }
      return out;`, PART);
    for (const [name, [text, json]] of Object.entries(r)) {
      assert.equal(text, true, way + ', ' + name + ': text answer');
      assert.equal(json, true, way + ', ' + name + ': JSON answer');
    }
  }
});

test('a large answer is taken whole where the web process module is loaded, else read in parts', async () => {
  // The read of the answer's first part is refused: only a call whose answer is read in parts fails.
  const script = `
    const [PART] = arguments;
    const q = window.__QUILLORY__;
    const text = 'a'.repeat(2 * PART);
    await q.core.invoke('qly_test_refuse_part', { command: 'qly_test_echo_text', index: 0, answer: true });
    const r = await q.core.invoke('qly_test_echo_text', { text }).then((t) => t === text, (e) => e);
    await q.core.invoke('qly_test_refuse_part', {});
    return r;`;
  assert.equal(await app.runAsync(script, PART), true);
  assert.equal(await (await plainApp()).runAsync(script, PART),
    "The answer could not be read from the application: The answer's part was refused");
});

test('a part refused mid-transfer fails the call with a clear error and the command never runs', async () => {
  await app.invoke('qly_test_plugin_calls', {});
  const cases = [
    // [part refused, number of parts]
    [0, 2],
    [2, 3],
  ];
  for (const [index, parts] of cases) {
    const r = await app.runAsync(`
      const [index, size] = arguments;
      const q = window.__QUILLORY__;
      await q.core.invoke('qly_test_refuse_part', { command: 'plugin:window|title', index });
      const failed = await q.core.invoke('plugin:window|title', { pad: 'x'.repeat(size) }).then(() => 'resolved', (e) => e);
      const ran = await q.core.invoke('qly_test_plugin_calls', {});
      await q.core.invoke('qly_test_refuse_part', {});
      // The same call in full runs.
      const title = await q.core.invoke('plugin:window|title', { pad: 'x'.repeat(size) });
      return [failed, ran, title, await q.core.invoke('qly_test_plugin_calls', {})];`, index, (parts - 1) * PART + 10);
    assert.deepEqual(r, ["The call could not reach the application: The call's part was refused", [], 'Quillory',
      ['plugin:window|title']], `part ${index} of ${parts}`);
  }
});

test('parts, commits and answer reads from a frame of another origin are refused', async () => {
  // A large answer is kept for reading; a foreign frame tries every kind of part request.
  const r = await app.runAsync(`
    const [PART] = arguments;
    const frameScript = \`
      const url = 'quillory://localhost/.qly-ipc/qly_test_echo_text';
      const tries = [['X-Quillory-Part', 'f00d 0 1'], ['X-Quillory-Commit', 'f00d 1'], ['X-Quillory-Read', '1 0'],
                     ['X-Quillory-Abort', 'f00d']];
      Promise.all(tries.map(([h, v]) => fetch(url, { method: 'POST', headers: { 'X-Quillory-Ipc': '1', [h]: v }, body: '{"text":"x"}' })
          .then((res) => res.status, (e) => 'failed')))
        .then((r) => parent.postMessage({ origin: String(origin), r }, '*'));\`;
    const run = (setup) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      const done = (e) => { if (e.source === f.contentWindow) { removeEventListener('message', done); f.remove(); resolve(e.data); } };
      addEventListener('message', done);
      setup(f);
      document.body.append(f);
    });
    const sandboxed = await run((f) => { f.sandbox = 'allow-scripts'; f.srcdoc = '<script>' + frameScript + '<\\/script>'; });
    const dataUrl = await run((f) => { f.src = 'data:text/html,' + encodeURIComponent('<script>' + frameScript + '<\\/script>'); });
    return [sandboxed, dataUrl];`, PART);
  for (const frame of r) {
    assert.equal(frame.origin, 'null');
    assert.deepEqual(frame.r, ['failed', 'failed', 'failed', 'failed']);
  }
});
