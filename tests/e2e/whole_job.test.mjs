// A user's whole day in the real program, through its own controls: a fresh start shows the capture
// server running, pages clicked through in Chromium (fixture pages, a stand-in for the browser
// extension posting each press) arrive in click order, the demo is edited (rename, bold tooltip text,
// target box dragged, a modal card, a title page, a linked checklist item, a reorder, a completion
// screen), saved through the GTK dialog and opened again after a restart, exported and played offline
// in Chromium (the box where the editor showed it), and a desktop window captured by the capture key.
// Set QLY_SCREENSHOT_DIR to keep screenshots of the editor's stage and of the player.
//
// The capture port is fixed, so the file runs itself again inside a private network namespace
// (unshare -rn), as the capture test does; without namespaces it is skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import url, { fileURLToPath } from 'node:url';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { fileChooser } from './lib/chooser.mjs';
import { inOwnNetns, testInOwnNetns } from './lib/netns.mjs';
import { startXvfb, makeHome, launchApp, runProcess, until } from './lib/app.mjs';
import { launch, serve, WAIT_MS } from '../page/lib/browser.mjs';

const SELF = fileURLToPath(import.meta.url);
const PORT = 47311;
const TOKEN = 'e2e-whole-job-token-0123456789a'; // 31 characters, the pairing token's length


const FIXTURES = path.join(path.dirname(SELF), '..', 'fixtures', 'whole_job');

// Stands in for the browser extension inside every page of the fixture browser run: at each mouse press
// it builds the step from the live page (the pressed element's box and the click point in viewport
// pixels, the window scroll, a snapshot of the document carrying typed values, inner scroll offsets and
// nested frames' documents) and posts it to the capture server from the page itself; the server's CORS
// answers let a page on another loopback port do that. Each answer is kept in window.__qlyPosts.
function extensionStandIn({ port, token }) {
  if (window !== window.top) return;
  window.__qlyPosts = [];
  const SHEET = '/*@@quillory-sheet@@*/';
  const quote = (v) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
  const attrsOf = (el) => Array.from(el.attributes, (a) => `${a.name}="${quote(a.value)}"`).join(' ');
  const doctypeOf = (d) => (d.doctype ? `<!DOCTYPE ${d.doctype.name}>` : '');
  // A copy of a live tree with what its markup alone loses.
  const copyOf = (live, target) => {
    const copy = live.cloneNode(true);
    const from = [live, ...live.querySelectorAll('*')];
    const to = [copy, ...copy.querySelectorAll('*')];
    from.forEach((el, i) => {
      const c = to[i];
      if (el === target) c.setAttribute('data-qly-tgt', '');
      if (el !== live && (el.scrollTop || el.scrollLeft)) c.setAttribute('data-qly-scroll', `${Math.round(el.scrollTop)},${Math.round(el.scrollLeft)}`);
      if (el.tagName === 'INPUT') c.setAttribute('value', el.value);
      if (el.tagName === 'IFRAME' && el.contentDocument?.documentElement) {
        const d = el.contentDocument;
        const html = copyOf(d.documentElement, null);
        const w = d.defaultView;
        if (w.scrollX || w.scrollY) html.querySelector('body')?.setAttribute('data-qly-scroll', `${Math.round(w.scrollY)},${Math.round(w.scrollX)}`);
        c.removeAttribute('src');
        c.setAttribute('srcdoc', doctypeOf(d) + html.outerHTML);
      }
    });
    copy.querySelectorAll('script').forEach((e) => e.remove());
    return copy;
  };
  const selectorOf = (el) => {
    const path = [];
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      if (e.id) return ['#' + CSS.escape(e.id), ...path].join(' > ');
      path.unshift(`${e.localName}:nth-child(${Array.prototype.indexOf.call(e.parentElement.children, e) + 1})`);
    }
    return ['body', ...path].join(' > ');
  };
  window.addEventListener('mousedown', (e) => {
    const target = e.target;
    const r = target.getBoundingClientRect();
    const root = document.scrollingElement || document.documentElement;
    const body = copyOf(document.body, target);
    body.setAttribute('data-qly-scrollrange', `${root.scrollHeight},${root.scrollWidth}`);
    const step = {
      timestamp: Date.now(),
      url: location.href,
      pageUrl: location.href,
      title: document.title,
      doctype: doctypeOf(document),
      htmlAttrs: attrsOf(document.documentElement),
      css: Array.from(document.styleSheets, (s) => Array.from(s.cssRules, (rule) => rule.cssText).join('\n')).join(SHEET),
      html: body.outerHTML,
      viewport: { w: innerWidth, h: innerHeight },
      rect: { x: r.left, y: r.top, w: r.width, h: r.height },
      clickPoint: { x: e.clientX, y: e.clientY },
      scrollX,
      scrollY,
      selector: selectorOf(target),
      targetText: target.innerText.trim(),
    };
    fetch(`http://127.0.0.1:${port}/capture`, { method: 'POST', body: JSON.stringify(step),
      headers: { 'Content-Type': 'application/json', 'X-Quillory-Local': token } })
      .then(async (res) => ({ status: res.status, body: await res.text() }), (err) => ({ status: 0, body: String(err) }))
      .then((answer) => window.__qlyPosts.push({ ...answer, rect: step.rect, scrollY: step.scrollY }));
  }, true);
}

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

