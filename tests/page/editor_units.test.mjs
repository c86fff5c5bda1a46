// Tables for the editor's pure functions: font size clamp, step validation and normalisation,
// the substitute target box, the text helpers, the modal record and the snapshot document.
// The section files are loaded into a node vm context exactly as the build joins them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../node/lib/sections.mjs';

const P = loadSections(['clampFontSize', 'isValidCapturedStep', 'normalizeStep', 'usableTargetRect', 'boxRadiusToCss',
  'escapeHtml', 'formatTooltipText', 'cleanStepTitle', 'normalizeModal', 'stepModal', 'stepIsModal', 'modalFont',
  'MODAL_DEFAULTS', 'buildSrcdoc', 'htmlOpenTag', 'QLY_SNAPSHOT_CSP', 'checklistLauncherPosFromLegacy',
  'qlyBoxStyleOf', 'qlyTooltipBehaviorOf']);

// Results come from another realm: compare through JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));

function warning() {
  const classes = new Set();
  return { textContent: '', classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) }, shown: () => classes.has('show') };
}

test('clampFontSize', () => {
  const cases = [
    ['', 15, 15, false, ''],
    ['abc', 15, 15, false, ''],
    ['40', 15, 32, true, 'Max font size is 32px, using 32.'],
    ['7.5', 15, 8, true, 'Min font size is 8px, using 8.'],
    ['12.5', 15, 12.5, false, ''],
    [8, 15, 8, false, ''],
    [32, 15, 32, false, ''],
    ['18px', 15, 18, false, ''],
    [null, 19, 19, false, ''],
  ];
  for (const [raw, fallback, want, shown, text] of cases) {
    const w = warning();
    w.classList.add('show');
    assert.equal(P.clampFontSize(raw, fallback, w), want, `value for ${JSON.stringify(raw)}`);
    assert.equal(w.shown(), shown, `warning shown for ${JSON.stringify(raw)}`);
    if (shown) assert.equal(w.textContent, text);
  }
  assert.equal(P.clampFontSize('99', 15, null), 32, 'a load passes no warning element');
});

test('isValidCapturedStep', () => {
  const cases = [
    [{ rect: { x: 1, y: 2 }, html: '<body></body>' }, true],
    [{ rect: { x: 0, y: 0, w: 0, h: 0 }, html: 'x' }, true],
    [{ rect: { x: '10', y: 2 }, html: 'x' }, false],
    [{ rect: { x: 1, y: 2 }, html: '' }, false],
    [{ rect: { x: 1, y: 2 } }, false],
    [{ html: 'x' }, false],
    [{ rect: null, html: 'x' }, false],
    [null, false],
    ['{"rect":{}}', false],
    [42, false],
  ];
  for (const [s, want] of cases) assert.equal(P.isValidCapturedStep(s), want, JSON.stringify(s));
});

test('substitute target box', () => {
  const cases = [
    ['click point wins', { rect: { x: 0, y: 0, w: 0, h: 0 }, clickPoint: { x: 400, y: 300 } },
      { x: 340, y: 282, w: 120, h: 36 }, { x: 400, y: 300 }],
    ['box corner without click point', { rect: { x: 10, y: 20, w: 0, h: 0 } },
      { x: -50, y: 2, w: 120, h: 36 }, { x: 10, y: 20 }],
    ['viewport centre', { rect: { x: 0, y: 0, w: 0, h: 0 }, clickPoint: { x: 0, y: 0 }, viewport: { w: 1440, h: 900 } },
      { x: 660, y: 432, w: 120, h: 36 }, { x: 0, y: 0 }],
    ['default viewport', { rect: { x: 0, y: 0, w: 0, h: 0 }, clickPoint: { x: 0, y: 0 } },
      { x: 580, y: 342, w: 120, h: 36 }, { x: 0, y: 0 }],
    ['zero-sized viewport counts as missing', { rect: { x: 0, y: 0 }, viewport: { w: 0, h: 0 } },
      { x: 580, y: 342, w: 120, h: 36 }, { x: 640, y: 360 }],
    ['8 px box stays', { rect: { x: 5, y: 6, w: 8, h: 8 } }, { x: 5, y: 6, w: 8, h: 8 }, { x: 9, y: 10 }],
    ['3 px wide box is replaced', { rect: { x: 100, y: 100, w: 3, h: 50 } },
      { x: 40, y: 82, w: 120, h: 36 }, { x: 100, y: 100 }],
    ['width as text is no width', { rect: { x: 100, y: 100, w: '50', h: 50 } },
      { x: 40, y: 82, w: 120, h: 36 }, { x: 100, y: 100 }],
  ];
  for (const [name, step, rect, click] of cases) {
    const n = P.normalizeStep(Object.assign({ html: 'x' }, step));
    assert.deepEqual(plain(n.rect), rect, name + ': rect');
    assert.deepEqual(plain(n.clickPoint), click, name + ': click point');
  }
  const r = { x: 1, y: 2, w: 30, h: 40 };
  assert.equal(P.usableTargetRect({ rect: r }), r, 'a usable box is returned itself');
});

