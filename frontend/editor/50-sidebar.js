// The Steps panel. Each step object keeps its own row across deletes and reorders, so that a
// thumbnail (possibly a live frame holding a whole captured page) is never reloaded by an edit
// that did not touch its step; when only the selection changed, only the highlight moves.
// Uses: shared/06-report shared/10-text shared/50-canvas editor/10-state editor/11-snapshot editor/16-dialogs
// Uses: editor/38-capture-notes editor/40-stage editor/42-kept-stages editor/48-stage-render
// Uses: editor/50-checklist-links editor/50-record-prompt

const stepsEmpty = document.getElementById('stepsEmpty');
const titlePageStepItem = document.getElementById('titlePageStepItem');
const completionStepItem = document.getElementById('completionStepItem');

const THUMB_W = 72;
const THUMB_H = 45;
const STEP_LABEL_MAX = 60;
const THUMB_ROOT_MARGIN = '200px 0px';
const THUMB_WAIT_MS = 10000;

let stepRowMap = new WeakMap();
let sidebarSignature = null;
let thumbObserver = null;
// The frame waiting for each thumbnail box: a frame is attached only when its row comes near
// view, since attaching one costs a browsing context even before it has a document.
let pendingThumbFrames = new WeakMap();
// The step whose picture each thumbnail box waits for: WebKit loads and paints every picture
// element it is given, in or out of view, and several hundred of them held the first paint of
// a freshly opened demo for seconds.
let pendingThumbPictures = new WeakMap();

// ---- row text --------------------------------------------------------------------------------

function stepRowNumber(i) {
  return String(i + 1).padStart(2, '0');
}

function stepLabelSource(step) {
  return step.customLabel || cleanStepTitle(step.title) || step.url || '';
}

function stepRowLabel(step) {
  return String(stepLabelSource(step) || 'Step').slice(0, STEP_LABEL_MAX);
}

// Changes when a label changes or steps with different labels change order; two steps with the
// same label swapping leave it alone, which is why it is always compared with row identity.
function sidebarLabelSignature() {
  return steps.map((s) => stepLabelSource(s)).join('');
}

// ---- rows ------------------------------------------------------------------------------------

function stepRows() {
  return Array.from(stepList.children).filter((el) => el.classList.contains('step-item'));
}

function rowIndex(row) {
  return stepRows().indexOf(row);
}

function sidebarRowsMatchSteps() {
  const rows = stepRows();
  if (rows.length !== steps.length) return false;
  for (let i = 0; i < steps.length; i++) {
    if (stepRowMap.get(steps[i]) !== rows[i]) return false;
  }
  return true;
}

function rowSelected(i) {
  return i === current && !viewingTitlePage && !viewingCompletionStep;
}

function markRowSelected(row, on) {
  row.classList.toggle('active', on);
  if (on) row.setAttribute('aria-current', 'step');
  else row.removeAttribute('aria-current');
}

function writeRowChrome(row, i, step) {
  markRowSelected(row, rowSelected(i));
  const text = row.querySelector('.step-text');
  if (!text) return;
  const num = document.createElement('span');
  num.className = 'num';
  num.textContent = stepRowNumber(i);
  const label = document.createElement('span');
  label.className = 'label';
  label.textContent = stepRowLabel(step);
  text.replaceChildren(num, label);
}

// Never touches a thumbnail. Rewriting the whole text block also puts a finished rename's field
// back to a label.
function refreshStepRowChrome() {
  stepRows().forEach((row, i) => {
    if (steps[i]) writeRowChrome(row, i, steps[i]);
  });
}

function getThumbObserver() {
  if (thumbObserver) return thumbObserver;
  if (typeof IntersectionObserver !== 'function') return null;
  thumbObserver = new IntersectionObserver((entries) => {
    entries.forEach((entry) => {
      if (!entry.isIntersecting) return;
      const box = entry.target;
      thumbObserver.unobserve(box);
      const pictured = pendingThumbPictures.get(box);
      if (pictured) {
        pendingThumbPictures.delete(box);
        box.appendChild(thumbPicture(pictured));
        return;
      }
      const frame = pendingThumbFrames.get(box);
      if (!frame) return;
      pendingThumbFrames.delete(box);
      thumbLoadQueue.push([box, frame]);
    });
    pumpThumbLoads();
  }, { root: stepList.parentElement, rootMargin: THUMB_ROOT_MARGIN });
  return thumbObserver;
}

