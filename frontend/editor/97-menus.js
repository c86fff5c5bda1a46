// The File and Publish menus: opening and closing (one open at a time), the discovery setting's
// help popover, the build line, and the rows that hand over to the project, export and publish
// actions.
// Uses: shared/06-report editor/10-state editor/15-shell editor/66-branding editor/78-project-open
// Uses: editor/88-published-demos editor/89-publish-flow editor/92-connection editor/96-welcome

const fileMenuBtn = document.getElementById('fileMenuBtn');
const fileMenuDropdown = document.getElementById('fileMenuDropdown');
const connectionStatusIndicator = document.getElementById('connectionStatusIndicator');
const fmDiscoveryInfoBtn = document.getElementById('fmDiscoveryInfoBtn');
const fmDiscoveryHelp = document.getElementById('fmDiscoveryHelp');
let fmHelpSticky = false;
let fmHelpHideTimer = null;
// Escape puts the focus back on the info button without opening the card again.
let fmHelpQuietFocus = false;

const FM_HELP_GAP = 10;
const FM_HELP_EDGE = 8;
const FM_HELP_CLOSE_DELAY_MS = 140;

// ---- build line ------------------------------------------------------------------------------

function buildShort(v) {
  return v === undefined || v === null ? '?' : String(v).slice(0, 8);
}

function buildLineText(info) {
  const version = info.version === undefined || info.version === null || info.version === '' ? '?' : String(info.version);
  return 'v' + version + '   build ' + buildShort(info.build) + '   player ' + buildShort(info.player);
}

function showBuildFingerprint() {
  const line = document.getElementById('buildIdLine');
  if (!line) return;
  const shell = typeof window.__QUILLORY__ !== 'undefined' ? window.__QUILLORY__ : null;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') {
    line.textContent = 'build unavailable';
    return;
  }
  try {
    Promise.resolve(shell.core.invoke('build_info', {})).then((info) => {
      if (!info || typeof info !== 'object') return;
      const text = buildLineText(info);
      line.textContent = text;
      console.log('[Quillory] ' + text);
    }, (e) => {
      line.textContent = 'build unknown';
      qlyReportError('build_info failed', e);
    });
  } catch (e) {
    line.textContent = 'build unknown';
    qlyReportError('build_info failed', e);
  }
}

// ---- help popover ----------------------------------------------------------------------------

function clearHelpTimer() {
  if (fmHelpHideTimer) clearTimeout(fmHelpHideTimer);
  fmHelpHideTimer = null;
}

// Left and side of the card beside a menu: right of it, else left, else pushed inside the
// window without an arrow where it would overlap the rows.
function discoveryHelpPlace(menu, btn, w, h, innerW, innerH) {
  let left = menu.right + FM_HELP_GAP;
  let side = 'right';
  if (left + w > innerW - FM_HELP_EDGE) {
    left = menu.left - FM_HELP_GAP - w;
    side = 'left';
    if (left < FM_HELP_EDGE) {
      left = Math.max(FM_HELP_EDGE, innerW - FM_HELP_EDGE - w);
      side = left >= menu.right ? 'right' : left + w <= menu.left ? 'left' : '';
    }
  }
  const centre = btn.top + btn.height / 2;
  let top = centre - h / 2;
  top = Math.min(Math.max(FM_HELP_EDGE, top), Math.max(FM_HELP_EDGE, innerH - FM_HELP_EDGE - h));
  const arrow = Math.round(Math.min(Math.max(14, centre - top), Math.max(14, h - 14)));
  return { left: Math.round(left), top: Math.round(top), side, arrow };
}

function positionDiscoveryHelp() {
  if (!fmDiscoveryHelp || !fileMenuDropdown || !fmDiscoveryInfoBtn) return;
  const p = discoveryHelpPlace(fileMenuDropdown.getBoundingClientRect(), fmDiscoveryInfoBtn.getBoundingClientRect(),
    fmDiscoveryHelp.offsetWidth, fmDiscoveryHelp.offsetHeight, window.innerWidth, window.innerHeight);
  fmDiscoveryHelp.style.left = p.left + 'px';
  fmDiscoveryHelp.style.top = p.top + 'px';
  fmDiscoveryHelp.classList.toggle('side-right', p.side === 'right');
  fmDiscoveryHelp.classList.toggle('side-left', p.side === 'left');
  const arrow = fmDiscoveryHelp.querySelector('.fm-help-arrow');
  if (arrow) arrow.style.top = p.arrow + 'px';
}

function showDiscoveryHelp() {
  if (!fmDiscoveryHelp) return;
  clearHelpTimer();
  fmDiscoveryHelp.classList.add('open');
  if (fmDiscoveryInfoBtn) fmDiscoveryInfoBtn.setAttribute('aria-expanded', 'true');
  positionDiscoveryHelp();
}

function hideDiscoveryHelp() {
  if (!fmDiscoveryHelp) return;
  clearHelpTimer();
  fmHelpSticky = false;
  fmDiscoveryHelp.classList.remove('open');
  if (fmDiscoveryInfoBtn) fmDiscoveryInfoBtn.setAttribute('aria-expanded', 'false');
}

// The delay lets the pointer travel from the icon into the card.
function hideDiscoveryHelpSoon() {
  clearHelpTimer();
  fmHelpHideTimer = setTimeout(() => {
    fmHelpHideTimer = null;
    if (fmHelpSticky || document.activeElement === fmDiscoveryInfoBtn) return;
    hideDiscoveryHelp();
  }, FM_HELP_CLOSE_DELAY_MS);
}

