// The dialog plug-in's open and save through GTK's file chooser, answered by XTest key presses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, makeHome, launchApp } from './lib/app.mjs';
import { fileChooser } from './lib/chooser.mjs';

let xvfb, home, app, chooser;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
  chooser = fileChooser(xvfb.display, home.dir);
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

// Starts a dialog call in the page; its outcome is collected by outcome().
const start = (kind, options) => app.run(
  `window.__e2eDialog = window.__QUILLORY__.dialog[arguments[0]](arguments[1])
     .then((value) => ({ value }), (error) => ({ error }));`, kind, options);
const outcome = () => app.runAsync('return await window.__e2eDialog');

test('save: the chosen path comes back as a string', async () => {
  const target = path.join(home.dir, 'my "saved" demo.qly');
  await start('save', { defaultPath: 'Untitled.qly', filters: [{ name: 'Quillory demo', extensions: ['qly'] }] });
  await chooser.save(target);
  assert.deepEqual(await outcome(), { value: target });
  assert.equal(fs.existsSync(target), false, 'the dialog only chooses; it writes nothing');
});

test('open: the chosen file comes back as a string; cancel gives null', async () => {
  fs.writeFileSync(path.join(home.dir, 'existing.qly'), 'x');
  await start('open', { multiple: false, defaultPath: home.dir, filters: [{ name: 'Quillory demo', extensions: ['qly', 'json'] }] });
  await chooser.open(path.join(home.dir, 'existing.qly'));
  assert.deepEqual(await outcome(), { value: path.join(home.dir, 'existing.qly') });

  await start('open', {});
  await chooser.cancel('Open File');
  assert.deepEqual(await outcome(), { value: null });
});
