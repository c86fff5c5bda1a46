// Node's own AES-256-GCM and gzip against the C++ codec, in both directions, under a key made here
// and handed to both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';

const TOOL = process.env.QLY_PROJECT_FILE_TOOL;
const key = randomBytes(32);
const keyHex = key.toString('hex');
const dir = mkdtempSync(join(tmpdir(), 'qly-interop-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));

// A project-like text: non-ASCII captions and repetitive page markup.
function projectText(steps) {
  const parts = [];
  for (let i = 0; i < steps; i++) {
    parts.push(JSON.stringify({
      id: `step-${i}`,
      caption: `Schritt ${i}: Größe prüfen — 設定を開く ✓ 🎯`,
      html: `<div class="row r${i % 7}"><a href="/item/${i}">Item ${i}</a><span>${'x'.repeat(i % 50)}</span></div>`.repeat(20),
    }));
  }
  return `{"version":1,"steps":[${parts.join(',')}]}`;
}

function seal(stream, withKey = key) {
  const nonce = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', withKey, nonce);
  const body = Buffer.concat([c.update(stream), c.final()]);
  return Buffer.concat([Buffer.from('QLYP'), Buffer.from([1]), nonce, body, c.getAuthTag()]);
}

function cppDecode(file) {
  const inPath = join(dir, `in-${Math.random().toString(36).slice(2)}.qly`);
  const outPath = inPath + '.txt';
  writeFileSync(inPath, file);
  const r = spawnSync(TOOL, ['decode', keyHex, inPath, outPath]);
  return r.status === 0 ? { text: readFileSync(outPath, 'utf8') } : { error: r.stderr.toString() };
}

test('node opens a file written by the C++ codec', () => {
  const text = projectText(300);
  const inPath = join(dir, 'text.json');
  const outPath = join(dir, 'written.qly');
  writeFileSync(inPath, text);
  execFileSync(TOOL, ['encode', keyHex, inPath, outPath]);
  const file = readFileSync(outPath);

  assert.deepEqual([...file.subarray(0, 5)], [0x51, 0x4c, 0x59, 0x50, 1]);
  const nonce = file.subarray(5, 17);
  const tag = file.subarray(file.length - 16);
  const d = createDecipheriv('aes-256-gcm', key, nonce);
  d.setAuthTag(tag);
  const stream = Buffer.concat([d.update(file.subarray(17, file.length - 16)), d.final()]);
  assert.equal(file.length, 33 + stream.length);
  assert.deepEqual([...stream.subarray(0, 10)], [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]);
  assert.equal(stream.readUInt32LE(stream.length - 4), Buffer.byteLength(text));
  assert.equal(gunzipSync(stream).toString('utf8'), text);
});

test('the C++ codec opens files written by node', () => {
  const text = projectText(120);
  const plain = gzipSync(Buffer.from(text), { level: 6 });
  assert.equal(cppDecode(seal(plain)).text, text);

  // Another writer's header: file name and comment present, and bytes after the member.
  const named = Buffer.concat([
    plain.subarray(0, 3), Buffer.from([plain[3] | 0x08 | 0x10]), plain.subarray(4, 10),
    Buffer.from('project.json\0a comment\0'), plain.subarray(10), Buffer.from('trailing bytes'),
  ]);
  assert.equal(cppDecode(seal(named)).text, text);

  assert.equal(cppDecode(seal(gzipSync(Buffer.alloc(0)))).text, '');
});

test('the C++ codec refuses what node wrote under another key or with damage', () => {
  const plain = gzipSync(Buffer.from('{"steps":[]}'));
  assert.equal(cppDecode(seal(plain, randomBytes(32))).error,
    'Could not open this project file. It may be corrupted, or not a genuine Quillory project.');
  const badCrc = Buffer.from(plain);
  badCrc[badCrc.length - 8] ^= 1;
  assert.equal(cppDecode(seal(badCrc)).error, 'Could not decompress project data: incorrect data check');
  assert.equal(cppDecode(seal(gzipSync(Buffer.from([0x7b, 0x61, 0xff, 0x62])))).error,
    'Could not decompress project data: stream did not contain valid UTF-8');
});
