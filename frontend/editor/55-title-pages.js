// The title page and the completion step: their settings panes and their drawing on the canvas
// over a blurred first or last step. Every value is read through the players' checked reader,
// so what the editor draws is what a viewer gets, whatever a project file holds.
// Uses: shared/20-values shared/50-canvas shared/60-cards editor/10-state editor/11-snapshot
// Uses: editor/38-capture-notes editor/40-stage editor/42-kept-stages editor/44-live-update editor/50-sidebar

const CARD_STAGE_REVEAL_MS = 2500;
const CARD_STAGE_SIZE = { w: 1280, h: 800 };

// The two screens differ only in these.
const CARD_KINDS = {
  titlePage: { defaults: QLY_TITLE_DEFAULTS, record: () => titlePage, viewing: () => viewingTitlePage,
    pane: () => paneById('titlePageSettingsSection') },
  completionStep: { defaults: QLY_COMPLETION_DEFAULTS, record: () => completionStep, viewing: () => viewingCompletionStep,
    pane: () => paneById('completionStepSettingsSection') },
};

function cardEl(kind, name) {
  return document.getElementById(kind + name);
}

function delayLabel(n) {
  return n === 0 ? 'Immediate' : n + 's';
}

function applyCardAppearance(cardElement, appearFrom, appearDelay) {
  qlyApplyCardAppearance(cardElement, appearFrom, appearDelay);
}

// ---- panes -----------------------------------------------------------------------------------

function fillCardPane(kind) {
  const c = qlyCardRecord(CARD_KINDS[kind].record());
  const set = (name, prop, v) => {
    const el = cardEl(kind, name);
    if (el && el !== document.activeElement) el[prop] = v;
  };
  set('Enabled', 'checked', c.enabled);
  set('Title', 'value', c.title);
  set('Desc', 'value', c.description);
  set('ButtonText', 'value', c.buttonText);
  set('BlurInput', 'value', String(c.blur));
  const blurValue = cardEl(kind, 'BlurValue');
  if (blurValue) blurValue.textContent = c.blur + 'px';
  set('FontFamilyInput', 'value', demoFontFamily);
  set('AppearDelayInput', 'value', String(c.appearDelay));
  const delayValue = cardEl(kind, 'AppearDelayValue');
  if (delayValue) delayValue.textContent = delayLabel(c.appearDelay);
  set('AppearFromInput', 'value', c.appearFrom);
  document.querySelectorAll('.align-opt[data-target="' + kind + '"]').forEach((b) => {
    b.classList.toggle('active', b.dataset.align === c.textAlign);
  });
}

function showCardSettings(kind) {
  fillCardPane(kind);
  showSettingsPane(CARD_KINDS[kind].pane());
  emptyState.style.display = 'none';
  settingsPanel.style.display = 'block';
}

function showTitlePageSettings() {
  showCardSettings('titlePage');
}

function showCompletionStepSettings() {
  showCardSettings('completionStep');
}

// ---- drawing ---------------------------------------------------------------------------------

// The stages of a screen that is in view: the shown one and any still loading.
function cardStages(kind) {
  if (!CARD_KINDS[kind].viewing()) return [];
  return Array.from(stageWrap.querySelectorAll('.stage')).filter((st) => st.dataset.card === kind);
}

function shownCards(kind) {
  return cardStages(kind).map((st) => st.querySelector('.tpp-card')).filter(Boolean);
}

function shownCardFrames(kind) {
  return cardStages(kind).map((st) => st.querySelector('iframe.card-bg-frame')).filter(Boolean);
}

