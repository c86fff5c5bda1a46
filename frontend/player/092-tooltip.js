// The step's tooltip: markup, styling, placement, drift and its mapping into a zoomed step.

const QLY_TIP_BEHAVIORS = ['none', 'pulse', 'soft', 'radiate'];

function qlyTipShown(step) {
  return !!(step && step.tooltipEnabled && !qlyIsModal(step));
}

function qlyTooltipHtml(step, index, total, nav) {
  let h = '';
  if (nav.showProgressBar) h += qlyProgressHtml(index, total);
  h += '<div class="tt-text">' + formatTooltipTextRt(step.tooltip) + '</div>';
  if (nav.showStepCounter || nav.showBackNextButtons) {
    const backText = escapeHtmlRt(qlyStr(NAV_BACK_TEXT, 'Back'));
    const nextText = escapeHtmlRt(qlyStr(NAV_NEXT_TEXT, 'Next'));
    const back = nav.showBackNextButtons
      ? '<span class="tt-nav-back"' + (index === 0 ? ' style="visibility:hidden" aria-hidden="true"' : '') + '>' + backText + '</span>'
      : '<span></span>';
    const count = nav.showStepCounter ? '<span class="tt-nav-count">' + (index + 1) + ' / ' + total + '</span>' : '<span></span>';
    const nextB = nav.showBackNextButtons ? '<button type="button" class="tt-nav-next">' + nextText + '</button>' : '<span></span>';
    h += '<div class="tt-nav">' + back + count + nextB + '</div>';
  }
  h += tooltipBrandHtmlRt(nav);
  const arrow = ['n', 's', 'e', 'w'].indexOf(step.tooltipArrow) >= 0 ? step.tooltipArrow : 'none';
  if (arrow !== 'none') {
    const al = step.tooltipArrowAlign;
    h += '<span class="tt-arrow-shape tt-arrow-' + arrow + (al === 'start' || al === 'end' ? ' tt-at-' + al : '') + '"></span>';
  }
  return h;
}

