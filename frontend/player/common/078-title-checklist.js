// The pieces around the steps: the title page over a blurred first step, the checklist launcher
// and panel, and the completion screen over a blurred last step. Every hand-over between a card
// and the stage waits until the next thing has painted, so the dark player area never flashes.
// Uses: shared/50-canvas shared/60-cards player/common/030-snapshot player/common/070-geometry
// Uses: player/common/075-state player/exported/state/00-state player/preview/state/00-state

const QLY_CARD_REVEAL_MS = 2500;
const QLY_CARD_HANDOVER_MS = 2000;

function qlyBgFit(vw, vh) {
  const w = wrapEl ? wrapEl.clientWidth : vw;
  const h = wrapEl ? wrapEl.clientHeight : vh;
  return Math.max(Math.min(w / vw, h / vh, 1), 0.05);
}

// The card of the title and completion pages (shared card markup, checked values).
function qlyCardPageHtml(rec, defaults, buttonId) {
  return '<div class="title-page-inner">' + qlyCardHtml(rec, defaults, buttonId) + '</div>';
}

function qlyBlurFrame(step, blur) {
  const { vw, vh } = qlyStepViewport(step);
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-same-origin');
  f.style.width = vw + 'px';
  f.style.height = vh + 'px';
  f.style.border = '0';
  f.style.position = 'absolute';
  f.style.filter = 'blur(' + blur + 'px)';
  // A background picture: no Tab stops, nothing to activate, nothing read out.
  f.inert = true;
  f.setAttribute('tabindex', '-1');
  f.setAttribute('aria-hidden', 'true');
  return f;
}

function qlyCentreFrame(f, step) {
  const { vw, vh } = qlyStepViewport(step);
  f.style.left = '50%';
  f.style.top = '50%';
  f.style.marginLeft = (-vw / 2) + 'px';
  f.style.marginTop = (-vh / 2) + 'px';
  f.style.transform = 'scale(' + qlyBgFit(vw, vh) + ')';
}

// Runs fn once: on the frame's load event or after ms, whichever comes first.
function qlyOnLoadOrLate(frame, ms, fn) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(late);
    fn();
  };
  const late = setTimeout(once, ms);
  if (frame) frame.addEventListener('load', once, { once: true });
  return once;
}

function qlyById(id) {
  return document.getElementById(id);
}

function qlyShowNav(on) {
  if (navEl) navEl.style.display = on ? '' : 'none';
}

function showTitlePage() {
  const page = qlyById('demoTitlePage');
  if (!page) { startDemo(); return; }
  const rec = TITLE_PAGE || {};
  qlyShowNav(false);
  page.style.opacity = '0';
  page.style.transition = 'opacity .2s ease';
  page.style.display = 'flex';
  page.innerHTML = '<div id="demoTitleBg"></div>' + qlyCardPageHtml(rec, QLY_TITLE_DEFAULTS, 'demoTitleStart');
  const card = qlyCardRecord(rec);
  applyCardAppearanceRt(page.querySelector('.tpp-card'), card.appearFrom, card.appearDelay);
  const reveal = () => requestAnimationFrame(() => { page.style.opacity = '1'; });
  if (STEPS.length) {
    const f = qlyBlurFrame(STEPS[0], card.blur);
    qlyCentreFrame(f, STEPS[0]);
    qlyOnLoadOrLate(f, QLY_CARD_REVEAL_MS, reveal);
    qlyById('demoTitleBg').appendChild(f);
    setIframeContent(f, STEPS[0]);
  } else {
    page.style.opacity = '1';
  }
  const btn = qlyById('demoTitleStart');
  if (btn) btn.addEventListener('click', () => startDemo());
}

function rescaleTitlePage() {
  const bg = qlyById('demoTitleBg');
  const f = bg && bg.querySelector('iframe');
  if (!f || !STEPS.length) return;
  const { vw, vh } = qlyStepViewport(STEPS[0]);
  f.style.transform = 'scale(' + qlyBgFit(vw, vh) + ')';
}

function qlyClearPin(el) {
  ['position', 'inset', 'zIndex', 'left', 'top', 'width', 'height'].forEach((k) => { el.style[k] = ''; });
}

