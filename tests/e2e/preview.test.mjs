// The preview in the real app (WebKitGTK): full screen is asked for inside the click, and Escape and
// the player's "Exit preview" close the preview whether or not full screen was granted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startXvfb, makeHome, launchApp, until } from './lib/app.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  app = await launchApp({ xvfb, home });
  await app.run('applyCapturedSteps(arguments[0]);', makeSteps(2));
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

const isOpen = () => app.run('return previewModal.classList.contains("open")');

// Clicks Preview as a user does (the driver's click carries the user's activation) and waits until
// the player shows the first step. `refuse`: the frame's full-screen request fails, as WebKitGTK's
// does once the click's activation has lapsed.
async function openPreview({ refuse }) {
  await app.run(`window.__asked = [];
    const real = HTMLIFrameElement.prototype.requestFullscreen;
    previewFrame.requestFullscreen = function () {
      window.__asked.push(window.__inClick === true);
      return window.__refuse
        ? Promise.reject(new TypeError('Cannot request fullscreen without transient activation'))
        : real.call(this);
    };
    window.__refuse = arguments[0];
    if (!window.__clickWatch) {
      window.__clickWatch = true;
      previewBtn.addEventListener('click', () => { window.__inClick = true; }, true);
      window.addEventListener('click', () => { window.__inClick = false; });
    }`, refuse);
  await app.driver.findElement(By.id('previewBtn')).click();
  await until(() => app.run(`const d = previewFrame.contentDocument;
    const f = d && d.querySelector('#demoStage iframe');
    return !!(f && f.contentDocument && /Continue 1/.test(f.contentDocument.body.textContent));`), 'the preview');
  assert.equal(await isOpen(), true);
}

// Closed, and out of full screen (a late change of state must not meet the next preview).
async function waitClosed(what) {
  await until(async () => !(await isOpen()) && !(await app.run('return !!document.fullscreenElement')), what);
  assert.equal(await app.run('return previewFrame.getAttribute("src")'), 'about:blank');
}

async function insidePreview(fn) {
  await app.driver.switchTo().frame(await app.driver.findElement(By.id('previewFrame')));
  try {
    await fn();
  } finally {
    await app.driver.switchTo().defaultContent();
  }
}

test('full screen is asked for inside the click; Escape closes the preview', async () => {
  await openPreview({ refuse: false });
  assert.deepEqual(await app.run('return window.__asked'), [true], 'one request, made while the click was dispatched');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitClosed('Escape to close the preview');
});

test('with full screen refused, Exit preview and Escape in the player close the preview', async () => {
  const ways = [
    ['Exit preview', () => app.driver.findElement(By.id('demoFullscreen')).click()],
    ['Escape', () => app.driver.findElement(By.id('demoNext')).sendKeys(Key.ESCAPE)],
  ];
  for (const [name, act] of ways) {
    await openPreview({ refuse: true });
    assert.equal(await app.run('return !!document.fullscreenElement'), false, name);
    await insidePreview(act);
    await waitClosed(name + ' to close the preview');
  }
  // The editor's own Escape, with the focus still on the Preview button.
  await openPreview({ refuse: true });
  await app.driver.findElement(By.id('previewBtn')).sendKeys(Key.ESCAPE);
  await waitClosed('Escape in the editor to close the preview');
});