function thumbScale(step) {
  const { vw, vh } = qlyStepViewport(step);
  return { w: vw, h: vh, s: Math.min(THUMB_W / vw, THUMB_H / vh) };
}

// Decoded as it is painted: only the rows near view have one, and with an asynchronous decode
// WebKit showed them in the window about a second later.
function thumbPicture(step) {
  const img = document.createElement('img');
  img.alt = '';
  img.src = step.thumbnail;
  return img;
}

// The step's picture when it has one; else a scaled-down frame of its snapshot. Either is made
// only when the row comes near view: parsing every heavy page at once froze loading.
function fillThumb(box, step) {
  if (step.thumbnail) {
    const obs = getThumbObserver();
    if (obs) {
      pendingThumbPictures.set(box, step);
      obs.observe(box);
    } else {
      box.appendChild(thumbPicture(step));
    }
    return;
  }
  const { w, h, s } = thumbScale(step);
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.setAttribute('scrolling', 'no');
  frame.setAttribute('tabindex', '-1');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('loading', 'lazy');
  frame.style.width = w + 'px';
  frame.style.height = h + 'px';
  frame.style.transform = 'scale(' + s + ')';
  const obs = getThumbObserver();
  if (obs) {
    pendingThumbSteps.set(frame, step);
    pendingThumbFrames.set(box, frame);
    obs.observe(box);
  } else {
    frame.srcdoc = buildSrcdoc(step);
    box.appendChild(frame);
  }
}

function buildStepRow(step) {
  const row = document.createElement('div');
  row.className = 'step-item';
  row.draggable = true;
  row.title = 'Drag anywhere on this row to reorder';
  row.tabIndex = 0;
  row.setAttribute('role', 'listitem');
  const thumb = document.createElement('span');
  thumb.className = 'thumb';
  thumb.setAttribute('aria-hidden', 'true');
  fillThumb(thumb, step);
  const text = document.createElement('span');
  text.className = 'step-text';
  const kebab = document.createElement('span');
  kebab.className = 'kebab-btn';
  kebab.dataset.act = 'kebab';
  kebab.draggable = false;
  kebab.textContent = '\u22EE';
  kebab.tabIndex = 0;
  kebab.setAttribute('role', 'button');
  kebab.setAttribute('aria-label', 'Step actions');
  kebab.setAttribute('aria-haspopup', 'menu');
  kebab.setAttribute('aria-expanded', 'false');
  const menu = document.createElement('div');
  menu.className = 'kebab-menu';
  menu.draggable = false;
  menu.setAttribute('role', 'menu');
  [['rename', 'Rename step'], ['up', 'Move up'], ['down', 'Move down'], ['del', 'Delete step']].forEach(([act, label]) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.act = act;
    b.setAttribute('role', 'menuitem');
    b.textContent = label;
    if (act === 'del') b.className = 'danger';
    menu.appendChild(b);
  });
  row.append(thumb, text, kebab, menu);
  row.addEventListener('click', (e) => onStepRowClick(row, e));
  wireRowKeys(row, kebab, menu);
  wireRowDrag(row);
  return row;
}

function reconcileSidebarRows() {
  const alive = new Set(steps.map((s) => stepRowMap.get(s)).filter(Boolean));
  // Removed first: with a deleted row still attached every later row would look out of place.
  stepRows().forEach((row) => { if (!alive.has(row)) row.remove(); });
  // One walk down the list (`at`: the first row not yet in its place), so a long demo's redraw
  // does not grow with the square of its steps.
  let at = stepRows()[0] || null;
  const nextRow = (row) => {
    let el = row.nextElementSibling;
    while (el && !el.classList.contains('step-item')) el = el.nextElementSibling;
    return el;
  };
  steps.forEach((step) => {
    let row = stepRowMap.get(step);
    if (!row) {
      row = buildStepRow(step);
      stepRowMap.set(step, row);
      if (!stageLoadAfterPaint) requestAnimationFrame(() => requestAnimationFrame(() => { stageLoadAfterPaint = false; }));
      stageLoadAfterPaint = true;
    }
    // Re-inserting an attached node reloads a frame and resets an image: only move what moved.
    if (at === row) at = nextRow(row);
    else stepList.insertBefore(row, at);
  });
  refreshStepRowChrome();
  sidebarSignature = sidebarLabelSignature();
}

// The canvas zoom bar's readout and buttons, kept in step with the sidebar's redraw.
const zoomBar = document.getElementById('zoomBar');
const zoomOutBtn = document.getElementById('zoomOutBtn');
const zoomValue = document.getElementById('zoomValue');
const zoomInBtn = document.getElementById('zoomInBtn');

