// The pieces around the steps: the title page over a blurred first step, the checklist launcher
// and panel, and the completion screen over a blurred last step. Every hand-over between a card
// and the stage waits until the next thing has painted, so the dark player area never flashes.

const QLY_TITLE_DEFAULTS = {
  title: 'Interactive Product Demo',
  description: "In this demo, you'll explore how to get started. Click the highlighted areas, or use the arrow keys, to move forward or back.",
  buttonText: 'Start Demo',
};
const QLY_COMPLETION_DEFAULTS = {
  title: 'Complete',
  description: "You've completed all steps. Explore more or restart the demo anytime.",
  buttonText: 'Restart',
};
const QLY_CARD_REVEAL_MS = 2500;
const QLY_CARD_HANDOVER_MS = 2000;
const QLY_CHECKLIST_CORNERS = {
  'bottom-right': { x: 0.75, y: 0.88 },
  'top-left': { x: 0.03, y: 0.06 },
  'top-right': { x: 0.75, y: 0.06 },
  'bottom-left': { x: 0.03, y: 0.88 },
};

function qlyCardBlur(v) {
  const n = qlyLenientNum(v);
  return Number.isFinite(n) && n >= 0 ? n : 4;
}

function qlyBgFit(vw, vh) {
  const w = wrapEl ? wrapEl.clientWidth : vw;
  const h = wrapEl ? wrapEl.clientHeight : vh;
  return Math.max(Math.min(w / vw, h / vh, 1), 0.05);
}