test('normalizeStep defaults', () => {
  P.run('navFontSize = 15; counterFontSize = 15');
  const n = plain(P.normalizeStep({ rect: { x: 10, y: 10, w: 50, h: 20 }, html: 'x' }));
  const want = {
    tooltip: '', color: '#2563eb', style: 'halo', targetType: 'box', pointerStyle: 'pulse', pointerSize: 18,
    tooltipBg: '#ffffff', tooltipBorder: '#e5e7eb', tooltipTextColor: '#1f2937', tooltipFontSize: 15,
    navFontSize: 15, counterFontSize: 15, zoomEnabled: false, zoomRect: null, tooltipArrow: 's',
    tooltipArrowAlign: 'center', tooltipPos: null, tooltipBehavior: 'none', tooltipGlowColor: '#2563eb',
    tooltipRadiateDistance: 1.9, targetBoxRadius: 'rounded', boxRadiateDistance: 1.35, boxThickness: 2,
    targetAppearDelay: 0, targetAppearFrom: 'none', tooltipAlign: 'left', targetEnabled: true, scrollPause: false,
    scrollPauseText: '', scrollPausePos: 'bottom-center', tooltipEnabled: false, advance: 'click', autoMs: 2000,
    inputRule: null, hoverTips: [], backdrop: 'none', customLabel: null, clickPoint: { x: 35, y: 20 },
  };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(n[k], v, k);
  assert.deepEqual(n.modal, plain(P.MODAL_DEFAULTS));
  assert.equal(Object.keys(n.modal).length, 38);
});

