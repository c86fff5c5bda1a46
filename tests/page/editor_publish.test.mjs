// Publishing in the editor with the fake shell: availability, the first publish and its name
// dialog, an unchanged repeat that sends nothing, a changed setting that publishes as an update,
// service errors, no account, and the published demos panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const CREDS = { licenseKey: 'lk', fingerprint: 'fp', deviceId: 'dev' };

const editor = editorPages();

// The app compresses and keeps the payload natively; the fake answers a fixed reference for it.
async function openEditor(t, answers = {}) {
  const page = await openEditorPage(editor, t, { ownContext: true, checkErrors: false,
    shell: Object.assign({ account_credentials: CREDS, keep_payload: 'kept-1' }, answers) });
  await page.waitForFunction(() => document.readyState === 'complete');
  return { page, errors: page.pageErrors };
}

const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const answer = (page, cmd, value) => page.evaluate(([c, v]) => { window.__fakeShell.answers[c] = v; }, [cmd, value]);

async function clickPublish(page) {
  await page.click('#publishBtn');
  await page.click('#publishToCloudMenuBtn');
}

// The dialog that a publish ends in: its heading and its text.
async function finalDialog(page) {
  const open = '.modal-backdrop.open:not(#savingModal)';
  const h = page.locator(open + ' .modal-header strong').last();
  await h.waitFor();
  return { title: await h.textContent(), text: await page.locator(open + ' .modal-body').last().textContent() };
}

async function closeDialogs(page) {
  await page.evaluate(() => document.querySelectorAll('.modal-backdrop.open:not(#savingModal)').forEach((d) => d.remove()));
}

test('publish is enabled only with steps, and says so', async (t) => {
  const { page } = await openEditor(t);
  const state = () => page.evaluate(() => {
    const btn = document.getElementById('publishBtn');
    const item = document.getElementById('publishToCloudMenuBtn');
    return { disabled: btn.disabled, tip: btn.title, item: item.disabled,
      desc: item.querySelector('.publish-menu-item-desc').textContent };
  });
  assert.deepEqual(await state(), { disabled: true, tip: 'Load a capture first', item: true,
    desc: 'Publish your demo instantly to the Quillory cloud and receive a sharable link.' });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  await page.evaluate(() => refreshPublishAvailability());
  const on = await state();
  assert.equal(on.disabled, false);
  assert.equal(on.tip, '');
  assert.equal(on.item, false);
});

test('first publish, unchanged repeat, changed setting, update in place', async (t) => {
  const { page, errors } = await openEditor(t, { publish_demo: { url: 'https://demos.test/d1/', demo_id: 'd1' } });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  await page.evaluate(() => refreshPublishAvailability());

  await clickPublish(page);
  const input = page.locator('#nameDemoInput');
  await input.waitFor();
  assert.equal(await input.inputValue(), 'Page 1', 'seeded with the cleaned first step title');
  await input.fill('   ');
  assert.equal(await page.locator('#nameDemoPublish').isDisabled(), true, 'a blank name cannot be sent');
  await input.fill('  Sales tour ');
  await input.press('Enter');
  let d = await finalDialog(page);
  assert.equal(d.title, 'Demo Published');
  assert.match(d.text, /Anyone with this link can view it:/);
  assert.equal(await page.locator('#publishResultUrl').inputValue(), 'https://demos.test/d1/');
  let sent = await calls(page, 'publish_demo');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].demoId, null);
  assert.equal(sent[0].name, 'Sales tour');
  assert.deepEqual([sent[0].licenseKey, sent[0].fingerprint, sent[0].deviceId], ['lk', 'fp', 'dev']);
  // The payload stays in the app: the command gets its reference, not the text.
  assert.equal(sent[0].params.payloadB64, '');
  assert.equal(sent[0].payloadRef, 'kept-1');
  assert.equal(await page.evaluate(() => publishedDemoId), 'd1');
  await closeDialogs(page);

  await clickPublish(page);
  d = await finalDialog(page);
  assert.equal(d.title, 'No changes to publish');
  assert.equal((await calls(page, 'publish_demo')).length, 1, 'nothing sent');
  await closeDialogs(page);

  // Settings outside the steps and the title page reach the player too: a change must publish.
  for (const [what, change] of [['checklist', () => { checklist.enabled = true; }],
    ['indexing', () => { demoIndexable = true; }]]) {
    await page.evaluate(change);
    await clickPublish(page);
    await page.locator('#replaceExistingBtn').waitFor();
    await page.keyboard.press('Enter');
    d = await finalDialog(page);
    assert.equal(d.title, 'Demo Updated', what);
    sent = await calls(page, 'publish_demo');
    assert.equal(sent.at(-1).demoId, 'd1', what);
    await closeDialogs(page);
  }
  assert.deepEqual(errors, []);
});

