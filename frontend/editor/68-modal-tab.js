// The Modal tab: every control of the step's modal card, loaded from the step's record and
// writing it back on every edit, redrawn in place. A control being typed into is never
// rewritten while the same step is redrawn.
// Uses: shared/30-modal editor/10-state editor/30-placement editor/40-stage editor/48-stage-render
// Uses: editor/60-step-panel editor/66-branding editor/67-modal-card

const $m = (id) => document.getElementById(id);

// Two colour presets; each sets exactly these 14 fields.
const MODAL_PRESETS = {
  light: {
    cardBg: '#ffffff', cardBorder: '#e6e8ec', textColor: '#111827', countColor: '#6b7280', behavior: 'none',
    backFilled: true, backText: '#1f2937', backBg: '#ffffff', backBorder: '#d8dce2',
    nextFilled: true, btnText: '#ffffff', btnBg: '#2563eb', nextBorder: '#2563eb', progressColor: '#2563eb',
  },
  dark: {
    cardBg: '#222222', cardBorder: '#222222', textColor: '#ffffff', countColor: '#d1d5db', behavior: 'none',
    backFilled: true, backText: '#111827', backBg: '#ffffff', backBorder: '#ffffff',
    nextFilled: true, btnText: '#ffffff', btnBg: '#1890ff', nextBorder: '#1890ff', progressColor: '#1890ff',
  },
};

// [record key, element id, event, kind]
const MODAL_FIELDS = [
  ['title', 'modalTitleInput', 'input', 'text'],
  ['message', 'modalMessageInput', 'input', 'text'],
  ['showCount', 'modalShowCountInput', 'change', 'check'],
  ['showBack', 'modalShowBackInput', 'change', 'check'],
  ['showNext', 'modalShowNextInput', 'change', 'check'],
  ['showProgress', 'modalShowProgressInput', 'change', 'check'],
  ['backLabel', 'modalBackLabelInput', 'input', 'text'],
  ['buttonLabel', 'modalButtonLabelInput', 'input', 'text'],
  ['buttonAction', 'modalButtonActionInput', 'change', 'text'],
  ['backFilled', 'modalBackFilledInput', 'change', 'check'],
  ['backText', 'modalBackTextInput', 'input', 'color'],
  ['backBg', 'modalBackBgInput', 'input', 'color'],
  ['backBorder', 'modalBackBorderInput', 'input', 'color'],
  ['nextFilled', 'modalNextFilledInput', 'change', 'check'],
  ['btnText', 'modalBtnTextInput', 'input', 'color'],
  ['btnBg', 'modalBtnBgInput', 'input', 'color'],
  ['nextBorder', 'modalNextBorderInput', 'input', 'color'],
  ['fontFamily', 'modalFontFamilyInput', 'change', 'text'],
  ['cardBg', 'modalCardBgInput', 'input', 'color'],
  ['cardBorder', 'modalCardBorderInput', 'input', 'color'],
  ['textColor', 'modalTextColorInput', 'input', 'color'],
  ['countColor', 'modalCountColorInput', 'input', 'color'],
  ['progressColor', 'modalProgressColorInput', 'input', 'color'],
  ['behavior', 'modalBehaviorInput', 'change', 'text'],
  ['glowColor', 'modalGlowColorInput', 'input', 'color'],
  ['brandingEnabled', 'modalBrandingEnabledInput', 'change', 'check'],
  ['brandingTextColor', 'modalBrandingTextColorInput', 'input', 'color'],
];

// [record key, input id, warning id, default]
const MODAL_FONT_FIELDS = [
  ['titleFontSize', 'modalTitleFontSizeInput', 'modalTitleFontSizeWarning', 19],
  ['textFontSize', 'modalTextFontSizeInput', 'modalTextFontSizeWarning', 14.5],
  ['buttonFontSize', 'modalButtonFontSizeInput', 'modalButtonFontSizeWarning', 14],
  ['countFontSize', 'modalCountFontSizeInput', 'modalCountFontSizeWarning', 13],
  ['brandingTextSize', 'modalBrandingTextSizeInput', 'modalBrandingTextSizeWarning', 13],
];

const modalValueOr = (v, d) => (v === undefined || v === null ? d : v);

