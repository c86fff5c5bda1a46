// Desktop capture in the editor, in Chromium with the fake shell: the record controls and their
// sentences, the Options dialog with its window list and key picker, the capture bar, and how failed
// starts and failed captures are shown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, FRONT_OUT } from './lib/browser.mjs';
import { openCaptureEditor, makeStep, emit, emitStep, text, shown } from './lib/capture.mjs';

const env = {};
before(async () => {
  env.server = await serve(FRONT_OUT);
  env.url = env.server.url;
  env.browser = await launch();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
});

const open = (t, opts) => openCaptureEditor(env, t, opts);
const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => { window.__fakeShell.answers[c] = v; }, [cmd, value]);
const html = (page, id) => page.evaluate((i) => document.getElementById(i).innerHTML, id);
const bar = (page) => page.evaluate(() => ({
  shown: getComputedStyle(captureBar).display, window: cbWindow.textContent,
  sub: captureBar.querySelector('.cb-sub').innerHTML, count: cbCount.textContent,
  pick: getComputedStyle(cbPick).display !== 'none', record: recordBtnLabel.textContent,
  armed: recordBtn.classList.contains('armed'),
}));
const dialogs = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.modal-backdrop.open'))
  .filter((b) => b.id !== 'desktopCaptureModal')
  .map((b) => [b.querySelector('.modal-header strong').textContent, b.querySelector('.modal-body').textContent]));
const closeDialogs = (page) => page.evaluate(() => document.querySelectorAll('#closeSimpleMessage').forEach((b) => b.click()));

test('record controls and the sentences that name the capture key', async (t) => {
  const { page } = await open(t, { storage: { quillory_capture_hotkey: 'ctrl+shift+s' } });
  await page.waitForFunction(() => emptyStateText.textContent.includes('Ctrl+Shift+S'));
  assert.equal(await html(page, 'emptyStateText'),
    'Record a browser with the extension, or a desktop application by pressing <kbd>Ctrl+Shift+S</kbd>.');
  assert.equal(await shown(page, 'recordBtn'), false, 'hidden on the welcome screen');

  await page.evaluate(() => startNewDemo());
  assert.deepEqual(await calls(page, 'start_desktop_capture'), [], 'a new demo does not arm');
  assert.deepEqual([await shown(page, 'recordPrompt'), await shown(page, 'rpArmBtn'), await shown(page, 'recordBtn')],
    [true, true, true]);
  assert.equal(await html(page, 'rpHotkeyLine'), 'Click <strong>Record Desktop</strong> to capture this computer\u2019s ' +
    'screen, or capture a browser workflow by clicking Start Recording in the Quillory browser extension.');
  assert.equal(await page.evaluate(() => recordBtn.title), 'Arm the capture key so you can add steps from any app.');

  await page.click('#rpArmBtn');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Stop Recording');
  assert.deepEqual(await calls(page, 'start_desktop_capture'), [{ windowId: null, hotkey: 'ctrl+shift+s' }]);
  await page.waitForFunction(() => rpHotkeyLine.innerHTML.startsWith('Press'));
  assert.equal(await html(page, 'rpHotkeyLine'), 'Press <kbd>Ctrl+Shift+S</kbd> to capture whatever you are looking at ' +
    'on your desktop, or capture a browser workflow by clicking Start Recording in the Quillory browser extension.');
  assert.equal(await shown(page, 'rpArmBtn'), false);
  assert.deepEqual(await bar(page), { shown: 'flex', window: 'any window', count: '0', pick: true, record: 'Stop Recording',
    armed: true, sub: 'Press <kbd>F9</kbd> in whatever app you want to capture' });

  // The first step hides the prompt; the toolbar button stops the session.
  await emitStep(page, makeStep(1, { captureSource: 'desktop' }));
  assert.equal(await shown(page, 'recordPrompt'), false);
  await page.click('#recordBtn');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Record Desktop');
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 1);
  assert.equal((await bar(page)).shown, 'none');

  // A stored key that is not among the options names the first option.
  await page.evaluate(() => { localStorage.setItem('quillory_capture_hotkey', 'F13'); return refreshNewDemoCardCopy(); });
  assert.match(await html(page, 'emptyStateText'), /<kbd>F9<\/kbd>\.$/);
});

test('outside the desktop application capture is refused and the record controls stay hidden', async (t) => {
  const { page } = await open(t, { shell: false });
  const r = await page.evaluate(() => nativeInvoke('list_capture_windows').then(() => 'ok', (e) => e.message));
  assert.equal(r, 'Only available in the desktop app.');
  await page.evaluate(() => startNewDemo());
  assert.deepEqual([await shown(page, 'recordPrompt'), await shown(page, 'rpArmBtn'), await shown(page, 'recordBtn')],
    [true, false, false]);
  assert.equal(await page.evaluate(() => desktopCaptureAvailable), false);
});

