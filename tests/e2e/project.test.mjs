// Projects in the real app: save through the GTK dialog (".qly" added to a bare name), quit, start
// again, open through the dialog and through a file dropped from another program (the drop overlay
// shows while the drag is over the window), and the same steps and settings come back; a save the
// system refuses is reported and writes nothing anywhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, makeHome, launchApp, runProcess, until } from './lib/app.mjs';
import { fileChooser } from './lib/chooser.mjs';
import { makeSteps, snapshotHtml, THUMB_PNG } from '../fixtures/canvas/steps.mjs';

const DRAG_SOURCE = process.env.QLY_DRAG_SOURCE || 'build/tests/e2e/qly_drag_source';

let xvfb, home, app, chooser;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  chooser = fileChooser(xvfb.display, home.dir);
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display } });

// What must come back after a reopen: the steps as the editor holds them, and the saved settings.
// A step's zoom region is given its default when the step is first shown, whenever that happens: left out.
const demoState = () => app.run(`return JSON.stringify({ steps: steps.map((s) => Object.assign({}, s, { zoomRect: null })),
  titlePage, checklist, navFontSize, scrollSpeed,
  navBackBgColor, brandingText, projectName, publishedDemoId })`);

test('save, quit, start again, open through the dialog and through a drop: the same demo', async () => {
  app = await launchApp({ xvfb, home });
  // Two steps share a page of more than 5000 characters, so the file carries an asset table.
  const page = snapshotHtml(1, 8000);
  const steps = makeSteps(3, (i) => ({ html: i < 2 ? page : snapshotHtml(3), thumbnail: THUMB_PNG, timestamp: 1000 + i }));
  await app.run(`applyCapturedSteps(arguments[0]);
    titlePage = Object.assign({}, titlePage, { enabled: true, title: 'Welcome back' });
    navBackBgColor = '#fafafa'; brandingText = 'Acme'; navFontSize = 18;
    projectName = 'Quarterly demo'; publishedDemoId = 'pub-1';`, steps);

  const target = path.join(home.dir, 'My demo');
  await app.run('saveProjectBtn.click()');
  await chooser.save(target);
  await until(() => app.run('return currentProjectPath'), 'the save');
  // What the file holds: the state at the save, the shown step's zoom region included.
  const saved = await demoState();
  assert.equal(await app.run('return currentProjectPath'), target + '.qly');
  assert.equal(fs.readFileSync(target + '.qly').subarray(0, 4).toString(), 'QLYP');
  assert.equal(fs.existsSync(target), false);

  // A save the system refuses: the message, the demo still without a file, nothing written.
  await app.run('currentProjectPath = null; projectSavedToFile = false;');
  const before = fs.readdirSync(home.dir, { recursive: true }).sort();
  await app.run('saveProjectBtn.click()');
  await chooser.save('/proc/quillory-e2e.qly');
  const msg = await until(() => app.run(`const b = document.getElementById('loadErrorBanner');
    return b && b.style.display !== 'none' ? b.textContent : '';`), 'the error').catch(async (e) => {
    e.message += ' ' + JSON.stringify(await app.run('return [saveProjectBtn.disabled, savingModal.classList.contains("open"), currentProjectPath]')) +
      (await xdo('search', '--name', '.')).stdout.split('\n').length;
    throw e;
  });
  assert.match(msg, /^Could not save this project: Could not write file: /);
  await until(() => app.run('return !saveProjectBtn.disabled'), 'the button');
  assert.deepEqual(await app.run('return [currentProjectPath, projectSavedToFile]'), [null, false]);
  assert.equal(fs.existsSync('/proc/quillory-e2e.qly'), false);
  assert.deepEqual(fs.readdirSync(home.dir, { recursive: true }).sort().filter((f) => !before.includes(f) && !/^(cache|data|runtime)\b/.test(f)), []);

  await app.stop();
  app = await launchApp({ xvfb, home });
  assert.equal(await app.run('return steps.length'), 0);

  // File > Open, the saved file chosen in the dialog: the same demo, and it is the demo's file now.
  await app.run('openProjectMenuBtn.click()');
  await chooser.open(target + '.qly');
  await until(() => app.run('return steps.length === 3 && !savingModal.classList.contains("open")'), 'the open');
  assert.deepEqual(JSON.parse(await demoState()), JSON.parse(saved));
  assert.equal(await app.run('return currentProjectPath'), target + '.qly');
  assert.equal(await app.run('return document.querySelectorAll("#stepList .step-item").length'), 3);

  // A drop of the same file onto a fresh demo: the overlay while dragging, then the same demo again.
  await app.run('applyCapturedSteps(arguments[0]); titlePage = defaultTitlePage();', makeSteps(1));
  const source = spawn(DRAG_SOURCE, [target + '.qly', '1600', '100'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    let said = '';
    source.stdout.on('data', (d) => { said += d; });
    await new Promise((resolve, reject) => {
      source.stdout.on('data', () => { if (said.includes('ready')) resolve(); });
      source.on('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
    });
    const begun = () => said.split('begin').length - 1;
    const overlay = () => app.run('return getComputedStyle(projectDropOverlay).display');
    for (let attempt = 1; ; attempt++) {
      await xdo('mousemove', '--sync', '1680', '180');
      await xdo('mousedown', '1');
      // The moves carry the drag only once the source has begun it.
      const before = begun();
      await xdo('mousemove', '--sync', '1670', '190');
      await until(() => begun() > before, 'the drag to begin').catch(() => { /* lost: the gesture is repeated */ });
      for (const [x, y] of [[1500, 250], [1000, 300], [600, 400], [590, 400]]) await xdo('mousemove', '--sync', String(x), String(y));
      let shown = false;
      try {
        await until(async () => (await overlay()) === 'flex', 'the overlay');
        shown = true;
      } catch (e) { /* a lost gesture on a starved machine: try again */ }
      await xdo('mousemove', '--sync', '580', '400');
      await xdo('mouseup', '1');
      if (shown) break;
      if (attempt === 3) assert.fail('the drop overlay never showed during a file drag');
    }
    await until(() => app.run('return steps.length === 3 && !savingModal.classList.contains("open")'), 'the dropped open')
      .catch(async (e) => {
        e.message += ' ' + JSON.stringify(await app.run(`const b = document.getElementById('loadErrorBanner');
          return [steps.length, b && b.textContent, savingModal.classList.contains('open'), projectDropOverlay.className]`));
        throw e;
      });
    assert.equal(await overlay(), 'none');
    const dropped = JSON.parse(await demoState());
    assert.deepEqual(dropped, JSON.parse(saved));
    assert.equal(await app.run('return currentProjectPath'), null, 'a dropped file gives the demo no path');
  } finally {
    source.kill();
  }
});