// Hides a card page once the stage frame that render just made has loaded.
function qlyHideCardAfterRender(page, frameBefore, after) {
  const made = lastStageIframe !== frameBefore ? lastStageIframe : null;
  const hide = () => {
    page.style.opacity = '0';
    setTimeout(() => {
      page.style.display = 'none';
      qlyClearPin(page);
      if (after) after();
    }, 220);
  };
  if (made) qlyOnLoadOrLate(made, QLY_CARD_HANDOVER_MS, hide);
  else hide();
}

function startDemo() {
  started = true;
  qlyShowNav(true);
  const page = qlyById('demoTitlePage');
  const showing = page && page.style.display !== 'none';
  if (showing && page.offsetWidth > 0 && page.offsetHeight > 0) {
    // Out of the flex flow, or the new stage would squeeze the fading page beside it.
    const left = page.offsetLeft;
    const top = page.offsetTop;
    const w = page.offsetWidth;
    const h = page.offsetHeight;
    page.style.position = 'absolute';
    page.style.left = left + 'px';
    page.style.top = top + 'px';
    page.style.width = w + 'px';
    page.style.height = h + 'px';
    page.style.zIndex = '20';
  }
  const before = lastStageIframe;
  onStepChosen();
  if (showing) qlyHideCardAfterRender(page, before);
}

function qlyPinOverWrap(el) {
  if (!el) return;
  el.style.position = 'absolute';
  el.style.zIndex = '4';
  if (!wrapEl) {
    el.style.inset = '0';
    return;
  }
  const cs = getComputedStyle(wrapEl);
  const pl = parseFloat(cs.paddingLeft) || 0;
  const pr = parseFloat(cs.paddingRight) || 0;
  const pt = parseFloat(cs.paddingTop) || 0;
  const pb = parseFloat(cs.paddingBottom) || 0;
  el.style.left = pl + 'px';
  el.style.top = (pt + wrapEl.scrollTop) + 'px';
  el.style.width = Math.max(0, wrapEl.clientWidth - pl - pr) + 'px';
  el.style.height = Math.max(0, wrapEl.clientHeight - pt - pb) + 'px';
}

function qlyUnpinFromWrap(el) {
  if (!el) return;
  qlyClearPin(el);
  if (wrapEl) wrapEl.scrollTop = 0;
}

// Where the last step's frame sits now, relative to the player area's content box.
function qlyMeasureLastStep() {
  if (QLY_EXPORTED_BUILD && qlyMobileOn()) return null;
  if (cur !== STEPS.length - 1 || lastRenderedStepIndex !== cur || !currentIframeEl || !wrapEl) return null;
  const fr = currentIframeEl.getBoundingClientRect();
  const wr = wrapEl.getBoundingClientRect();
  const cs = getComputedStyle(wrapEl);
  const x0 = wr.left + wrapEl.clientLeft + (parseFloat(cs.paddingLeft) || 0);
  const y0 = wr.top + wrapEl.clientTop + (parseFloat(cs.paddingTop) || 0);
  if (!(fr.width > 0)) return null;
  return { x: fr.left - x0, y: fr.top - y0, w: fr.width };
}

let qlyCompletionSeq = 0;
let qlyCompletionShowing = false;