function renderCardStage(kind) {
  const renderGen = beginStageRender();
  updateFidelityNote();
  const rec = qlyCardRecord(CARD_KINDS[kind].record());
  const step = steps.length ? steps[kind === 'titlePage' ? 0 : steps.length - 1] : null;
  const chromeH = stageChromeHeight();
  const roomW = stageWrap.clientWidth - 16;
  const roomH = stageWrap.clientHeight - 16 - chromeH;
  const vp = step ? qlyStepViewport(step) : { vw: CARD_STAGE_SIZE.w, vh: CARD_STAGE_SIZE.h };
  const w = vp.vw > 0 ? vp.vw : CARD_STAGE_SIZE.w;
  const h = vp.vh > 0 ? vp.vh : CARD_STAGE_SIZE.h;
  const fit = Math.max(Math.min(roomW / w, roomH / h, 1), 0.05);
  const scale = Math.min(Math.max(fit * stageZoom, 0.05), 3);

  const stage = document.createElement('div');
  stage.className = 'stage';
  stage.dataset.card = kind;
  stage.style.width = w * scale + 'px';
  stage.style.height = h * scale + chromeH + 'px';
  qlyHoldStageLayer(stage);
  stageWrap.appendChild(stage);
  if (chromeH) {
    const bar = document.createElement('div');
    bar.className = 'stage-chrome';
    bar.innerHTML = chromeBarHTML(step ? step.url : '');
    stage.appendChild(bar);
  }
  const content = document.createElement('div');
  content.className = 'stage-content card-stage-content';
  stage.appendChild(content);

  let revealed = false;
  const reveal = () => {
    if (revealed || renderGen !== stageRenderGeneration) return;
    revealed = true;
    qlyShowStageLayer(stage);
    removeStages(stage);
    if (currentChecklistRepositionFn) currentChecklistRepositionFn();
  };

  if (step) {
    const frame = document.createElement('iframe');
    frame.className = 'card-bg-frame';
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.setAttribute('tabindex', '-1');
    frame.style.width = w + 'px';
    frame.style.height = h + 'px';
    frame.style.left = '50%';
    frame.style.top = '50%';
    frame.style.marginLeft = -w / 2 + 'px';
    frame.style.marginTop = -h / 2 + 'px';
    frame.style.transform = 'scale(' + scale + ')';
    frame.style.filter = 'blur(' + rec.blur + 'px)';
    content.appendChild(frame);
    const timer = setTimeout(reveal, CARD_STAGE_REVEAL_MS);
    frame.addEventListener('load', () => requestAnimationFrame(() => { clearTimeout(timer); reveal(); }), { once: true });
    setIframeContent(frame, step);
  }
  if (kind === 'completionStep') {
    const dim = document.createElement('div');
    dim.className = 'card-stage-dim';
    content.appendChild(dim);
  }
  const layer = document.createElement('div');
  layer.className = 'title-page-preview-overlay';
  layer.innerHTML = qlyCardHtml(rec, CARD_KINDS[kind].defaults, '');
  content.appendChild(layer);
  applyCardAppearance(layer.querySelector('.tpp-card'), rec.appearFrom, rec.appearDelay);
  if (!step) reveal();
}

function renderTitlePageStage() {
  renderCardStage('titlePage');
}

function renderCompletionStepStage() {
  renderCardStage('completionStep');
}

// ---- sidebar items and pane controls ---------------------------------------------------------

function viewCardScreen(kind) {
  viewingTitlePage = kind === 'titlePage';
  viewingCompletionStep = kind === 'completionStep';
  suppressNextAutosave = true;
  showCardSettings(kind);
  renderSidebar();
  removeStages(null);
  renderCardStage(kind);
}

function cardTextShown(kind, selector, text, fallback) {
  shownCards(kind).forEach((card) => {
    const el = card.querySelector(selector);
    if (el) el.textContent = text === '' ? fallback : text;
  });
}

function wireCardPane(kind) {
  const rec = () => CARD_KINDS[kind].record();
  const defaults = CARD_KINDS[kind].defaults;
  const on = (name, type, fn) => {
    const el = cardEl(kind, name);
    if (el) el.addEventListener(type, () => fn(el));
  };
  on('Enabled', 'change', (el) => { rec().enabled = el.checked; autosave(); });
  [['Title', 'title', 'h2'], ['Desc', 'description', 'p'], ['ButtonText', 'buttonText', '.tpp-btn']].forEach(([name, field, sel]) => {
    on(name, 'input', (el) => {
      rec()[field] = el.value;
      cardTextShown(kind, sel, el.value, defaults[field]);
      autosave();
    });
  });
  on('BlurInput', 'input', (el) => {
    const n = qlyRangeOr(Math.round(Number(el.value)), 0, 20, 4);
    rec().blur = n;
    const label = cardEl(kind, 'BlurValue');
    if (label) label.textContent = n + 'px';
    // In place: a rebuilt stage would reload the whole background page.
    shownCardFrames(kind).forEach((f) => { f.style.filter = 'blur(' + n + 'px)'; });
    autosave();
  });
  on('AppearDelayInput', 'input', (el) => {
    const n = qlyRangeOr(Math.round(Number(el.value)), 0, 3, 0);
    rec().appearDelay = n;
    const label = cardEl(kind, 'AppearDelayValue');
    if (label) label.textContent = delayLabel(n);
    autosave();
  });
  on('AppearFromInput', 'change', (el) => {
    rec().appearFrom = qlyChoiceOr(el.value, QLY_CARD_ENTRANCES, 'top');
    if (CARD_KINDS[kind].viewing()) renderCardStage(kind);
    autosave();
  });
}

function wireCardScreens() {
  const tpItem = document.getElementById('titlePageStepItem');
  const csItem = document.getElementById('completionStepItem');
  if (tpItem) tpItem.addEventListener('click', () => viewCardScreen('titlePage'));
  if (csItem) csItem.addEventListener('click', () => viewCardScreen('completionStep'));
  Object.keys(CARD_KINDS).forEach(wireCardPane);
  document.querySelectorAll('.align-opt[data-target]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const kind = btn.dataset.target;
      if (!CARD_KINDS[kind]) return;
      const align = qlyChoiceOr(btn.dataset.align, QLY_CARD_ALIGNS, 'center');
      CARD_KINDS[kind].record().textAlign = align;
      document.querySelectorAll('.align-opt[data-target="' + kind + '"]').forEach((b) => b.classList.toggle('active', b === btn));
      shownCards(kind).forEach((card) => { card.style.textAlign = align; });
      autosave();
    });
  });
}

if (stageWrap) wireCardScreens();
