// Loads the shared sections and the player's pure sections into one node vm context, as the
// preview build's manifest joins them (without the runtime's closure and starters).
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL } from 'node:url';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const { joinedSections } = await import(pathToFileURL(path.join(SOURCE_DIR, 'frontend/manifest.mjs')));

const PURE = ['010-text.js', '020-assets-url.js', '030-snapshot.js', '082-modal-backdrop.js', '050-inner-scroll.js',
  '060-measure.js', '070-geometry.js'];
// Every shared section, and of the player's only those without page wiring.
const CODE = await joinedSections('preview', {
  starters: false,
  filter: (file) => !file.startsWith('frontend/player/preview/') && (!file.startsWith('frontend/player/common/') || PURE.includes(path.basename(file))),
});

export function loadPlayer({ exported = false, assets } = {}) {
  const ctx = vm.createContext({ location: { protocol: 'http:' }, URL, console });
  vm.runInContext(CODE + '\nvar QLY_EXPORTED_BUILD = ' + exported + ';\nvar ASSETS = ' + JSON.stringify(assets || {}) + ';\n', ctx);
  return ctx;
}

// Plain data out of the vm context, so deepStrictEqual compares values, not realms.
export const plain = (v) => JSON.parse(JSON.stringify(v));
