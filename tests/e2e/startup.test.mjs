// Start-up of the real program: a failing context build, a bad setting, and storage kept between runs.
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP, TESTHOOKS_APP, startXvfb, makeHome, launchApp, runProcess, findWindow } from './lib/app.mjs';

test('a context build that fails gives one stderr line, exit code 101 and no window', async () => {
  const xvfb = await startXvfb();
  const home = makeHome();
  try {
    // The failure switch exists in the test build only.
    const r = await runProcess(TESTHOOKS_APP, [], { env: { DISPLAY: xvfb.display, ...home.env, QUILLORY_TEST_FAIL_CONTEXT: '1' } });
    assert.equal(r.code, 101);
    assert.equal(r.stderr, 'the generated application context failed during its creation\n');
    assert.equal(r.stdout, '');
    assert.equal(await findWindow(xvfb.display), null);
  } finally {
    await xvfb.stop();
    home.remove();
  }
});

test('a bad project file key or pairing token stops start-up with one line naming the variable, not its value', async () => {
  const xvfb = await startXvfb();
  const home = makeHome();
  try {
    const cases = [
      [{ QUILLORY_PROJECT_FILE_KEY: 'not-hex-secret' }, 'QUILLORY_PROJECT_FILE_KEY is not a valid project file key: it must be 64 hex digits\n'],
      [{ QUILLORY_PAIRING_TOKEN: 'too-short-secret' }, 'QUILLORY_PAIRING_TOKEN is not a valid pairing token: it must be 31 printable ASCII characters\n'],
    ];
    for (const [env, line] of cases) {
      const r = await runProcess(APP, [], { env: { DISPLAY: xvfb.display, ...home.env, ...env } });
      assert.equal(r.code, 101);
      assert.equal(r.stderr, line);
      assert.equal(await findWindow(xvfb.display), null);
    }
  } finally {
    await xvfb.stop();
    home.remove();
  }
});

test('without a display the program stops with exit code 101 and one line', async () => {
  const home = makeHome();
  try {
    const r = await runProcess(APP, [], { env: { ...home.env, DISPLAY: '' } });
    assert.equal(r.code, 101);
    assert.match(r.stderr, /^error while running Quillory: [^\n]+\n$/);
  } finally {
    home.remove();
  }
});

test('a value in localStorage survives a restart of the program', async () => {
  const xvfb = await startXvfb();
  const home = makeHome();
  try {
    const value = `kept-${process.pid}-${Date.now()}`;
    // The shipped program has no test failure switch: it starts whatever the variable says.
    let app = await launchApp({ xvfb, home, env: { QUILLORY_TEST_FAIL_CONTEXT: '1' } });
    try {
      assert.equal(await app.run('return localStorage.getItem("quillory_e2e_probe")'), null);
      await app.run('localStorage.setItem("quillory_e2e_probe", arguments[0])', value);
    } finally {
      await app.stop();
    }
    app = await launchApp({ xvfb, home });
    try {
      assert.equal(await app.run('return localStorage.getItem("quillory_e2e_probe")'), value);
    } finally {
      await app.stop();
    }
  } finally {
    await xvfb.stop();
    home.remove();
  }
});

test('the data and cache folders, where the web view keeps whole demos, are the user\'s alone', async () => {
  const xvfb = await startXvfb();
  const home = makeHome();
  const data = path.join(home.env.XDG_DATA_HOME, 'com.quillory.app');
  const cache = path.join(home.env.XDG_CACHE_HOME, 'com.quillory.app');
  try {
    // An earlier version left the data folder open to everyone; the cache folder does not exist yet.
    fs.mkdirSync(data, { mode: 0o755 });
    fs.chmodSync(data, 0o755);
    const app = await launchApp({ xvfb, home });
    try {
      await app.runAsync(`
        await new Promise((resolve, reject) => {
          const open = indexedDB.open('quillory_e2e_probe', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('s');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction('s', 'readwrite');
            tx.objectStore('s').put('a demo', 'k');
            tx.oncomplete = resolve;
            tx.onerror = () => reject(tx.error);
          };
        });
      `);
    } finally {
      await app.stop();
    }
    for (const dir of [data, cache]) assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
    assert.ok(fs.readdirSync(data, { recursive: true }).some((f) => /IndexedDB/i.test(f)), 'the web view stored its data there');
  } finally {
    await xvfb.stop();
    home.remove();
  }
});
