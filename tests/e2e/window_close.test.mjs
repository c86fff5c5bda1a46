// Closing the real window as a window manager asks it to: unsaved work is asked about in the page's
// own dialog and the window stays until the answer lets it go; a demo with nothing unsaved, and a
// window whose page cannot answer, close at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb, makeHome, launchApp, findWindow, runProcess, until } from './lib/app.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const CLOSE = process.env.QLY_WINDOW_CLOSE || 'build/tests/e2e/qly_window_close';

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

async function askToClose() {
  const win = await findWindow(xvfb.display);
  assert.ok(win, 'the window is there');
  const r = await runProcess(CLOSE, [win.id], { env: { DISPLAY: xvfb.display } });
  assert.equal(r.code, 0, r.stderr);
}

const windowGone = () => until(async () => !(await findWindow(xvfb.display)), 'the window to close');
const question = () => until(() => app.run("return !!document.querySelector('#unsavedSave')"), 'the unsaved-work question');

async function restart() {
  await app?.stop();
  app = await launchApp({ xvfb, home });
}

test('unsaved work: the question holds the window; Cancel keeps it, Don\'t Save closes it', async () => {
  await restart();
  await app.run('applyCapturedSteps(arguments[0]); deleteStep(1);', makeSteps(2));
  await askToClose();
  await question();
  await app.run("document.querySelector('#unsavedCancel').click()");
  assert.equal(await app.run("return document.querySelector('#unsavedSave') === null && steps.length"), 1);
  // Still open, and it asks again.
  await askToClose();
  await question();
  // A real click, not a script: the window may be gone before the driver would hear back.
  const r = await app.run("const b = document.querySelector('#unsavedDiscard').getBoundingClientRect();" +
    'return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]');
  const win = await findWindow(xvfb.display);
  const env = { DISPLAY: xvfb.display };
  await runProcess('xdotool', ['mousemove', '--window', win.id, String(r[0]), String(r[1]), 'click', '1'], { env });
  await windowGone();
});

test('nothing unsaved, or no editor page to answer: the window closes at once', async () => {
  await restart();
  await app.run('applyCapturedSteps(arguments[0]);', makeSteps(2));
  await askToClose();
  await windowGone();

  await restart();
  // Left after the script has answered: an unload before the answer fails the driver's call.
  await app.run("applyCapturedSteps(arguments[0]); deleteStep(1); setTimeout(() => { location.href = 'about:blank'; });", makeSteps(2));
  // A look that meets the page's unload is asked again.
  await until(() => app.run("return location.href === 'about:blank'").catch((e) => {
    if (/unload/.test(e.message)) return false;
    throw e;
  }), 'the blank page');
  await askToClose();
  await windowGone();
});
