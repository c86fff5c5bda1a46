// The demo-wide look: the branding footer, the tooltip's navigation buttons and progress bar,
// the scroll speed, the demo font and the search-indexing switch.
// Uses: shared/05-hooks shared/10-text shared/20-values shared/30-modal shared/50-canvas editor/10-state
// Uses: editor/16-dialogs editor/30-placement editor/40-stage editor/44-live-update editor/48-stage-render
// Uses: editor/55-title-pages editor/56-canvas-zoom editor/60-step-panel

const BRANDING_LOGO_MAX_BYTES = 256 * 1024;
const BRANDING_AUTOSAVE_MS = 400;
let brandingAutosaveTimer = null;

// Branding edits arrive per keystroke or slider tick: the edit hook runs once per pause.
function scheduleBrandingAutosave() {
  if (brandingAutosaveTimer) clearTimeout(brandingAutosaveTimer);
  brandingAutosaveTimer = setTimeout(() => {
    brandingAutosaveTimer = null;
    autosave();
  }, BRANDING_AUTOSAVE_MS);
}

// The named custom properties exactly as the full render computes them, so the in-place path
// and a full render can never disagree about a value (a name size of 0 or -5 included).
function tooltipLookProps(prefixes) {
  return qlyTipCardStyle({}, tooltipNavValues())
    .filter(([prop]) => prefixes.some((p) => prop.indexOf(p) === 0));
}

function applyBrandingToCanvas() {
  const tip = stageTipEl();
  if (!tip) return false;
  for (const [prop, value] of tooltipLookProps(['--brand-'])) tip.style.setProperty(prop, value);
  const old = tip.querySelector(':scope > .tt-brand');
  if (old) old.remove();
  const html = tooltipBrandHtml(collectNavSettings(), escapeHtml);
  if (html) {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    const footer = holder.firstElementChild;
    const arrow = tip.querySelector(':scope > .tt-arrow-shape');
    if (arrow) tip.insertBefore(footer, arrow);
    else tip.appendChild(footer);
  }
  return true;
}

// A branding change is on the canvas; a modal card on the stage shows the same logo and name.
const afterBrandingRedrawn = qlyFlowPoint();

function redrawForBranding() {
  if (!applyBrandingToCanvas()) {
    const render = currentStageRenderer();
    if (render) render();
  }
  // A modal card on the stage shows the same logo and name.
  afterBrandingRedrawn();
  scheduleBrandingAutosave();
}

function applyNavButtonVars() {
  const tip = stageTipEl();
  if (!tip) return;
  for (const [prop, value] of tooltipLookProps(['--nav-back-', '--nav-next-'])) tip.style.setProperty(prop, value);
}

function relayoutTooltip() {
  if (currentTooltipRepositionFn) currentTooltipRepositionFn();
}

// A font value reaches a style sheet variable: a plain font family list, else the default.
function demoFontValue(f) {
  return qlyFontListOr(f, 'Inter');
}

function applyFontChange(f) {
  demoFontFamily = demoFontValue(f);
  document.documentElement.style.setProperty('--demo-font', demoFontFamily);
  [fontFamilyInput, titlePageFontFamilyInput, completionStepFontFamilyInput].forEach((el) => {
    if (el) el.value = demoFontFamily;
  });
  if (viewingTitlePage) renderTitlePageStage();
  else if (viewingCompletionStep) renderCompletionStepStage();
  else if (steps.length) {
    if (currentTooltipRepositionFn) currentTooltipRepositionFn();
    else renderStage();
  }
}

function liveNavLabels() {
  if (!steps.length) return;
  if (!viewingTitlePage && !viewingCompletionStep && currentTooltipRepositionFn) {
    currentTooltipRepositionFn();
  } else {
    debouncedRenderStage();
  }
}

function syncIndexableUI() {
  if (demoIndexableSwitch) demoIndexableSwitch.checked = !!demoIndexable;
}

const brandingLogoBtn = document.getElementById('brandingLogoBtn');
const brandingLogoFile = document.getElementById('brandingLogoFile');
const brandingLogoClear = document.getElementById('brandingLogoClear');
const brandingLogoPreview = document.getElementById('brandingLogoPreview');
const brandingLogoHeightInput = document.getElementById('brandingLogoHeightInput');
const brandingLogoHeightVal = document.getElementById('brandingLogoHeightVal');
const brandingTextSizeInput = document.getElementById('brandingTextSizeInput');
const brandingTextColorInput = document.getElementById('brandingTextColorInput');
const brandingTextColorReset = document.getElementById('brandingTextColorReset');
const brandingLogoSizeField = document.getElementById('brandingLogoSizeField');
const brandingTextStyleField = document.getElementById('brandingTextStyleField');