function showCompletionScreen() {
  if (checklistSyncFn) qlyCallHook(checklistSyncFn, STEPS.length);
  const page = qlyById('demoCompletionPage');
  if (!page) return;
  const rec = COMPLETION_STEP || {};
  const at = qlyMeasureLastStep();
  const seq = ++qlyCompletionSeq;
  qlyCompletionShowing = true;
  qlyPinOverWrap(page);
  qlyShowNav(false);
  if (tipEl) tipEl.style.display = 'none';
  page.style.opacity = '0';
  page.style.transition = 'opacity .2s ease';
  page.style.display = 'flex';
  page.innerHTML = '<div id="demoCompletionBg"></div>' +
    '<div style="position:absolute;inset:0;background:rgba(10,10,14,.45)"></div>' +
    qlyCardPageHtml(rec, QLY_COMPLETION_DEFAULTS, 'demoCompletionRestart');
  const card = qlyCardRecord(rec);
  applyCardAppearanceRt(page.querySelector('.tpp-card'), card.appearFrom, card.appearDelay);
  const handOver = () => requestAnimationFrame(() => {
    page.style.opacity = '1';
    setTimeout(() => {
      if (seq !== qlyCompletionSeq) return;
      const st = qlyById('demoStage');
      if (st) st.style.display = 'none';
      qlyUnpinFromWrap(page);
    }, 240);
  });
  if (STEPS.length) {
    const last = STEPS[STEPS.length - 1];
    const f = qlyBlurFrame(last, card.blur);
    if (at) {
      const { vw } = qlyStepViewport(last);
      f.style.transformOrigin = 'top left';
      f.style.transform = 'scale(' + (at.w / vw) + ')';
      f.style.left = at.x + 'px';
      f.style.top = at.y + 'px';
    } else {
      qlyCentreFrame(f, last);
    }
    qlyOnLoadOrLate(f, QLY_CARD_REVEAL_MS, handOver);
    qlyById('demoCompletionBg').appendChild(f);
    setIframeContent(f, last);
  } else {
    handOver();
  }
  const btn = qlyById('demoCompletionRestart');
  if (btn) btn.addEventListener('click', () => qlyRestartFromCompletion(page));
}

function qlyRestartFromCompletion(page) {
  qlyLeaveCompletion(page, 0, false);
}

function qlyCompletionOpen() {
  return qlyCompletionShowing;
}

// Back to a step from the completion screen: the page fades over the redrawn stage and is then
// taken out of the layout, the navigation comes back.
function qlyLeaveCompletion(page, index, back) {
  qlyCompletionSeq++;
  qlyCompletionShowing = false;
  const st = qlyById('demoStage');
  if (st) st.style.display = '';
  if (tipEl) tipEl.style.display = '';
  qlyShowNav(true);
  prevStepForScroll = null;
  nextWasExplicit = !!back;
  wasBackNav = !!back;
  cur = index;
  qlyPinOverWrap(page);
  const before = lastStageIframe;
  onStepChosen();
  qlyHideCardAfterRender(page, before);
}

// ---- checklist ----

// The stage the launcher is placed on: one that shows a step. Before the first step the stage is
// empty (only its border has a size) and the launcher goes by the player area instead.
function qlyLauncherStage() {
  const st = qlyById('demoStage');
  return st && st.clientWidth > 0 && st.clientHeight > 0 ? st : null;
}

// The shown target's box in the window once the step's zoom has landed (the zoom layer may still
// be on its way), cut to the stage it is seen through; null when no target is shown.
function qlyTargetWindowBox(stage) {
  const ov = stage.querySelector('.demo-overlay, .demo-pointer');
  const zoom = ov && ov.parentNode;
  const content = zoom && zoom.parentNode;
  if (!content || ov.style.display === 'none' || ov.style.visibility === 'hidden') return null;
  const z = qlyParseZoom(lastZoomTransform);
  const cr = content.getBoundingClientRect();
  const x = cr.left + z.tx + z.z * (parseFloat(ov.style.left) || 0);
  const y = cr.top + z.ty + z.z * (parseFloat(ov.style.top) || 0);
  const box = qlyBoxCut({ left: x, top: y, right: x + z.z * ov.offsetWidth, bottom: y + z.z * ov.offsetHeight }, cr);
  return box.right > box.left && box.bottom > box.top ? box : null;
}

