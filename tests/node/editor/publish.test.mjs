// Tables for the publish flow's pure parts: the change signature, the service error's code prefix,
// and the size text of the published demos panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['payloadSignature', 'publishErrorMessage', 'formatBytes']);

test('change signature folds rounded double products, not 32-bit ones', () => {
  const cases = [
    [['abc'], '1a47e90c-1fb74800-1'],
    [[], '811c9dc5-9e3779b9-0'],
    [['', ''], '811c9dc5-9e3779b9-2'],
  ];
  for (const [parts, want] of cases) assert.equal(P.payloadSignature(parts), want, JSON.stringify(parts));
  assert.notEqual(P.payloadSignature(['ab', 'c']), P.payloadSignature(['abc']), 'the chunk count is part of it');
  assert.notEqual(P.payloadSignature(['\u{1F600}']), P.payloadSignature(['\uFFFD']), 'code units, not code points');
});

test('a service error loses its code prefix only when it is a code', () => {
  const cases = [
    ['c1|msg', 'msg'],
    ['quota_exceeded|You have used all your demos.', 'You have used all your demos.'],
    ['c|msg', 'c|msg'], // a one-letter prefix is not a code
    ['a' + 'b'.repeat(31) + '|msg', 'msg'], // 32 characters
    ['a' + 'b'.repeat(32) + '|msg', 'a' + 'b'.repeat(32) + '|msg'], // 33 characters
    ['Disallowed file type: .a|b', 'Disallowed file type: .a|b'],
    ['.a|b', '.a|b'],
    ['|x', '|x'],
    ['Could not reach the server: timeout', 'Could not reach the server: timeout'],
    ['Ab|x', 'Ab|x'],
  ];
  for (const [text, want] of cases) assert.equal(P.publishErrorMessage(text), want, text);
});

test('sizes', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1572864, '1.5 MB'], [1048575, '1024.0 KB']];
  for (const [n, want] of cases) assert.equal(P.formatBytes(n), want, String(n));
});