test('normalizeStep keeps values, migrates old ones and checks what reaches the page', () => {
  const base = { rect: { x: 10, y: 10, w: 50, h: 20 }, html: 'x' };
  const cases = [
    // [fields in, expected subset out]
    [{ style: 'radiate' }, { style: 'halo' }],
    [{ style: 'pulse' }, { style: 'pulse' }],
    [{ style: 'soft' }, { style: 'soft' }],
    [{ tooltipBehavior: 'halo' }, { tooltipBehavior: 'soft' }],
    [{ tooltipBehavior: 'radiate' }, { tooltipBehavior: 'soft' }],
    [{ tooltipBehavior: 'pulse' }, { tooltipBehavior: 'pulse' }],
    [{ pointerStyle: 'beacon' }, { pointerStyle: 'beacon' }],
    [{ tooltip: 'Hi' }, { tooltipEnabled: true }],
    [{ tooltip: 'Hi', tooltipEnabled: false }, { tooltipEnabled: false }],
    [{ targetEnabled: false }, { targetEnabled: false }],
    [{ autoMs: 0, targetAppearDelay: 0, scrollPauseText: '' }, { autoMs: 0, targetAppearDelay: 0, scrollPauseText: '' }],
    [{ color: null, customLabel: null }, { color: '#2563eb', customLabel: null }],
    [{ hoverTips: 'nope' }, { hoverTips: [] }],
    [{ hoverTips: [{ text: 'a' }] }, { hoverTips: [{ text: 'a' }] }],
    [{ futureField: { a: 1 }, title: 'T' }, { futureField: { a: 1 }, title: 'T' }],
    [{ color: '#abc', tooltipBg: 'rgba(1, 2, 3, .5)', tooltipBorder: 'transparent' },
      { color: '#abc', tooltipBg: 'rgba(1, 2, 3, .5)', tooltipBorder: 'transparent' }],
    // Values that would reach a style or a class name fall back to their defaults.
    [{ color: 'red;background:url(http://x/)', tooltipBg: '#fff" onload="x' }, { color: '#2563eb', tooltipBg: '#ffffff' }],
    [{ style: 'halo x', targetBoxRadius: '"><b>', pointerStyle: 'a b', tooltipBehavior: 'x"y', advance: 'on click' },
      { style: 'halo', targetBoxRadius: 'rounded', pointerStyle: 'pulse', tooltipBehavior: 'none', advance: 'click' }],
    [{ tooltipFontSize: '15px;color:red', boxThickness: 'x', pointerSize: 1e9, autoMs: -5, boxRadiateDistance: Infinity },
      { tooltipFontSize: 15, boxThickness: 2, pointerSize: 18, autoMs: 2000, boxRadiateDistance: 1.35 }],
    [{ tooltipFontSize: '20' }, { tooltipFontSize: 20 }],
    [{ zoomRect: { x: 1, y: 2, w: 3, h: 'a' }, tooltipPos: { x: 1 } }, { zoomRect: null, tooltipPos: null }],
    [{ zoomRect: { x: 1, y: 2, w: 3, h: 1e12 }, tooltipPos: { x: -1e9, y: 0 } }, { zoomRect: null, tooltipPos: null }],
    // Present values outside today's choices stay when they are safe where they land.
    [{ pointerSize: 20, boxThickness: 9, tooltipFontSize: 40, targetAppearDelay: 5, autoMs: 0 },
      { pointerSize: 20, boxThickness: 9, tooltipFontSize: 40, targetAppearDelay: 5, autoMs: 0 }],
    [{ style: 'neon', backdrop: 'dark', tooltipArrow: 'nw', targetBoxRadius: 'squircle', tooltipBehavior: 'shimmer', targetType: 'circle' },
      { style: 'neon', backdrop: 'dark', tooltipArrow: 'nw', targetBoxRadius: 'squircle', tooltipBehavior: 'shimmer', targetType: 'circle' }],
    [{ zoomRect: { x: 1, y: 2, w: 3, h: 4 }, tooltipPos: { x: 5, y: 6 } }, { zoomRect: { x: 1, y: 2, w: 3, h: 4 }, tooltipPos: { x: 5, y: 6 } }],
    [{ clickPoint: { x: 'a', y: 1 } }, { clickPoint: { x: 35, y: 20 } }],
  ];
  for (const [fields, want] of cases) {
    const n = plain(P.normalizeStep(Object.assign({}, base, fields)));
    for (const [k, v] of Object.entries(want)) assert.deepEqual(n[k], v, `${JSON.stringify(fields)} -> ${k}`);
  }
});

test('normalizeStep copies shallowly and takes the demo-level sizes of the moment', () => {
  const tips = [{ text: 'a' }];
  const s = { rect: { x: 1, y: 1, w: 10, h: 10 }, html: 'x', hoverTips: tips };
  const n = P.normalizeStep(s);
  assert.notEqual(n, s);
  assert.equal(n.hoverTips, tips, 'nested values stay shared');
  assert.equal(s.tooltipBg, undefined, 'the input is not changed');
  P.run('navFontSize = 20; counterFontSize = 11');
  const m = P.normalizeStep({ rect: { x: 1, y: 1, w: 10, h: 10 }, html: 'x' });
  assert.equal(m.navFontSize, 20);
  assert.equal(m.counterFontSize, 11);
  assert.equal(P.normalizeStep(Object.assign({ navFontSize: 17 }, s)).navFontSize, 17);
  P.run('navFontSize = 15; counterFontSize = 15');
});

