// Live capture stream: every "capture-step-received" event becomes a step of the open demo. Streamed
// steps are kept in click order among themselves; steps that came from a file never move.
// Uses: editor/10-state editor/12-steps editor/15-shell editor/48-stage-render editor/50-record-prompt
// Uses: editor/50-sidebar editor/73-new-demo editor/75-text-refs editor/78-project-open editor/92-connection
// Uses: editor/94-desktop-capture

const LIVE_BADGE_MS = 2000;
const NEW_BURST_GAP_MS = 4000;
const NEW_BURST_BANNER_MS = 8000;

let lastLiveArrivalAt = 0;
const liveCapturedSteps = new WeakSet();
let liveBadgeTimer = null;
let newBurstBanner = null;

const liveStepStamp = (s) => (typeof s.timestamp === 'number' && Number.isFinite(s.timestamp) ? s.timestamp : 0);

// Moves the last step forward past streamed steps clicked later; returns its new index.
function placeLiveStepByClickTime(list, live) {
  let i = list.length - 1;
  const step = list[i];
  const t = liveStepStamp(step);
  if (!t) return i;
  while (i > 0 && live.has(list[i - 1]) && liveStepStamp(list[i - 1]) > t) {
    list[i] = list[i - 1];
    i--;
  }
  list[i] = step;
  return i;
}

function newBurstText(before) {
  return 'This step was added to your current project (already had ' + before + ' step' + (before === 1 ? '' : 's') +
    '). Recording something new? Use File \u2192 Start New Project first.';
}

function showNewBurstReminder(before) {
  if (newBurstBanner) newBurstBanner.remove();
  const banner = document.createElement('div');
  newBurstBanner = banner;
  banner.id = 'newBurstReminder';
  const text = document.createElement('span');
  text.textContent = newBurstText(before);
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'dismissBurstReminder';
  close.textContent = '\u00d7';
  close.setAttribute('aria-label', 'Dismiss');
  close.addEventListener('click', () => banner.remove());
  banner.append(text, close);
  document.body.appendChild(banner);
  setTimeout(() => banner.remove(), NEW_BURST_BANNER_MS);
}

function showLiveCaptureBadge() {
  const badge = document.getElementById('liveCaptureBadge');
  if (!badge) return;
  badge.style.display = 'inline-flex';
  clearTimeout(liveBadgeTimer);
  liveBadgeTimer = setTimeout(() => {
    badge.style.display = 'none';
    liveBadgeTimer = null;
  }, LIVE_BADGE_MS);
}

function appendLiveCapturedStep(rawStep) {
  takeStepTextRefs(rawStep);
  if (!isValidCapturedStep(rawStep)) return;
  if (firstLaunchScreenVisible()) startNewDemo();

  const wasEmpty = steps.length === 0;
  const before = steps.length;
  const now = Date.now();
  const newBurst = !wasEmpty && now - lastLiveArrivalAt > NEW_BURST_GAP_MS;
  lastLiveArrivalAt = now;

  const step = normalizeStep(rawStep);
  steps.push(step);
  liveCapturedSteps.add(step);
  const at = placeLiveStepByClickTime(steps, liveCapturedSteps);
  // The selection stays on the step record it was on: the stage keeps showing that one.
  if (!wasEmpty && at <= current) current++;

  const fromDesktop = rawStep.captureSource === 'desktop';
  if (fromDesktop && desktopCaptureSession) {
    desktopCaptureSession.count++;
    showCaptureBarCount(desktopCaptureSession.count);
  }
  if (fromDesktop && chromeToggle && chromeToggle.checked && steps.every((s) => s.captureSource === 'desktop')) {
    chromeToggle.checked = false;
    chromeToggle.dispatchEvent(new Event('change', { bubbles: true }));
  }

  updateConnectionIndicator(liveStepExtensionResult(fromDesktop), lastKnownPubResult);
  showLiveCaptureBadge();
  if (newBurst) showNewBurstReminder(before);

  if (wasEmpty) {
    showFirstStepWorkspace();
    renderStage();
  }
  renderSidebar();
  autosave();
}

listenToShellEvent('capture-step-received', (e) => appendLiveCapturedStep(eventPayloadValue(e, false)));