const ZOOM_EPSILON = 0.001;

function updateZoomUI() {
  if (zoomValue) zoomValue.textContent = Math.round(stageZoom * 100) + '%';
  if (zoomBar) zoomBar.style.display = steps.length || viewingTitlePage || viewingCompletionStep ? 'flex' : 'none';
  if (zoomOutBtn) zoomOutBtn.disabled = stageZoom <= ZOOM_MIN + ZOOM_EPSILON;
  if (zoomInBtn) zoomInBtn.disabled = stageZoom >= ZOOM_MAX - ZOOM_EPSILON;
}

function renderSidebar() {
  followChecklistLinks();
  if (titlePageStepItem) titlePageStepItem.classList.toggle('active', viewingTitlePage === true);
  if (completionStepItem) completionStepItem.classList.toggle('active', viewingCompletionStep === true);
  const empty = steps.length === 0;
  if (stepsEmpty) stepsEmpty.style.display = empty ? '' : 'none';
  if (titlePageStepItem) titlePageStepItem.style.display = empty ? 'none' : '';
  if (completionStepItem) completionStepItem.style.display = empty ? 'none' : '';
  updateRecordUI();
  updateZoomUI();
  if (sidebarLabelSignature() === sidebarSignature && sidebarRowsMatchSteps()) {
    stepRows().forEach((row, i) => markRowSelected(row, rowSelected(i)));
  } else {
    reconcileSidebarRows();
  }
  stepRows().forEach((row, i) => { if (steps[i]) syncStepRowFlag(row, steps[i]); });
}

// ---- row actions -----------------------------------------------------------------------------

