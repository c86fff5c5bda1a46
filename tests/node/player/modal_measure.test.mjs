import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPlayer, plain } from './lib.mjs';

const p = loadPlayer();
const FIXTURES = path.join(process.env.QLY_SOURCE_DIR || path.resolve('.'), 'tests/fixtures/player-runtime');

test('modal configuration: defaults, migration and the font-size rule', () => {
  assert.equal(p.qlyModalCfg({ modal: { enabled: false, title: 'x' } }), null, 'not enabled: an ordinary step');
  assert.equal(p.qlyModalCfg({}), null);
  assert.equal(p.qlyModalCfg(null), null);
  const old = plain(p.qlyModalCfg({ kind: 'modal', tooltip: 'Hello' }));
  assert.equal(old.message, 'Hello');
  assert.equal(old.background, 'blur');
  const c = plain(p.qlyModalCfg({ modal: { enabled: true, btnBg: '#111111', nextBorder: '', align: 'justify', behavior: 'halo',
    showBack: 0, showProgress: 1, buttonAction: 'sideways', radiateDistance: '1.4x', brandingLogoHeight: 'big', width: '' } }));
  assert.equal(c.nextBorder, '#111111', 'an empty Next border follows the Next background');
  assert.equal(c.align, 'left');
  assert.equal(c.behavior, 'none');
  assert.equal(c.showBack, true, 'only exactly false hides');
  assert.equal(c.showProgress, false, 'only exactly true shows');
  assert.equal(c.buttonAction, 'sideways');
  assert.equal(c.radiateDistance, 1.4);
  assert.equal(c.brandingLogoHeight, 28);
  assert.equal(c.width, 'medium');
  assert.equal(c.fontFamily, 'Inter');
  const sizes = [[40, 19], [7.5, 19], [8, 8], [31.5, 31.5], ['16px', 16], [32, 32], ['abc', 19], [null, 19]];
  for (const [v, want] of sizes) assert.equal(p.qlyModalFont(v, 19), want, String(v));
});

test('modal card markup: progress, foot cells, count and branding', () => {
  const cfg = (m) => p.qlyModalCfg({ modal: { enabled: true, ...m } });
  const html3of10 = p.qlyModalHtml(cfg({ showProgress: true }), 2, 10, p.escapeHtmlRt, null);
  assert.equal((html3of10.match(/tt-progress-seg filled/g) || []).length, 3);
  assert.equal((html3of10.match(/tt-progress-seg/g) || []).length, 10);
  assert.ok(html3of10.includes('<span class="qly-modal-count">3 / 10</span>'));
  const none = p.qlyModalHtml(cfg({ showBack: false, showNext: false, showCount: false, title: 'T' }), 0, 2, p.escapeHtmlRt, null);
  assert.ok(!none.includes('qly-modal-foot'), 'no foot and no divider line');
  const onlyNext = p.qlyModalHtml(cfg({ showBack: false, showCount: false }), 0, 2, p.escapeHtmlRt, null);
  assert.ok(onlyNext.includes('<div class="qly-modal-foot"><span></span><span></span><button type="button" class="qly-modal-btn qly-modal-next">Next</button></div>'));
  const text = p.qlyModalHtml(cfg({ title: '**a** and **b**', message: '<b>x</b> __u__ **', backLabel: '<i>' }), 0, 1, p.escapeHtmlRt, null);
  assert.ok(text.includes('<div class="qly-modal-title"><b>a</b> and <b>b</b></div>'), 'two separate bold runs');
  assert.ok(text.includes('&lt;b&gt;x&lt;/b&gt; <u>u</u> **'), 'author tags are text, a lone marker stays');
  assert.ok(text.includes('>&lt;i&gt;</button>'));
  const brand = { brandingLogo: 'data:image/png;base64,iVBOR', brandingText: 'Acme' };
  const brandOn = cfg({ brandingEnabled: true });
  assert.ok(p.qlyModalHtml(brandOn, 0, 1, p.escapeHtmlRt, brand).includes('<div class="tt-brand"><img class="tt-brand-logo" src="data:image/png;base64,iVBOR" alt=""></div>'));
  const badLogo = { brandingLogo: 'data:image/png;base64,iVB"OR', brandingText: 'A<b>' };
  assert.ok(p.qlyModalHtml(brandOn, 0, 1, p.escapeHtmlRt, badLogo).includes('<span class="tt-brand-text">A&lt;b&gt;</span>'));
  assert.ok(!p.qlyModalHtml(cfg({}), 0, 1, p.escapeHtmlRt, brand).includes('tt-brand'), 'branding off');
  for (const v of ['https://x/a.png', 'data:image/svg+xml;utf8,<svg>', 'javascript:1']) assert.equal(p.safeBrandingLogoRt(v), '', v);
});

