// Drag and drop with real X input: in-page drags and files dropped from another program reach the
// page as HTML drag events (a dropped file with its contents), and an unhandled file drop does not navigate the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';
import { startXvfb, makeHome, launchApp, findWindow, runProcess, until } from './lib/app.mjs';

const DRAG_SOURCE = process.env.QLY_DRAG_SOURCE || 'build/tests/e2e/qly_drag_source';

let xvfb, home, app, win;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
  win = await findWindow(xvfb.display);
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display } });

// Presses at `from`, moves through the points, releases at the last: screen coordinates. With
// `started`, the moves after the first wait until it holds: a drag begins only once its source has
// seen the first move, and the moves before that carry nothing.
async function drag(from, points, started) {
  await xdo('mousemove', '--sync', String(from[0]), String(from[1]));
  await xdo('mousedown', '1');
  for (const [i, [x, y]] of points.entries()) {
    await xdo('mousemove', '--sync', String(x), String(y));
    if (i === 0 && started) await until(started, 'the drag to begin').catch(() => { /* lost: the gesture is repeated */ });
  }
  await xdo('mouseup', '1');
}

// X drag and drop is a conversation between two programs; on a starved machine a gesture can be lost
// before the drag starts. Repeat the whole gesture, a bounded number of times, until `done` holds.
async function dragUntil(from, points, done, started) {
  for (let attempt = 1; ; attempt++) {
    await drag(from, points, started);
    try {
      await until(done, 'the drag to arrive');
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

// A fixed box in the page (the window is at the screen's top-left corner, page px = screen px).
const addBox = (id, top, extra = '', arg = null) => app.run(`
  const d = document.createElement('div');
  d.id = arguments[0];
  d.style.cssText = 'position:fixed;left:100px;top:' + arguments[1] + 'px;width:300px;height:100px;background:#9cf;z-index:2147483647';
  document.body.append(d);
  ${extra}`, id, top, arg);

// The page's own drag may name any path in its URI list: that must never become a file it can read.
const IN_PAGE_DRAGS = [
  { name: 'text', type: 'text/plain', data: () => 'row-1', drop: 'drop:row-1:0' },
  { name: 'a file URI naming a private file', type: 'text/uri-list', drop: 'drop::0',
    data: () => { const f = path.join(home.dir, 'secret.txt'); fs.writeFileSync(f, 'private'); return url.pathToFileURL(f).href; } },
];

for (const c of IN_PAGE_DRAGS) {
  test(`an element dragged inside the page with ${c.name} raises dragstart and drop, with no file`, async () => {
    await app.run('window.__e2eEvents = [];');
    await addBox('e2eRow', 100, `d.draggable = true;
      d.addEventListener('dragstart', (e) => { e.dataTransfer.setData(arguments[2][0], arguments[2][1]); __e2eEvents.push('dragstart'); });`,
    [c.type, c.data()]);
    await addBox('e2eTarget', 300, `
      d.addEventListener('dragover', (e) => { e.preventDefault(); if (__e2eEvents.at(-1) !== 'dragover') __e2eEvents.push('dragover'); });
      d.addEventListener('drop', (e) => {
        e.preventDefault();
        __e2eEvents.push('drop:' + e.dataTransfer.getData('text/plain') + ':' + e.dataTransfer.files.length);
      });`);
    await dragUntil([200, 140], [[210, 150], [220, 200], [210, 300], [200, 330], [200, 340]],
      async () => app.run('return __e2eEvents.some((e) => e.startsWith("drop"))'), () => app.run('return __e2eEvents.includes("dragstart")'));
    // A starved machine may deliver the pointer's moves inside the target as one, so the drop can come
    // straight after entering it (the page accepts drops from the moment a drag enters): dragover is
    // counted when it comes, not required.
    const events = await app.run('return __e2eEvents');
    assert.deepEqual(events.filter((e) => e !== 'dragover').slice(-2), ['dragstart', c.drop], JSON.stringify(events));
    await app.run('document.getElementById("e2eRow").remove(); document.getElementById("e2eTarget").remove();');
  });
}

test('a file dragged from another program reaches the page\'s drop event with its contents; an unhandled drop navigates nowhere', async () => {
  const file = path.join(home.dir, 'dropped demo.qly');
  fs.writeFileSync(file, 'QLYP');
  const source = spawn(DRAG_SOURCE, [file, '1600', '100'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    let said = '';
    source.stdout.on('data', (d) => { said += d; });
    await new Promise((resolve, reject) => {
      source.stdout.on('data', () => { if (said.includes('ready')) resolve(); });
      source.on('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
    });
    // Whether a drag from the source has begun since `n` had begun.
    const begun = () => said.split('begin').length - 1;
    const begunSince = (n) => () => begun() > n;
    // What the shell tells the page while a file is dragged over the window, and when it leaves.
    await app.runAsync(`window.__e2eFileDrag = [];
      await window.__QUILLORY__.event.listen('file-drag', (e) => __e2eFileDrag.push(e.payload));`);
    const fileDrag = () => app.run('return __e2eFileDrag');
    await xdo('mousemove', '--sync', '1680', '180');
    await xdo('mousedown', '1');
    await xdo('mousemove', '--sync', '1670', '190');
    await until(begunSince(0), 'the drag to begin');
    for (const [x, y] of [[1500, 250], [1000, 300], [900, 300]]) await xdo('mousemove', '--sync', String(x), String(y));
    await until(async () => (await fileDrag()).length >= 1, 'the drag over the window');
    // Back out of the window and let go over the source: the drag left without a drop.
    for (const [x, y] of [[1500, 250], [1670, 190], [1680, 180]]) await xdo('mousemove', '--sync', String(x), String(y));
    await until(async () => (await fileDrag()).length >= 2, 'the drag to leave the window');
    await xdo('mouseup', '1');
    assert.deepEqual(await fileDrag(), [{ active: true }, { active: false }]);

    await app.run('window.__e2eDrops = []; __e2eFileDrag.length = 0;');
    await addBox('e2eDropZone', 300, `
      d.addEventListener('dragenter', (e) => { e.preventDefault(); __e2eDrops.push('dragenter'); });
      d.addEventListener('dragover', (e) => { e.preventDefault(); });
      d.addEventListener('drop', (e) => {
        e.preventDefault();
        const files = Array.from(e.dataTransfer.files);
        __e2eDrops.push('drop:' + files.map((f) => f.name).join('|'));
        Promise.all(files.map((f) => f.text())).then((texts) => __e2eDrops.push('text:' + texts.join('|')));
      });`);
    const n = begun();
    await dragUntil([1680, 180], [[1670, 190], [1500, 250], [1000, 300], [300, 340], [250, 350], [240, 350]],
      async () => app.run('return __e2eDrops.some((e) => e.startsWith("text:"))'), begunSince(n));
    assert.deepEqual((await app.run('return __e2eDrops')).slice(-3), ['dragenter', 'drop:dropped demo.qly', 'text:QLYP']);
    // A drop ends the drag over the window as a leave does.
    await until(async () => (await fileDrag()).length >= 2, 'the drag to end with the drop');
    assert.deepEqual((await fileDrag()).slice(-2), [{ active: true }, { active: false }]);

    // Dropped where the page takes no interest: the web view's own handling would open the file.
    await app.run('document.getElementById("e2eDropZone").remove(); window.__e2eMarker = 1;');
    await drag([1680, 180], [[1670, 190], [1500, 250], [1000, 500], [700, 600], [690, 600], [680, 600]], begunSince(begun()));
    await app.invoke('build_info', {});
    await app.invoke('build_info', {});
    assert.deepEqual(await app.run('return [location.href, window.__e2eMarker]'), ['quillory://localhost/index.html', 1]);
  } finally {
    source.kill();
  }
});
