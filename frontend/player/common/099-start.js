// The start sequence, the same in both builds once the player globals exist.
// Uses: shared/05-hooks shared/20-values player/common/020-assets-url player/common/050-inner-scroll
// Uses: player/common/075-state player/common/078-title-checklist player/common/080-nav
// Uses: player/common/094-keys player/common/096-render player/common/097-refit
// Uses: player/exported/state/00-state player/preview/state/00-state

function qlyPlayerStart() {
  if (QLY_EXPORTED_BUILD) qlyCallHook(qlyHookFn('qlyExportedSetup'));
  const fromUrl = qlyStepFromUrl(STEPS.length);
  cur = fromUrl !== null ? fromUrl : 0;
  const byId = (id) => document.getElementById(id);
  wrapEl = byId('demoWrap');
  stageEl = byId('demoStage');
  dotsEl = byId('demoDots');
  tipEl = byId('demoTooltip');
  counterEl = byId('demoCounter');
  navEl = byId('demoNav');
  waitEl = byId('demoWaitMessage');
  SCROLL_SPEED_MULT = qlySpeedMult(NAV_SETTINGS);
  const name = qlyDemoName();
  if (name) document.title = name;
  const heading = byId('demoHeading');
  if (heading && name) heading.textContent = name;
  const on = (id, fn) => { const el = byId(id); if (el) el.addEventListener('click', fn); };
  on('demoPrev', () => prev());
  on('demoNext', () => next(true));
  on('demoFullscreen', () => qlyExitButton());
  document.addEventListener('fullscreenchange', () => applyFullscreenState());
  document.addEventListener('keydown', qlyNavKey);
  window.addEventListener('resize', qlyOnResize);
  started = false;
  if (navEl) navEl.classList.add('pos-' + qlyClassPart(NAV_POSITION, 'bottom-center'));
  on('demoRestart', () => {
    prevStepForScroll = null;
    nextWasExplicit = false;
    wasBackNav = false;
    cur = 0;
    render();
  });
  if (CHECKLIST && CHECKLIST.enabled) qlyCallHook(setupChecklist);
  if (TITLE_PAGE && TITLE_PAGE.enabled) showTitlePage();
  else startDemo();
}
