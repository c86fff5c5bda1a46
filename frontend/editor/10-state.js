// Page-wide state of the open demo. Every page part reads and changes these variables directly
// and then redraws what it affects; there is no store and no change notification.
// Uses: shared/20-values shared/30-modal shared/60-cards

// The open demo (`steps` takes its initial value from DEMO_RECORD below).
let steps;
let current = 0;
let viewingTitlePage = false;
let viewingCompletionStep = false;

function defaultTitlePage() {
  return { enabled: false, title: '', description: '', buttonText: 'Start Demo', blur: 4, textAlign: 'center',
    appearDelay: 0, appearFrom: 'top' };
}

function defaultCompletionStep() {
  return { enabled: false, title: 'Complete', description: '', buttonText: 'Restart', blur: 4, textAlign: 'center',
    appearDelay: 0, appearFrom: 'top' };
}

function defaultChecklist() {
  return { enabled: false, launcherText: 'Get started', position: 'bottom-left', launcherPos: null,
    title: 'Getting Started', description: '', items: [] };
}

// The demo record: the records, the identity and the demo-wide settings. Their initial values,
// types, project keys and resets are in DEMO_RECORD below.
let titlePage;
let completionStep;
let checklist;

// Project identity.
let publishedDemoId;
let currentProjectPath;
let projectSavedToFile;
let localProjectId;
let projectName;
let lastPublishedSignature;

// Demo-wide settings.
let brandingEnabled;
let brandingLogo;
let brandingText;
let brandingLogoHeight;
let brandingTextSize;
let brandingTextColor;
let showStepCounter;
let showBackNextButtons;
let showProgressBar;
let demoIndexable;
let scrollSpeed;
let navBackTextColor;
let navBackBgColor;
let navBackBorderColor;
let navBackFilled;
let navNextTextColor;
let navNextBgColor;
let navNextBorderColor;
let navNextFilled;
let progressBarColor;
// Demo-level fallbacks of the per-step sizes; only a loaded project changes them.
let navFontSize;
let counterFontSize;
let demoFontFamily;
let navPosition;
let tooltipNavBackText;
let tooltipNavNextText;
// The "Browser frame" switch, as its change handler last saw it.
let showChrome;

// View and interaction state.
let dragSrcIndex = null;
let dragPendingDest = null;
let dragDropHandled = false;
let currentZoomPreviewFn = null;
let stageZoom = 1;
const ZOOM_MIN = 0.25;
const ZOOM_MAX = 3;
const ZOOM_STEPS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3];
// Set by changes that are not edits; nothing reads it.
let suppressNextAutosave = false;

const MAX_FONT_SIZE = QLY_FONT_MAX;
const MIN_FONT_SIZE = QLY_FONT_MIN;

// Fixed elements, looked up once.
const stepList = document.getElementById('stepList');
const stageWrap = document.getElementById('stageWrap');
const emptyState = document.getElementById('emptyState');
const settingsPanel = document.getElementById('settingsPanel');
const previewBtn = document.getElementById('previewBtn');
const saveProjectBtn = document.getElementById('saveProjectBtn');
const embedBtn = document.getElementById('embedBtn');
const exportBtn = document.getElementById('exportBtn');

// Step settings controls.
const targetEnabledInput = document.getElementById('targetEnabledInput');
const scrollPauseInput = document.getElementById('scrollPauseInput');
const scrollPauseTextInput = document.getElementById('scrollPauseTextInput');
const scrollPausePosInput = document.getElementById('scrollPausePosInput');
const tooltipEnabledInput = document.getElementById('tooltipEnabledInput');
const tooltipInput = document.getElementById('tooltipInput');
const tooltipBgInput = document.getElementById('tooltipBgInput');
const tooltipBorderInput = document.getElementById('tooltipBorderInput');
const tooltipTextColorInput = document.getElementById('tooltipTextColorInput');
const tooltipFontSizeInput = document.getElementById('tooltipFontSizeInput');
const tooltipFontSizeWarning = document.getElementById('tooltipFontSizeWarning');
const tooltipBehaviorInput = document.getElementById('tooltipBehaviorInput');
const tooltipGlowColorInput = document.getElementById('tooltipGlowColorInput');
const tooltipGlowColorField = document.getElementById('tooltipGlowColorField');
const boxRadiusToggle = document.getElementById('boxRadiusToggle');
const zoomPillToggle = document.getElementById('zoomPillToggle');
const previewZoomBtn = document.getElementById('previewZoomBtn');
const navFontSizeInput = document.getElementById('navFontSizeInput');
const navFontSizeWarning = document.getElementById('navFontSizeWarning');
const counterFontSizeInput = document.getElementById('counterFontSizeInput');
const counterFontSizeWarning = document.getElementById('counterFontSizeWarning');

