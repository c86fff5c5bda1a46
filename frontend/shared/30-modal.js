// The modal card record carried by every step. The defaults are the look the card had before
// each setting existed, so a step saved without a field draws as it always did.

const MODAL_DEFAULTS = {
  enabled: false,
  title: '',
  message: '',
  showBack: true,
  showNext: true,
  showCount: true,
  showProgress: false,
  backLabel: 'Back',
  buttonLabel: 'Next',
  buttonAction: 'next',
  backFilled: true,
  backText: '#1f2937',
  backBg: '#ffffff',
  backBorder: '#d8dce2',
  nextFilled: true,
  btnText: '#ffffff',
  btnBg: '#2563eb',
  nextBorder: '',
  fontFamily: 'Inter',
  align: 'left',
  titleFontSize: 19,
  textFontSize: 14.5,
  buttonFontSize: 14,
  countFontSize: 13,
  cardBg: '#ffffff',
  cardBorder: '#e6e8ec',
  textColor: '#111827',
  countColor: '#6b7280',
  progressColor: '#2563eb',
  behavior: 'none',
  glowColor: '#2563eb',
  radiateDistance: 1.9,
  background: 'dim',
  width: 'medium',
  brandingEnabled: false,
  brandingLogoHeight: 28,
  brandingTextSize: 13,
  brandingTextColor: '',
};

const MODAL_CHOICES = {
  buttonAction: ['next', 'prev', 'restart'],
  align: ['left', 'center', 'right'],
  behavior: ['none', 'pulse', 'radiate', 'soft'],
  background: ['none', 'dim', 'blur'],
  width: ['narrow', 'medium', 'wide'],
};
const MODAL_COLORS = ['backText', 'backBg', 'backBorder', 'btnText', 'btnBg', 'cardBg', 'cardBorder',
  'textColor', 'countColor', 'progressColor', 'glowColor'];
// Colours whose empty value means "follow another colour".
const MODAL_OPTIONAL_COLORS = ['nextBorder', 'brandingTextColor'];
const MODAL_NUMBERS = ['titleFontSize', 'textFontSize', 'buttonFontSize', 'countFontSize', 'radiateDistance',
  'brandingLogoHeight', 'brandingTextSize'];

function normalizeModal(step) {
  const c = Object.assign({}, MODAL_DEFAULTS);
  const src = step && step.modal;
  if (src && typeof src === 'object') {
    for (const k of Object.keys(MODAL_DEFAULTS)) {
      if (src[k] !== undefined && src[k] !== null) c[k] = src[k];
    }
  } else if (step && step.kind === 'modal') {
    // Older card steps carried the card's text in the tooltip.
    c.enabled = true;
    c.message = typeof step.tooltip === 'string' ? step.tooltip : '';
    c.background = 'blur';
  }
  if (!c.fontFamily) c.fontFamily = 'Inter';
  // Every value below reaches a class name or a style; what does not fit takes its default.
  c.fontFamily = qlyFontOr(c.fontFamily, MODAL_DEFAULTS.fontFamily);
  for (const k of Object.keys(MODAL_CHOICES)) c[k] = qlyChoiceOr(c[k], MODAL_CHOICES[k], MODAL_DEFAULTS[k]);
  for (const k of MODAL_COLORS) c[k] = qlyColorOr(c[k], MODAL_DEFAULTS[k]);
  for (const k of MODAL_OPTIONAL_COLORS) c[k] = qlyColorOrEmpty(c[k], MODAL_DEFAULTS[k]);
  for (const k of MODAL_NUMBERS) c[k] = qlyNumberOr(c[k], MODAL_DEFAULTS[k]);
  for (const k of ['title', 'message', 'backLabel', 'buttonLabel']) {
    if (typeof c[k] !== 'string') c[k] = typeof c[k] === 'number' ? String(c[k]) : MODAL_DEFAULTS[k];
  }
  return c;
}

function stepModal(step) {
  return step && step.modal ? step.modal : MODAL_DEFAULTS;
}

function stepIsModal(step) {
  return !!(step && step.modal && step.modal.enabled);
}

// A stored size outside the font range draws at the default, not at the nearest bound.
function modalFont(c, field, fallback) {
  const n = parseFloat(c && c[field]);
  return Number.isFinite(n) && n >= QLY_FONT_MIN && n <= QLY_FONT_MAX ? n : fallback;
}

// Only such a data URL is ever written into an image source: a logo inside a project file from
// elsewhere can carry no other kind of address into a page.
function qlySafeBrandingLogo(value) {
  return typeof value === 'string' && /^data:image\/[a-z0-9.+-]+;base64,[a-z0-9+/=]*$/i.test(value) ? value : '';
}

// The footer body from the demo's logo or name, whatever decided that it shows.
function qlyBrandFooter(src, esc) {
  if (!src) return '';
  const logo = qlySafeBrandingLogo(src.brandingLogo);
  let inner = '';
  if (logo) inner = '<img class="tt-brand-logo" src="' + logo + '" alt="">';
  else if (typeof src.brandingText === 'string' && src.brandingText !== '') {
    inner = '<span class="tt-brand-text">' + esc(src.brandingText) + '</span>';
  }
  return inner ? '<div class="tt-brand">' + inner + '</div>' : '';
}

// The modal card's inner markup from a card record; brand is the demo's branding source. A
// hidden button leaves an empty span in its column, so the count stays centred.
function qlyModalHtml(c, i, n, escape, brand) {
  const esc = escape || escapeHtml;
  let h = '';
  if (c.showProgress) h += qlyProgressHtml(i, n);
  if (c.title) h += '<div class="qly-modal-title">' + formatTooltipText(c.title) + '</div>';
  if (c.message) h += '<div class="qly-modal-msg">' + formatTooltipText(c.message) + '</div>';
  if (c.showBack || c.showCount || c.showNext) {
    h += '<div class="qly-modal-foot">' +
      (c.showBack ? '<button type="button" class="qly-modal-btn qly-modal-back">' + esc(c.backLabel) + '</button>' : '<span></span>') +
      (c.showCount ? '<span class="qly-modal-count">' + qlyStepCount(i, n) + '</span>' : '<span></span>') +
      (c.showNext ? '<button type="button" class="qly-modal-btn qly-modal-next">' + esc(c.buttonLabel) + '</button>' : '<span></span>') +
      '</div>';
  }
  if (c.brandingEnabled && brand) h += qlyBrandFooter(brand, esc);
  return h;
}