// The colour a colour box shows for a record: an empty "follow" colour shows what it follows.
function modalColorShown(m, key) {
  const v = m[key];
  if (v !== undefined && v !== null && v !== '') return v;
  if (key === 'nextBorder') return modalValueOr(m.btnBg, MODAL_DEFAULTS.btnBg) || MODAL_DEFAULTS.btnBg;
  if (key === 'brandingTextColor') return modalValueOr(m.textColor, '#111827') || '#111827';
  return MODAL_DEFAULTS[key];
}

function syncModalBehaviorFields(behavior) {
  const b = behavior || 'none';
  showEl($m('modalGlowColorField'), b !== 'none');
  showEl($m('modalRadiateDistanceField'), b === 'radiate');
}

function syncModalBrandMirror() {
  const logo = safeBrandingLogo(brandingLogo);
  const has = logo !== '';
  const preview = $m('modalBrandingLogoPreview');
  if (preview) {
    if (has) {
      preview.src = logo;
      preview.style.display = '';
    } else {
      preview.removeAttribute('src');
      preview.style.display = 'none';
    }
  }
  const btn = $m('modalBrandingLogoBtn');
  if (btn) btn.textContent = has ? 'Replace image' : 'Choose image';
  showEl($m('modalBrandingLogoClear'), has);
  showEl($m('modalBrandingLogoSizeField'), has);
  showEl($m('modalBrandingTextStyleField'), !has);
  const name = $m('modalBrandingNameInput');
  if (name) {
    if (name !== document.activeElement) name.value = brandingText;
    name.disabled = has;
    name.placeholder = has ? 'Using the logo above' : 'Acme Corp';
  }
}

function syncModalUI(step) {
  // A focused control keeps what is being typed while its own step redraws; a step switch
  // rewrites every control, so the next keystroke cannot land in the new step.
  const sameStep = step === modalPaneStep;
  modalPaneStep = step || null;
  const writable = (el) => el && !(sameStep && el === document.activeElement);
  const m = stepModal(step);
  const enabled = !!m.enabled;
  const sw = $m('modalEnabledInput');
  if (sw) sw.checked = enabled;
  showEl($m('modalOptions'), enabled);
  showEl($m('modalTooltipNote'), enabled);
  for (const [key, id, , kind] of MODAL_FIELDS) {
    const el = $m(id);
    if (!writable(el)) continue;
    let v = modalValueOr(m[key], MODAL_DEFAULTS[key]);
    if (key === 'fontFamily' && !v) v = MODAL_DEFAULTS.fontFamily;
    if (kind === 'check') el.checked = v !== false;
    else if (kind === 'color') el.value = modalColorShown(m, key);
    else el.value = v;
  }
  for (const [key, id, , def] of MODAL_FONT_FIELDS) {
    const el = $m(id);
    if (writable(el)) el.value = modalFont(m, key, def);
  }
  const pills = (id, value) => {
    const box = $m(id);
    if (box) box.querySelectorAll('.pill-opt').forEach((b) => b.classList.toggle('active', b.dataset.val === value));
  };
  pills('modalBgToggle', ['none', 'dim', 'blur'].indexOf(m.background) >= 0 ? m.background : 'dim');
  pills('modalWidthToggle', ['narrow', 'medium', 'wide'].indexOf(m.width) >= 0 ? m.width : 'medium');
  const align = ['left', 'center', 'right'].indexOf(m.align) >= 0 ? m.align : 'left';
  document.querySelectorAll('.modal-align-opt').forEach((b) => b.classList.toggle('active', b.dataset.align === align));
  const logoH = modalValueOr(m.brandingLogoHeight, 28);
  const logoInput = $m('modalBrandingLogoHeightInput');
  if (writable(logoInput)) logoInput.value = logoH;
  const logoVal = $m('modalBrandingLogoHeightVal');
  if (logoVal) logoVal.textContent = logoH + 'px';
  const ring = modalValueOr(m.radiateDistance, 1.9);
  const ringInput = $m('modalRadiateDistanceInput');
  if (writable(ringInput)) ringInput.value = ring;
  const ringVal = $m('modalRadiateDistanceValue');
  if (ringVal) ringVal.textContent = ring + 'x';
  syncModalBehaviorFields(modalValueOr(m.behavior, 'none'));
  syncModalBrandMirror();
}
onStepPanelFill.add(syncModalUI);

// A modal and a tooltip never show together: turning the modal on turns the tooltip off. Only
// the two switches change, so turning either back restores its settings.
function setModalEnabled(on) {
  const step = renderedStep();
  if (!step) return;
  ensureModalRecord(step).enabled = on;
  if (on && step.tooltipEnabled) {
    step.tooltipEnabled = false;
    if (tooltipEnabledInput) tooltipEnabledInput.checked = false;
    syncTargetEnabledUI(step);
  }
  syncModalUI(step);
  refreshModalOnStage();
  autosave();
}