function wireDiscoveryHelp() {
  if (!fmDiscoveryInfoBtn || !fmDiscoveryHelp) return;
  fmDiscoveryInfoBtn.addEventListener('pointerenter', showDiscoveryHelp);
  fmDiscoveryInfoBtn.addEventListener('pointerleave', hideDiscoveryHelpSoon);
  fmDiscoveryInfoBtn.addEventListener('focus', () => { if (!fmHelpQuietFocus) showDiscoveryHelp(); });
  fmDiscoveryInfoBtn.addEventListener('blur', () => { if (!fmHelpSticky) hideDiscoveryHelp(); });
  fmDiscoveryInfoBtn.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (fmHelpSticky) {
      hideDiscoveryHelp();
      return;
    }
    fmHelpSticky = true;
    showDiscoveryHelp();
  });
  fmDiscoveryHelp.addEventListener('pointerenter', clearHelpTimer);
  fmDiscoveryHelp.addEventListener('pointerleave', hideDiscoveryHelpSoon);
  fmDiscoveryHelp.addEventListener('click', (e) => e.stopPropagation());
  window.addEventListener('resize', () => { if (fmDiscoveryHelp.classList.contains('open')) positionDiscoveryHelp(); });
}

// ---- opening and closing ---------------------------------------------------------------------

function menuOpen(menu) {
  return !!(menu && menu.classList.contains('open'));
}

// The Publish menu's elements belong to the publish flow's section; looked up here when used.
function publishMenuEl() {
  return document.getElementById('publishMenuDropdown');
}

function setMenuOpen(menu, open) {
  if (!menu) return;
  menu.classList.toggle('open', open);
  // One menu at a time.
  if (open) [fileMenuDropdown, publishMenuEl()].forEach((m) => { if (m && m !== menu) m.classList.remove('open'); });
}

function syncDiscoverySwitch() {
  syncIndexableUI();
}

function wireMenuClosing() {
  fileMenuBtn.addEventListener('click', (e) => {
    e.stopPropagation();
    setMenuOpen(fileMenuDropdown, !menuOpen(fileMenuDropdown));
  });
  // After the row's own handler: every action closes the menu without each having to.
  fileMenuDropdown.addEventListener('click', () => fileMenuDropdown.classList.remove('open'));
  const setting = fileMenuDropdown.querySelector('.file-menu-setting .switch');
  if (setting) setting.addEventListener('click', (e) => e.stopPropagation());
  if (demoIndexableSwitch) {
    demoIndexableSwitch.addEventListener('change', () => {
      demoIndexable = demoIndexableSwitch.checked;
      autosave();
    });
  }
  const pubBtn = document.getElementById('publishBtn');
  const pubMenu = publishMenuEl();
  if (pubBtn && pubMenu) {
    pubBtn.addEventListener('click', (e) => {
      if (pubBtn.disabled) return;
      e.stopPropagation();
      const open = !menuOpen(pubMenu);
      setMenuOpen(pubMenu, open);
      if (open) refreshPublishAvailability();
    });
    pubMenu.addEventListener('click', () => pubMenu.classList.remove('open'));
  }
  document.addEventListener('click', () => {
    fileMenuDropdown.classList.remove('open');
    if (pubMenu) pubMenu.classList.remove('open');
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (fmDiscoveryHelp && fmDiscoveryHelp.classList.contains('open')) {
      hideDiscoveryHelp();
      fmHelpQuietFocus = true;
      if (fmDiscoveryInfoBtn) fmDiscoveryInfoBtn.focus();
      fmHelpQuietFocus = false;
    } else if (menuOpen(fileMenuDropdown)) {
      fileMenuDropdown.classList.remove('open');
      fileMenuBtn.focus();
    } else if (menuOpen(publishMenuEl())) {
      publishMenuEl().classList.remove('open');
      const pubBtn = document.getElementById('publishBtn');
      if (pubBtn) pubBtn.focus();
    }
  });
  // Every path that opens or closes the menu passes here.
  new MutationObserver(() => {
    if (menuOpen(fileMenuDropdown)) syncDiscoverySwitch();
    else hideDiscoveryHelp();
  }).observe(fileMenuDropdown, { attributes: true, attributeFilter: ['class'] });
}

// ---- rows ------------------------------------------------------------------------------------

function clickIfEnabled(id) {
  const el = document.getElementById(id);
  if (el && !el.disabled) el.click();
}

function wireMenuRows() {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  // Within the click: the system's open dialog needs the user's own gesture.
  on('openProjectMenuBtn', () => {
    closeFileMenu();
    openProjectAs();
  });
  on('myCloudDemosMenuBtn', () => {
    closeFileMenu();
    showMyCloudPublishedDemosPanel();
  });
  on('runDiagnosticsBtn', () => {
    closeFileMenu();
    runDiagnosticsCheck(true);
  });
  on('publishToCloudMenuBtn', () => publishToCloud());
  on('exportHtmlMenuBtn', () => clickIfEnabled('exportBtn'));
  on('embedOptionsMenuBtn', () => clickIfEnabled('embedBtn'));
}

if (fileMenuBtn && fileMenuDropdown) {
  wireMenuClosing();
  wireDiscoveryHelp();
  wireMenuRows();
  showBuildFingerprint();
}