// The card of the title and completion pages.
function qlyCardPageHtml(rec, defaults, buttonId) {
  const align = typeof rec.textAlign === 'string' && rec.textAlign !== '' ? rec.textAlign : 'center';
  return '<div class="title-page-inner"><div class="tpp-card" style="text-align:' + escapeHtmlRt(align) + '">' +
    '<h2>' + escapeHtmlRt(qlyStr(rec.title, defaults.title)) + '</h2>' +
    '<p>' + escapeHtmlRt(qlyStr(rec.description, defaults.description)) + '</p>' +
    '<button type="button" id="' + buttonId + '" class="tpp-btn">' + escapeHtmlRt(qlyStr(rec.buttonText, defaults.buttonText)) + '</button>' +
    '</div></div>';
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
  applyCardAppearanceRt(page.querySelector('.tpp-card'), rec.appearFrom || 'top', rec.appearDelay);
  const reveal = () => requestAnimationFrame(() => { page.style.opacity = '1'; });
  if (STEPS.length) {
    const f = qlyBlurFrame(STEPS[0], qlyCardBlur(rec.blur));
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
  render();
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
  try {
    const fr = currentIframeEl.getBoundingClientRect();
    const wr = wrapEl.getBoundingClientRect();
    const cs = getComputedStyle(wrapEl);
    const x0 = wr.left + wrapEl.clientLeft + (parseFloat(cs.paddingLeft) || 0);
    const y0 = wr.top + wrapEl.clientTop + (parseFloat(cs.paddingTop) || 0);
    if (!(fr.width > 0)) return null;
    return { x: fr.left - x0, y: fr.top - y0, w: fr.width };
  } catch (e) {
    return null;
  }
}

let qlyCompletionSeq = 0;

function showCompletionScreen() {
  if (checklistSyncFn) qlyCallHook(checklistSyncFn, STEPS.length);
  const page = qlyById('demoCompletionPage');
  if (!page) return;
  const rec = COMPLETION_STEP || {};
  const at = qlyMeasureLastStep();
  const seq = ++qlyCompletionSeq;
  qlyPinOverWrap(page);
  qlyShowNav(false);
  if (tipEl) tipEl.style.display = 'none';
  page.style.opacity = '0';
  page.style.transition = 'opacity .2s ease';
  page.style.display = 'flex';
  page.innerHTML = '<div id="demoCompletionBg"></div>' +
    '<div style="position:absolute;inset:0;background:rgba(10,10,14,.45)"></div>' +
    qlyCardPageHtml(rec, QLY_COMPLETION_DEFAULTS, 'demoCompletionRestart');
  applyCardAppearanceRt(page.querySelector('.tpp-card'), rec.appearFrom || 'top', rec.appearDelay);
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
    const f = qlyBlurFrame(last, qlyCardBlur(rec.blur));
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
  qlyCompletionSeq++;
  const st = qlyById('demoStage');
  if (st) st.style.display = '';
  if (tipEl) tipEl.style.display = '';
  qlyShowNav(true);
  prevStepForScroll = null;
  nextWasExplicit = false;
  wasBackNav = false;
  cur = 0;
  qlyPinOverWrap(page);
  const before = lastStageIframe;
  render();
  qlyHideCardAfterRender(page, before);
}

// ---- checklist ----

let checklistTicked = new Set();

function qlyChecklistItems() {
  return CHECKLIST && Array.isArray(CHECKLIST.items) ? CHECKLIST.items.filter((it) => it && typeof it === 'object') : [];
}

// A link to a step that no longer exists leaves an item that is ticked by hand.
function qlyItemLinked(item, stepCount) {
  const n = item ? item.stepIndex : null;
  return typeof n === 'number' && Number.isFinite(n) && n >= 0 && n <= stepCount - 1;
}

// Ids of linked items that n completed steps tick; ticks are only ever added.
function qlyChecklistDue(items, stepCount, n, ticked) {
  return items.filter((it) => qlyItemLinked(it, stepCount) && it.stepIndex < n && !ticked.has(String(it.id)))
    .map((it) => String(it.id));
}

function qlyLauncherPoint(cl) {
  const p = cl && cl.launcherPos;
  if (p && typeof p === 'object' && Number.isFinite(p.x) && Number.isFinite(p.y)) return { x: p.x, y: p.y };
  return QLY_CHECKLIST_CORNERS[cl && cl.position] || QLY_CHECKLIST_CORNERS['bottom-left'];
}

// stage and area: screen rectangles {left, top, width, height}; scroll: the area's scroll offsets
// (the launcher lives in the area's scrolled content).
function qlyLauncherPlace(stage, area, p, scroll) {
  const s = scroll || { left: 0, top: 0 };
  return {
    left: Math.round((stage.left - area.left) + p.x * stage.width + s.left),
    top: Math.round((stage.top - area.top) + p.y * stage.height + s.top),
  };
}

// launcher: {left, top, bottom} relative to the area's content; areaW x areaH its client size;
// below: the launcher sits in the lower half of what is seen.
function qlyPanelPlace(launcher, areaW, areaH, panelW, below) {
  const gap = 12;
  const margin = 12;
  const w = panelW > 0 ? panelW : 320;
  const left = Math.round(Math.max(margin, Math.min(launcher.left, areaW - w - margin)));
  if (below) return { left, top: null, bottom: Math.round(areaH - launcher.top + gap) };
  return { left, top: Math.round(launcher.bottom + gap), bottom: null };
}

function qlyChecklistPct(done, total) {
  return total > 0 ? Math.round(done / total * 100) : 0;
}

const QLY_TICK_SVG = '<svg width="10" height="10" viewBox="0 0 12 12" aria-hidden="true"><path d="M2 6.5L4.8 9L10 3.5" ' +
  'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>';

function qlyChecklistPanelHtml(cl, items, ticked, stepCount) {
  const done = items.filter((it) => ticked.has(String(it.id))).length;
  let h = '<div class="demo-checklist-header"><div class="demo-checklist-heading">' +
    '<span class="demo-checklist-title">' + escapeHtmlRt(qlyStr(cl.title, 'Getting Started')) + '</span>';
  if (typeof cl.description === 'string' && cl.description !== '') {
    h += '<span class="demo-checklist-desc">' + escapeHtmlRt(cl.description) + '</span>';
  }
  h += '</div><button type="button" class="demo-checklist-close" aria-label="Close">\u00d7</button></div>';
  h += '<div class="demo-checklist-progress"><div class="demo-checklist-progress-track">' +
    '<div class="demo-checklist-progress-fill" style="width:' + qlyChecklistPct(done, items.length) + '%"></div></div>' +
    '<span class="demo-checklist-progress-label">' + done + ' of ' + items.length + ' completed</span></div>';
  items.forEach((it) => {
    const on = ticked.has(String(it.id));
    const cls = 'demo-checklist-item' + (on ? ' checked' : '') + (qlyItemLinked(it, stepCount) ? ' linked' : '');
    h += '<div class="' + cls + '" data-item-id="' + escapeHtmlRt(String(it.id)) + '">' +
      '<span class="demo-checklist-check">' + (on ? QLY_TICK_SVG : '') + '</span>' +
      '<span class="demo-checklist-item-text">' + escapeHtmlRt(it.text) + '</span></div>';
  });
  return h;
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
    launcher.innerHTML = escapeHtmlRt(qlyStr(cl.launcherText, 'Get started')) + ' ' +
      '<span class="demo-checklist-badge">' + done + '/' + items.length + '</span>';
  };
  const buildPanel = () => {
    panel.innerHTML = qlyChecklistPanelHtml(cl, items, checklistTicked, STEPS.length);
  };
  const placeLauncher = () => {
    if (!wrapEl) return;
    const area = wrapEl.getBoundingClientRect();
    const st = qlyById('demoStage');
    const sr = st && st.getBoundingClientRect();
    const stage = sr && sr.width > 0 ? sr : area;
    const pos = qlyLauncherPlace(stage, area, qlyLauncherPoint(cl), { left: wrapEl.scrollLeft, top: wrapEl.scrollTop });
    launcher.style.left = pos.left + 'px';
    launcher.style.top = pos.top + 'px';
    const { vw } = qlyStepViewport(STEPS[cur]);
    launcher.style.setProperty('--checklist-scale', String(Math.max(stage.width / vw, 1)));
  };
  const placePanel = () => {
    if (!wrapEl) return;
    const area = wrapEl.getBoundingClientRect();
    const lr = launcher.getBoundingClientRect();
    const sx = wrapEl.scrollLeft;
    const sy = wrapEl.scrollTop;
    const rel = { left: lr.left - area.left + sx, top: lr.top - area.top + sy, bottom: lr.bottom - area.top + sy };
    const below = lr.top - area.top > wrapEl.clientHeight / 2;
    const p = qlyPanelPlace(rel, wrapEl.clientWidth, wrapEl.clientHeight, panel.offsetWidth, below);
    panel.style.left = p.left + 'px';
    panel.style.top = p.top === null ? '' : p.top + 'px';
    panel.style.bottom = p.bottom === null ? '' : p.bottom + 'px';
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
  launcher.addEventListener('click', (e) => {
    e.stopPropagation();
    if (panelOpen()) {
      panel.style.display = 'none';
      return;
    }
    buildPanel();
    panel.style.display = 'block';
    placePanel();
  });
  panel.addEventListener('click', (e) => {
    e.stopPropagation();
    const t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('.demo-checklist-close')) {
      panel.style.display = 'none';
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