function qlyFontPx(v) {
  const n = qlyLenientNum(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function qlyStyleTooltip(el, step, nav) {
  const st = el.style;
  const beh = step.tooltipBehavior === 'halo' ? 'soft' : (QLY_TIP_BEHAVIORS.indexOf(step.tooltipBehavior) >= 0 ? step.tooltipBehavior : 'none');
  Array.from(el.classList).forEach((k) => { if (k.indexOf('tt-behavior-') === 0) el.classList.remove(k); });
  el.classList.add('tt-behavior-' + beh);
  const bg = qlyCss(step.tooltipBg, '#ffffff');
  const border = qlyCss(step.tooltipBorder, '#e5e7eb');
  st.setProperty('--tip-bg', bg);
  st.setProperty('--tip-border', border);
  st.setProperty('--tip-glow', qlyCss(step.tooltipGlowColor, '#2563eb'));
  const rd = qlyLenientNum(step.tooltipRadiateDistance);
  st.setProperty('--radiate-scale', String(Number.isFinite(rd) ? rd : 1.9));
  st.setProperty('--nav-back-text', qlyCss(nav.navBackTextColor, '#1f2937'));
  st.setProperty('--nav-back-bg', nav.navBackFilled === true ? qlyCss(nav.navBackBgColor, '#ffffff') : 'transparent');
  st.setProperty('--nav-back-border', qlyCss(nav.navBackBorderColor, '#d8dce2'));
  st.setProperty('--nav-next-text', qlyCss(nav.navNextTextColor, '#ffffff'));
  st.setProperty('--nav-next-bg', nav.navNextFilled === false ? 'transparent' : qlyCss(nav.navNextBgColor, '#2563eb'));
  st.setProperty('--nav-next-border', qlyCss(nav.navNextBorderColor, '#2563eb'));
  st.setProperty('--progress-color', qlyCss(nav.progressBarColor, '#2563eb'));
  const logoH = qlyFontPx(nav.brandingLogoHeight);
  st.setProperty('--brand-logo-height', (logoH || 28) + 'px');
  st.setProperty('--brand-text-size', (qlyFontPx(nav.brandingTextSize) || 13) + 'px');
  st.setProperty('--brand-text-color', qlyCss(nav.brandingTextColor, 'inherit'));
  st.background = bg;
  st.border = '1px solid ' + border;
  st.color = qlyCss(step.tooltipTextColor, '#1f2937');
  st.fontSize = (qlyFontPx(step.tooltipFontSize) || 15) + 'px';
  const navFont = qlyFontPx(step.navFontSize) || qlyFontPx(nav.navFontSize) || 15;
  const countFont = qlyFontPx(step.counterFontSize) || qlyFontPx(nav.counterFontSize) || qlyFontPx(nav.navFontSize) || 15;
  st.setProperty('--nav-font-size', navFont + 'px');
  st.setProperty('--counter-font-size', countFont + 'px');
  st.textAlign = ['left', 'center', 'right'].indexOf(step.tooltipAlign) >= 0 ? step.tooltipAlign : 'left';
}

function anchorElement(ctx) {
  if (ctx.anchorEl && ctx.anchorEl.isConnected) return ctx.anchorEl;
  ctx.anchorEl = null;
  const sel = ctx.step.tooltipAnchorSelector;
  if (!sel) return null;
  try { ctx.anchorEl = qlyFrameDoc(ctx.frame).querySelector(sel); } catch (e) { ctx.anchorEl = null; }
  return ctx.anchorEl;
}

function tipHeight(ctx) {
  if (ctx.tipH === null && tipEl) ctx.tipH = tipEl.offsetHeight;
  return ctx.tipH || 0;
}

function buildAndShowTooltip(ctx, fallbackRect) {
  const step = ctx.step;
  if (!qlyTipShown(step) || !tipEl) return;
  const nav = NAV_SETTINGS || {};
  tipEl.innerHTML = qlyTooltipHtml(step, ctx.index, STEPS.length, nav);
  tipEl.style.transition = 'opacity 200ms ease-out';
  tipEl.style.opacity = '0';
  tipEl.style.display = 'block';
  requestAnimationFrame(() => { tipEl.style.opacity = '1'; });
  qlyStyleTooltip(tipEl, step, nav);
  ctx.tipH = tipEl.offsetHeight;
  if (nav.showBackNextButtons) {
    const back = tipEl.querySelector('.tt-nav-back');
    const nextB = tipEl.querySelector('.tt-nav-next');
    if (back) {
      back.style.pointerEvents = 'auto';
      back.addEventListener('click', (e) => { e.stopPropagation(); prev(); });
    }
    if (nextB) {
      nextB.style.pointerEvents = 'auto';
      nextB.addEventListener('click', (e) => { e.stopPropagation(); next(true); });
    }
  }
  const s = ctx.scale;
  tipEl.style.transformOrigin = 'top left';
  tipEl.style.transform = 'scale(' + s + ')';
  let anchor = null;
  const a = anchorElement(ctx);
  if (a) {
    try { anchor = a.getBoundingClientRect(); } catch (e) { anchor = null; }
  }
  const p = qlyTooltipPlace({
    anchor, pos: qlyPointOrNull(step.tooltipPos), drift: { x: ctx.tipDriftX, y: ctx.tipDriftY },
    fallback: fallbackRect, h: ctx.tipH, s,
  });
  tipEl.style.left = p.left + 'px';
  tipEl.style.top = p.top + 'px';
  tipEl.dataset.baseLeft = String(p.left);
  tipEl.dataset.baseTop = String(p.top);
}

function takeTipDrift(ctx) {
  ctx.tipDriftX = 0;
  ctx.tipDriftY = 0;
  const step = ctx.step;
  try {
    if (!ctx.isPointer && !qlyIsModal(step) && qlyPointOrNull(step.tooltipPos) && !step.tooltipAnchorSelector &&
        ctx.liveAnchorRect0 && step.rect) {
      const R = { x: step.rect.x, y: step.rect.y, w: step.rect.w || 0, h: step.rect.h || 0 };
      const d = qlyTipDrift(ctx.liveAnchorRect0, R, step.tooltipArrow);
      ctx.tipDriftX = d.x;
      ctx.tipDriftY = d.y;
    }
  } catch (e) {
    ctx.tipDriftX = 0;
    ctx.tipDriftY = 0;
  }
  if (tipEl) tipEl.__qlyDrift = { step, x: ctx.tipDriftX, y: ctx.tipDriftY };
}

function applyZoomToTooltip(ctx, tx, ty, zoomScale, baseScale) {
  ctx.curZoomTx = tx;
  ctx.curZoomTy = ty;
  ctx.curZoomScale = zoomScale;
  if (!qlyTipShown(ctx.step) || !tipEl) return;
  const bl = parseFloat(tipEl.dataset.baseLeft);
  const bt = parseFloat(tipEl.dataset.baseTop);
  if (!Number.isFinite(bl) || !Number.isFinite(bt)) return;
  if (ctx.mobile && typeof qlyMobileTooltipPlace === 'function') {
    qlyCallHook(qlyMobileTooltipPlace, ctx, tx, ty, zoomScale, baseScale);
    return;
  }
  tipEl.style.left = (tx + zoomScale * bl) + 'px';
  tipEl.style.top = (ty + zoomScale * bt) + 'px';
  tipEl.style.transform = 'scale(' + (zoomScale * baseScale) + ')';
}