function setRowMenuOpen(menu, open) {
  menu.classList.toggle('open', open);
  const kebab = menu.parentElement && menu.parentElement.querySelector('.kebab-btn');
  if (kebab) kebab.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function closeRowMenus() {
  stepList.querySelectorAll('.kebab-menu.open').forEach((m) => setRowMenuOpen(m, false));
}

// Looked up when used: the step pane's own section may keep constants of these names.
const paneById = (id) => document.getElementById(id);

// One of the three panes shows at a time.
function showSettingsPane(pane) {
  ['titlePageSettingsSection', 'completionStepSettingsSection', 'stepSettingsSection'].map(paneById).forEach((el) => {
    if (el) el.style.display = el === pane ? '' : 'none';
  });
}

function showStepSettings() {
  const heading = paneById('stepPaneHeading');
  if (heading) heading.textContent = 'Step ' + (current + 1);
  showSettingsPane(paneById('stepSettingsSection'));
}

function showCurrentStep() {
  viewingTitlePage = false;
  viewingCompletionStep = false;
  showStepSettings();
}

function stepsChanged() {
  showCurrentStep();
  renderSidebar();
  renderStage();
  autosave();
}

// The open, empty demo, as after clearing all steps.
function showEmptyDemo() {
  current = 0;
  viewingTitlePage = false;
  viewingCompletionStep = false;
  settingsPanel.style.display = 'none';
  previewBtn.disabled = true;
  embedBtn.disabled = true;
  exportBtn.disabled = true;
  stageZoom = 1;
  renderStage();
  renderSidebar();
  refreshRecordPromptCopy();
  autosave();
}

function selectStep(i) {
  current = i;
  showCurrentStep();
  renderSidebar();
  // A title page or completion card looks nothing like a step: it must not linger meanwhile.
  removeStages(null);
  suppressNextAutosave = true;
  renderStage();
}

function moveStep(from, to) {
  const t = steps[from];
  steps[from] = steps[to];
  steps[to] = t;
  current = to;
  stepsChanged();
}

function deleteStep(i) {
  steps.splice(i, 1);
  if (!steps.length) {
    showEmptyDemo();
    return;
  }
  if (current > steps.length - 1) current = steps.length - 1;
  stepsChanged();
}

// Every handler looks the index up now, never from a value kept when the row was built.
function onStepRowClick(row, e) {
  const i = rowIndex(row);
  if (i < 0) return;
  const actEl = e.target.closest('[data-act]');
  const act = actEl && row.contains(actEl) ? actEl.dataset.act : '';
  const menu = row.querySelector('.kebab-menu');
  if (act === 'kebab') {
    const wasOpen = menu.classList.contains('open');
    closeRowMenus();
    if (!wasOpen) setRowMenuOpen(menu, true);
    return;
  }
  if (act === 'rename') {
    closeRowMenus();
    startRename(row);
    return;
  }
  // The menu stays open on the moved row, so a step can be moved several places in a row. Moving
  // a row in the document takes the focus from it: it goes back to the same item.
  const focused = actEl && document.activeElement === actEl;
  if ((act === 'up' && i > 0) || (act === 'down' && i < steps.length - 1)) {
    moveStep(i, act === 'up' ? i - 1 : i + 1);
    if (focused && document.activeElement !== actEl) actEl.focus();
    return;
  }
  if (act === 'del') {
    const hadFocus = row.contains(document.activeElement);
    closeRowMenus();
    deleteStep(i);
    // The focus goes to the step that took the deleted one's place.
    const rows = stepRows();
    if (hadFocus && rows.length) rows[Math.min(i, rows.length - 1)].focus();
    return;
  }
  if (e.target.closest('.step-rename-input')) return;
  selectStep(i);
}

function startRename(row) {
  const label = row.querySelector('.step-text .label');
  if (!label) return;
  const i = rowIndex(row);
  const step = steps[i];
  if (!step) return;
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'step-rename-input';
  input.value = stepLabelSource(step) || 'Step';
  label.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  let byKey = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    if (commit) {
      const text = input.value.trim();
      step.customLabel = text === '' ? null : text;
      autosave();
    }
    renderSidebar();
    // Also when no label changed: the row must show its label again, not the field.
    refreshStepRowChrome();
    if (byKey && row.isConnected) row.focus();
  };
  input.addEventListener('keydown', (e) => {
    // The field's keys are its own, not the row's.
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      byKey = true;
      input.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      byKey = true;
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  input.addEventListener('click', (e) => e.stopPropagation());
}

document.addEventListener('click', (e) => {
  if (e.target.closest && (e.target.closest('.kebab-btn') || e.target.closest('.kebab-menu'))) return;
  closeRowMenus();
});

// ---- keyboard --------------------------------------------------------------------------------

// The rows the arrow keys walk: the title step, the steps and the completion step, as shown.
function sidebarKeyItems() {
  return [titlePageStepItem, ...stepRows(), completionStepItem]
    .filter((el) => el && el.style.display !== 'none' && el.isConnected);
}

function focusNextSidebarItem(from, delta) {
  const items = sidebarKeyItems();
  const i = items.indexOf(from);
  const next = items[i + delta];
  if (i >= 0 && next) next.focus();
}

// Enter and Space act as a click on the row itself; the arrow keys move between rows.
function onSidebarItemKey(item, e) {
  if (e.target !== item || e.altKey || e.ctrlKey || e.metaKey) return false;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    item.click();
    return true;
  }
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    focusNextSidebarItem(item, e.key === 'ArrowDown' ? 1 : -1);
    return true;
  }
  return false;
}

function openRowMenuFromKeys(menu) {
  closeRowMenus();
  setRowMenuOpen(menu, true);
  const first = menu.querySelector('button');
  if (first) first.focus();
}

function closeRowMenuToButton(menu, kebab) {
  setRowMenuOpen(menu, false);
  kebab.focus();
}

function wireRowKeys(row, kebab, menu) {
  row.addEventListener('keydown', (e) => onSidebarItemKey(row, e));
  kebab.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowDown') {
      e.preventDefault();
      e.stopPropagation();
      if (menu.classList.contains('open') && e.key !== 'ArrowDown') setRowMenuOpen(menu, false);
      else openRowMenuFromKeys(menu);
    }
  });
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      const items = Array.from(menu.querySelectorAll('button'));
      const n = items.length;
      const at = items.indexOf(document.activeElement);
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n].focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRowMenuToButton(menu, kebab);
    }
  });
  // Tabbing away closes the menu; a focus lost to a moved row (relatedTarget null) does not.
  menu.addEventListener('focusout', (e) => {
    if (e.relatedTarget && !menu.contains(e.relatedTarget) && e.relatedTarget !== kebab) setRowMenuOpen(menu, false);
  });
}

[titlePageStepItem, completionStepItem].forEach((item) => {
  if (item) item.addEventListener('keydown', (e) => onSidebarItemKey(item, e));
});

