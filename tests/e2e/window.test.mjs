// The main window as the window system sees it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb, makeHome, launchApp, findWindow, windowProps, runProcess, until } from './lib/app.mjs';

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

test('the one window is 1400 x 900, titled "Quillory", at least 1000 x 640, no maximum, 32 x 32 icon', async () => {
  const win = await findWindow(xvfb.display);
  assert.ok(win, 'a window titled "Quillory" exists');
  assert.deepEqual([win.width, win.height], [1400, 900]);
  const props = await windowProps(xvfb.display, win.id);
  assert.match(props, /^WM_NAME\(\w+\) = "Quillory"$/m);
  assert.match(props, /program specified minimum size: 1000 by 640/);
  assert.doesNotMatch(props, /maximum size/);
  // _NET_WM_ICON starts with the width and height of its first image.
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\)|_NET_WM_ICON\(CARDINAL\) = 32, 32,/);
});

test('the page fills the window and is served from the app\'s own origin', async () => {
  const [href, w, h] = await app.run('return [location.href, innerWidth, innerHeight]');
  assert.equal(href, 'quillory://localhost/index.html');
  assert.deepEqual([w, h], [1400, 900]);
});

test('the window shows the painted page, not a blank surface', async () => {
  const win = await findWindow(xvfb.display);
  const tool = process.env.QLY_WINDOW_COLORS || 'build/tests/e2e/qly_window_colors';
  // The page's frames reach the window some time after the page has drawn them (later still on a busy
  // machine): look until the window shows them. A blank web view is one colour; the editor's welcome
  // screen has text, icons and gradients.
  let seen = '';
  await until(async () => {
    const r = await runProcess(tool, [win.id], { env: { DISPLAY: xvfb.display } });
    assert.equal(r.code, 0, r.stderr);
    seen = r.stdout.trim();
    return Number(seen) > 50;
  }, 'the painted page in the window').catch(() => assert.fail(`only ${seen} colours in the window`));
});

test('window.open opens nothing and the main frame cannot navigate away', async () => {
  const opened = await app.run('return window.open("quillory://localhost/index.html") === null');
  assert.equal(opened, true);
  const stayed = await app.runAsync(`
    for (const href of ['https://example.invalid/', 'file:///etc/hostname']) {
      const a = document.createElement('a');
      a.href = href;
      document.body.append(a);
      a.click();
      a.remove();
    }
    // Two round trips through the native side: the navigation decisions come first.
    await window.__QUILLORY__.core.invoke('build_info', {});
    await window.__QUILLORY__.core.invoke('build_info', {});
    return location.href;`);
  assert.equal(stayed, 'quillory://localhost/index.html');
  assert.equal(await app.run('return location.href'), 'quillory://localhost/index.html');
});

test('Ctrl with plus, minus and the wheel reach the page and do not zoom it', async () => {
  await app.run(`window.__e2eKeys = []; window.__e2eWheels = 0;
    addEventListener('keydown', (e) => { if (e.ctrlKey) __e2eKeys.push(e.key); });
    addEventListener('wheel', (e) => { if (e.ctrlKey) __e2eWheels++; }, { passive: true });`);
  const win = await findWindow(xvfb.display);
  const env = { DISPLAY: xvfb.display };
  await runProcess('xdotool', ['windowfocus', '--sync', win.id], { env });
  await runProcess('xdotool', ['mousemove', '--window', win.id, '700', '450'], { env });
  await runProcess('xdotool', ['key', 'ctrl+plus', 'ctrl+plus', 'ctrl+minus', 'ctrl+equal'], { env });
  await runProcess('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl'], { env });
  await until(() => app.run('return __e2eKeys.length >= 4 && __e2eWheels >= 2'), 'the keys and the wheel in the page');
  const [w, h] = await app.run('return [innerWidth, innerHeight]');
  assert.deepEqual([w, h], [1400, 900]);
});

test('alert and confirm show nothing and return at once', async () => {
  const r = await app.run('const a = alert("hello"); const c = confirm("sure?"); return [a === undefined, c];');
  assert.deepEqual(r, [true, false]);
});