const WINDOWS = [
  { id: 1, title: 'Taskbar', app_name: 'explorer.exe', width: 1920, height: 40 },
  { id: 2, title: 'NVIDIA GeForce Overlay', app_name: 'nvcontainer', width: 1920, height: 1080 },
  { id: 3, title: '', app_name: 'C:\\Program Files\\Foo\\Foo.EXE', width: 300, height: 200 },
  { id: 4, title: '', app_name: '', width: 500, height: 400 },
  { id: 5, title: 'Report <b>draft</b>', app_name: '/usr/bin/writer', width: 800, height: 600 },
  { id: 6, title: 'Same size', width: 200, height: 300 },
  { id: 7, title: 'Toolbar', app_name: 'x', width: 900, height: 80 },
  { id: 8, title: 'application frame host', app_name: 'x', width: 900, height: 700 },
];

test('the Options dialog lists windows largest first without bars and overlays; a row locks the session', async (t) => {
  const { page } = await open(t, { answers: { list_capture_windows: WINDOWS.slice(0, 2) } });
  const list = () => page.evaluate(() => Array.from(dcWindowList.children).map((el) => el.classList.contains('dc-win')
    ? [el.querySelector('.dc-win-name').textContent, el.querySelector('.dc-win-meta').textContent,
      el.querySelector('.dc-win-size').textContent, el.querySelectorAll('b').length]
    : el.textContent));
  await page.evaluate(() => startDesktopCaptureSession());
  await page.click('#cbPick');
  await page.waitForFunction(() => dcWindowList.textContent.startsWith('No windows'));
  assert.deepEqual(await list(), ['No windows found. Open the program you want to record, then try again.']);
  assert.deepEqual(await page.evaluate(() => Array.from(dcHotkey.options).map((o) => o.value)),
    ['F9', 'F8', 'F6', 'Ctrl+F9', 'Alt+F9', 'ctrl+shift+s']);
  await page.click('#closeDesktopCapture');

  await setAnswer(page, 'list_capture_windows', WINDOWS);
  await page.click('#cbPick');
  await page.waitForFunction(() => dcWindowList.querySelector('.dc-win'));
  assert.deepEqual(await list(), [
    ['Report <b>draft</b>', 'writer', '800 x 600', 0],
    ['Untitled window', 'Application', '500 x 400', 0],
    ['Foo', 'Foo', '300 x 200', 0],
    ['Same size', 'Application', '200 x 300', 0],
  ]);
  assert.equal(await page.evaluate(() => dcHotkey.options.length), 6, 'the picker is filled once');

  await page.click('.dc-win');
  await page.waitForFunction(() => cbWindow.textContent !== 'any window');
  assert.deepEqual((await calls(page, 'start_desktop_capture')).at(-1), { windowId: 5, hotkey: null });
  assert.equal(await page.evaluate(() => desktopCaptureModal.classList.contains('open')), false);
  assert.deepEqual(await bar(page), { shown: 'flex', window: 'Report <b>draft</b>', count: '0', pick: false,
    record: 'Stop Recording', armed: true, sub: 'Press <kbd>F9</kbd> in that app for each step' });

  // A failed window list shows its message in the dialog.
  await setAnswer(page, 'list_capture_windows', { reject: 'Could not list windows: <i>no display</i>' });
  await page.evaluate(() => openDesktopCaptureModal());
  assert.deepEqual([await text(page, 'dcError'), await page.evaluate(() => dcError.children.length), await list()],
    ['Could not list windows: <i>no display</i>', 0, []]);
});

test('a key change re-arms with the same window and starts the count again', async (t) => {
  const { page } = await open(t, { answers: { list_capture_windows: WINDOWS } });
  await page.evaluate(() => startDesktopCaptureSession({ id: 5, title: 'Report', app_name: 'writer' }));
  await emitStep(page, makeStep(1, { captureSource: 'desktop' }));
  await emitStep(page, makeStep(2, { captureSource: 'desktop' }));
  assert.equal(await text(page, 'cbCount'), '2');
  await page.evaluate(() => openDesktopCaptureModal());
  await setAnswer(page, 'start_desktop_capture', 'F8');
  await page.selectOption('#dcHotkey', 'F8');
  await page.waitForFunction(() => captureBar.querySelector('.cb-sub kbd').textContent === 'F8');
  assert.deepEqual((await calls(page, 'start_desktop_capture')).at(-1), { windowId: 5, hotkey: 'F8' });
  assert.equal(await page.evaluate(() => localStorage.getItem('quillory_capture_hotkey')), 'F8');
  assert.deepEqual(await bar(page), { shown: 'flex', window: 'Report', count: '0', pick: false, record: 'Stop Recording',
    armed: true, sub: 'Press <kbd>F8</kbd> in that app for each step' });
});