// The launcher floats over the stage: where it would hide the target the viewer has to press (or
// the tooltip with its Next), it moves aside, inside the part of the stage that is seen.
function qlyLauncherClearOfTarget(launcher, stage) {
  const target = qlyTargetWindowBox(stage);
  if (!target) return;
  const area = wrapEl.getBoundingClientRect();
  const k = parseFloat(launcher.style.getPropertyValue('--checklist-scale')) || 1;
  const w = launcher.offsetWidth * k;
  const h = launcher.offsetHeight * k;
  const ox = area.left + wrapEl.clientLeft - wrapEl.scrollLeft;
  const oy = area.top + wrapEl.clientTop - wrapEl.scrollTop;
  const own = { left: (parseFloat(launcher.style.left) || 0) + ox, top: (parseFloat(launcher.style.top) || 0) + oy };
  const seen = { left: area.left + wrapEl.clientLeft, top: area.top + wrapEl.clientTop };
  seen.right = seen.left + wrapEl.clientWidth;
  seen.bottom = seen.top + wrapEl.clientHeight;
  const bounds = qlyBoxCut(stage.getBoundingClientRect(), seen);
  let tip = null;
  if (tipEl && tipEl.style.display !== 'none' && stage.contains(tipEl)) {
    const r = tipEl.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) tip = r;
  }
  const p = qlyLauncherClearSpot(own, w, h, target, tip, bounds);
  if (p === own) return;
  launcher.style.left = Math.round(p.left - ox) + 'px';
  launcher.style.top = Math.round(p.top - oy) + 'px';
}

let checklistTicked = new Set();

function qlyChecklistItems() {
  return qlyChecklistItemsOf(CHECKLIST);
}

function setupChecklist() {
  const cl = CHECKLIST;
  const items = qlyChecklistItems();
  const launcher = qlyById('demoChecklistLauncher');
  const panel = qlyById('demoChecklistPanel');
  if (!cl || !cl.enabled || !items.length || !launcher || !panel) return;
  checklistTicked = new Set();
  const panelOpen = () => panel.style.display === 'block';
  const writeLauncher = () => {
    const done = items.filter((it) => checklistTicked.has(String(it.id))).length;
    launcher.innerHTML = qlyChecklistLauncherHtml(cl, done, items.length);
  };
  const buildPanel = () => {
    panel.innerHTML = qlyChecklistPanelHtml(cl, items, checklistTicked, STEPS.length);
  };
  const placeLauncher = () => {
    if (!wrapEl) return;
    const stage = qlyLauncherStage();
    qlyPlaceChecklistLauncher(launcher, wrapEl, stage, qlyLauncherPoint(cl), qlyStepViewport(STEPS[cur]).vw);
    if (stage) qlyLauncherClearOfTarget(launcher, stage);
  };
  const placePanel = () => {
    if (wrapEl) qlyPlaceChecklistPanel(panel, launcher, wrapEl);
  };
  placeLauncher();
  checklistRepositionFn = () => {
    placeLauncher();
    if (panelOpen()) placePanel();
  };
  let quiet = null;
  window.addEventListener('resize', () => {
    if (quiet) clearTimeout(quiet);
    quiet = setTimeout(() => { quiet = null; qlyCallHook(checklistRepositionFn); }, 120);
  });
  launcher.style.display = 'inline-flex';
  writeLauncher();
  const closePanel = () => {
    panel.style.display = 'none';
    launcher.setAttribute('aria-expanded', 'false');
  };
  launcher.addEventListener('click', (e) => {
    e.stopPropagation();
    if (panelOpen()) {
      closePanel();
      return;
    }
    buildPanel();
    panel.style.display = 'block';
    launcher.setAttribute('aria-expanded', 'true');
    placePanel();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !panelOpen()) return;
    const inside = panel.contains(document.activeElement);
    closePanel();
    if (inside) {
      launcher.focus({ preventScroll: true });
    }
  });
  panel.addEventListener('click', (e) => {
    e.stopPropagation();
    const t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('.demo-checklist-close')) {
      closePanel();
      return;
    }
    const row = t.closest('.demo-checklist-item');
    if (!row || row.classList.contains('linked')) return;
    const id = row.getAttribute('data-item-id');
    if (checklistTicked.has(id)) checklistTicked.delete(id);
    else checklistTicked.add(id);
    buildPanel();
    writeLauncher();
  });
  checklistSyncFn = (n) => {
    const due = qlyChecklistDue(items, STEPS.length, n, checklistTicked);
    due.forEach((id) => checklistTicked.add(id));
    if (due.length && panelOpen()) buildPanel();
    writeLauncher();
  };
}

function applyCardAppearanceRt(card, from, delay) {
  qlyApplyCardAppearance(card, from, delay);
}
