// Publishing from the real app to a fake hosting service on loopback: the first publish with its
// name, an unchanged repeat that uploads nothing, a changed setting published as an update, the
// published demos panel (rename, delete), and the plain message when no account is set up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { startXvfb, makeHome, launchApp, TESTHOOKS_APP, WAIT_MS, during, until as waitUntil } from './lib/app.mjs';
import { startFakeService, zipEntries } from './lib/fake_service.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const ACCOUNT = { licenseKey: 'lic-1', fingerprint: 'fp-1', deviceId: 'dev-1' };
let xvfb, home, app, svc, accountFile;

before(async () => {
  svc = await startFakeService(ACCOUNT);
  xvfb = await startXvfb();
  home = makeHome();
  accountFile = path.join(home.env.XDG_CONFIG_HOME, 'com.quillory.app', 'account.json');
  fs.mkdirSync(path.dirname(accountFile), { recursive: true });
  fs.writeFileSync(accountFile, JSON.stringify(ACCOUNT), { mode: 0o600 });
  app = await launchApp({ xvfb, home, binary: TESTHOOKS_APP, env: { QLY_TEST_SERVICE_URL: svc.url } });
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
  await svc?.close();
});

const find = (css) => during(css, () => app.driver.wait(until.elementLocated(By.css(css)), WAIT_MS));
const click = async (css) => (await find(css)).click();

async function publish() {
  await click('#publishBtn');
  await click('#publishToCloudMenuBtn');
}

// The heading of the newest editor dialog other than the progress overlay, once it is there.
async function dialogTitle() {
  const sel = '.modal-backdrop.open:not(#savingModal) .modal-header strong';
  await find(sel);
  return app.run(`const all = document.querySelectorAll(arguments[0]); return all[all.length - 1].textContent;`, sel);
}
const dialogText = () => app.run(`const all = document.querySelectorAll('.modal-backdrop.open:not(#savingModal) .modal-body');
  return all[all.length - 1].textContent;`);
const closeDialogs = () => app.run(`document.querySelectorAll('.modal-backdrop.open:not(#savingModal)').forEach((d) => d.remove());`);

test('publish, repeat, update, manage, and no account', async () => {
  await app.run('applyCapturedSteps(arguments[0]);', makeSteps(2));
  // The demo is open from a file of its own: a publish writes the demo's id back into that file.
  const projectFile = path.join(home.dir, 'Billing.qly');
  await app.runAsync(`await nativeInvoke('save_qly_file', { path: args[0], json: await serializeProjectWithProgress() });
    currentProjectPath = args[0]; projectSavedToFile = true;`, projectFile);
  const idInFile = () => app.runAsync(`return JSON.parse(await nativeInvoke('load_qly_file', { path: args[0] })).publishedDemoId ?? null;`,
    projectFile);
  assert.equal(await idInFile(), null);

  // First publish: the name dialog, then the link.
  await publish();
  const name = await find('#nameDemoInput');
  await name.clear();
  await name.sendKeys('Billing tour', Key.ENTER);
  assert.equal(await dialogTitle(), 'Demo Published');
  const url = await (await find('#publishResultUrl')).getAttribute('value');
  assert.equal(url, svc.url + '/d1/');
  assert.equal(svc.uploads().length, 1);
  assert.equal(svc.demos.get('d1').name, 'Billing tour');
  assert.deepEqual(zipEntries(svc.demos.get('d1').zip), ['index.html']);
  assert.equal(await idInFile(), 'd1');
  await closeDialogs();

  // Unchanged: nothing is sent.
  await publish();
  assert.equal(await dialogTitle(), 'No changes to publish');
  assert.equal(svc.uploads().length, 1);
  await closeDialogs();

  // The browser frame switch changes the player: an update of the same demo.
  await app.run(`document.getElementById('chromeToggle').click();`);
  await publish();
  await click('#replaceExistingBtn');
  assert.equal(await dialogTitle(), 'Demo Updated');
  assert.equal(svc.uploads().length, 2);
  assert.equal(svc.demos.size, 1);
  await closeDialogs();

  // The panel lists it; rename and delete act on the service.
  await app.run(`document.getElementById('myCloudDemosMenuBtn').click();`);
  await find('#cloudDemosPanel .cloud-row');
  assert.match(await app.run(`return document.getElementById('cloudDemoCount').textContent;`), /^1 published demo/);
  await click('#cloudDemosPanel .cloud-rename');
  const input = await find('#promptModalInput');
  await input.clear();
  await input.sendKeys('Billing tour v2', Key.ENTER);
  await waitUntil(() => svc.demos.get('d1')?.name === 'Billing tour v2', 'the rename at the service');
  await click('#cloudDemosPanel .cloud-delete');
  await click('#confirmModalOk');
  await waitUntil(() => svc.demos.size === 0, 'the delete at the service');
  await find('#cloudDemosEmpty');
  await waitUntil(() => app.run(`return getComputedStyle(document.getElementById('cloudDemosEmpty')).display !== 'none';`), 'the empty list');
  await app.run(`document.getElementById('cloudDemosPanel').remove();`);

  // No account file: a plain message saying where it goes.
  fs.rmSync(accountFile);
  await publish();
  await find('#nameDemoInput');
  await (await find('#nameDemoInput')).sendKeys(Key.ENTER);
  assert.equal(await dialogTitle(), 'Publish failed');
  assert.match(await dialogText(), /No publishing account is set up[^]*com\.quillory\.app\/account\.json/);
  assert.equal(svc.uploads().length, 2);
});