// Demo-wide controls.
const brandingEnabledToggle = document.getElementById('brandingEnabledToggle');
const brandingTextInput = document.getElementById('brandingTextInput');
const showStepCounterToggle = document.getElementById('showStepCounterToggle');
const showBackNextToggle = document.getElementById('showBackNextToggle');
const showProgressBarToggle = document.getElementById('showProgressBarToggle');
const demoIndexableSwitch = document.getElementById('demoIndexableSwitch');
const scrollSpeedInput = document.getElementById('scrollSpeedInput');
const navBackTextColorInput = document.getElementById('navBackTextColorInput');
const navBackBgColorInput = document.getElementById('navBackBgColorInput');
const navBackBorderColorInput = document.getElementById('navBackBorderColorInput');
const navBackFilledInput = document.getElementById('navBackFilledInput');
const navNextTextColorInput = document.getElementById('navNextTextColorInput');
const navNextBgColorInput = document.getElementById('navNextBgColorInput');
const navNextBorderColorInput = document.getElementById('navNextBorderColorInput');
const navNextFilledInput = document.getElementById('navNextFilledInput');
const progressBarColorInput = document.getElementById('progressBarColorInput');
const fontFamilyInput = document.getElementById('fontFamilyInput');
const titlePageFontFamilyInput = document.getElementById('titlePageFontFamilyInput');
const completionStepFontFamilyInput = document.getElementById('completionStepFontFamilyInput');
const navBackTextInput = document.getElementById('navBackTextInput');
const navNextTextInput = document.getElementById('navNextTextInput');
const chromeToggle = document.getElementById('chromeToggle');

const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// A checklist from a file: its own fields only, item by item.
function ownChecklist(src) {
  const c = qlyOwnFields(src);
  if (Array.isArray(c.items)) c.items = c.items.map((item) => (isPlainObject(item) ? qlyOwnFields(item) : item));
  return c;
}

// How a project file's value of each type is read: the value to take, or undefined to leave the
// variable as it is (a missing member or one of the wrong type).
const DEMO_TYPES = {
  boolean: (v) => (typeof v === 'boolean' ? v : undefined),
  string: (v) => (typeof v === 'string' ? v : undefined),
  number: (v) => (typeof v === 'number' ? v : undefined),
  // Font sizes are bounded whatever the file says.
  fontSize: (v) => (typeof v === 'number' ? clampFontSize(v, 15, null) : undefined),
  // Only an image data address ever reaches an image source.
  logo: (v) => (typeof v === 'string' ? qlySafeBrandingLogo(v) : undefined),
  speed: (v) => (v === 'slow' || v === 'medium' || v === 'fast' ? v : undefined),
  record: (v) => (isPlainObject(v) ? qlyOwnFields(v) : undefined),
  checklist: (v) => (isPlainObject(v) ? ownChecklist(v) : undefined),
  // An identity is a text or nothing.
  id: (v) => (typeof v === 'string' ? v : undefined),
  // The steps take their own road in (applyCapturedSteps).
  steps: () => undefined,
};