test('backing out, service errors and a missing account', async (t) => {
  const { page } = await openEditor(t);
  await page.evaluate((s) => { applyCapturedSteps(s); publishedDemoId = 'd9'; refreshPublishAvailability(); }, makeSteps(1));

  await clickPublish(page);
  await page.locator('#replaceExistingBtn').waitFor();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.pub-backdrop') &&
    !document.getElementById('savingModal').classList.contains('open'));
  assert.equal((await calls(page, 'publish_demo')).length, 0);

  const cases = [
    [{ reject: 'quota_full|You have used all your demos.' }, CREDS, 'You have used all your demos.'],
    [{ reject: 'Disallowed file type: .a|b' }, CREDS, 'Disallowed file type: .a|b'],
    [{ url: 'x', demo_id: 'y' }, null, /No publishing account is set up[^]*account\.json/],
  ];
  for (const [publish, creds, want] of cases) {
    await answer(page, 'publish_demo', publish);
    await answer(page, 'account_credentials', creds);
    await clickPublish(page);
    await page.locator('#publishAsNewBtn').click();
    await page.locator('#nameDemoInput').press('Enter');
    const d = await finalDialog(page);
    assert.equal(d.title, 'Publish failed');
    if (typeof want === 'string') assert.equal(d.text.trim().startsWith(want), true, d.text);
    else assert.match(d.text, want);
    assert.equal(await page.evaluate(() => publishedDemoId), 'd9', 'a failed publish keeps the id');
    assert.equal(await page.locator('#publishToCloudMenuBtn').isDisabled(), false, 'the item is back');
    await closeDialogs(page);
  }
});

test('published demos panel: count line, rename, delete', async (t) => {
  const list = {
    count: 2, max_demos: 3,
    demos: [
      { demo_id: 'a1', name: 'First <img src=x onerror=window.__pwned=1>', url: 'https://demos.test/a1/', size: 1572864,
        updated_at: '2026-03-04T10:00:00Z' },
      { demo_id: 'b2', name: 'Second', size: 0, published_at: '2026-01-02T00:00:00Z' },
    ],
  };
  const { page } = await openEditor(t, { list_demos: list });
  await page.evaluate(() => { publishedDemoId = 'b2'; lastPublishedSignature = 'sig'; });
  await page.evaluate(() => document.getElementById('myCloudDemosMenuBtn').click()); // the File menu's item
  const rows = page.locator('#cloudDemosPanel .cloud-row');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 2);
  assert.equal(await page.locator('#cloudDemoCount').textContent(), '2/3 published demos used');
  assert.equal(await rows.nth(0).locator('.cloud-row-name').textContent(), list.demos[0].name, 'names are text');
  assert.match(await rows.nth(0).locator('.cloud-row-meta').textContent(), /1\.5 MB$/);
  assert.match(await rows.nth(1).locator('.cloud-row-meta').textContent(), /0 B$/);
  assert.equal(await rows.nth(1).locator('.cloud-open').count(), 0, 'no address, no Open Link');

  // A rename to the same name makes no call.
  await rows.nth(1).locator('.cloud-rename').click();
  await page.locator('#promptModalOk').click();
  await rows.nth(1).locator('.cloud-rename').click();
  await page.locator('#promptModalInput').fill('Second v2');
  await page.locator('#promptModalOk').click();
  await page.waitForFunction(() => document.querySelectorAll('#cloudDemosPanel .cloud-row-name')[1].textContent === 'Second v2');
  assert.deepEqual((await calls(page, 'rename_demo')).map((a) => [a.demoId, a.name]), [['b2', 'Second v2']]);
  assert.equal(await page.evaluate(() => projectName), 'Second v2', 'the open project follows its demo');

  for (const n of [1, 0]) {
    await rows.nth(n).locator('.cloud-delete').click();
    await page.locator('#confirmModalOk').click();
    await page.waitForFunction((k) => document.querySelectorAll('#cloudDemosPanel .cloud-row').length === k, n);
  }
  assert.equal(await page.locator('#cloudDemoCount').textContent(), '0/3 published demos used');
  assert.equal(await page.locator('#cloudDemosEmpty').isVisible(), true);
  assert.deepEqual(await page.evaluate(() => [publishedDemoId, lastPublishedSignature]), [null, null],
    'deleting the project\'s own demo forgets it');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the count line is text whatever the service sends', async (t) => {
  const { page } = await openEditor(t);
  const lines = await page.evaluate(() => [
    { count: 1 }, { count: 2, max_demos: null }, { count: 3, max_demos: 3 }, { count: 2, max_demos: 3 },
    { count: '<img src=x onerror=window.__pwned=1>' },
  ].map((info) => {
    const div = document.createElement('div');
    div.appendChild(cloudDemoCountText(info));
    return [div.textContent, div.querySelectorAll('img').length, div.querySelector('strong')?.textContent || ''];
  }));
  assert.deepEqual(lines, [
    ['1 published demo · unlimited on your plan', 0, ''],
    ['2 published demos · unlimited on your plan', 0, ''],
    ['3/3 published demos used · upgrade for more', 0, 'upgrade for more'],
    ['2/3 published demos used', 0, ''],
    ['0 published demos · unlimited on your plan', 0, ''],
  ]);
});
