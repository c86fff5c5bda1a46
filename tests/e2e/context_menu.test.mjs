// The web view's own context menu: none on the page (its Reload would throw away an unsaved demo),
// the clipboard items in a text field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb, makeHome, launchApp, findWindow, runProcess, until } from './lib/app.mjs';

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
const topWindows = async () => (await xdo('search', '--onlyvisible', '--maxdepth', '1', '--name', '.*')).stdout.trim().split('\n');

test('a right click on the page opens no menu; one in a text field does', async () => {
  await app.run(`window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push(e.key), true);
    const i = document.createElement('input');
    i.id = 'ctxProbe';
    i.style.cssText = 'position:fixed;left:40px;top:200px;width:240px;height:32px;z-index:99999';
    document.body.appendChild(i);`);

  // An open menu holds the keyboard: a key reaching the page shows that no menu opened.
  await xdo('mousemove', '--window', win.id, '700', '300');
  await xdo('click', '3');
  await xdo('key', 'x');
  await until(() => app.run('return window.__keys.includes("x");'), 'the key to reach the page after a right click');

  const before = (await topWindows()).length;
  await xdo('mousemove', '--window', win.id, '100', '216');
  await xdo('click', '3');
  await until(async () => (await topWindows()).length > before, 'the text field\'s menu');
  await xdo('key', 'Escape');
});