// One row per variable of the demo record, in the order of the project file's members.
//   type      how a project file's value is read (DEMO_TYPES)
//   def       the initial value, also the value of a reset (a function gives a fresh record)
//   saved     stored in the project file, under the variable's own name
//   param     the PlayerParams field that carries it to the player
//   identity  the project's identity: cleared by New Demo and by a new set of steps
//   reset     'newDemo': New Demo restores the default; 'newSteps': so does a new set of steps
//   orDefault a file without a value of its type opens with the default, not the value before
//   control   the element(s) that show it (a checkbox for a boolean, else the value)
const DEMO_RECORD = [
  { name: 'brandingEnabled', type: 'boolean', def: false, saved: true, control: brandingEnabledToggle,
    get: () => brandingEnabled, set: (v) => { brandingEnabled = v; } },
  { name: 'brandingLogo', type: 'logo', def: '', saved: true,
    get: () => brandingLogo, set: (v) => { brandingLogo = v; } },
  { name: 'brandingText', type: 'string', def: '', saved: true, control: brandingTextInput,
    get: () => brandingText, set: (v) => { brandingText = v; } },
  { name: 'brandingLogoHeight', type: 'number', def: 28, saved: true,
    get: () => brandingLogoHeight, set: (v) => { brandingLogoHeight = v; } },
  { name: 'brandingTextSize', type: 'number', def: 13, saved: true,
    get: () => brandingTextSize, set: (v) => { brandingTextSize = v; } },
  { name: 'brandingTextColor', type: 'string', def: '', saved: true,
    get: () => brandingTextColor, set: (v) => { brandingTextColor = v; } },
  { name: 'steps', type: 'steps', def: () => [], saved: true, reset: 'newDemo',
    get: () => steps, set: (v) => { steps = v; } },
  { name: 'titlePage', type: 'record', def: defaultTitlePage, saved: true, param: 'titlePageJson', reset: 'newDemo',
    get: () => titlePage, set: (v) => { titlePage = v; } },
  { name: 'completionStep', type: 'record', def: defaultCompletionStep, saved: true, param: 'completionStepJson',
    reset: 'newDemo', get: () => completionStep, set: (v) => { completionStep = v; } },
  { name: 'demoFontFamily', type: 'string', def: 'Inter', saved: true, param: 'fontFamily',
    control: [fontFamilyInput, titlePageFontFamilyInput, completionStepFontFamilyInput],
    show: () => document.documentElement.style.setProperty('--demo-font', qlyFontStack(demoFontFamily, 'Inter')),
    get: () => demoFontFamily, set: (v) => { demoFontFamily = v; } },
  { name: 'checklist', type: 'checklist', def: defaultChecklist, saved: true, param: 'checklistJson',
    get: () => checklist, set: (v) => { checklist = v; } },
  { name: 'showStepCounter', type: 'boolean', def: true, saved: true, control: showStepCounterToggle,
    get: () => showStepCounter, set: (v) => { showStepCounter = v; } },
  { name: 'showBackNextButtons', type: 'boolean', def: true, saved: true, control: showBackNextToggle,
    get: () => showBackNextButtons, set: (v) => { showBackNextButtons = v; } },
  { name: 'showProgressBar', type: 'boolean', def: true, saved: true, control: showProgressBarToggle,
    get: () => showProgressBar, set: (v) => { showProgressBar = v; } },
  { name: 'scrollSpeed', type: 'speed', def: 'medium', saved: true, reset: 'newSteps', orDefault: true,
    control: scrollSpeedInput, get: () => scrollSpeed, set: (v) => { scrollSpeed = v; } },
  { name: 'navBackTextColor', type: 'string', def: '#1f2937', saved: true, control: navBackTextColorInput,
    get: () => navBackTextColor, set: (v) => { navBackTextColor = v; } },
  { name: 'navBackBgColor', type: 'string', def: '#ffffff', saved: true, control: navBackBgColorInput,
    get: () => navBackBgColor, set: (v) => { navBackBgColor = v; } },
  { name: 'navBackBorderColor', type: 'string', def: '#d8dce2', saved: true, control: navBackBorderColorInput,
    get: () => navBackBorderColor, set: (v) => { navBackBorderColor = v; } },
  { name: 'navBackFilled', type: 'boolean', def: true, saved: true, control: navBackFilledInput,
    get: () => navBackFilled, set: (v) => { navBackFilled = v; } },
  { name: 'navNextTextColor', type: 'string', def: '#ffffff', saved: true, control: navNextTextColorInput,
    get: () => navNextTextColor, set: (v) => { navNextTextColor = v; } },
  { name: 'navNextBgColor', type: 'string', def: '#2563eb', saved: true, control: navNextBgColorInput,
    get: () => navNextBgColor, set: (v) => { navNextBgColor = v; } },
  { name: 'navNextBorderColor', type: 'string', def: '#2563eb', saved: true, control: navNextBorderColorInput,
    get: () => navNextBorderColor, set: (v) => { navNextBorderColor = v; } },
  { name: 'navNextFilled', type: 'boolean', def: true, saved: true, control: navNextFilledInput,
    get: () => navNextFilled, set: (v) => { navNextFilled = v; } },
  { name: 'progressBarColor', type: 'string', def: '#2563eb', saved: true, control: progressBarColorInput,
    get: () => progressBarColor, set: (v) => { progressBarColor = v; } },
  { name: 'navFontSize', type: 'fontSize', def: 15, saved: true, control: navFontSizeInput,
    get: () => navFontSize, set: (v) => { navFontSize = v; } },
  { name: 'counterFontSize', type: 'fontSize', def: 15, saved: true, control: counterFontSizeInput,
    get: () => counterFontSize, set: (v) => { counterFontSize = v; } },
  // Indexing is chosen per demo: never what the previous project left.
  { name: 'demoIndexable', type: 'boolean', def: false, saved: true, param: 'indexable', reset: 'newDemo',
    orDefault: true, control: demoIndexableSwitch, get: () => demoIndexable, set: (v) => { demoIndexable = v; } },
  { name: 'publishedDemoId', type: 'id', def: null, saved: true, identity: true,
    get: () => publishedDemoId, set: (v) => { publishedDemoId = v; } },
  { name: 'localProjectId', type: 'id', def: null, saved: true, identity: true,
    get: () => localProjectId, set: (v) => { localProjectId = v; } },
  { name: 'projectName', type: 'string', def: '', saved: true, identity: true,
    get: () => projectName, set: (v) => { projectName = v; } },
  { name: 'lastPublishedSignature', type: 'id', def: null, saved: true, identity: true,
    get: () => lastPublishedSignature, set: (v) => { lastPublishedSignature = v; } },
  { name: 'currentProjectPath', type: 'id', def: null, identity: true,
    get: () => currentProjectPath, set: (v) => { currentProjectPath = v; } },
  // A new demo has no file of its own until it is saved.
  { name: 'projectSavedToFile', type: 'boolean', def: false, identity: true,
    get: () => projectSavedToFile, set: (v) => { projectSavedToFile = v; } },
  { name: 'navPosition', type: 'string', def: 'top-center', param: 'navPosition',
    get: () => navPosition, set: (v) => { navPosition = v; } },
  { name: 'tooltipNavBackText', type: 'string', def: 'Back', param: 'navBackText',
    get: () => tooltipNavBackText, set: (v) => { tooltipNavBackText = v; } },
  { name: 'tooltipNavNextText', type: 'string', def: 'Next', param: 'navNextText',
    get: () => tooltipNavNextText, set: (v) => { tooltipNavNextText = v; } },
  { name: 'showChrome', type: 'boolean', def: false, param: 'showChrome', control: chromeToggle,
    get: () => showChrome, set: (v) => { showChrome = v; } },
];

