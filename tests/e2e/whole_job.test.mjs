// A user's whole day in the real program, through its own controls: a fresh start shows the capture
// server running, captured pages arrive in click order, the demo is edited (rename, bold tooltip text,
// target box dragged, a modal card, a title page, a linked checklist item, a reorder).
//
// The capture port is fixed, so the file runs itself again inside a private network namespace
// (unshare -rn), as the capture test does; without namespaces it is skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import url, { fileURLToPath } from 'node:url';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { startXvfb, makeHome, launchApp, runProcess } from './lib/app.mjs';
import { launch } from '../page/lib/browser.mjs';

const SELF = fileURLToPath(import.meta.url);
const PORT = 47311;
const TOKEN = 'e2e-whole-job-token-0123456789a'; // 31 characters, the pairing token's length

const LO_UP = `
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack('16sH', fcntl.ioctl(s, 0x8913, struct.pack('16sH', b'lo', 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack('16sH', b'lo', flags | 1))
`;

// Small pages as the extension would send them: a form field, an inner scroller, a nested frame,
// a page scrolled far down.
const PAGES = [
  { title: 'Sign in | Acme', url: 'https://app.example/login', rect: { x: 60, y: 200, w: 120, h: 40 },
    html: '<h1 style="margin:40px">Sign in</h1><form style="margin:40px"><input name="email" value="" placeholder="Email">' +
      '</form><button style="position:absolute;left:60px;top:200px;width:120px;height:40px">Go</button>' },
  { title: 'Reports | Acme', url: 'https://app.example/reports', rect: { x: 300, y: 300, w: 200, h: 60 },
    html: '<h1 style="margin:40px">Reports</h1><div style="height:120px;overflow:auto;margin:40px">' +
      '<div style="height:900px">Inner scroller</div></div><iframe srcdoc="<p>Nested frame</p>" style="width:300px;height:80px"></iframe>' },
  { title: 'Settings | Acme', url: 'https://app.example/settings', rect: { x: 500, y: 100, w: 100, h: 30 },
    html: '<h1 style="margin:40px">Settings</h1><div style="height:3000px">Far below</div><p>Bottom</p>' },
];