test('modal card markup matches the golden record', () => {
  const record = JSON.parse(fs.readFileSync(path.join(FIXTURES, 'modal-record.json'), 'utf8'));
  const golden = fs.readFileSync(path.join(FIXTURES, 'modal-golden.html'), 'utf8').trim();
  const html = p.qlyModalHtml(p.qlyModalCfg({ modal: record.modal }), record.index, record.total, p.escapeHtmlRt, record.nav);
  assert.equal(html, golden);
});

test('modal background styles', () => {
  assert.ok(p.qlyModalBgCss('blur').endsWith('backdrop-filter:blur(8px);'));
  assert.ok(p.qlyModalBgCss('dim').endsWith('background:rgba(0,0,0,.65);'));
});

test('target measurement gates', () => {
  const rec = { x: 100, y: 100, w: 100, h: 40 };
  const box = (dx, dy, w = 100, h = 40) => ({ x: 100 + dx, y: 100 + dy, w, h });
  const cases = [
    ['near, same size', box(10, 10), '', '', true],
    ['130 px away, no text', box(130, 0), 'Save', '', false],
    ['130 px away, text confirmed', box(130, 0), 'Save', 'Save', true],
    ['far and text differs', box(130, 0), 'Cancel', 'Save', false],
    ['zero size', box(0, 0, 0, 0), '', '', false],
    ['too wide', box(0, 0, 260, 40), '', '', false],
    ['too small', box(0, 0, 30, 40), '', '', false],
    ['small target may grow by 40', { x: 95, y: 95, w: 49, h: 49 }, '', '', true],
  ];
  for (const [name, b, text, want, ok] of cases) {
    assert.equal(p.qlySelectorGate(b, name === 'small target may grow by 40' ? { x: 100, y: 100, w: 10, h: 10 } : rec, text, want), ok, name);
  }
  const cands = [
    { box: box(400, 0), text: 'Save' }, { box: box(30, 0), text: 'Save' }, { box: box(-30, 0), text: 'Save' },
    { box: box(0, 0), text: 'Other' }, { box: box(1, 0, 0, 0), text: 'Save' },
  ];
  assert.equal(p.qlyPickByText(cands, rec, 'Save'), 1, 'nearest with the text; the earliest on a tie');
  assert.equal(p.qlyPickByText(cands, rec, 'Nope'), -1);
  const frameCases = [[{ w: 115, h: 46 }, true], [{ w: 116, h: 40 }, false], [{ w: 100, h: 47 }, false], [{ w: 300, h: 300 }, false], [{ w: 0, h: 40 }, false]];
  for (const [b, ok] of frameCases) assert.equal(p.qlyFrameSizeOK(b, rec), ok, JSON.stringify(b));
  const big = { w: 400, h: 40 };
  assert.equal(p.qlyFrameSizeOK({ w: 455, h: 40 }, big), true, '15 % of a large box');
});

test('stamp tests: page sized and off view', () => {
  const doc = { documentElement: { clientWidth: 1920, clientHeight: 1000 } };
  const step = { viewport: { w: 1000, h: 1000 }, rect: { x: 100, y: 100, w: 50, h: 20 } };
  const r = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
  assert.equal(p.qlyStampIsPageSized(r(0, 0, 700, 700), step, doc), true);
  assert.equal(p.qlyStampIsPageSized(r(0, 0, 700, 500), step, doc), false);
  assert.equal(p.qlyStampIsPageSized(r(0, 0, 0, 900), step, doc), false);
  assert.equal(p.qlyStampOffView(r(2542, 100, 50, 20), step, doc), true, 'left the screen in an animation');
  assert.equal(p.qlyStampOffView(r(500, 100, 50, 20), step, doc), false);
  assert.equal(p.qlyStampOffView(r(2542, 100, 50, 20), { ...step, rect: { x: 3000, y: 0, w: 5, h: 5 } }, doc), false);
});
