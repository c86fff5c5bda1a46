// The Steps panel's pictures in the real program: made only for the rows near view, and painted
// into the window both for the rows shown on opening and for a row far down once scrolled to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb, makeHome, launchApp, findWindow, runProcess, until } from './lib/app.mjs';

const STEPS = 200;
const FAR = 150;

let xvfb, home, app;
before(async () => {
  xvfb = await startXvfb({ width: 1400, height: 900 });
  home = makeHome();
  app = await launchApp({ xvfb, home });
});
after(async () => {
  await app?.stop();
  await xvfb?.stop();
  home?.remove();
});

// Every picture has four coloured quarters: a painted one shows at least four colours inside the
// box's border, an empty box one. Each step its own JPEG of a captured page's size: WebKit
// decodes such pictures apart from painting when asked to, and a picture shared by all rows would
// be decoded once for all.
async function openDemo() {
  await app.run(`
    const c = document.createElement('canvas');
    c.width = 320;
    c.height = 200;
    const g = c.getContext('2d');
    const picture = (i) => {
      [['#e11d48', 0, 0], ['#16a34a', 160, 0], ['#2563eb', 0, 100], ['#f59e0b', 160, 100]].forEach(([col, x, y]) => {
        g.fillStyle = col;
        g.fillRect(x, y, 160, 100);
      });
      g.fillStyle = '#000';
      g.fillText(String(i), 150, 100);
      return c.toDataURL('image/jpeg', 0.8);
    };
    applyCapturedSteps(Array.from({ length: arguments[0] }, (_, i) => ({
      url: 'https://app.example.test/p/' + i, title: 'Page ' + i, html: '<body><h1>Page ' + i + '</h1></body>',
      viewport: { w: 1280, h: 800 }, rect: { x: 300, y: 200, w: 120, h: 36 }, thumbnail: picture(i),
    })));`, STEPS);
}

const pictured = (i) => app.run(`const img = stepList.children[arguments[0]].querySelector('.thumb img');
  return img ? img.complete && img.naturalWidth === 320 : null;`, i);

async function coloursIn(i) {
  const win = await findWindow(xvfb.display);
  const r = await app.run(`const b = stepList.children[arguments[0]].querySelector('.thumb').getBoundingClientRect();
    return [b.left, b.top, b.width, b.height].map(Math.round);`, i);
  const tool = process.env.QLY_WINDOW_COLORS || 'build/tests/e2e/qly_window_colors';
  // Inside the border and the rounded corners; the page fills the window.
  const res = await runProcess(tool, [win.id, r[0] + 6, r[1] + 6, r[2] - 12, r[3] - 12], { env: { DISPLAY: xvfb.display } });
  assert.equal(res.code, 0, res.stderr);
  return Number(res.stdout.trim());
}

test('pictures are made for rows near view and painted, on opening and after scrolling far down', async () => {
  await openDemo();
  await until(() => pictured(0), 'the first row\'s picture');
  assert.equal(await pictured(FAR), null, 'a row far out of view has no picture yet');

  const cases = [
    { what: 'the first row, shown on opening', row: 0, scroll: null },
    { what: 'a row far down, scrolled to', row: FAR, scroll: FAR },
  ];
  for (const c of cases) {
    if (c.scroll !== null) {
      await app.run(`const row = stepList.children[arguments[0]];
        row.parentElement.closest('.sidebar').scrollTop = row.offsetTop - 200;`, c.scroll);
    }
    await until(() => pictured(c.row), c.what + ': its picture loaded');
    let seen = 0;
    await until(async () => (seen = await coloursIn(c.row)) >= 4, c.what + ': its picture in the window')
      .catch(() => assert.fail(`${c.what}: ${seen} colour(s) in its box`));
  }
});
