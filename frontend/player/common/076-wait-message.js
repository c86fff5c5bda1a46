// The wait message of a paused step: shown over the stage until the viewer clicks.
// Uses: shared/20-values player/common/070-geometry player/common/075-state player/preview/state/00-state

function showWaitMessage(text, anchorEl, pos, onContinue) {
  if (!text || !anchorEl || !waitEl) return;
  waitEl.textContent = text;
  waitEl.onclick = onContinue ? () => onContinue() : null;
  const nav = NAV_SETTINGS || {};
  if (nav.navNextFilled !== false) {
    waitEl.style.setProperty('--wait-bg', qlyColorOr(nav.navNextBgColor, '#2563eb'));
    waitEl.style.setProperty('--wait-text', qlyColorOr(nav.navNextTextColor, '#ffffff'));
  } else {
    waitEl.style.setProperty('--wait-bg', qlyColorOr(nav.navNextBorderColor, '#2563eb'));
    waitEl.style.setProperty('--wait-text', '#ffffff');
  }
  waitEl.style.visibility = 'hidden';
  waitEl.style.display = 'block';
  const place = () => {
    if (waitEl.style.display !== 'block') return;
    const w = waitEl.offsetWidth;
    const h = waitEl.offsetHeight;
    const winW = window.innerWidth;
    const winH = window.innerHeight;
    let box = anchorEl.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) box = { left: 0, top: 0, right: winW, bottom: winH, width: winW, height: winH };
    let navBox = null;
    if (navEl) {
      const r = navEl.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) navBox = r;
    }
    const p = qlyWaitPlace(box, w, h, pos, navBox, winW, winH);
    waitEl.style.left = p.left + 'px';
    waitEl.style.top = p.top + 'px';
    waitEl.style.visibility = 'visible';
  };
  place();
  requestAnimationFrame(place);
}

function hideWaitMessage() {
  if (!waitEl) return;
  waitEl.style.display = 'none';
  waitEl.onclick = null;
}
