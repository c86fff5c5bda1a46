// Modal card steps, the backdrop around the target, and the entrance of the title and completion
// cards. The card's markup, look and background come from the shared rules the editor's stage
// draws with (shared/30-modal.js); what is the player's alone lives here.
// Uses: shared/05-hooks shared/30-modal shared/50-canvas player/common/010-text player/common/075-state
// Uses: player/common/080-nav player/preview/state/00-state

let qlyModalCardEl = null;
let qlyModalBgEl = null;
let qlyBackdropEl = null;

function qlyModalCfg(step) {
  if (!step) return null;
  let m = step.modal;
  if (!m && step.kind === 'modal') {
    m = { enabled: true, title: '', message: step.tooltip || '', background: 'blur' };
  }
  if (!m || typeof m !== 'object' || !m.enabled) return null;
  return qlyModalRecordCfg(m);
}

function qlyIsModal(step) {
  return qlyModalCfg(step) !== null;
}

function qlyModalMobile() {
  return !!callIfDefined('qlyMobileZoomOn');
}

// In the exported build with mobile zoom on, the card is laid out in screen pixels instead; a
// radiate card keeps no scroll box, since its rings are drawn outside it.
function qlyStyleModalCardMobile(card, c) {
  const st = card.style;
  const cap = QLY_MODAL_W[c.width] || QLY_MODAL_W.medium;
  st.width = Math.min(cap, Math.max(240, window.innerWidth - 32)) + 'px';
  st.maxHeight = Math.max(120, window.innerHeight - 24) + 'px';
  st.overflowY = c.behavior === 'radiate' ? '' : 'auto';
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
  if (mobile) qlyStyleModalCardMobile(card, c);
  content.appendChild(card);
  qlyModalCardEl = card;
  const back = card.querySelector('.qly-modal-back');
  if (back) back.addEventListener('click', (e) => { e.stopPropagation(); prev(); });
  const nextBtn = card.querySelector('.qly-modal-next');
  if (nextBtn) {
    nextBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (c.buttonAction === 'prev') prev();
      else if (c.buttonAction === 'restart') { cur = 0; onStepChosen(); }
      else next(true);
    });
  }
  if (mobile) {
    setTimeout(() => {
      const takenOver = callIfDefined('qlyMobileModalRevealTaken', card);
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
