// Loads the shared sections and the player's pure sections into one node vm context, as the
// builds join them (without the runtime's scope wrapper and starters).
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

const PURE = ['010-text.js', '020-assets-url.js', '030-snapshot.js', '040-modal-backdrop.js', '050-inner-scroll.js',
  '060-measure.js', '070-geometry.js'];

export function loadPlayer({ exported = false, assets } = {}) {
  const dir = (d) => path.join(SOURCE_DIR, d);
  const shared = fs.readdirSync(dir('frontend/shared')).filter((f) => f.endsWith('.js')).sort()
    .map((f) => fs.readFileSync(path.join(dir('frontend/shared'), f), 'utf8'));
  const player = PURE.map((f) => fs.readFileSync(path.join(dir('frontend/player'), f), 'utf8'));
  const ctx = vm.createContext({ location: { protocol: 'http:' }, URL, console });
  vm.runInContext(shared.join('\n') + '\n' + player.join('\n') +
    '\nvar QLY_EXPORTED_BUILD = ' + exported + ';\nvar ASSETS = ' + JSON.stringify(assets || {}) + ';\n', ctx);
  return ctx;
}

// Plain data out of the vm context, so deepStrictEqual compares values, not realms.
export const plain = (v) => JSON.parse(JSON.stringify(v));
