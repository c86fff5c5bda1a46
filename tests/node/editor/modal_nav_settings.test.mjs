// The demo-wide navigation record and the logo check: the record both preview and export hand
// to the player, field by field in its fixed order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['collectNavSettings', 'safeBrandingLogo', 'tooltipBrandHtml', 'escapeHtml']);
const plain = (v) => JSON.parse(JSON.stringify(v));

test('collectNavSettings: the 21 fields in order, at their defaults', () => {
  const want = {
    showStepCounter: true, showBackNextButtons: true, showProgressBar: true,
    navBackTextColor: '#1f2937', navBackBgColor: '#ffffff', navBackBorderColor: '#d8dce2', navBackFilled: true,
    navNextTextColor: '#ffffff', navNextBgColor: '#2563eb', navNextBorderColor: '#2563eb', navNextFilled: true,
    progressBarColor: '#2563eb', navFontSize: 15, counterFontSize: 15, scrollSpeed: 'medium',
    brandingEnabled: false, brandingLogo: '', brandingText: '', brandingLogoHeight: 28, brandingTextSize: 13,
    brandingTextColor: '',
  };
  const got = P.collectNavSettings();
  assert.equal(JSON.stringify(got), JSON.stringify(want), 'same fields, same values, same order');
  assert.notEqual(P.collectNavSettings(), got, 'a new record every call');
});

test('collectNavSettings: current values, and a logo that is no image address is left out', () => {
  P.run("brandingLogo = 'data:image/png;base64,iVBORw0='; brandingText = 'Acme'; scrollSpeed = 'fast'; navNextFilled = false");
  let s = plain(P.collectNavSettings());
  assert.equal(s.brandingLogo, 'data:image/png;base64,iVBORw0=');
  assert.equal(s.scrollSpeed, 'fast');
  assert.equal(s.navNextFilled, false);
  for (const bad of ['https://example.com/logo.png', 'javascript:alert(1)', 'data:text/html;base64,PGI+',
    'data:image/png;base64,iVB"OR', 'data:image/svg+xml;utf8,<svg/>']) {
    P.run(`brandingLogo = ${JSON.stringify(bad)}`);
    s = plain(P.collectNavSettings());
    assert.equal(s.brandingLogo, '', bad);
    assert.equal(P.safeBrandingLogo(bad), '', bad);
  }
  assert.equal(P.safeBrandingLogo('DATA:IMAGE/SVG+XML;BASE64,PHN2Zz4='), 'DATA:IMAGE/SVG+XML;BASE64,PHN2Zz4=', 'case is ignored');
  assert.equal(P.safeBrandingLogo(42), '');
});

test('tooltipBrandHtml: logo first, else the escaped name, else nothing', () => {
  const logo = 'data:image/png;base64,AAAA';
  const cases = [
    ['branding off', { brandingEnabled: false, brandingLogo: logo }, ''],
    ['logo and name', { brandingEnabled: true, brandingLogo: logo, brandingText: 'Acme' },
      '<div class="tt-brand"><img class="tt-brand-logo" src="' + logo + '" alt=""></div>'],
    ['a web address logo falls back to the name', { brandingEnabled: true, brandingLogo: 'http://x/a.png', brandingText: 'A<b>' },
      '<div class="tt-brand"><span class="tt-brand-text">A&lt;b&gt;</span></div>'],
    ['a script logo and no name', { brandingEnabled: true, brandingLogo: 'javascript:1', brandingText: '' }, ''],
    ['no record', null, ''],
  ];
  for (const [what, s, want] of cases) assert.equal(P.tooltipBrandHtml(s, P.escapeHtml), want, what);
});
