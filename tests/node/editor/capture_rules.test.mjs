// Tables for the capture rules that need no page: window names and the windows the dialog leaves out,
// the click order of streamed steps, and event payloads in either form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['tidyWindowName', 'looksLikeChrome', 'captureWindowChoices', 'placeLiveStepByClickTime',
  'eventPayloadValue']);
const plain = (v) => JSON.parse(JSON.stringify(v));

test('window names and the windows the dialog does not offer', () => {
  // [what, window, name, app, left out]
  const cases = [
    ['title and program', { title: ' Report ', app_name: ' Writer ', height: 500 }, 'Report', 'Writer', false],
    ['a Windows path loses folders and ".exe" in any case', { title: '', app_name: 'C:\\Apps\\Foo.EXE', height: 500 }, 'Foo', 'Foo', false],
    ['a POSIX path', { title: '', app_name: '/usr/bin/gimp', height: 500 }, 'gimp', 'gimp', false],
    ['".exe" stays inside a plain name', { title: '', app_name: 'setup.exe', height: 500 }, 'setup.exe', 'setup.exe', false],
    ['neither title nor program', { height: 500 }, 'Untitled window', '', false],
    ['height 80 is a bar', { title: 'Dock', height: 80 }, 'Dock', '', true],
    ['height 81 is a window', { title: 'Dock', height: 81 }, 'Dock', '', false],
    ['no height counts as 0', { title: 'Odd' }, 'Odd', '', true],
    ['an overlay by name, any case', { title: 'nvidia geforce overlay', height: 900 }, 'nvidia geforce overlay', '', true],
    ['the frame host by program name', { title: '', app_name: 'C:\\Windows\\Application Frame Host.exe', height: 900 },
      'Application Frame Host', 'Application Frame Host', true],
  ];
  for (const [what, win, name, app, chrome] of cases) {
    assert.deepEqual(plain(P.tidyWindowName(win)), { name, app }, what);
    assert.equal(P.looksLikeChrome(win), chrome, what);
  }
});

test('the dialog sorts by area, largest first, and keeps the answer order on ties', () => {
  const w = (id, width, height) => ({ id, title: 'w' + id, width, height });
  const got = P.captureWindowChoices([w(1, 100, 100), w(2, 50, 200), w(3, 400, 300), w(4, 1920, 40), w(5, 200, 50)]);
  assert.deepEqual(got.map((x) => x.id), [3, 1, 2]);
  assert.deepEqual(plain(P.captureWindowChoices(null)), []);
});

test('a streamed step moves before streamed steps clicked later, never past other steps', () => {
  // [what, earlier steps as [stamp, streamed], new stamp, index it lands at]
  const cases = [
    ['later neighbours are passed', [[100, true], [300, true], [400, true]], 200, 1],
    ['equal times keep arrival order', [[200, true], [200, true]], 200, 2],
    ['to the front', [[300, true], [400, true]], 100, 0],
    ['a step from a file stops it', [[100, true], [300, false], [400, true]], 200, 2],
    ['a streamed step without a time stops it', [[300, true], [undefined, true]], 200, 2],
    ['no time stays last', [[300, true]], undefined, 1],
    ['time 0 stays last', [[300, true]], 0, 1],
  ];
  for (const [what, before, stamp, at] of cases) {
    const live = new WeakSet();
    const list = before.map(([timestamp, streamed], i) => {
      const s = { i, timestamp };
      if (streamed) live.add(s);
      return s;
    });
    const step = { i: 'new', timestamp: stamp };
    live.add(step);
    list.push(step);
    assert.equal(P.placeLiveStepByClickTime(list, live), at, what);
    assert.equal(list[at], step, what);
    assert.equal(list.length, before.length + 1, what);
  }
});

test('an event payload arrives as a value or as its JSON text', () => {
  // [what, event, keep text that is not JSON, value]
  const cases = [
    ['an object', { payload: { a: 1 } }, false, { a: 1 }],
    ['JSON text of an object', { payload: '{"a":1}' }, false, { a: 1 }],
    ['JSON text of a text', { payload: '"Could not capture"' }, true, 'Could not capture'],
    ['a plain message kept', { payload: 'Could not capture' }, true, 'Could not capture'],
    ['a plain text dropped', { payload: 'Could not capture' }, false, undefined],
    ['no event', null, true, undefined],
  ];
  for (const [what, e, keep, want] of cases) assert.deepEqual(plain([P.eventPayloadValue(e, keep)]), plain([want]), what);
});

test('password values are dropped from snapshot markup, whatever the case, order and quoting', () => {
  const S = loadSections(['stripPasswordValues']);
  // [what, markup, markup kept]
  const cases = [
    ['double quotes', '<input type="password" value="hunter2">', '<input type="password">'],
    ['value first, single quotes', "<input value='hunter2' type='password' id=p>", "<input type='password' id=p>"],
    ['unquoted, upper case', '<INPUT TYPE=PASSWORD VALUE=hunter2 />', '<INPUT TYPE=PASSWORD />'],
    ['mixed-case type value', '<input type="PassWord" value="hunter2">', '<input type="PassWord">'],
    ['spaces around "=", new lines', '<input\ntype = "password"\nvalue = "hunter2"\n>', '<input\ntype = "password"\n>'],
    ['">" inside a quoted value', '<input type="password" value="a>b" name="pw">', '<input type="password" name="pw">'],
    ['the value twice', '<input value="a" type="password" value="b">', '<input type="password">'],
    ['the first type counts', '<input type="text" type="password" value="visible">', '<input type="text" type="password" value="visible">'],
    ['a text field keeps its value', '<input type="text" value="name@example.com">', '<input type="text" value="name@example.com">'],
    ['the word password elsewhere', '<p>password</p><input name="password" value="x">', '<p>password</p><input name="password" value="x">'],
    ['an element whose name starts with input', '<inputx type="password" value="x">', '<inputx type="password" value="x">'],
    ['several fields in a page', '<body><input type=password value=a><b>x</b><input type="password" value="b"></body>',
      '<body><input type=password><b>x</b><input type="password"></body>'],
    ['no value at all', '<input type="password" data-value="keep">', '<input type="password" data-value="keep">'],
  ];
  for (const [what, html, want] of cases) assert.equal(S.stripPasswordValues(html), want, what);
  assert.equal(S.stripPasswordValues(undefined), undefined);
});

test('a "__proto__" key of an outside record is dropped, never made the copy\'s prototype', () => {
  const S = loadSections(['normalizeStep', 'deduplicateStepsForExport']);
  const raw = JSON.parse('{"html":"<body></body>","rect":{"x":1,"y":2,"w":50,"h":20},' +
    '"__proto__":{"tooltip":"inherited","polluted":true},"future":1}');
  const n = S.normalizeStep(raw);
  assert.equal(Object.getPrototypeOf(n), Object.getPrototypeOf(S.normalizeStep({ rect: { x: 0, y: 0 } })));
  assert.equal(n.tooltip, '');
  assert.equal(n.polluted, undefined);
  assert.equal(n.future, 1, 'other unknown fields stay');
  assert.equal(JSON.stringify(n).includes('__proto__'), false);
  const copy = S.deduplicateStepsForExport([raw], true).steps[0];
  assert.equal(copy.polluted, undefined);
  assert.equal(Object.hasOwn(copy, '__proto__'), false);
});
