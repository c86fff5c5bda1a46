// Desktop capture from the editor in the real program: Record Desktop arms the capture key, a press of
// the key (XTest, through xdotool) over another program's window adds that window as a step in the
// sidebar, and the bar's Stop disarms it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startXvfb, makeHome, launchApp, runProcess, until } from './lib/app.mjs';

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

test('the capture key over another window gives a desktop step in the sidebar', async () => {
  other = spawn('xmessage', ['-name', 'qlydesk', '-title', 'Ledger 2026', '-geometry', '520x260+700+300',
    'Quarterly numbers'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
  const found = await xdo('search', '--sync', '--name', '^Ledger 2026$');
  const id = found.stdout.trim().split('\n')[0];
  assert.ok(id, 'the other program\'s window is mapped');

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
