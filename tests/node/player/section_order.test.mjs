// The player builds and the shared sections read in join order: a section uses only sections
// joined before it, so no two of them depend on each other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const { buildFiles, readSection } = await import(pathToFileURL(path.join(SOURCE_DIR, 'frontend/manifest.mjs')));
const { sectionUses, cycles } = await import(pathToFileURL(path.join(SOURCE_DIR, 'scripts/section-deps.mjs')));

const CASES = [
  { build: 'preview', from: () => true },
  { build: 'exported', from: () => true },
  // The editor's own sections are checked with the editor.
  { build: 'editor', from: (name) => name.startsWith('shared/') || name === 'editor/11-snapshot' },
];

for (const { build, from } of CASES) {
  test(`${build}: sections use only sections joined before them`, () => {
    const uses = sectionUses(buildFiles(build).map((file) => ({ file, text: readSection(file) })))
      .filter((u) => from(u.from));
    const later = uses.filter((u) => u.later)
      .map((u) => `${u.from} -> ${u.to}: ${u.names.map((n) => n.name + ':' + n.line).join(' ')}`);
    assert.deepEqual(later, []);
    assert.deepEqual(cycles(uses), []);
  });
}
