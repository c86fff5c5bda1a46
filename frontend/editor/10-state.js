// Page-wide state of the open demo. Every page part reads and changes these variables directly
// and then redraws what it affects; there is no store and no change notification.

// The open demo.
let steps = [];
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

let titlePage = defaultTitlePage();
let completionStep = defaultCompletionStep();
let checklist = {
  enabled: false,
  launcherText: 'Get started',
  position: 'bottom-left',
  launcherPos: null,
  title: 'Getting Started',
  description: '',
  items: [],
};

// Project identity.
let publishedDemoId = null;
let currentProjectPath = null;
let projectSavedToFile = false;
let localProjectId = null;
let projectName = '';
let lastPublishedSignature = null;

// Demo-wide settings.
let brandingEnabled = false;
let brandingLogo = '';
let brandingText = '';
let brandingLogoHeight = 28;
let brandingTextSize = 13;
let brandingTextColor = '';
let showStepCounter = true;
let showBackNextButtons = true;
let showProgressBar = true;
let demoIndexable = false;
let scrollSpeed = 'medium';
let navBackTextColor = '#1f2937';
let navBackBgColor = '#ffffff';
let navBackBorderColor = '#d8dce2';
let navBackFilled = true;
let navNextTextColor = '#ffffff';
let navNextBgColor = '#2563eb';
let navNextBorderColor = '#2563eb';
let navNextFilled = true;
let progressBarColor = '#2563eb';
// Demo-level fallbacks of the per-step sizes; only a loaded project changes them.
let navFontSize = 15;
let counterFontSize = 15;
let demoFontFamily = 'Inter';
let navPosition = 'top-center';
let tooltipNavBackText = 'Back';
let tooltipNavNextText = 'Next';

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