function demoDefault(row) {
  return typeof row.def === 'function' ? row.def() : row.def;
}

// Shows the rows' values in their controls.
function showDemoRows(rows) {
  for (const row of rows) {
    const prop = row.type === 'boolean' ? 'checked' : 'value';
    for (const el of [].concat(row.control || [])) {
      if (el) el[prop] = row.get();
    }
    if (row.show) row.show();
  }
}

// Puts the rows back to their defaults and shows them.
function resetDemoRows(rows) {
  for (const row of rows) row.set(demoDefault(row));
  showDemoRows(rows);
}

// Every way to a different demo goes through here: an identity left behind would let the next
// Publish replace the older demo, or the next save overwrite its file.
function resetProjectIdentity() {
  resetDemoRows(DEMO_RECORD.filter((row) => row.identity));
}

// What New Demo ('newDemo') or a new set of steps ('newSteps') puts back, the identity included.
function resetDemoRecord(event) {
  resetProjectIdentity();
  resetDemoRows(DEMO_RECORD.filter((row) => row.reset === event));
}

// Reads the rows from a parsed project file, each only when the file holds a value of its type
// (or its default where the row says so), and shows what changed. Returns the rows written.
function readDemoRows(data, rows) {
  const written = [];
  for (const row of rows) {
    let v = DEMO_TYPES[row.type](data[row.name]);
    if (v === undefined && row.orDefault) v = demoDefault(row);
    if (v === undefined) continue;
    row.set(v);
    written.push(row);
  }
  showDemoRows(written);
  return written;
}

// The initial state. Controls are not written: the page's markup shows these defaults.
for (const row of DEMO_RECORD) row.set(demoDefault(row));

// The font size for a typed or loaded value. The field's warning explains a clamp; no dialog
// is raised, so typing is never interrupted.
function clampFontSize(rawValue, fallback, warningEl) {
  const n = parseFloat(rawValue);
  const warn = (text) => {
    if (!warningEl) return;
    warningEl.textContent = text;
    warningEl.classList.add('show');
  };
  if (!Number.isFinite(n)) {
    if (warningEl) warningEl.classList.remove('show');
    return fallback;
  }
  if (n > MAX_FONT_SIZE) {
    warn('Max font size is ' + MAX_FONT_SIZE + 'px, using ' + MAX_FONT_SIZE + '.');
    return MAX_FONT_SIZE;
  }
  if (n < MIN_FONT_SIZE) {
    warn('Min font size is ' + MIN_FONT_SIZE + 'px, using ' + MIN_FONT_SIZE + '.');
    return MIN_FONT_SIZE;
  }
  if (warningEl) warningEl.classList.remove('show');
  return n;
}

// The corner mapping and the check of a stored position are the players' own (shared).
function checklistLauncherPosFromLegacy(pos) {
  return qlyLauncherPoint({ position: pos });
}

function getChecklistLauncherPos() {
  return qlyLauncherPoint(checklist);
}

// The open demo has changed since it was last saved or opened: closing the window or replacing
// the demo asks first.
let unsavedChanges = false;

// Every edit ends here. Saving a demo with whole page captures after every edit would freeze
// the page, so a project is written only when the user saves it; the edit is only noted.
function autosave() {
  unsavedChanges = true;
}

// Settings panel tabs: one open tab button and one open tab content.
document.querySelectorAll('.tab-btn').forEach((btn) => {
  btn.addEventListener('click', () => {
    document.querySelectorAll('.tab-btn, .tab-content').forEach((el) => el.classList.remove('active'));
    btn.classList.add('active');
    const content = document.getElementById('tab-' + btn.dataset.tab);
    if (content) content.classList.add('active');
  });
});
