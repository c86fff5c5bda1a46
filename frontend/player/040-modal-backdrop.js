// Modal card steps, the backdrop around the target, and the entrance of the title and completion
// cards. The card is drawn from the step's modal record by the same rules as the editor's stage.

const QLY_MODAL_W = { narrow: 380, medium: 480, wide: 620 };

let qlyModalCardEl = null;
let qlyModalBgEl = null;
let qlyBackdropEl = null;

function qlyModalFont(value, def) {
  const n = qlyLenientNum(value);
  return Number.isFinite(n) && n >= 8 && n <= 32 ? n : def;
}

function qlyModalCfg(step) {
  if (!step) return null;
  let m = step.modal;
  if (!m && step.kind === 'modal') {
    m = { enabled: true, title: '', message: step.tooltip || '', background: 'blur' };
  }
  if (!m || typeof m !== 'object' || !m.enabled) return null;
  const yes = (v) => v !== false;
  const text = (v) => (typeof v === 'string' ? v : '');
  const btnBg = qlyStr(m.btnBg, '#2563eb');
  const radiate = qlyLenientNum(m.radiateDistance);
  const logoH = qlyLenientNum(m.brandingLogoHeight);
  return {
    title: text(m.title),
    message: text(m.message),
    showBack: yes(m.showBack),
    showNext: yes(m.showNext),
    showCount: yes(m.showCount),
    showProgress: m.showProgress === true,
    backLabel: qlyStr(m.backLabel, 'Back'),
    buttonLabel: qlyStr(m.buttonLabel, 'Next'),
    buttonAction: m.buttonAction ? m.buttonAction : 'next',
    backFilled: yes(m.backFilled),
    nextFilled: yes(m.nextFilled),
    backText: qlyStr(m.backText, '#1f2937'),
    backBg: qlyStr(m.backBg, '#ffffff'),
    backBorder: qlyStr(m.backBorder, '#d8dce2'),
    btnText: qlyStr(m.btnText, '#ffffff'),
    btnBg,
    nextBorder: qlyStr(m.nextBorder, btnBg),
    fontFamily: qlyStr(m.fontFamily, 'Inter'),
    align: m.align === 'center' || m.align === 'right' ? m.align : 'left',
    titleFontSize: qlyModalFont(m.titleFontSize, 19),
    textFontSize: qlyModalFont(m.textFontSize, 14.5),
    buttonFontSize: qlyModalFont(m.buttonFontSize, 14),
    countFontSize: qlyModalFont(m.countFontSize, 13),
    cardBg: qlyStr(m.cardBg, '#ffffff'),
    cardBorder: qlyStr(m.cardBorder, '#e6e8ec'),
    textColor: qlyStr(m.textColor, '#111827'),
    countColor: qlyStr(m.countColor, '#6b7280'),
    progressColor: qlyStr(m.progressColor, '#2563eb'),
    behavior: m.behavior === 'pulse' || m.behavior === 'radiate' || m.behavior === 'soft' ? m.behavior : 'none',
    glowColor: qlyStr(m.glowColor, '#2563eb'),
    radiateDistance: Number.isFinite(radiate) ? radiate : 1.9,
    background: m.background ? m.background : 'dim',
    width: m.width ? m.width : 'medium',
    brandingEnabled: m.brandingEnabled === true,
    brandingLogoHeight: Number.isFinite(logoH) ? logoH : 28,
    brandingTextSize: qlyModalFont(m.brandingTextSize, 13),
    brandingTextColor: qlyStr(m.brandingTextColor, ''),
  };
}

function qlyIsModal(step) {
  return qlyModalCfg(step) !== null;
}

function qlyModalPos(step, el, vw, vh) {
  const w = el ? el.offsetWidth : 0;
  const h = el ? el.offsetHeight : 0;
  return { x: Math.max(0, (vw - w) / 2), y: Math.max(0, (vh - h) / 2) };
}

function qlyModalMobile() {
  return typeof qlyMobileZoomOn === 'function' && qlyMobileZoomOn();
}

function qlyStyleModalCard(card, c, vw) {
  const st = card.style;
  st.background = qlyColorOr(c.cardBg, '#ffffff');
  st.borderColor = qlyColorOr(c.cardBorder, '#e6e8ec');
  st.color = qlyColorOr(c.textColor, '#111827');
  st.textAlign = c.align;
  st.fontFamily = qlyFontStack(c.fontFamily, 'Inter') + ', -apple-system, "Segoe UI", sans-serif';
  const cap = QLY_MODAL_W[c.width] || QLY_MODAL_W.medium;
  if (qlyModalMobile()) {
    st.width = Math.min(cap, Math.max(240, window.innerWidth - 32)) + 'px';
    st.maxHeight = Math.max(120, window.innerHeight - 24) + 'px';
    st.overflowY = c.behavior === 'radiate' ? '' : 'auto';
  } else {
    st.width = Math.min(cap, Math.max(240, vw - 48)) + 'px';
  }
  st.setProperty('--progress-color', qlyColorOr(c.progressColor, '#2563eb'));
  st.setProperty('--tip-glow', qlyColorOr(c.glowColor, '#2563eb'));
  st.setProperty('--radiate-scale', String(c.radiateDistance));
  st.setProperty('--brand-logo-height', c.brandingLogoHeight + 'px');
  st.setProperty('--brand-text-size', c.brandingTextSize + 'px');
  const brandColor = qlyColorOr(c.brandingTextColor, '');
  if (brandColor) st.setProperty('--brand-text-color', brandColor);
  else st.removeProperty('--brand-text-color');
  Array.from(card.classList).forEach((k) => { if (k.indexOf('tt-behavior-') === 0) card.classList.remove(k); });
  if (c.behavior !== 'none') card.classList.add('tt-behavior-' + c.behavior);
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
  if (title) title.style.fontSize = c.titleFontSize + 'px';
  const msg = card.querySelector('.qly-modal-msg');
  if (msg) msg.style.fontSize = c.textFontSize + 'px';
  card.querySelectorAll('.qly-modal-btn').forEach((b) => { b.style.fontSize = c.buttonFontSize + 'px'; });
  const count = card.querySelector('.qly-modal-count');
  if (count) {
    count.style.fontSize = c.countFontSize + 'px';
    count.style.color = qlyColorOr(c.countColor, '#6b7280');
  }
}