if (!inOwnNetns()) {
  testInOwnNetns('the whole job, in a network namespace of its own', SELF);
} else {
  test('capture, edit, save, reopen, export, play, desktop capture', async () => {
    const xvfb = await startXvfb();
    const home = makeHome();
    let app, other, moved;
    const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: xvfb.display } });
    const start = () => launchApp({ xvfb, home, env: { QUILLORY_PAIRING_TOKEN: TOKEN } });
    const el = (css) => app.driver.findElement({ css });
    // A control can sit under a fading cover for a moment after a start: try again until it takes the click.
    // The element must be laid out, the topmost thing at its centre and still for a frame: a click
    // computed while the layout still moves (fonts, a fading cover) can land on a neighbour.
    const settled = (css) => until(() => app.runAsync(`const e = document.querySelector(args[0]);
      if (!e) return false;
      const a = e.getBoundingClientRect();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const b = e.getBoundingClientRect();
      if (!(b.width > 0 && b.height > 0) || a.left !== b.left || a.top !== b.top || a.width !== b.width || a.height !== b.height) return false;
      const t = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return !!t && (t === e || e.contains(t));`, css), css + ' laid out and uncovered').catch(async (e) => {
      e.message += ': ' + await app.run(`const e = document.querySelector(arguments[0]);
        if (!e) return 'no such element';
        const r = e.getBoundingClientRect();
        const t = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return JSON.stringify(r) + ' under ' + (t ? t.outerHTML.slice(0, 200) : 'nothing');`, css);
      throw e;
    });
    const click = async (css) => {
      await settled(css);
      const end = Date.now() + WAIT_MS;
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
    const chooser = fileChooser(xvfb.display, home.dir);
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
        // A short browser session over the fixture pages; each press becomes a step in the sidebar.
        const site = await serve(FIXTURES);
        const browser = await launch();
        try {
          const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
          const errors = [];
          page.on('pageerror', (e) => errors.push(String(e)));
          await page.addInitScript(extensionStandIn, { port: PORT, token: TOKEN });
          const press = async (locator, n) => {
            await locator.click();
            const answer = await page.waitForFunction(() => window.__qlyPosts.length === 1 && window.__qlyPosts[0])
              .catch((e) => { e.message = 'no answer to the page\'s post of step ' + n + ': ' + e.message; throw e; });
            const posted = await answer.jsonValue();
            assert.deepEqual([posted.status, posted.body], [200, '{"success":true}'], 'the page\'s post of step ' + n);
            await until(async () => (await labels()).length === n, 'step ' + n + ' in the sidebar');
            return posted;
          };

          // A form field filled from the keyboard, then the button pressed.
          await page.goto(site.url + '/login.html');
          await page.keyboard.press('Tab');
          await page.keyboard.type('ada@acme.example');
          const signIn = await press(page.locator('#go'), 1);

          // A row far down an inner scroller, wheeled into view, beside a nested frame.
          await page.goto(site.url + '/reports.html');
          await page.frameLocator('iframe').locator('text=Quarterly totals').waitFor();
          const list = await page.locator('#list').boundingBox();
          await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
          await page.mouse.wheel(0, 300);
          await page.waitForFunction(() => document.getElementById('list').scrollTop === 300);
          const reports = await press(page.locator('#list button', { hasText: /^Report 12$/ }), 2);

          // A button at the bottom of a long page, scrolled to by the wheel.
          await page.goto(site.url + '/settings.html');
          await page.mouse.move(640, 400);
          await page.mouse.wheel(0, 5000);
          // The wheel may glide: the press waits until the page rests at its bottom.
          await page.waitForFunction(() => scrollY > 2000 && scrollY === document.documentElement.scrollHeight - innerHeight);
          const settings = await press(page.locator('#save'), 3);
          assert.deepEqual(errors, []);

          assert.deepEqual(await labels(), ['Sign in', 'Reports', 'Settings']);
          assert.equal(await visible('#emptyState'), false);
          // What the live pages showed came with the steps: the pressed boxes, the window scroll, the
          // typed text, the inner scroller's offset and the nested frame's document.
          const got = await app.run(`return steps.map((s) => ({ rect: s.rect, scrollY: s.scrollY, html: s.html }))`);
          assert.deepEqual(got.map((s) => [s.rect, s.scrollY]),
            [signIn, reports, settings].map((p) => [p.rect, p.scrollY]));
          assert.ok(settings.scrollY > 2000, 'the long page was scrolled far down: ' + settings.scrollY);
          assert.match(got[0].html, /<input [^>]*value="ada@acme\.example"/);
          assert.match(got[1].html, /id="list" data-qly-scroll="(\d+),0"/);
          assert.ok(Number(/data-qly-scroll="(\d+),0"/.exec(got[1].html)[1]) >= 300, 'the inner scroller\'s offset');
          assert.match(got[1].html, /<iframe [^>]*srcdoc="[^"]*Quarterly totals/);
          assert.match(got[2].html, /<button [^>]*data-qly-tgt="">Save changes</);
        } finally {
          await browser.close();
          await site.close();
        }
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
            && Number(getComputedStyle(b.closest('.stage')).opacity) === 1);`), 'the target box shown');
        const box = await el('#stageWrap .overlay-box');
        const scale = await app.run(`const f = document.querySelector('#stageWrap .stage iframe');
          return f.getBoundingClientRect().width / parseFloat(f.style.width);`);
        await app.driver.actions({ async: true }).move({ origin: box }).press()
          .move({ x: 30, y: 20, origin: Origin.POINTER, duration: 100 })
          .move({ x: 30, y: 20, origin: Origin.POINTER, duration: 100 }).release().perform();
        const after = await until(async () => {
          const r = await app.run('return Object.assign({}, steps[0].rect)');
          return r.x !== before.x ? r : null;
        }, 'the box moved');
        assert.ok(Math.abs(after.x - before.x - 60 / scale) < 3, JSON.stringify([before, after, scale]));
        assert.ok(Math.abs(after.y - before.y - 40 / scale) < 3, JSON.stringify([before, after, scale]));
        assert.equal(after.w, before.w);
        moved = after;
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
        // The menu stays open on the moved row; its button closes it.
        await click(row(1) + ' .kebab-btn');
        await until(async () => (await app.run('return document.querySelectorAll("#stepList .kebab-menu.open").length')) === 0, 'the menu closed');
      });

      await stage('3h completion screen', async () => {
        await click('#completionStepItem');
        if (!(await app.run('return completionStepEnabled.checked'))) await click('#completionStepSettingsSection .switch');
        const t = await el('#completionStepTitle');
        await t.sendKeys('\uE009a\uE009', 'All set');
        await until(async () => (await app.run('return [completionStep.enabled, completionStep.title].join()')) === 'true,All set',
          'the completion screen set');
      });

      // What must come back after a reopen. A step's zoom region is given its default when the step is
      // first shown, whenever that happens: left out.
      const demoState = () => app.run(`return JSON.stringify({ steps: steps.map((s) => Object.assign({}, s, { zoomRect: null })),
        titlePage, completionStep, checklist, projectName })`);
      const edits = () => app.run(`return [steps.map((s) => s.label || s.title), steps[0].tooltip, Object.assign({}, steps[0].rect),
        steps[2].modal.enabled, steps[2].modal.title, titlePage.enabled, titlePage.title, completionStep.title,
        checklist.enabled, checklist.items.map((i) => i.text + '@' + i.stepIndex)]`);

      await stage('4 save, quit, start again, open', async () => {
        const target = path.join(home.dir, 'Whole job');
        await click('#fileMenuBtn');
        await click('#saveProjectBtn');
        await chooser.save(target);
        await until(async () => (await app.run('return currentProjectPath')) === target + '.qly', 'the save');
        const saved = JSON.parse(await demoState());
        const want = await edits();
        assert.deepEqual(want.slice(1), ['Press **Go**', moved, true, 'Halfway there', true, 'Welcome to Acme', 'All set', true, ['Sign in@0']]);

        await app.stop();
        app = null;
        app = await start();
        assert.equal(await app.run('return steps.length'), 0, 'nothing open after the restart');
        // The welcome screen covers the whole window, File menu included: its Open Demo is the way in.
        assert.ok(await visible('#emptyState'), 'the welcome screen shows');
        await click('#flOpenDemoBtn');
        await chooser.open(target + '.qly');
        await until(() => app.run('return steps.length === 3 && !savingModal.classList.contains("open")'), 'the opened demo')
          .catch(async (e) => {
            e.message += ' ' + JSON.stringify(await app.run(`const b = document.getElementById('loadErrorBanner');
              return [steps.length, b && b.style.display !== 'none' && b.textContent, savingModal.classList.contains('open'),
                currentProjectPath, document.getElementById('emptyState').style.display]`)) +
              ' Open File window still up: ' + ((await xdo('search', '--name', '^Open File$')).stdout.trim() || 'no');
            throw e;
          });
        assert.deepEqual(await edits(), want);
        assert.deepEqual(JSON.parse(await demoState()), saved);
        assert.equal(await app.run('return currentProjectPath'), target + '.qly');
      });

      // Where a step's target box sits over its page, in the page's own pixels: the same numbers at any
      // stage scale. Runs in the editor and in the player alike.
      const BOX_IN_FRAME = `const f = document.querySelector(arguments[0]);
        const b = document.querySelector(arguments[1]);
        if (!f || !b) return null;
        const fr = f.getBoundingClientRect();
        const br = b.getBoundingClientRect();
        const s = fr.width / parseFloat(f.style.width);
        if (!(s > 0) || !(br.width > 0)) return null;
        return { x: (br.left - fr.left) / s, y: (br.top - fr.top) / s, w: br.width / s, h: br.height / s, s,
          scroll: [f.contentWindow.scrollX, f.contentWindow.scrollY] };`;
      const near = (a, b, px, what) => assert.ok(['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) <= px),
        what + ': ' + JSON.stringify([a, b]));
      const shots = process.env.QLY_SCREENSHOT_DIR;

      await stage('5 export, play offline', async () => {
        // The first step in the editor's stage: its box once drawn.
        await click(row(0));
        await until(() => app.run(`const b = document.querySelector('#stageWrap .overlay-box');
          return !!(b && getComputedStyle(b).visibility !== 'hidden' && Number(getComputedStyle(b.closest('.stage')).opacity) === 1);`),
        'the box in the editor');
        const inEditor = await until(() => app.run(BOX_IN_FRAME, '#stageWrap .stage iframe', '#stageWrap .overlay-box'), 'the editor box');
        near(inEditor, { ...moved, x: moved.x - inEditor.scroll[0], y: moved.y - inEditor.scroll[1] }, 1, 'the editor draws the moved box');
        if (shots) fs.writeFileSync(path.join(shots, 'whole-job-editor.png'), await app.driver.takeScreenshot(), 'base64');

        // A name no entry of the folder starts with: "Whole job.qly" from the save above would have the
        // chooser complete the name inline while it is typed, and a key can be lost in that race.
        const target = path.join(home.dir, 'Exported whole job');
        await click('#publishBtn');
        await click('#exportHtmlMenuBtn');
        await chooser.save(target);
        const said = await until(() => app.run(`const c = document.querySelector('.modal-backdrop.open #closeSimpleMessage');
          return c ? c.closest('.modal').innerText.replace(/\\s+/g, ' ') : '';`), 'the export result');
        assert.match(said, /^Demo exported Close Saved to .*Exported whole job\.html/);
        await click('#closeSimpleMessage');

        const browser = await launch();
        try {
          const context = await browser.newContext({ offline: true, viewport: { width: 1100, height: 800 } });
          const outside = [];
          await context.route('**/*', (r) => {
            if (/^(file|data|blob|about):/.test(r.request().url())) return r.continue();
            outside.push(r.request().url());
            return r.abort();
          });
          const page = await context.newPage();
          const errors = [];
          page.on('pageerror', (e) => errors.push(String(e)));
          await page.goto(url.pathToFileURL(target + '.html').href);
          const step = async (n, text) => {
            await page.waitForFunction((want) => document.getElementById('demoCounter')?.textContent.trim() === want, `${n} / 3`);
            // The page drawn and its box still for a frame (the box's glow pulses for ever; its place does not).
            await page.waitForFunction(async (t) => {
              const f = document.querySelector('#demoStage iframe');
              const o = document.querySelector('#demoStage .demo-overlay');
              if (!f?.contentDocument?.body?.textContent.includes(t) || !o || getComputedStyle(o).visibility === 'hidden') return false;
              const a = JSON.stringify(o.getBoundingClientRect());
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return a === JSON.stringify(o.getBoundingClientRect()) && o.getBoundingClientRect().width > 0;
            }, text);
          };

          const title = await page.waitForFunction(() => {
            const p = document.getElementById('demoTitlePage');
            return p && p.style.opacity === '1' && p.querySelector('h2')?.textContent;
          });
          assert.equal(await title.jsonValue(), 'Welcome to Acme');
          if (shots) await page.screenshot({ path: path.join(shots, 'whole-job-title.png') });
          await page.click('#demoTitleStart');

          await step(1, 'Sign in');
          const badge = () => page.textContent('#demoChecklistLauncher .demo-checklist-badge');
          assert.equal(await badge(), '0/1');
          assert.equal(await page.textContent('#demoTooltip b'), 'Go', 'the bold tooltip text');
          const inPlayer = await page.evaluate(([src, a, b]) => new Function(src)(a, b),
            [BOX_IN_FRAME, '#demoStage iframe', '#demoStage .demo-overlay']);
          // Same page pixels in both: the box where it was put, as the editor showed it.
          near(inPlayer, inEditor, 3, 'the box in the player and in the editor');
          if (shots) await page.screenshot({ path: path.join(shots, 'whole-job-player.png') });
          // A click on the box, where it was put, takes the viewer on. Through the locator: the player
          // may still scroll the step into view just after drawing it, and the click must follow.
          await page.locator('#demoStage .demo-overlay').click();
          await page.waitForFunction(() => document.getElementById('demoCounter')?.textContent.trim() === '2 / 3')
            .catch(async (e) => {
              if (shots) await page.screenshot({ path: path.join(shots, 'whole-job-click-missed.png') });
              e.message += ' box ' + JSON.stringify(await page.evaluate(() => document.querySelector('#demoStage .demo-overlay')?.getBoundingClientRect()));
              throw e;
            });

          await step(2, 'Settings');
          await page.waitForFunction(() => document.querySelector('#demoChecklistLauncher .demo-checklist-badge')?.textContent === '1/1');
          await page.click('#demoChecklistLauncher');
          assert.match(await page.getAttribute('#demoChecklistPanel .demo-checklist-item', 'class'), /\bchecked\b/);
          assert.match(await page.textContent('#demoChecklistPanel .demo-checklist-item'), /Sign in/);
          await page.click('#demoChecklistPanel .demo-checklist-close');
          await page.click('#demoStage .demo-overlay');

          await step(3, 'Reports');
          const card = page.locator('#demoStage .qly-modal-card.is-in');
          await card.waitFor();
          assert.match(await card.textContent(), /Halfway there/);
          if (shots) await page.screenshot({ path: path.join(shots, 'whole-job-modal.png') });
          await page.click('#demoStage .qly-modal-next');

          const done = await page.waitForFunction(() => {
            const p = document.getElementById('demoCompletionPage');
            return p && p.style.opacity === '1' && p.querySelector('h2')?.textContent;
          });
          assert.equal(await done.jsonValue(), 'All set');
          if (shots) await page.screenshot({ path: path.join(shots, 'whole-job-done.png') });
          assert.deepEqual(outside, [], 'nothing is fetched from a network');
          assert.deepEqual(errors, []);
        } finally {
          await browser.close();
        }
      });

      await stage('6 desktop capture', async () => {
        other = spawn('xmessage', ['-name', 'qlydesk', '-title', 'Ledger 2026', '-geometry', '520x260+700+300', 'Quarterly numbers'],
          { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
        const found = await xdo('search', '--sync', '--name', '^Ledger 2026$');
        const id = found.stdout.trim().split('\n')[0];
        assert.ok(id, 'the other program\'s window is mapped');
        await click('#recordBtn');
        await until(async () => (await app.run('return recordBtnLabel.textContent')) === 'Stop Recording', 'the capture key armed');
        await xdo('windowfocus', '--sync', id);
        await xdo('key', 'F9');
        await until(async () => (await labels()).length === 4, 'the desktop step in the sidebar');
        assert.equal((await labels())[3], 'Ledger 2026');
        assert.equal(await app.run('return steps[3].captureSource'), 'desktop');
        await click('#cbStop');
        await until(async () => (await app.run('return recordBtnLabel.textContent')) === 'Record Desktop', 'the capture key disarmed');
      });
    } finally {
      if (other && other.exitCode === null) other.kill('SIGTERM');
      await app?.stop();
      await xvfb.stop();
      try { fs.rmSync(home.dir, { recursive: true, force: true, maxRetries: 10 }); } catch { /* left for tmp cleaning */ }
    }
  });
}