test('qlyBoxStyleOf, qlyTooltipBehaviorOf, boxRadiusToCss', () => {
  for (const [v, want] of [[undefined, 'halo'], [null, 'halo'], ['radiate', 'halo'], ['solid', 'solid']]) {
    assert.equal(P.qlyBoxStyleOf(v), want);
  }
  for (const [v, want] of [[undefined, 'none'], [null, 'none'], ['radiate', 'soft'], ['halo', 'soft'], ['pulse', 'pulse']]) {
    assert.equal(P.qlyTooltipBehaviorOf(v), want);
  }
  for (const [v, want] of [['sharp', '2px'], ['pill', '999px'], ['rounded', '10px'], [undefined, '10px'], ['x', '10px']]) {
    assert.equal(P.boxRadiusToCss(v), want);
  }
});

test('text helpers', () => {
  const esc = [
    [undefined, ''], [null, ''], ['', ''], ["it's", "it's"], ['a\nb', 'a\nb'],
    ['<a href="x">&amp;</a>', '&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'], [12, '12'],
  ];
  for (const [v, want] of esc) assert.equal(P.escapeHtml(v), want, JSON.stringify(v));

  const fmt = [
    ['**a** and **b**', '<b>a</b> and <b>b</b>'],
    ['**open only', '**open only'],
    ['a __snake__ b', 'a <u>snake</u> b'],
    ['1 < 2', '1 &lt; 2'],
    ['<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'],
    ['**two\nlines**', '<b>two\nlines</b>'],
    ['****', '****'],
    ['**__both__**', '<b><u>both</u></b>'],
    ['', ''],
  ];
  for (const [v, want] of fmt) assert.equal(P.formatTooltipText(v), want, JSON.stringify(v));

  const titles = [
    ['Billing \u2013 Settings | Acme', 'Billing'],
    ['| Acme Dashboard ', '| Acme Dashboard'],
    ['Home \u2014 Site', 'Home'],
    ['Sign-in page', 'Sign-in page'],
    ['  Plain  ', 'Plain'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [v, want] of titles) assert.equal(P.cleanStepTitle(v), want, JSON.stringify(v));
});

test('normalizeModal, stepModal, stepIsModal, modalFont', () => {
  assert.deepEqual(plain(P.normalizeModal({})), plain(P.MODAL_DEFAULTS));
  const old = plain(P.normalizeModal({ kind: 'modal', tooltip: 'Welcome aboard' }));
  assert.deepEqual(old, Object.assign(plain(P.MODAL_DEFAULTS), { enabled: true, message: 'Welcome aboard', background: 'blur' }));
  const partial = plain(P.normalizeModal({ modal: { enabled: true, title: 'T', fontFamily: '', width: 'wide' } }));
  assert.deepEqual(partial, Object.assign(plain(P.MODAL_DEFAULTS), { enabled: true, title: 'T', width: 'wide' }));
  assert.equal(P.normalizeModal({ kind: 'modal', modal: { enabled: false } }).enabled, false, 'a record wins over kind');

  const hostile = plain(P.normalizeModal({ modal: { fontFamily: 'Inter;}</style><script>', align: 'justify',
    cardBg: 'url(http://x/)', nextBorder: '', brandingTextColor: 'nope(', titleFontSize: '40px', behavior: 'spin' } }));
  assert.equal(hostile.fontFamily, 'Inter');
  assert.equal(hostile.align, 'left');
  assert.equal(hostile.cardBg, '#ffffff');
  assert.equal(hostile.nextBorder, '', 'empty follows the Next background');
  assert.equal(hostile.brandingTextColor, '');
  assert.equal(hostile.titleFontSize, 19);
  assert.equal(hostile.behavior, 'none');
  assert.equal(P.normalizeModal({ modal: { fontFamily: "'Segoe UI'", titleFontSize: 40 } }).titleFontSize, 40,
    'an out-of-range size is kept (it draws at its default)');

  const bare = { html: 'x' };
  assert.equal(P.stepModal(bare), P.MODAL_DEFAULTS);
  assert.equal(bare.modal, undefined, 'stepModal creates nothing');
  assert.equal(P.stepIsModal(bare), false);
  assert.equal(P.stepIsModal({ modal: { enabled: true } }), true);

  for (const [v, want] of [[40, 19], ['14.5', 14.5], [8, 8], [32, 32], [7.9, 19], ['x', 19], [undefined, 19]]) {
    assert.equal(P.modalFont({ titleFontSize: v }, 'titleFontSize', 19), want, JSON.stringify(v));
  }
});

test('checklistLauncherPosFromLegacy', () => {
  const cases = [['bottom-right', { x: 0.75, y: 0.88 }], ['top-left', { x: 0.03, y: 0.06 }],
    ['top-right', { x: 0.75, y: 0.06 }], ['bottom-left', { x: 0.03, y: 0.88 }], ['middle', { x: 0.03, y: 0.88 }]];
  for (const [pos, want] of cases) assert.deepEqual(plain(P.checklistLauncherPosFromLegacy(pos)), want);
});

test('buildSrcdoc', () => {
  const RESET = 'html,body{margin:0;padding:0;}html{-webkit-text-size-adjust:100%;text-size-adjust:100%;}html{overflow-anchor:none;}' +
    'html,body{scroll-behavior:auto!important;}*,*::before,*::after{scroll-behavior:auto!important;}*,*::before,*::after{animation-duration:0s!important;' +
    'animation-delay:0s!important;transition-duration:0s!important;transition-delay:0s!important;}';
  assert.equal(P.QLY_SNAPSHOT_CSP, '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: blob:; ' +
    'style-src \'unsafe-inline\' data: blob:; font-src data: blob:; media-src data: blob:; frame-src blob: data:; form-action \'none\'">');
  const full = P.buildSrcdoc({ url: 'https://a.example/p?q="x"', css: 'p{color:red}', html: '<body><p>x</p></body>', htmlAttrs: 'lang="en" class="dark"' });
  assert.equal(full, '<!DOCTYPE html><html lang="en" class="dark"><head>' + P.QLY_SNAPSHOT_CSP +
    '<base href="https://a.example/p?q=&quot;x&quot;"><meta charset="utf-8"><style>' + RESET + 'p{color:red}</style></head>' +
    '<body><p>x</p></body></html>');

  const cases = [
    // [step fields, text the document starts with, text it contains]
    [{ doctype: '' }, '<html><head><meta http-equiv', '<body></body></html>'],
    [{}, '<!DOCTYPE html><html><head>', '<base href="">'],
    [{ doctype: '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">' },
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN"', ''],
    [{ htmlAttrs: '' }, '<!DOCTYPE html><html><head>', ''],
    [{ htmlAttrs: 'data-x="a>b" data-y=\'c\' hidden dir=rtl' }, '<!DOCTYPE html><html data-x="a>b" data-y=\'c\' hidden dir=rtl><head>', ''],
    // Anything that could end the root tag or the doctype before the policy is dropped.
    [{ doctype: '<!DOCTYPE html><img src="http://x/a.png">' }, '<!DOCTYPE html><html><head><meta http-equiv', ''],
    [{ doctype: 'html' }, '<!DOCTYPE html><html><head>', ''],
    [{ htmlAttrs: 'lang="en"><head><img src="http://x/a.png"' }, '<!DOCTYPE html><html><head><meta http-equiv', ''],
    [{ htmlAttrs: 'lang="en" x="unterminated' }, '<!DOCTYPE html><html><head>', ''],
    [{ htmlAttrs: 'a=b>' }, '<!DOCTYPE html><html><head>', ''],
    [{ htmlAttrs: 'a=`b`' }, '<!DOCTYPE html><html><head>', ''],
    // A style sheet cannot close its own element.
    [{ css: 'a{}</style><img src=x>' }, '<!DOCTYPE html>', 'a{}<\\/style><img src=x></style></head>'],
  ];
  for (const [fields, start, contains] of cases) {
    const doc = P.buildSrcdoc(Object.assign({ html: '' }, fields));
    assert.ok(doc.startsWith(start), `${JSON.stringify(fields)}: ${doc.slice(0, 120)}`);
    assert.ok(doc.includes(contains), `${JSON.stringify(fields)} should contain ${contains}`);
    // The policy is always the first element of the head.
    assert.ok(doc.includes('<head>' + P.QLY_SNAPSHOT_CSP), JSON.stringify(fields));
  }
  assert.equal(P.htmlOpenTag({ htmlAttrs: '' }), '<html>');
  assert.equal(P.htmlOpenTag({}), '<html>');
});
