// The modal card record carried by every step. The defaults are the look the card had before
// each setting existed, so a step saved without a field draws as it always did.
// Uses: shared/10-text shared/20-values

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
    // The whole stored record is laid over the defaults: a field this build does not know is
    // kept, so the next save does not lose it.
    const own = qlyOwnFields(src);
    for (const k of Object.keys(own)) {
      if (own[k] !== undefined && own[k] !== null) c[k] = own[k];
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

// A stored size outside the font range draws at the default, not at the nearest bound. Read
// leniently: "16px" is 16.
function qlyModalFont(value, def) {
  const n = qlyLenientNum(value);
  return Number.isFinite(n) && n >= QLY_FONT_MIN && n <= QLY_FONT_MAX ? n : def;
}

function modalFont(c, field, fallback) {
  return qlyModalFont(c && c[field], fallback);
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

// The progress track of the tooltip card and the modal card: one segment per step, filled up to
// and including the step on screen.
function qlyProgressHtml(index, total) {
  let h = '<div class="tt-progress-bar">';
  for (let i = 0; i < total; i++) h += '<div class="tt-progress-seg' + (i <= index ? ' filled' : '') + '"></div>';
  return h + '</div>';
}

// The modal card's inner markup from a drawing record (qlyModalRecordCfg); brand is the demo's
// branding source. A hidden button leaves an empty span in its column, so the count stays
// centred; an empty label shows the button's own name.
function qlyModalHtml(c, i, n, escape, brand) {
  const esc = escape || escapeHtml;
  let h = '';
  if (c.showProgress) h += qlyProgressHtml(i, n);
  if (c.title) h += '<div class="qly-modal-title">' + formatTooltipText(c.title) + '</div>';
  if (c.message) h += '<div class="qly-modal-msg">' + formatTooltipText(c.message) + '</div>';
  if (c.showBack || c.showCount || c.showNext) {
    h += '<div class="qly-modal-foot">' +
      (c.showBack ? '<button type="button" class="qly-modal-btn qly-modal-back">' + esc(c.backLabel || 'Back') + '</button>' : '<span></span>') +
      (c.showCount ? '<span class="qly-modal-count">' + qlyStepCount(i, n) + '</span>' : '<span></span>') +
      (c.showNext ? '<button type="button" class="qly-modal-btn qly-modal-next">' + esc(c.buttonLabel || 'Next') + '</button>' : '<span></span>') +
      '</div>';
  }
  if (c.brandingEnabled && brand) h += qlyBrandFooter(brand, esc);
  return h;
}

// Card widths in captured-page pixels; an unknown width counts as medium.
const QLY_MODAL_W = { narrow: 380, medium: 480, wide: 620 };

// The drawing record of a stored modal record: every field the card reads, each with its rule
// and default. The editor's stage and both players draw from it, so no renderer disagrees.
function qlyModalRecordCfg(m) {
  const src = m && typeof m === 'object' ? m : {};
  const yes = (v) => v !== false;
  const text = (v) => (typeof v === 'string' ? v : '');
  const str = (v, d) => (typeof v === 'string' && v !== '' ? v : d);
  const btnBg = str(src.btnBg, '#2563eb');
  const radiate = qlyLenientNum(src.radiateDistance);
  const logoH = qlyLenientNum(src.brandingLogoHeight);
  return {
    title: text(src.title),
    message: text(src.message),
    showBack: yes(src.showBack),
    showNext: yes(src.showNext),
    showCount: yes(src.showCount),
    showProgress: src.showProgress === true,
    backLabel: str(src.backLabel, 'Back'),
    buttonLabel: str(src.buttonLabel, 'Next'),
    buttonAction: src.buttonAction ? src.buttonAction : 'next',
    backFilled: yes(src.backFilled),
    nextFilled: yes(src.nextFilled),
    backText: str(src.backText, '#1f2937'),
    backBg: str(src.backBg, '#ffffff'),
    backBorder: str(src.backBorder, '#d8dce2'),
    btnText: str(src.btnText, '#ffffff'),
    btnBg,
    nextBorder: str(src.nextBorder, btnBg),
    fontFamily: str(src.fontFamily, 'Inter'),
    align: src.align === 'center' || src.align === 'right' ? src.align : 'left',
    titleFontSize: qlyModalFont(src.titleFontSize, 19),
    textFontSize: qlyModalFont(src.textFontSize, 14.5),
    buttonFontSize: qlyModalFont(src.buttonFontSize, 14),
    countFontSize: qlyModalFont(src.countFontSize, 13),
    cardBg: str(src.cardBg, '#ffffff'),
    cardBorder: str(src.cardBorder, '#e6e8ec'),
    textColor: str(src.textColor, '#111827'),
    countColor: str(src.countColor, '#6b7280'),
    progressColor: str(src.progressColor, '#2563eb'),
    behavior: src.behavior === 'pulse' || src.behavior === 'radiate' || src.behavior === 'soft' ? src.behavior : 'none',
    glowColor: str(src.glowColor, '#2563eb'),
    radiateDistance: Number.isFinite(radiate) ? radiate : 1.9,
    background: src.background ? src.background : 'dim',
    width: src.width ? src.width : 'medium',
    brandingEnabled: src.brandingEnabled === true,
    brandingLogoHeight: Number.isFinite(logoH) ? logoH : 28,
    brandingTextSize: qlyModalFont(src.brandingTextSize, 13),
    brandingTextColor: str(src.brandingTextColor, ''),
  };
}

// A font family list made only of the characters such a list needs, else the fallback: a value
// with anything else in it is not trimmed into something new, it is refused.
function qlyFontListOr(v, fallback) {
  return typeof v === 'string' && /^[A-Za-z0-9 ,'"._-]{1,120}$/.test(v) && v.trim() !== '' ? v : fallback;
}

// Colours, font, sizes, width and behaviour of a built card, all inline, from a drawing record;
// vw is the captured viewport's width. Every value is checked for its place before it reaches
// a style, so a project file cannot carry CSS into a page.
function qlyStyleModalCard(card, c, vw) {
  const st = card.style;
  st.background = qlyColorOr(c.cardBg, '#ffffff');
  st.borderColor = qlyColorOr(c.cardBorder, '#e6e8ec');
  st.color = qlyColorOr(c.textColor, '#111827');
  st.textAlign = qlyChoiceOr(c.align, ['left', 'center', 'right'], 'left');
  st.fontFamily = qlyFontListOr(c.fontFamily, 'Inter') + ', -apple-system, "Segoe UI", sans-serif';
  const cap = QLY_MODAL_W[c.width] || QLY_MODAL_W.medium;
  st.width = Math.min(cap, Math.max(240, vw - 48)) + 'px';
  const num = (v, d) => (Number.isFinite(v) ? v : d);
  st.setProperty('--progress-color', qlyColorOr(c.progressColor, '#2563eb'));
  st.setProperty('--tip-glow', qlyColorOr(c.glowColor, '#2563eb'));
  st.setProperty('--radiate-scale', String(num(c.radiateDistance, 1.9)));
  st.setProperty('--brand-logo-height', num(c.brandingLogoHeight, 28) + 'px');
  st.setProperty('--brand-text-size', num(c.brandingTextSize, 13) + 'px');
  const brandColor = qlyColorOr(c.brandingTextColor, '');
  if (brandColor) st.setProperty('--brand-text-color', brandColor);
  else st.removeProperty('--brand-text-color');
  Array.from(card.classList).forEach((k) => { if (k.indexOf('tt-behavior-') === 0) card.classList.remove(k); });
  const behavior = qlyChoiceOr(c.behavior, ['pulse', 'radiate', 'soft'], 'none');
  if (behavior !== 'none') card.classList.add('tt-behavior-' + behavior);
  const back = card.querySelector('.qly-modal-back');
  if (back) {
    back.style.background = c.backFilled ? qlyColorOr(c.backBg, '#ffffff') : 'transparent';
    back.style.borderColor = qlyColorOr(c.backBorder, '#d8dce2');
    back.style.color = qlyColorOr(c.backText, '#1f2937');
  }
  const nextBtn = card.querySelector('.qly-modal-next');
  if (nextBtn) {
    nextBtn.style.background = c.nextFilled ? qlyColorOr(c.btnBg, '#2563eb') : 'transparent';
    nextBtn.style.borderColor = qlyColorOr(c.nextBorder, qlyColorOr(c.btnBg, '#2563eb'));
    nextBtn.style.color = qlyColorOr(c.btnText, '#ffffff');
  }
  const foot = card.querySelector('.qly-modal-foot');
  if (foot) foot.style.borderTopColor = qlyColorOr(c.cardBorder, '#e6e8ec');
  const title = card.querySelector('.qly-modal-title');
  if (title) title.style.fontSize = num(c.titleFontSize, 19) + 'px';
  const msg = card.querySelector('.qly-modal-msg');
  if (msg) msg.style.fontSize = num(c.textFontSize, 14.5) + 'px';
  card.querySelectorAll('.qly-modal-btn').forEach((b) => { b.style.fontSize = num(c.buttonFontSize, 14) + 'px'; });
  const count = card.querySelector('.qly-modal-count');
  if (count) {
    count.style.fontSize = num(c.countFontSize, 13) + 'px';
    count.style.color = qlyColorOr(c.countColor, '#6b7280');
  }
}

// The background layer's inline style. The players fade it in (shown false); the editor's
// stage shows it at once.
function qlyModalBgCss(mode, shown) {
  return 'position:absolute;inset:0;pointer-events:none;' +
    (shown ? '' : 'opacity:0;transition:opacity 200ms ease-out;') +
    (mode === 'blur'
      ? 'background:rgba(31,41,55,.5);-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);'
      : 'background:rgba(0,0,0,.65);');
}
