// Moving between steps: next, back, a jump, and the dots.
// Uses: player/common/075-state player/common/076-wait-message player/common/078-title-checklist
// Uses: player/preview/state/00-state

// The completion screen, when it shows, is left for the step asked for.
function qlyFromCompletion(index, back) {
  if (!qlyCompletionOpen()) return false;
  qlyLeaveCompletion(document.getElementById('demoCompletionPage'), index, back);
  return true;
}

function next(explicit) {
  if (qlyCompletionOpen()) return;
  if (pendingScrollTrigger) {
    pendingScrollTrigger();
    return;
  }
  if (cur < STEPS.length - 1) {
    prevStepForScroll = STEPS[cur];
    nextWasExplicit = !!explicit;
    wasBackNav = false;
    cur += 1;
    onStepChosen();
  } else if (COMPLETION_STEP && COMPLETION_STEP.enabled) {
    showCompletionScreen();
  }
}

function prev() {
  if (qlyFromCompletion(cur, true)) return;
  if (pendingScrollTrigger) {
    pendingScrollTrigger = null;
    qlyCallHook(pendingScrollCancel);
    pendingScrollCancel = null;
    hideWaitMessage();
  }
  if (cur > 0) {
    prevStepForScroll = STEPS[cur];
    nextWasExplicit = true;
    wasBackNav = true;
    cur -= 1;
    onStepChosen();
  }
}

function qlyJumpTo(index, back) {
  if (qlyFromCompletion(index, back)) return;
  prevStepForScroll = null;
  nextWasExplicit = true;
  wasBackNav = back;
  cur = index;
  onStepChosen();
}

function renderDots() {
  if (!dotsEl) return;
  let h = '';
  for (let i = 0; i < STEPS.length; i++) h += '<span class="dot' + (i === cur ? ' active' : '') + '"></span>';
  dotsEl.innerHTML = h;
}