test('failed starts are shown and a lost key ends the session', async (t) => {
  const claim = 'Could not claim F9. Another program may already be using it, so pick a different key. (<b>grabbed</b>)';
  const { page } = await open(t, { answers: { start_desktop_capture: { reject: claim }, list_capture_windows: WINDOWS } });
  await page.evaluate(() => startNewDemo());

  // Record Desktop with the dialog closed: a message dialog, and the session is cleared on both sides.
  await page.click('#recordBtn');
  await page.waitForFunction(() => document.querySelector('#closeSimpleMessage'));
  assert.deepEqual(await dialogs(page), [['Could not start capturing', claim]]);
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 1);
  assert.deepEqual([(await bar(page)).shown, (await bar(page)).record], ['none', 'Record Desktop']);
  await closeDialogs(page);

  // Armed, then a key change whose new key is refused: the old key is gone, so is the session.
  await setAnswer(page, 'start_desktop_capture', 'F9');
  await page.click('#recordBtn');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Stop Recording');
  await page.click('#cbPick');
  await page.waitForFunction(() => dcWindowList.querySelector('.dc-win'));
  await setAnswer(page, 'start_desktop_capture', { reject: claim.replace(/F9/, 'F8') });
  await page.selectOption('#dcHotkey', 'F8');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Record Desktop');
  assert.equal((await bar(page)).shown, 'none', 'no bar naming a key that is not held');
  assert.equal(await text(page, 'dcError'), claim.replace(/F9/, 'F8'), 'shown in the open dialog');
  assert.equal(await shown(page, 'dcError'), true);
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 2);

  // A window that has gone: the message in the dialog; the session armed before is kept.
  await page.click('#closeDesktopCapture');
  await setAnswer(page, 'start_desktop_capture', 'F9');
  await page.click('#recordBtn');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Stop Recording');
  await page.evaluate(() => openDesktopCaptureModal());
  assert.equal(await shown(page, 'dcError'), false, 'the next opening hides the old error');
  await page.waitForFunction(() => dcWindowList.querySelector('.dc-win'));
  await setAnswer(page, 'start_desktop_capture', { reject: 'No open window has id 5. Pick one from the window list.' });
  await page.click('.dc-win');
  await page.waitForFunction(() => dcError.style.display === 'block');
  assert.equal(await text(page, 'dcError'), 'No open window has id 5. Pick one from the window list.');
  assert.deepEqual([(await bar(page)).shown, (await bar(page)).window], ['flex', 'any window']);
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 2);
});

test('"desktop-capture-error" shows the message as text and keeps the session armed for the next press', async (t) => {
  const { page } = await open(t, { answers: { list_capture_windows: WINDOWS } });
  await page.evaluate(() => startNewDemo());
  await page.click('#recordBtn');
  await page.waitForFunction(() => recordBtnLabel.textContent === 'Stop Recording');
  const armed = await bar(page);
  // The payload as the message itself, as its JSON text, and empty.
  for (const [payload, shownText] of [['Window <b>gone</b>', 'Window <b>gone</b>'],
    [JSON.stringify('Nothing to capture. Click the window you want to record so it is in front, then press the key again.'),
      'Nothing to capture. Click the window you want to record so it is in front, then press the key again.'],
    ['', 'Unknown error.']]) {
    await emit(page, 'desktop-capture-error', payload);
    await page.waitForFunction(() => document.querySelector('#closeSimpleMessage'));
    assert.deepEqual(await dialogs(page), [['Capture failed', shownText]]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-body b').length), 0);
    assert.deepEqual(await bar(page), armed, 'still armed: bar, record button and key unchanged');
    await closeDialogs(page);
  }
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 0, 'the native session is not ended');
  assert.equal((await calls(page, 'start_desktop_capture')).length, 1, 'nor armed again');

  // The next press that works lands in the same session; a session locked to a window keeps its lock.
  await emitStep(page, makeStep(1, { captureSource: 'desktop' }));
  await page.waitForFunction(() => cbCount.textContent === '1');
  await page.click('#cbPick');
  await page.waitForFunction(() => dcWindowList.querySelector('.dc-win'));
  await page.click('.dc-win');
  await page.waitForFunction(() => cbWindow.textContent !== 'any window');
  const locked = await bar(page);
  await emit(page, 'desktop-capture-error', 'That window was closed. Stop recording, reopen it, and start a new session.');
  await page.waitForFunction(() => document.querySelector('#closeSimpleMessage'));
  assert.deepEqual(await bar(page), locked);
  assert.deepEqual(await page.evaluate(() => desktopCaptureSession), { windowId: 5, label: 'Report <b>draft</b>', count: 0 });
  assert.equal((await calls(page, 'stop_desktop_capture')).length, 0);
});
