// What runs where: one entry per page script build. Each build joins the *.js files of its
// folders, each folder in file-name order, so a new section file joins its build without an
// edit here. A subfolder joins only where listed: a player build joins its own state first, so
// the player's sections read it, and its starter last. `scope` "page" runs the sections as one
// classic script whose top-level names are the page's globals (page tests reach them there);
// "closure" runs them inside one async function that the build opens and closes, so the player
// leaks no names onto the window of the page that shows it. `hooks`: the functions this build
// offers to code it shares with builds that lack them (reached through qlyHookFn/callIfDefined).
// The page build (scripts/build-frontend.mjs) and every test loader read this file.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const BUILDS = {
  editor: {
    out: 'editor.js',
    folders: ['frontend/shared', 'frontend/editor'],
    scope: 'page',
    settings: true,
    hooks: [],
  },
  preview: {
    out: 'preview-runtime.js',
    folders: ['frontend/shared', 'frontend/player/preview/state', 'frontend/player/common', 'frontend/player/preview'],
    scope: 'closure',
    hooks: [],
  },
  exported: {
    out: 'player/runtime.js',
    folders: ['frontend/shared', 'frontend/player/exported/state', 'frontend/player/common', 'frontend/player/exported'],
    scope: 'closure',
    // Set by the player shell's boot script (frontend/player/shell) before the runtime runs.
    externals: ['SHOW_CHROME', 'VIEWER_FULL_BLEED', 'TITLE_PAGE', 'COMPLETION_STEP', 'CHECKLIST', 'NAV_SETTINGS',
      'NAV_POSITION', 'NAV_BACK_TEXT', 'NAV_NEXT_TEXT', 'STEPS', 'ASSETS'],
    // What the exported page adds to the player: its own fit and frames, its debug log, and the
    // phone layout.
    hooks: ['fitToViewer', 'qlyAfterInnerGlide', 'qlyAfterStepPlaced', 'qlyDocLabel', 'qlyExportedDocHooks',
      'qlyExportedSetup', 'qlyExportedSnapshotHooks', 'qlyFrameStampTextCheck', 'qlyKeepStepInView', 'qlyLog',
      'qlyMobileEarlyRevealZoom', 'qlyMobileFrameHeight', 'qlyMobileModalRevealTaken', 'qlyMobilePrepareWrap',
      'qlyMobileResizeIgnored', 'qlyMobileStageHeight', 'qlyMobileTooltipPlace', 'qlyMobileZoomOn',
      'qlyRecordLayoutKey', 'qlyWhenFramesReady'],
  },
};

// A name reached by name (callIfDefined, qlyHookFn, a typeof probe) that no build joining the
// caller defines fails the build; off, the build only lists such names.
export const FAIL_ON_UNDEFINED_CALLS = true;

// The build's starters (files named *-start.js) start the page; test loaders leave them out.
const isStarter = (f) => /-start\.js$/.test(f);

// The section files of a build in join order, as paths relative to the root. `starters: false`
// leaves the starters out; `filter` (relative path to boolean) keeps only what it accepts.
export function buildFiles(name, { starters = true, filter = null } = {}) {
  const build = BUILDS[name];
  if (!build) throw new Error('no page build named ' + name);
  return build.folders.flatMap((dir) => {
    const abs = path.join(ROOT, dir);
    if (!fs.existsSync(abs)) return [];
    return fs.readdirSync(abs).filter((f) => f.endsWith('.js')).sort()
      .filter((f) => starters || !isStarter(f))
      .map((f) => path.join(dir, f))
      .filter((f) => !filter || filter(f));
  });
}

export function readSection(rel) {
  return fs.readFileSync(path.join(ROOT, rel), 'utf8');
}

// The build's section texts joined in order with its hooks table, without the closure: what a
// test loader runs. Options as for buildFiles.
export async function joinedSections(name, options = {}) {
  const { hookTableSource } = await import('../scripts/frontend-checks.mjs');
  const sections = buildFiles(name, options).map((file) => ({ file, text: readSection(file) }));
  return sections.map((s) => s.text).join('\n') + '\n' +
    hookTableSource(sections, BUILDS[name].hooks);
}
