// Export and preview in the real app: a demo exported through the GTK save dialog plays every step in
// headless Chromium with no network; the preview plays it and its hand-off record is gone after Close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';
import { fileChooser } from './lib/chooser.mjs';
import { startXvfb, makeHome, launchApp, runProcess, until } from './lib/app.mjs';
import { launch } from '../page/lib/browser.mjs';
import { makeSteps, snapshotHtml } from '../fixtures/canvas/steps.mjs';

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
  // Two steps share a large page, so the payload carries an asset table.
  const big = snapshotHtml(1, 8000);
  await app.run('applyCapturedSteps(arguments[0]); projectName = "Sales: Q3";',
    makeSteps(3, (i) => ({ html: i < 2 ? big.replace('Page 1', 'Page ' + (i + 1)) : snapshotHtml(3) })));
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display } });

test('export through the save dialog; the file plays every step offline in Chromium', async () => {
  const target = path.join(home.dir, 'exported demo');
  await app.run('exportBtn.click()');
  await fileChooser(xvfb.display).save(target);
  const said = await until(() => app.run(`const c = document.querySelector('.modal-backdrop.open #closeSimpleMessage');
    return c ? c.closest('.modal').innerText.replace(/\\s+/g, ' ') : '';`), 'the export result').catch(async (e) => {
    e.message += ' ' + JSON.stringify(await app.run('return [savingStage.textContent, savingModal.className, document.body.innerText.slice(-300)]')) +
      ' files: ' + fs.readdirSync(home.dir).join(',') + ' windows: ' + (await xdo('search', '--name', '.')).stdout.replace(/\n/g, ' ');
    throw e;
  });
  assert.match(said, /^Demo exported Close Saved to .*exported demo\.html/);
  const file = target + '.html';
  const html = fs.readFileSync(file, 'utf8');
  assert.match(html, /<meta name="robots" content="noindex, nofollow" \/>/);
  assert.equal(html.includes('llms.txt'), false);

  const browser = await launch();
  try {
    const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const outside = [];
    await context.route('**/*', (route) => {
      const u = route.request().url();
      if (/^(file|data|blob|about):/.test(u)) return route.continue();
      outside.push(u);
      return route.abort();
    });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(url.pathToFileURL(file).href);
    const stageText = () => page.evaluate(() => {
      const f = document.querySelector('#demoStage iframe');
      return f && f.contentDocument && f.contentDocument.body ? f.contentDocument.body.textContent : '';
    });
    for (let i = 1; i <= 3; i++) {
      await page.waitForFunction((want) => document.getElementById('demoCounter') &&
        document.getElementById('demoCounter').textContent.trim() === want, `${i} / 3`);
      await until(async () => (await stageText()).includes('Page ' + i), `step ${i} drawn`);
      // Steps 1 and 2 advance by the tooltip's Next button and by a click on the target.
      if (i === 1) await page.click('#demoTooltip .tt-nav-next');
      if (i === 2) await page.click('#demoStage .demo-overlay');
    }
    assert.deepEqual(outside, [], 'nothing is fetched from a network');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('preview plays the demo; its hand-off record is gone after Close', async () => {
  const record = () => app.runAsync(`return await new Promise((resolve) => {
    const req = indexedDB.open('quillory-preview-handoff', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('data');
    req.onsuccess = () => {
      const g = req.result.transaction('data').objectStore('data').get('current');
      g.onsuccess = () => { req.result.close(); resolve(g.result === undefined ? 'absent' : g.result.steps.length); };
    };
  });`);
  await app.run('previewBtn.click()');
  await until(() => app.run(`const d = previewFrame.contentDocument;
    const f = d && d.querySelector('#demoStage iframe');
    return !!(f && f.contentDocument && /Continue 1/.test(f.contentDocument.body.textContent));`), 'the preview');
  assert.equal(await record(), 3);
  await app.run('closePreviewBtn.click()');
  await until(() => app.run('return !previewModal.classList.contains("open")'), 'the close');
  await until(async () => (await record()) === 'absent', 'the record removed');
});
