// The keys and the exit button.
// Uses: shared/06-report player/common/075-state player/common/080-nav player/common/093-hover-input
// Uses: player/exported/state/00-state player/preview/state/00-state

function qlyNavKey(e) {
  if (e.key === 'Escape') {
    if (document.fullscreenElement) document.exitFullscreen().catch((err) => qlyReportError('Leaving full screen failed', err));
    if (!QLY_EXPORTED_BUILD) qlyLeavePreview();
    return;
  }
  if (!started) return;
  const last = STEPS.length - 1;
  switch (e.key) {
    case 'ArrowRight': e.preventDefault(); next(); break;
    case 'ArrowLeft': e.preventDefault(); prev(); break;
    case 'Home': e.preventDefault(); if (cur !== 0) qlyJumpTo(0, true); break;
    case 'End': e.preventDefault(); if (cur !== last) qlyJumpTo(last, false); break;
    default: break;
  }
}

function qlyKeyTargetIsEditable(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (el.getAttribute('type') || 'text').toLowerCase();
  return ['checkbox', 'radio', 'button', 'submit', 'reset', 'file'].indexOf(type) < 0;
}

const QLY_NAV_KEYS = ['ArrowLeft', 'ArrowRight', 'Home', 'End'];

function qlyCaptureKeyForward(e) {
  if (!qlyKeyTargetIsEditable(e.target)) { qlyNavKey(e); return; }
  if (!QLY_EXPORTED_BUILD) return;
  if (qlyIsArmedInputField(e.target)) return;
  if (QLY_NAV_KEYS.indexOf(e.key) < 0) return;
  e.target.blur();
  qlyNavKey(e);
}

function qlySwallowScroll(e) {
  e.preventDefault();
}

// The preview's owner of full screen is the editor around it (when readable).
function qlyFullscreenOwner() {
  const inFrame = window.top !== window.self;
  let owner = document;
  if (inFrame) {
    // A page of another origin around the player keeps its document to itself.
    try {
      if (window.parent.document) owner = window.parent.document;
    } catch (e) {
      qlyReportError('Reading the page around the player failed', e);
    }
  }
  return { owner, inFrame };
}

// Leaves the preview: through full screen when the editor holds it, else by asking the editor,
// since a refused full-screen request leaves nothing to leave. True when it acted.
function qlyLeavePreview() {
  const { owner, inFrame } = qlyFullscreenOwner();
  if (owner.fullscreenElement) {
    owner.exitFullscreen().catch((e) => qlyReportError('Leaving full screen failed', e));
    return true;
  }
  if (!inFrame || QLY_EXPORTED_BUILD) return false;
  window.parent.postMessage('quillory-exit-preview', '/');
  return true;
}

function qlyExitButton() {
  const { owner, inFrame } = qlyFullscreenOwner();
  if (!QLY_EXPORTED_BUILD && qlyLeavePreview()) return;
  if (owner.fullscreenElement) {
    owner.exitFullscreen().catch((e) => qlyReportError('Leaving full screen failed', e));
    return;
  }
  if (!inFrame) {
    try {
      const p = document.getElementById('demoWrap').requestFullscreen();
      if (p && p.catch) p.catch((e) => qlyReportError('Full screen failed', e));
    } catch (e) { qlyReportError('Full screen failed', e); }
  }
}