function qlyModalBgCss(mode) {
  return 'position:absolute;inset:0;pointer-events:none;opacity:0;transition:opacity 200ms ease-out;' +
    (mode === 'blur'
      ? 'background:rgba(31,41,55,.5);-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);'
      : 'background:rgba(0,0,0,.65);');
}

function qlyInsertBefore(parent, el, before) {
  if (before && before.parentNode === parent) parent.insertBefore(el, before);
  else parent.appendChild(el);
}

function buildModalUI(step, zoomLayer, content, before, vw) {
  if (qlyModalBgEl && qlyModalBgEl.parentNode) qlyModalBgEl.parentNode.removeChild(qlyModalBgEl);
  if (qlyModalCardEl && qlyModalCardEl.parentNode) qlyModalCardEl.parentNode.removeChild(qlyModalCardEl);
  qlyModalBgEl = null;
  qlyModalCardEl = null;
  const c = qlyModalCfg(step);
  if (!c) return;
  const mobile = qlyModalMobile();
  if (c.background === 'dim' || c.background === 'blur') {
    const bg = document.createElement('div');
    bg.className = 'qly-modal-bg';
    bg.style.cssText = qlyModalBgCss(c.background);
    if (mobile) {
      bg.style.zIndex = '15';
      content.appendChild(bg);
    } else {
      qlyInsertBefore(zoomLayer, bg, before);
    }
    qlyModalBgEl = bg;
    requestAnimationFrame(() => { bg.style.opacity = '1'; });
  }
  const card = document.createElement('div');
  card.className = 'qly-modal-card';
  card.innerHTML = qlyModalHtml(c, cur, STEPS.length, escapeHtmlRt, NAV_SETTINGS);
  qlyStyleModalCard(card, c, vw);
  content.appendChild(card);
  qlyModalCardEl = card;
  const back = card.querySelector('.qly-modal-back');
  if (back) back.addEventListener('click', (e) => { e.stopPropagation(); prev(); });
  const nextBtn = card.querySelector('.qly-modal-next');
  if (nextBtn) {
    nextBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (c.buttonAction === 'prev') prev();
      else if (c.buttonAction === 'restart') { cur = 0; render(); }
      else next(true);
    });
  }
  if (mobile) {
    setTimeout(() => {
      const takenOver = typeof qlyMobileModalRevealTaken === 'function' && qlyMobileModalRevealTaken(card);
      if (qlyModalCardEl === card && !takenOver) card.classList.add('is-in');
    }, 1350);
  } else {
    requestAnimationFrame(() => card.classList.add('is-in'));
  }
}

function layoutModalCard(s) {
  if (!qlyModalCardEl) return;
  const scale = qlyModalMobile() ? 1 : (s === undefined ? 1 : s);
  qlyModalCardEl.style.transform = 'translate(-50%, -50%) scale(' + scale + ')';
}

function buildBackdrop(step, zoomLayer, before) {
  if (qlyBackdropEl && qlyBackdropEl.parentNode) qlyBackdropEl.parentNode.removeChild(qlyBackdropEl);
  qlyBackdropEl = null;
  const alpha = step && Object.prototype.hasOwnProperty.call(BACKDROP_ALPHA, step.backdrop) ? BACKDROP_ALPHA[step.backdrop] : 0;
  if (!alpha) return;
  const el = document.createElement('div');
  el.className = 'demo-backdrop';
  el.style.position = 'absolute';
  el.style.pointerEvents = 'none';
  qlyStyleBackdrop(el, alpha, step.targetType === 'pointer');
  qlyInsertBefore(zoomLayer, el, before);
  qlyBackdropEl = el;
}

function layoutBackdrop(target, s) {
  if (!qlyBackdropEl || !target) return;
  const isPointer = !!(target.classList && target.classList.contains('demo-pointer'));
  qlySetBoxStyle(qlyBackdropEl, qlyBackdropBox(qlyInlineBox(target), isPointer, s === undefined ? 1 : s));
}

function applyCardAppearanceRt(card, from, delay) {
  qlyApplyCardAppearance(card, from, delay);
}
