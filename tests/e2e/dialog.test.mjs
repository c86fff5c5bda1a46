// The dialog plug-in's open and save through GTK's file chooser, answered by XTest key presses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, makeHome, launchApp, runProcess } from './lib/app.mjs';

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

const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display }, timeout: 20000 });

// Starts a dialog call in the page; its outcome is collected by outcome().
const start = (kind, options) => app.run(
  `window.__e2eDialog = window.__QUILLORY__.dialog[arguments[0]](arguments[1])
     .then((value) => ({ value }), (error) => ({ error }));`, kind, options);
const outcome = () => app.runAsync('return await window.__e2eDialog');

// Waits for the chooser window with this title, focuses it and types the keys.
async function answer(title, steps) {
  const found = await xdo('search', '--sync', '--name', `^${title}$`);
  const id = found.stdout.trim().split('\n')[0];
  assert.ok(id, `a "${title}" window appears`);
  await xdo('windowfocus', '--sync', id);
  for (const s of steps) await xdo(...s);
}

test('save: the chosen path comes back as a string', { timeout: 60000 }, async () => {
  const target = path.join(home.dir, 'my "saved" demo.qly');
  await start('save', { defaultPath: 'Untitled.qly', filters: [{ name: 'Quillory demo', extensions: ['qly'] }] });
  await answer('Save File', [['key', '--clearmodifiers', 'ctrl+a'], ['type', '--delay', '2', target], ['key', 'Return']]);
  assert.deepEqual(await outcome(), { value: target });
  assert.equal(fs.existsSync(target), false, 'the dialog only chooses; it writes nothing');
});

test('open: the chosen file comes back as a string; cancel gives null', { timeout: 60000 }, async () => {
  fs.writeFileSync(path.join(home.dir, 'existing.qly'), 'x');
  await start('open', { multiple: false, defaultPath: home.dir, filters: [{ name: 'Quillory demo', extensions: ['qly', 'json'] }] });
  await answer('Open File', [['key', 'ctrl+l'], ['type', '--delay', '2', 'existing.qly'], ['key', 'Return']]);
  assert.deepEqual(await outcome(), { value: path.join(home.dir, 'existing.qly') });

  await start('open', {});
  await answer('Open File', [['key', 'Escape']]);
  assert.deepEqual(await outcome(), { value: null });
});