function showEl(el, shown, display) {
  if (el) el.style.display = shown ? (display || '') : 'none';
}

// The branding pane shows a changed branding: the Modal tab's mirror of it and the modal card on
// the stage follow.
const afterBrandingPaneRefreshed = qlyFlowPoint();

// `atLoad`: the modal tab's section comes later and is not there yet; its mirror is drawn when a
// modal step is shown.
function refreshBrandingUI(atLoad) {
  if (!brandingEnabledToggle) return;
  const logo = safeBrandingLogo(brandingLogo);
  const has = logo !== '';
  brandingEnabledToggle.checked = !!brandingEnabled;
  if (brandingTextInput && brandingTextInput !== document.activeElement) brandingTextInput.value = brandingText;
  if (brandingLogoPreview) {
    if (has) {
      brandingLogoPreview.src = logo;
      brandingLogoPreview.style.display = 'block';
    } else {
      brandingLogoPreview.removeAttribute('src');
      brandingLogoPreview.style.display = 'none';
    }
  }
  showEl(brandingLogoClear, has);
  if (brandingLogoBtn) brandingLogoBtn.textContent = has ? 'Replace image' : 'Choose image';
  if (brandingLogoHeightInput && brandingLogoHeightInput !== document.activeElement) {
    brandingLogoHeightInput.value = brandingLogoHeight;
  }
  if (brandingLogoHeightVal) brandingLogoHeightVal.textContent = brandingLogoHeight + 'px';
  if (brandingTextSizeInput && brandingTextSizeInput !== document.activeElement) brandingTextSizeInput.value = brandingTextSize;
  if (brandingTextColorInput && qlyIsColor(brandingTextColor)) brandingTextColorInput.value = brandingTextColor;
  if (brandingTextColorReset) {
    brandingTextColorReset.style.opacity = brandingTextColor ? '1' : '.5';
    // Dimmed while there is nothing to reset; said so to assistive technology as well.
    brandingTextColorReset.setAttribute('aria-disabled', brandingTextColor ? 'false' : 'true');
  }
  showEl(brandingLogoSizeField, has);
  showEl(brandingTextStyleField, !has);
  if (!atLoad) afterBrandingPaneRefreshed();
  if (brandingTextInput) {
    brandingTextInput.disabled = has;
    brandingTextInput.placeholder = has ? 'Using the logo above' : 'Acme Corp';
  }
}

function refuseLogo(title, text) {
  showSimpleMessageModal(title, text);
}

// The chosen file becomes the logo, or a dialog says why not and the previous logo stays.
function takeLogoFile(file) {
  if (!file) return;
  if (file.size > BRANDING_LOGO_MAX_BYTES) {
    refuseLogo('That image is too large', 'Logos are stored inside the demo itself, so a large one is added to every ' +
      'export and publish. Please use an image under ' + Math.round(BRANDING_LOGO_MAX_BYTES / 1024) +
      ' KB. A PNG about 200 pixels wide is usually plenty.');
    return;
  }
  const reader = new FileReader();
  reader.onerror = () => refuseLogo('That file could not be read', 'Please try a different image.');
  reader.onload = () => {
    const url = safeBrandingLogo(typeof reader.result === 'string' ? reader.result : '');
    if (!url) {
      refuseLogo('That file could not be used', 'The logo needs to be a PNG, JPEG, WebP or SVG image.');
      return;
    }
    brandingLogo = url;
    brandingEnabled = true;
    refreshBrandingUI();
    redrawForBranding();
  };
  reader.readAsDataURL(file);
}

