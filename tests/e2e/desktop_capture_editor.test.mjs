// Desktop capture from the editor in the real program: Record Desktop arms the capture key, a press of
// the key (XTest, through xdotool) over another program's window adds that window as a step in the
// sidebar, and the bar's Stop disarms it. A press while the editor itself is in front fails and
// leaves the key armed. The Steps panel is then driven with real key presses.
// Set QLY_SCREENSHOT_DIR to keep screenshots of the failed press and of the keyboard-driven panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, makeHome, launchApp, runProcess, findWindow, until } from './lib/app.mjs';

let xvfb, home, app, other;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
});
after(async () => {
  if (other && other.exitCode === null) other.kill('SIGTERM');
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display } });
const waitFor = (what, script) => until(() => app.run(script), what);
const shoot = async (name) => {
  const dir = process.env.QLY_SCREENSHOT_DIR;
  if (dir) fs.writeFileSync(path.join(dir, name), await app.driver.takeScreenshot(), 'base64');
};
const barShown = 'return getComputedStyle(document.getElementById("captureBar")).display === "flex"';
let otherId;

test('the capture key over another window gives a desktop step in the sidebar', async () => {
  other = spawn('xmessage', ['-name', 'qlydesk', '-title', 'Ledger 2026', '-geometry', '520x260+700+300',
    'Quarterly numbers'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
  const found = await xdo('search', '--sync', '--name', '^Ledger 2026$');
  const id = found.stdout.trim().split('\n')[0];
  assert.ok(id, 'the other program\'s window is mapped');
  otherId = id;

  // A new demo, then Record Desktop in the toolbar.
  await app.run('startNewDemo()');
  await waitFor('the record button', 'return getComputedStyle(document.getElementById("recordBtn")).display !== "none"');
  await app.driver.findElement({ id: 'recordBtn' }).click();
  await waitFor('the capture bar', 'return getComputedStyle(document.getElementById("captureBar")).display === "flex"');
  assert.equal(await app.run('return document.getElementById("recordBtnLabel").textContent'), 'Stop Recording');
  assert.equal(await app.run('return document.querySelector("#captureBar .cb-sub kbd").textContent'), 'F9');

  await xdo('windowfocus', '--sync', id);
  await xdo('key', 'F9');
  await waitFor('a step row', 'return document.querySelectorAll("#stepList .step-item").length === 1');
  const got = await app.run(`return [steps[0].captureSource, steps[0].title, steps[0].viewport,
    document.querySelector('#stepList .step-item .label').textContent, document.getElementById('cbCount').textContent,
    document.getElementById('recordPrompt').style.display, document.querySelectorAll('#stageWrap .stage').length]`);
  assert.deepEqual(got, ['desktop', 'Ledger 2026', { w: 520, h: 260 }, 'Ledger 2026', '1', 'none', 1]);

  await app.driver.findElement({ id: 'cbStop' }).click();
  await waitFor('the bar hidden', 'return getComputedStyle(document.getElementById("captureBar")).display === "none"');
  assert.equal(await app.run('return document.getElementById("recordBtnLabel").textContent'), 'Record Desktop');
});

test('a press while the editor is in front fails and the next press still captures', async () => {
  await app.driver.findElement({ id: 'recordBtn' }).click();
  await waitFor('the capture bar', barShown);
  const own = await findWindow(xvfb.display);
  assert.ok(own, 'the editor window');
  await xdo('windowfocus', '--sync', own.id);
  await xdo('key', 'F9');
  await waitFor('the failure', 'return !!document.getElementById("closeSimpleMessage")');
  const failed = await app.run(`const box = document.getElementById('closeSimpleMessage').closest('.modal');
    return [box.querySelector('.modal-header strong').textContent, box.querySelector('.modal-body').textContent,
      getComputedStyle(document.getElementById('captureBar')).display, document.getElementById('recordBtnLabel').textContent]`);
  assert.deepEqual(failed, ['Capture failed',
    'Nothing to capture. Click the window you want to record so it is in front, then press the key again.', 'flex',
    'Stop Recording']);
  await shoot('desktop-capture-failed-press.png');
  await app.driver.findElement({ id: 'closeSimpleMessage' }).click();

  await xdo('windowfocus', '--sync', otherId);
  await xdo('key', 'F9');
  await waitFor('the second step', 'return document.querySelectorAll("#stepList .step-item").length === 2');
  assert.equal(await app.run('return document.getElementById("cbCount").textContent'), '1');
  await app.driver.findElement({ id: 'cbStop' }).click();
  await waitFor('the bar hidden', 'return getComputedStyle(document.getElementById("captureBar")).display === "none"');
});

test('the Steps panel from the keyboard, past the captured page on the stage', async () => {
  const own = await findWindow(xvfb.display);
  await xdo('windowfocus', '--sync', own.id);
  await app.run('document.activeElement.blur()');
  const where = 'const el = document.activeElement; return el.tagName === "IFRAME" ? "frame" : (el.id || el.className)';
  // One real Tab, waited for: the focus leaves the element that had it (inside a frame it would not).
  const tab = async () => {
    await app.run('window.__had = document.activeElement');
    await xdo('key', 'Tab');
    await waitFor('the focus to move on', 'return document.activeElement !== window.__had');
    return app.run(where);
  };
  const seen = [];
  while (seen.at(-1) !== 'titlePageStepItem') {
    assert.ok(seen.length < 40, seen.join(', '));
    seen.push(await tab());
  }
  await xdo('key', 'Down', 'Down', 'Return');
  await waitFor('the second row selected by keys',
    'return current === 1 && document.activeElement === document.querySelectorAll("#stepList .step-item")[1]');
  await xdo('key', 'Tab', 'Return', 'Down');
  await waitFor('the row menu walked to Move up', `return document.activeElement.textContent === 'Move up' &&
    document.activeElement.closest('.kebab-menu.open') !== null`);
  await app.run('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  await shoot('steps-panel-keyboard.png');
  await xdo('key', 'Return', 'Escape');
  await waitFor('moved up, menu closed to its button', `return current === 0 &&
    !document.querySelector('#stepList .kebab-menu.open') && document.activeElement.className === 'kebab-btn' &&
    document.activeElement.closest('.step-item') === document.querySelector('#stepList .step-item')`);
  // On through the rest of the editor: the focus never enters a frame.
  for (let i = 0; i < 25; i++) seen.push(await tab());
  assert.ok(!seen.includes('frame'), seen.join(', '));
});
