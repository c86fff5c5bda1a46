// The modal record as stored and as drawn: fields kept through normalisation, and the card
// markup and background that the editor's stage shares with the players.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['normalizeModal', 'MODAL_DEFAULTS', 'modalCardHtmlEd', 'modalBgCssEd', 'qlyModalBgCss',
  'qlyModalHtml', 'qlyModalRecordCfg', 'escapeHtml', 'qlyFontListOr']);
const plain = (v) => JSON.parse(JSON.stringify(v));

test('normalizeModal keeps fields it does not know, so a save does not drop them', () => {
  const stored = { enabled: true, title: 'T', cornerStyle: 'round', future: { a: [1, 2] }, gone: null };
  const n = plain(P.normalizeModal({ modal: stored }));
  assert.equal(n.cornerStyle, 'round');
  assert.deepEqual(n.future, { a: [1, 2] });
  assert.equal('gone' in n, false, 'a null field counts as absent');
  assert.equal(Object.keys(n).length, Object.keys(P.MODAL_DEFAULTS).length + 2);
  const proto = P.normalizeModal({ modal: JSON.parse('{"__proto__": {"enabled": true}, "title": "x"}') });
  assert.equal(Object.getPrototypeOf(proto), Object.getPrototypeOf(P.normalizeModal({})), 'no prototype from a file');
  assert.equal(proto.enabled, false);
});

test('card markup: empty labels show Back and Next; the editor draws the players\' markup', () => {
  const m = Object.assign(plain(P.MODAL_DEFAULTS), { enabled: true, title: 'A', backLabel: '', buttonLabel: '' });
  const html = P.modalCardHtmlEd(m, 2, 5);
  assert.ok(html.includes('qly-modal-back">Back</button>'), html);
  assert.ok(html.includes('qly-modal-next">Next</button>'), html);
  assert.ok(html.includes('<span class="qly-modal-count">3 / 5</span>'));
  // The shared function given a normalised record straight away falls back the same way.
  assert.ok(P.qlyModalHtml(m, 0, 1, P.escapeHtml, null).includes('qly-modal-next">Next</button>'));
  assert.equal(P.modalCardHtmlEd(m, 2, 5), P.qlyModalHtml(P.qlyModalRecordCfg(m), 2, 5, P.escapeHtml, P.run('collectNavSettings()')));
  const off = Object.assign(plain(P.MODAL_DEFAULTS), { showBack: false, showCount: false, showNext: false });
  assert.equal(P.modalCardHtmlEd(off, 0, 1), '', 'everything off is an empty box');
});

test('background layer: shown at once on the stage, faded in by the players', () => {
  const cases = [
    ['dim', 'position:absolute;inset:0;pointer-events:none;background:rgba(0,0,0,.65);'],
    ['blur', 'position:absolute;inset:0;pointer-events:none;background:rgba(31,41,55,.5);-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);'],
  ];
  for (const [mode, want] of cases) {
    assert.equal(P.modalBgCssEd(mode), want, mode);
    assert.equal(P.qlyModalBgCss(mode), want.replace('pointer-events:none;', 'pointer-events:none;opacity:0;transition:opacity 200ms ease-out;'), mode);
  }
});

test('a font family from a file is used only when it is a plain family list', () => {
  const cases = [["'Segoe UI'", "'Segoe UI'"], ['Georgia, serif', 'Georgia, serif'], ['x;}</style>', 'Inter'],
    ['a{b}', 'Inter'], ['', 'Inter'], ['  ', 'Inter'], [7, 'Inter'], ['url(x)', 'Inter']];
  for (const [v, want] of cases) assert.equal(P.qlyFontListOr(v, 'Inter'), want, JSON.stringify(v));
});