// A typed number, or the fallback for 0, a negative and anything that is not a number.
function positiveNumberOr(raw, fallback) {
  const n = parseFloat(raw);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

function wireBrandingControls() {
  if (brandingEnabledToggle) {
    brandingEnabledToggle.addEventListener('change', () => {
      brandingEnabled = brandingEnabledToggle.checked;
      redrawForBranding();
    });
  }
  if (brandingLogoBtn && brandingLogoFile) {
    brandingLogoBtn.addEventListener('click', () => {
      // Cleared first, so choosing the same file again still raises a change.
      brandingLogoFile.value = '';
      brandingLogoFile.click();
    });
    brandingLogoFile.addEventListener('change', () => takeLogoFile(brandingLogoFile.files && brandingLogoFile.files[0]));
  }
  if (brandingLogoClear) {
    brandingLogoClear.addEventListener('click', () => {
      brandingLogo = '';
      refreshBrandingUI();
      redrawForBranding();
    });
  }
  if (brandingLogoHeightInput) {
    brandingLogoHeightInput.addEventListener('input', () => {
      brandingLogoHeight = positiveNumberOr(brandingLogoHeightInput.value, 28);
      if (brandingLogoHeightVal) brandingLogoHeightVal.textContent = brandingLogoHeight + 'px';
      redrawForBranding();
    });
  }
  if (brandingTextInput) {
    brandingTextInput.addEventListener('input', () => {
      brandingText = brandingTextInput.value;
      redrawForBranding();
    });
  }
  if (brandingTextSizeInput) {
    brandingTextSizeInput.addEventListener('input', () => {
      brandingTextSize = positiveNumberOr(brandingTextSizeInput.value, 13);
      redrawForBranding();
    });
  }
  if (brandingTextColorInput) {
    brandingTextColorInput.addEventListener('input', () => {
      brandingTextColor = qlyColorOr(brandingTextColorInput.value, '');
      refreshBrandingUI();
      redrawForBranding();
    });
  }
  if (brandingTextColorReset) {
    brandingTextColorReset.addEventListener('click', () => {
      brandingTextColor = '';
      refreshBrandingUI();
      redrawForBranding();
    });
  }
}

function wireNavControls() {
  const toggles = [
    [showStepCounterToggle, (v) => { showStepCounter = v; }],
    [showBackNextToggle, (v) => {
      showBackNextButtons = v;
      // Whether the viewer still has a way forward depends on these buttons.
      if (steps.length && steps[current]) syncTargetEnabledUI(steps[current]);
    }],
    [showProgressBarToggle, (v) => { showProgressBar = v; }],
  ];
  for (const [el, set] of toggles) {
    if (!el) continue;
    el.addEventListener('change', () => {
      set(el.checked);
      relayoutTooltip();
      autosave();
    });
  }
  if (scrollSpeedInput) {
    scrollSpeedInput.addEventListener('change', () => {
      const v = scrollSpeedInput.value;
      scrollSpeed = v === 'slow' || v === 'fast' ? v : 'medium';
      autosave();
    });
  }
  const labels = [
    [navBackTextInput, 'Back', (v) => { tooltipNavBackText = v; }],
    [navNextTextInput, 'Next', (v) => { tooltipNavNextText = v; }],
  ];
  for (const [el, fallback, set] of labels) {
    if (!el) continue;
    el.addEventListener('input', () => {
      set(el.value === '' ? fallback : el.value);
      liveNavLabels();
      autosave();
    });
  }
  const filled = [
    [navBackFilledInput, (v) => { navBackFilled = v; }],
    [navNextFilledInput, (v) => { navNextFilled = v; }],
  ];
  for (const [el, set] of filled) {
    if (!el) continue;
    el.addEventListener('change', () => {
      set(el.checked);
      applyNavButtonVars();
      autosave();
    });
  }
  const colours = [
    [navBackTextColorInput, (v) => { navBackTextColor = v; }],
    [navBackBgColorInput, (v) => { navBackBgColor = v; }],
    [navBackBorderColorInput, (v) => { navBackBorderColor = v; }],
    [navNextTextColorInput, (v) => { navNextTextColor = v; }],
    [navNextBgColorInput, (v) => { navNextBgColor = v; }],
    [navNextBorderColorInput, (v) => { navNextBorderColor = v; }],
  ];
  for (const [el, set] of colours) {
    if (!el) continue;
    el.addEventListener('input', () => {
      set(el.value);
      applyNavButtonVars();
      autosave();
    });
  }
  if (progressBarColorInput) {
    progressBarColorInput.addEventListener('input', () => {
      progressBarColor = progressBarColorInput.value;
      const tip = stageTipEl();
      if (tip) tip.style.setProperty('--progress-color', qlyColorOr(progressBarColor, '#2563eb'));
      autosave();
    });
  }
  [fontFamilyInput, titlePageFontFamilyInput, completionStepFontFamilyInput].forEach((el) => {
    if (!el) return;
    el.addEventListener('change', () => {
      applyFontChange(el.value);
      autosave();
    });
  });
}

wireBrandingControls();
wireNavControls();
refreshBrandingUI(true);