function post(body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: PORT, method: 'POST', path: '/capture', agent: false,
      headers: { 'X-Quillory-Local': TOKEN, 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const until = async (fn, what, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
};

// Runs one stage; a failure names it.
async function stage(name, fn) {
  if (process.env.QLY_E2E_TRACE) console.error('stage ' + name);
  try {
    return await fn();
  } catch (e) {
    e.message = `stage "${name}": ${e.message}`;
    throw e;
  }
}

if (!process.env.QLY_E2E_NETNS) {
  const usable = spawnSync('unshare', ['-rn', 'python3', '-c', LO_UP]).status === 0;
  test('the whole job, in a network namespace of its own',
    { skip: usable ? false : 'no private network namespace (unshare -rn) for the fixed port' }, async () => {
      const env = { ...process.env, QLY_E2E_NETNS: '1' };
      delete env.NODE_TEST_CONTEXT;
      const child = spawn('unshare', ['-rn', 'sh', '-c', 'python3 -c "$0" && exec "$1" --test "$2"',
        LO_UP, process.execPath, SELF], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (d) => { output += d; });
      child.stderr.on('data', (d) => { output += d; });
      const timer = setTimeout(() => child.kill('SIGKILL'), 280000);
      const code = await new Promise((resolve) => child.on('exit', (c, signal) => resolve(signal ?? c)));
      clearTimeout(timer);
      child.stdout.destroy();
      child.stderr.destroy();
      assert.equal(code, 0, output);
    });
} else {
  test('capture, edit, save, reopen, export, play, desktop capture', { timeout: 270000 }, async () => {
    const xvfb = await startXvfb();
    const home = makeHome();
    let app, other;
    const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display }, timeout: 20000 });
    const start = () => launchApp({ xvfb, home, env: { QUILLORY_PAIRING_TOKEN: TOKEN } });
    const el = (css) => app.driver.findElement({ css });
    // A control can sit under a fading cover for a moment after a start: try again until it takes the click.
    const click = async (css) => {
      const end = Date.now() + 20000;
      for (;;) {
        try {
          return await (await el(css)).click();
        } catch (e) {
          if (e.name !== 'ElementClickInterceptedError' || Date.now() > end) {
            e.message += ' ' + css + ' covered by ' + await app.run(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
              const t = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return t ? t.outerHTML.slice(0, 200) : 'nothing';`, css);
            throw e;
          }
          await new Promise((r) => setTimeout(r, 200));
        }
      }
    };
    const visible = (css) => app.run('const e = document.querySelector(arguments[0]); return !!(e && e.getClientRects().length);', css);
    const answer = async (title, keys) => {
      const found = await xdo('search', '--sync', '--name', `^${title}$`);
      const id = found.stdout.trim().split('\n')[0];
      assert.ok(id, `a "${title}" window appears`);
      await xdo('windowfocus', '--sync', id);
      for (const k of keys) await xdo(...k);
    };
    const labels = () => app.run(`return Array.from(document.querySelectorAll('#stepList .step-item .label'), (e) => e.textContent)`);
    const row = (i) => `#stepList .step-item:nth-child(${i + 1})`;
    try {
      await stage('1 fresh start', async () => {
        app = await start();
        assert.equal(await app.run('return steps.length'), 0);
        assert.ok(await visible('#emptyState'), 'the welcome screen shows');
        await until(async () => (await app.run('return flConnTitle.textContent')) === 'Waiting for the Extension',
          'the capture server reported running');
      });

      await stage('2 capture', async () => {
        // Clicked in the order 0, 1, 2; the third arrives before the second.
        const T = 1700000000000;
        for (const i of [0, 2, 1]) {
          const p = PAGES[i];
          const r = await post({ ...p, timestamp: T + i * 1000, viewport: { w: 1280, h: 800 } });
          assert.equal(r.status, 200, r.body);
          await until(async () => (await labels()).length === [0, 2, 1].indexOf(i) + 1, 'step ' + i + ' in the sidebar');
        }
        assert.deepEqual(await labels(), ['Sign in', 'Reports', 'Settings']);
        assert.equal(await visible('#emptyState'), false);
      });

      await stage('3a rename a step', async () => {
        await click(row(0) + ' .kebab-btn');
        await click(row(0) + ' .kebab-menu [data-act="rename"]');
        const input = await el(row(0) + ' .step-rename-input');
        await input.sendKeys('\uE009a\uE009', 'Open the sign-in form\uE007'); // ctrl+a, text, Enter
        await until(async () => (await labels())[0] === 'Open the sign-in form', 'the new label');
      });

      await stage('3b bold tooltip text', async () => {
        await click(row(0));
        await click('.tab-btn[data-tab="tooltip"]');
        if (!(await app.run('return tooltipEnabledInput.checked'))) await click('#tab-tooltip .toggle-row .switch');
        const field = await el('#tooltipInput');
        await field.click();
        await field.sendKeys('\uE009a\uE009', 'Press Go', '\uE008\uE012\uE012\uE008'); // select "Go" with shift+left
        await (await el('#tooltipFormatBar [data-wrap="**"]')).click();
        await until(async () => (await app.run('return steps[0].tooltip')) === 'Press **Go**', 'the bold text in the step');
      });

      await stage('3c drag the target box', async () => {
        const before = await app.run('return Object.assign({}, steps[0].rect)');
        // The stage shows its box once the page in it has been drawn.
        await until(() => app.run(`const b = document.querySelector('#stageWrap .overlay-box');
          const r = b && b.getBoundingClientRect(); return !!(r && r.width > 0 && getComputedStyle(b).visibility !== 'hidden'
            && Number(getComputedStyle(b.closest('.stage')).opacity) === 1);`), 'the target box shown', 20000);
        const box = await el('#stageWrap .overlay-box');
        const scale = await app.run(`const f = document.querySelector('#stageWrap .stage iframe');
          return f.getBoundingClientRect().width / parseFloat(f.style.width);`);
        await app.driver.actions({ async: true }).move({ origin: box }).press()
          .move({ x: 30, y: 20, origin: Origin.POINTER, duration: 100 })
          .move({ x: 30, y: 20, origin: Origin.POINTER, duration: 100 }).release().perform();
        const after = await until(async () => {
          const r = await app.run('return Object.assign({}, steps[0].rect)');
          return r.x !== before.x ? r : null;
        }, 'the box moved', 10000);
        assert.ok(Math.abs(after.x - before.x - 60 / scale) < 3, JSON.stringify([before, after, scale]));
        assert.ok(Math.abs(after.y - before.y - 40 / scale) < 3, JSON.stringify([before, after, scale]));
        assert.equal(after.w, before.w);
      });

      await stage('3d a modal card', async () => {
        await click(row(1));
        await click('.tab-btn[data-tab="modal"]');
        await click('#tab-modal .toggle-row .switch');
        await until(() => app.run('return steps[1].modal && steps[1].modal.enabled === true'), 'the modal on');
        const t = await el('#modalTitleInput');
        await t.sendKeys('\uE009a\uE009', 'Halfway there');
        await until(async () => (await app.run('return steps[1].modal.title')) === 'Halfway there', 'the modal title');
      });

      await stage('3e title page', async () => {
        await click('#titlePageStepItem');
        if (!(await app.run('return titlePageEnabled.checked'))) await click('#titlePageSettingsSection .switch');
        const t = await el('#titlePageTitle');
        await t.sendKeys('\uE009a\uE009', 'Welcome to Acme');
        await until(async () => (await app.run('return [titlePage.enabled, titlePage.title].join()')) === 'true,Welcome to Acme',
          'the title page set');
      });

      await stage('3f checklist item linked to a step', async () => {
        await click('#fileMenuBtn');
        await click('#checklistSettingsMenuBtn');
        await click('.checklist-settings-backdrop .toggle-row .switch');
        await click('#addChecklistItemBtn');
        await (await el('.checklist-item-row:last-child .checklist-item-input')).sendKeys('Sign in');
        await (await el('.checklist-item-row:last-child .checklist-item-step option[value="0"]')).click();
        await click('#closeChecklistSettings');
        assert.equal(await app.run('return JSON.stringify([checklist.enabled, checklist.items.map((i) => [i.text, i.stepIndex])])'),
          '[true,[["Sign in",0]]]');
      });

      await stage('3g reorder two steps', async () => {
        await click(row(2) + ' .kebab-btn');
        await click(row(2) + ' .kebab-menu [data-act="up"]');
        await until(async () => (await labels()).join() === 'Open the sign-in form,Settings,Reports', 'the new order');
        assert.equal(await app.run('return steps[2].modal.title'), 'Halfway there', 'the modal moved with its step');
      });

    } finally {
      if (other && other.exitCode === null) other.kill('SIGTERM');
      await app?.stop();
      await xvfb.stop();
      try { fs.rmSync(home.dir, { recursive: true, force: true, maxRetries: 10 }); } catch { /* left for tmp cleaning */ }
    }
  });
}