function applyModalPreset(name) {
  const step = renderedStep();
  const preset = MODAL_PRESETS[name];
  if (!step || !preset) return;
  Object.assign(ensureModalRecord(step), preset);
  syncModalUI(step);
  updateModalCardLive();
  autosave();
}

function wireModalTab() {
  const sw = $m('modalEnabledInput');
  if (sw) sw.addEventListener('change', () => setModalEnabled(sw.checked));
  for (const [key, id, event, kind] of MODAL_FIELDS) {
    const el = $m(id);
    if (!el) continue;
    el.addEventListener(event, () => {
      writeModal(key, kind === 'check' ? el.checked : el.value, false);
      if (key === 'behavior') syncModalBehaviorFields(el.value);
    });
  }
  for (const [key, id, warnId, def] of MODAL_FONT_FIELDS) {
    const el = $m(id);
    if (!el) continue;
    el.addEventListener('input', () => writeModal(key, clampFontSize(el.value, def, $m(warnId)), false));
    // The box is corrected only when it is left, so typing "18" is not rewritten after the "1".
    el.addEventListener('blur', () => {
      const step = renderedStep();
      if (step) el.value = modalFont(stepModal(step), key, def);
    });
  }
  const logoH = $m('modalBrandingLogoHeightInput');
  if (logoH) {
    logoH.addEventListener('input', () => {
      const n = parseInt(logoH.value, 10);
      const v = Math.min(72, Math.max(14, Number.isFinite(n) ? n : 28));
      const out = $m('modalBrandingLogoHeightVal');
      if (out) out.textContent = v + 'px';
      writeModal('brandingLogoHeight', v, false);
    });
  }
  const ring = $m('modalRadiateDistanceInput');
  if (ring) {
    ring.addEventListener('input', () => {
      const n = parseFloat(ring.value);
      const v = Number.isFinite(n) && n !== 0 ? n : 1.9;
      const out = $m('modalRadiateDistanceValue');
      if (out) out.textContent = v + 'x';
      writeModal('radiateDistance', v, false);
    });
  }
  const reset = $m('modalBrandingTextColorReset');
  if (reset) {
    reset.addEventListener('click', () => {
      const step = renderedStep();
      if (!step) return;
      writeModal('brandingTextColor', '', false);
      syncModalUI(step);
    });
  }
  // One upload path and one place the logo lives: the Tooltip tab's branding controls.
  const logoBtn = $m('modalBrandingLogoBtn');
  if (logoBtn && brandingLogoBtn) logoBtn.addEventListener('click', () => brandingLogoBtn.click());
  const logoClear = $m('modalBrandingLogoClear');
  if (logoClear && brandingLogoClear) logoClear.addEventListener('click', () => brandingLogoClear.click());
  const name = $m('modalBrandingNameInput');
  if (name) {
    name.addEventListener('input', () => {
      if (brandingTextInput) {
        brandingTextInput.value = name.value;
        brandingTextInput.dispatchEvent(new Event('input', { bubbles: true }));
      }
      updateModalCardLive();
    });
  }
  document.querySelectorAll('.modal-align-opt').forEach((btn) => {
    btn.addEventListener('click', () => {
      document.querySelectorAll('.modal-align-opt').forEach((b) => b.classList.toggle('active', b === btn));
      writeModal('align', btn.dataset.align, false);
    });
  });
  const preset = (id, name) => {
    const el = $m(id);
    if (el) el.addEventListener('click', () => applyModalPreset(name));
  };
  preset('modalPresetLight', 'light');
  preset('modalPresetDark', 'dark');
  for (const [boxId, key] of [['modalBgToggle', 'background'], ['modalWidthToggle', 'width']]) {
    const box = $m(boxId);
    if (!box) continue;
    box.querySelectorAll('.pill-opt').forEach((pill) => {
      pill.addEventListener('click', () => {
        box.querySelectorAll('.pill-opt').forEach((p) => p.classList.toggle('active', p === pill));
        writeModal(key, pill.dataset.val, false);
      });
    });
  }
}

// The mirror before the card, as the branding pane has always drawn them.
afterBrandingPaneRefreshed.add(() => {
  syncModalBrandMirror();
  updateModalCardLive();
});

wireModalTab();