// Escape closes a row menu however it was opened; the focus goes back to its button when it was
// inside the menu.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  const open = stepList.querySelector('.kebab-menu.open');
  if (!open) return;
  const kebab = open.parentElement.querySelector('.kebab-btn');
  const inside = open.contains(document.activeElement);
  setRowMenuOpen(open, false);
  if (inside && kebab) kebab.focus();
});

// ---- drag reorder ----------------------------------------------------------------------------

function clearDropMarks() {
  stepRows().forEach((r) => r.classList.remove('drag-over', 'drag-over-below'));
}

function dropBelow(row, e) {
  const r = row.getBoundingClientRect();
  return e.clientY - r.top > r.height / 2;
}

// Where the dragged step lands: removing it first shifts the later indexes down.
function reorderDestination(src, destRowIndex, below) {
  let dest = below ? destRowIndex + 1 : destRowIndex;
  if (src < dest) dest -= 1;
  return dest;
}

function applyStepReorder(destRowIndex, below) {
  if (dragSrcIndex === null || dragSrcIndex === undefined || !(destRowIndex >= 0)) return;
  dragDropHandled = true;
  const src = dragSrcIndex;
  const dest = reorderDestination(src, destRowIndex, below);
  if (dest === src) return;
  const [moved] = steps.splice(src, 1);
  steps.splice(dest, 0, moved);
  current = dest;
  stepsChanged();
}

function wireRowDrag(row) {
  row.addEventListener('dragstart', (e) => {
    dragSrcIndex = rowIndex(row);
    dragPendingDest = null;
    dragDropHandled = false;
    row.classList.add('dragging');
    try {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', String(dragSrcIndex));
    } catch (err) { qlyReportError('Filling the step drag\'s data failed', err); }
  });
  row.addEventListener('dragenter', (e) => {
    if (dragSrcIndex !== null) e.preventDefault();
  });
  row.addEventListener('dragover', (e) => {
    if (dragSrcIndex === null) return;
    e.preventDefault();
    try { e.dataTransfer.dropEffect = 'move'; } catch (err) { qlyReportError('Setting the drop effect failed', err); }
    clearDropMarks();
    const below = dropBelow(row, e);
    row.classList.add('drag-over');
    if (below) row.classList.add('drag-over-below');
    dragPendingDest = { index: rowIndex(row), below };
  });
  row.addEventListener('drop', (e) => {
    e.preventDefault();
    applyStepReorder(rowIndex(row), dropBelow(row, e));
  });
  // Delivered always, unlike drop on some hosts: completes a drag from its last indicated place.
  row.addEventListener('dragend', () => {
    row.classList.remove('dragging');
    clearDropMarks();
    if (!dragDropHandled && dragPendingDest) applyStepReorder(dragPendingDest.index, dragPendingDest.below);
    dragSrcIndex = null;
    dragPendingDest = null;
    dragDropHandled = false;
  });
}

// ---- waiting for the pictures ----------------------------------------------------------------

function nextFrame() {
  return new Promise((r) => requestAnimationFrame(() => r()));
}

function imageDecoded(img) {
  if (typeof img.decode === 'function') return img.decode().catch((e) => qlyReportError('Decoding a sidebar preview failed', e));
  if (img.complete) return Promise.resolve();
  return new Promise((r) => {
    img.addEventListener('load', r, { once: true });
    img.addEventListener('error', r, { once: true });
  });
}

// Decoding is awaited, not loading: a data URL loads at once but shows only once decoded. Only
// the pictures of rows near view exist (the rest are made when scrolled to); frame thumbnails
// are not waited for.
async function awaitSidebarThumbnails(timeoutMs) {
  const limit = timeoutMs === undefined || timeoutMs === null ? THUMB_WAIT_MS : timeoutMs;
  const started = Date.now();
  const collect = () => Array.from(document.querySelectorAll('.thumb img'));
  let imgs = collect();
  if (!imgs.length) {
    await nextFrame();
    await nextFrame();
    imgs = collect();
  }
  const total = imgs.length;
  console.log('[Quillory] Waiting on ' + total + ' sidebar preview(s).');
  if (!total) return;
  let done = 0;
  const each = imgs.map((img) => imageDecoded(img).then(() => {
    done++;
    setSavingStage('Loading previews ' + done + ' of ' + total, done / total * 100);
  }));
  let timer = null;
  await Promise.race([
    Promise.all(each),
    new Promise((r) => { timer = setTimeout(r, limit); }),
  ]);
  clearTimeout(timer);
  console.log('[Quillory] Previews ready: ' + done + ' of ' + total + ' in ' + (Date.now() - started) + 'ms.');
}
