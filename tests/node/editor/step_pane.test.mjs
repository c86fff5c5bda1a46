// Tables for the step pane's rules: when a scroll pause can happen and what the way-forward hint
// says a viewer can do to move on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['scrollPauseIsAvailable', 'syncScrollPauseUI', 'wayForwardHint']);

const plain = (v) => JSON.parse(JSON.stringify(v));
const at = (url, scrollY, extra = {}) => Object.assign({ url, scrollX: 0, scrollY }, extra);
const A = 'https://app.example.test/a';
const B = 'https://app.example.test/b';

test('scroll pause is offered exactly where the player glides into the step', () => {
  // [what, step before (null: first step), step, available]
  const cases = [
    ['the first step', null, at(A, 400), false],
    ['same page, same scroll', at(A, 0), at(A, 0), false],
    ['same page, scroll 0 then 400', at(A, 0), at(A, 400), true],
    ['same page, only scrollX differs', at(A, 0), at(A, 0, { scrollX: 30 }), true],
    ['missing scroll counts as 0', { url: A }, at(A, 0), false],
    ['url differs but pageUrl equals the page before', at(A, 0), at(B, 300, { pageUrl: A }), true],
    ['the page before is known by its pageUrl', at(B, 0, { pageUrl: A }), at(A, 0), false],
    ['another page with a pageUrl, scrollY 61', at(A, 0), at(B, 61, { pageUrl: B }), true],
    ['another page with a pageUrl, scrollY 60', at(A, 0), at(B, 60, { pageUrl: B }), false],
    ['another page with a pageUrl, scrollX 61', at(A, 0), at(B, 0, { pageUrl: B, scrollX: 61 }), true],
    ['another page without a pageUrl, scrollY 400', at(A, 0), at(B, 400), false],
    ['no address before: only the far-scroll rule', { scrollY: 0 }, at(B, 400, { pageUrl: B }), true],
  ];
  for (const [what, prev, step, want] of cases) {
    P.run('steps = ' + JSON.stringify(prev ? [prev, step] : [step]) + '; current = steps.length - 1');
    assert.equal(P.run('scrollPauseIsAvailable(steps[current])'), want, what);
  }
});

test('a pause that cannot happen is switched off in the step when it is shown', () => {
  P.run('steps = [' + JSON.stringify(at(A, 0, { scrollPause: true })) + ',' +
    JSON.stringify(at(A, 400, { scrollPause: true })) + ']');
  P.run('syncScrollPauseUI(steps[0]); syncScrollPauseUI(steps[1])');
  assert.deepEqual(plain(P.run('steps.map((s) => s.scrollPause)')), [false, true]);
});

test('the way-forward hint follows how the player really lets a viewer move on', () => {
  const CLICK = 'Viewers click this highlight to move to the next step.';
  const TIP = 'Viewers move on with the tooltip\u2019s Back and Next buttons.';
  const NO_HL = 'No highlight on this step. ';
  const AUTO = 'This step moves on by itself after its delay.';
  const INPUT = 'Viewers move on by typing the required answer.';
  const MODAL = 'Viewers move on with the modal\u2019s Next button.';
  const STUCK = 'Nothing for viewers to click on this step. Turn on the tooltip and its Back and Next buttons, or ' +
    'viewers will be stuck. Preview lets you through with its own nav bar, but a published demo has none.';
  const STUCK_MODAL = 'Nothing for viewers to click on this step. Show the modal\u2019s Next button, or viewers will ' +
    'be stuck. Preview lets you through with its own nav bar, but a published demo has none.';
  const STUCK_INPUT = 'Nothing for viewers to click on this step. Type the required answer, or turn on the tooltip ' +
    'and its Back and Next buttons, or viewers will be stuck. Preview lets you through with its own nav bar, but a ' +
    'published demo has none.';
  const modal = (showNext) => ({ enabled: true, showNext });
  const answer = (value) => ({ op: 'equals', value, clear: true });
  // [what, step fields, Back/Next switch, text, red]
  const cases = [
    ['click, target on', { advance: 'click' }, false, CLICK, false],
    ['advance missing counts as click', {}, false, CLICK, false],
    ['click, target off, tooltip and Back/Next on', { targetEnabled: false, tooltipEnabled: true }, true, NO_HL + TIP, false],
    ['click, target off, tooltip on, Back/Next off', { targetEnabled: false, tooltipEnabled: true }, false, STUCK, true],
    ['click, target off, tooltip off, Back/Next on', { targetEnabled: false, tooltipEnabled: false }, true, STUCK, true],
    ['manual, target on, no tooltip: the highlight is not clickable', { advance: 'manual' }, true, STUCK, true],
    ['manual with tooltip and Back/Next', { advance: 'manual', tooltipEnabled: true }, true, TIP, false],
    ['auto, target off, nothing else', { advance: 'auto', targetEnabled: false }, false, NO_HL + AUTO, false],
    ['auto, target on', { advance: 'auto' }, false, AUTO, false],
    ['input with an answer', { advance: 'input', inputRule: answer('my-tenant') }, false, INPUT, false],
    ['input with a blank answer', { advance: 'input', inputRule: answer('  ') }, false, STUCK_INPUT, true],
    ['input without a rule, tooltip and Back/Next on', { advance: 'input', tooltipEnabled: true }, true, TIP, false],
    ['modal with Next: target and tooltip do not count', { modal: modal(true), tooltipEnabled: true }, false, MODAL, false],
    ['modal without Next, click, Back/Next on', { modal: modal(false), tooltipEnabled: true }, true, STUCK_MODAL, true],
    ['modal without Next, auto', { modal: modal(false), advance: 'auto' }, false, AUTO, false],
    ['modal switched off: its Next does not count', { modal: { enabled: false, showNext: true }, advance: 'manual' },
      false, STUCK, true],
  ];
  for (const [what, fields, backNext, text, danger] of cases) {
    const hint = P.wayForwardHint(Object.assign({ rect: { x: 0, y: 0, w: 10, h: 10 } }, fields), backNext);
    assert.deepEqual({ text: hint.text, danger: hint.danger }, { text, danger }, what);
  }
});
