// The modal card on the stage and its in-place redraws. The card is the players' card: its
// markup, look and background come from the shared rules (shared/30-modal.js), so the canvas,
// the preview and an exported demo never disagree about a number.
// Uses: shared/30-modal editor/10-state editor/40-stage editor/48-stage-render editor/56-canvas-zoom
// Uses: editor/66-branding

const QLY_MODAL_W_ED = QLY_MODAL_W;
const MODAL_STAGE_VW = 1280;

// The step the modal pane was last filled from; the pane writes renderedStep().
let modalPaneStep = null;

// The record a control writes to: a step without one gets a copy of the defaults first.
function ensureModalRecord(step) {
  if (!step.modal || typeof step.modal !== 'object') step.modal = Object.assign({}, MODAL_DEFAULTS);
  return step.modal;
}

function stageVw(step) {
  const w = step && step.viewport && Number(step.viewport.w);
  return w > 0 ? w : MODAL_STAGE_VW;
}

function fillModalCard(card, step) {
  const m = stepModal(step);
  card.innerHTML = modalCardHtmlEd(m, steps.indexOf(step) >= 0 ? steps.indexOf(step) : current, steps.length);
  styleModalCardEd(card, m, stageVw(step));
}

function updateModalCardLive() {
  const step = renderedStep();
  const stage = liveStageEl();
  const card = stage && stage.querySelector('.qly-modal-card');
  if (step && card) fillModalCard(card, step);
  updateModalBgLive();
}

function updateModalBgLive() {
  const step = renderedStep();
  const stage = liveStageEl();
  const zi = stage && stage.querySelector('.zoom-inner');
  if (!step || !zi) return;
  const mode = stepModal(step).background;
  const wanted = stepIsModal(step) && (mode === 'dim' || mode === 'blur');
  let bg = zi.querySelector(':scope > .qly-modal-bg');
  if (!wanted) {
    if (bg) bg.remove();
    return;
  }
  if (!bg) {
    bg = document.createElement('div');
    bg.className = 'qly-modal-bg';
    const target = zi.querySelector(':scope > .overlay-box, :scope > .pointer-marker');
    if (target) zi.insertBefore(bg, target);
    else zi.appendChild(bg);
  }
  bg.style.cssText = modalBgCssEd(mode);
}

function refreshModalOnStage() {
  const step = renderedStep();
  const stage = liveStageEl();
  const content = stage && stage.querySelector('.stage-content');
  const zi = stage && stage.querySelector('.zoom-inner');
  if (!step || !content || !zi) {
    const render = currentStageRenderer();
    if (render) render();
    return;
  }
  let card = content.querySelector(':scope > .qly-modal-card');
  if (!stepIsModal(step)) {
    if (card) card.remove();
  } else {
    if (!card) {
      card = document.createElement('div');
      card.className = 'qly-modal-card is-in';
      content.appendChild(card);
    }
    fillModalCard(card, step);
    const s = parseFloat(zi.dataset.stageScale);
    if (Number.isFinite(s) && s !== 0) card.style.transform = 'translate(-50%, -50%) scale(' + s + ')';
  }
  updateModalBgLive();
  const target = zi.querySelector('.overlay-box, .pointer-marker');
  if (target) target.style.display = step.targetEnabled === false || stepIsModal(step) ? 'none' : '';
  if (currentTooltipRepositionFn) currentTooltipRepositionFn();
}

function writeModal(field, value, restage) {
  const step = renderedStep();
  if (!step) return;
  ensureModalRecord(step)[field] = value;
  if (restage) renderStage();
  else updateModalCardLive();
  autosave();
}

afterBrandingRedrawn.add(() => updateModalCardLive());
