// The Demo Checklist dialog and its live preview on the stage: the launcher and panel with the
// players' markup, the launcher dragged into place (stored as fractions of the stage), and
// checklist items linked to steps.
// Uses: shared/06-report shared/50-canvas shared/60-cards editor/10-state editor/16-dialogs editor/40-stage
// Uses: editor/50-checklist-links

const CHECKLIST_LAUNCHER_MIN_SCALE = 1;
const CHECKLIST_PANEL_MIN_LEFT_VISIBLE = 128;
const CHECKLIST_PANEL_MIN_RIGHT_VISIBLE = 120;
const CHECKLIST_PANEL_HEADER_ROOM = 40;
const CHECKLIST_DOCK_EDGE = 28;

let checklistDialog = null;
// Where the author left the dialog; kept while the page is open.
let checklistPanelPos = null;
let checklistLauncherDrag = null;

function newChecklistItemId() {
  let r = '';
  for (let i = 0; i < 4; i++) r += Math.floor(Math.random() * 36).toString(36);
  return 'ci_' + Date.now().toString(36) + r;
}

// ---- the preview on the stage ----------------------------------------------------------------

function firstStageEl() {
  return stageWrap.querySelector('.stage');
}

function removeChecklistEditorPreview() {
  ['demoChecklistLauncher', 'demoChecklistPanel'].forEach((id) => {
    const el = document.getElementById(id);
    if (el) el.remove();
  });
}

function checklistPreviewElements() {
  let launcher = document.getElementById('demoChecklistLauncher');
  if (!launcher) {
    launcher = document.createElement('button');
    launcher.type = 'button';
    launcher.id = 'demoChecklistLauncher';
    launcher.title = 'Drag to reposition';
    wireLauncherDrag(launcher);
    stageWrap.appendChild(launcher);
  }
  let panel = document.getElementById('demoChecklistPanel');
  if (!panel) {
    panel = document.createElement('div');
    panel.id = 'demoChecklistPanel';
    stageWrap.appendChild(panel);
  }
  launcher.className = checklistLauncherDrag ? 'dragging' : '';
  panel.className = '';
  return { launcher, panel };
}

function positionChecklistPanel() {
  const launcher = document.getElementById('demoChecklistLauncher');
  const panel = document.getElementById('demoChecklistPanel');
  if (launcher && panel) qlyPlaceChecklistPanel(panel, launcher, stageWrap);
}

function renderChecklistEditorPreview() {
  if (!checklist.enabled) {
    removeChecklistEditorPreview();
    return;
  }
  const { launcher, panel } = checklistPreviewElements();
  const step = steps[current];
  qlyPlaceChecklistLauncher(launcher, stageWrap, firstStageEl(), getChecklistLauncherPos(), qlyStepViewport(step).vw);
  const items = qlyChecklistItemsOf(checklist);
  // Mid-progress, so the author sees both the ticked look and the fill.
  const ticked = new Set(items.length ? [String(items[0].id)] : []);
  launcher.innerHTML = qlyChecklistLauncherHtml(checklist, ticked.size, items.length);
  panel.innerHTML = qlyChecklistPanelHtml(checklist, items, ticked, steps.length, { editor: true });
  panel.style.display = 'block';
  positionChecklistPanel();
}

// ---- dragging the launcher -------------------------------------------------------------------

function wireLauncherDrag(launcher) {
  launcher.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const wrap = stageWrap.getBoundingClientRect();
    const st = firstStageEl();
    const sr = st ? st.getBoundingClientRect() : wrap;
    const lr = launcher.getBoundingClientRect();
    checklistLauncherDrag = {
      id: e.pointerId, wrap,
      stage: { left: sr.left - wrap.left + stageWrap.scrollLeft, top: sr.top - wrap.top + stageWrap.scrollTop,
        width: sr.width, height: sr.height },
      dx: e.clientX - lr.left, dy: e.clientY - lr.top,
      // Unrounded, so a drop on the stage's corner stores exactly 0.
      at: { x: lr.left - wrap.left + stageWrap.scrollLeft, y: lr.top - wrap.top + stageWrap.scrollTop },
    };
    launcher.classList.add('dragging');
    try { launcher.setPointerCapture(e.pointerId); } catch (err) { qlyReportError('Capturing the launcher drag\'s pointer failed', err); }
  });
  launcher.addEventListener('pointermove', (e) => {
    const d = checklistLauncherDrag;
    if (!d) return;
    if (!(e.buttons & 1)) {
      endLauncherDrag(launcher, e);
      return;
    }
    const maxX = Math.max(0, stageWrap.clientWidth - launcher.offsetWidth);
    const maxY = Math.max(0, stageWrap.clientHeight - launcher.offsetHeight);
    const x = Math.min(maxX, Math.max(0, e.clientX - d.wrap.left - d.dx));
    const y = Math.min(maxY, Math.max(0, e.clientY - d.wrap.top - d.dy));
    d.at = { x: x + stageWrap.scrollLeft, y: y + stageWrap.scrollTop };
    launcher.style.left = Math.round(d.at.x) + 'px';
    launcher.style.top = Math.round(d.at.y) + 'px';
    positionChecklistPanel();
  });
  launcher.addEventListener('pointerup', (e) => endLauncherDrag(launcher, e));
  launcher.addEventListener('pointercancel', (e) => endLauncherDrag(launcher, e));
}

// The drop is stored as fractions of the stage measured at the press, not limited to 0..1, and
// the launcher is drawn again from them.
function endLauncherDrag(launcher, e) {
  const d = checklistLauncherDrag;
  if (!d) return;
  checklistLauncherDrag = null;
  // Pointer and layout positions carry sub-pixel noise: less than a pixel from the stage's edge
  // is on the edge.
  const rel = (v) => (Math.abs(v) < 1 ? 0 : v);
  if (d.stage.width > 0 && d.stage.height > 0) {
    checklist.launcherPos = { x: rel(d.at.x - d.stage.left) / d.stage.width, y: rel(d.at.y - d.stage.top) / d.stage.height };
  }
  launcher.classList.remove('dragging');
  try { launcher.releasePointerCapture(e.pointerId); } catch (err) { qlyReportError('Releasing the launcher drag\'s pointer failed', err); }
  applyModalAnchor();
  renderChecklistEditorPreview();
  autosave();
}

// ---- the dialog ------------------------------------------------------------------------------

// Until the author moves it, the dialog sits at the window side away from the launcher.
function applyModalAnchor() {
  if (!checklistDialog) return;
  const { backdrop, box } = checklistDialog;
  if (checklistPanelPos) {
    box.style.position = 'fixed';
    box.style.margin = '0';
    box.style.left = checklistPanelPos.left + 'px';
    box.style.top = checklistPanelPos.top + 'px';
    return;
  }
  const right = getChecklistLauncherPos().x < 0.5;
  backdrop.style.alignItems = 'center';
  backdrop.style.justifyContent = right ? 'flex-end' : 'flex-start';
  box.style.position = '';
  box.style.margin = right ? '0 ' + CHECKLIST_DOCK_EDGE + 'px 0 0' : '0 0 0 ' + CHECKLIST_DOCK_EDGE + 'px';
}

function makeChecklistPanelDraggable(backdrop) {
  const box = backdrop.querySelector('.modal');
  const header = backdrop.querySelector('.modal-header');
  if (!box || !header || header.dataset.draggable) return;
  header.dataset.draggable = '1';
  header.style.cursor = 'move';
  header.style.userSelect = 'none';
  header.title = 'Drag to move this panel';
  let drag = null;
  header.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
    const r = box.getBoundingClientRect();
    drag = { id: e.pointerId, dx: e.clientX - r.left, dy: e.clientY - r.top, w: r.width };
    checklistPanelPos = { left: Math.round(r.left), top: Math.round(r.top) };
    applyModalAnchor();
    try { header.setPointerCapture(e.pointerId); } catch (err) { qlyReportError('Capturing the panel drag\'s pointer failed', err); }
  });
  header.addEventListener('pointermove', (e) => {
    if (!drag) return;
    if (!(e.buttons & 1)) {
      drag = null;
      return;
    }
    const left = Math.min(window.innerWidth - CHECKLIST_PANEL_MIN_RIGHT_VISIBLE,
      Math.max(CHECKLIST_PANEL_MIN_LEFT_VISIBLE - drag.w, e.clientX - drag.dx));
    const top = Math.min(window.innerHeight - CHECKLIST_PANEL_HEADER_ROOM, Math.max(0, e.clientY - drag.dy));
    checklistPanelPos = { left: Math.round(left), top: Math.round(top) };
    applyModalAnchor();
  });
  const end = (e) => {
    if (!drag) return;
    drag = null;
    try { header.releasePointerCapture(e.pointerId); } catch (err) { qlyReportError('Releasing the panel drag\'s pointer failed', err); }
  };
  header.addEventListener('pointerup', end);
  header.addEventListener('pointercancel', end);
}

function checklistField(labelText, control) {
  const field = document.createElement('div');
  field.className = 'field';
  const label = document.createElement('label');
  label.textContent = labelText;
  if (control.id) label.htmlFor = control.id;
  field.append(label, control);
  return field;
}

function checklistTextInput(id, value, placeholder, tag) {
  const el = document.createElement(tag || 'input');
  if (!tag) el.type = 'text';
  el.id = id;
  el.value = typeof value === 'string' ? value : '';
  el.placeholder = placeholder;
  return el;
}

function checklistItemRow(item, i, count) {
  const row = document.createElement('div');
  row.className = 'checklist-item-row';
  const text = document.createElement('input');
  text.type = 'text';
  text.className = 'checklist-item-input';
  text.placeholder = 'Item text';
  text.value = typeof item.text === 'string' ? item.text : '';
  text.addEventListener('input', () => {
    item.text = text.value;
    renderChecklistEditorPreview();
    autosave();
  });
  const select = document.createElement('select');
  select.className = 'checklist-item-step';
  select.title = 'Auto-complete this item when the viewer finishes a step';
  const manual = document.createElement('option');
  manual.value = '';
  manual.textContent = 'Manual check-off';
  select.appendChild(manual);
  steps.forEach((s, si) => {
    const o = document.createElement('option');
    o.value = String(si);
    o.textContent = 'Auto: after step ' + (si + 1);
    select.appendChild(o);
  });
  select.value = qlyItemLinked(item, steps.length) ? String(item.stepIndex) : '';
  select.addEventListener('change', () => {
    item.stepIndex = select.value === '' ? null : Number(select.value);
    rememberChecklistLink(item);
    renderChecklistEditorPreview();
    autosave();
  });
  const btn = (cls, label, title, disabled, fn) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn ghost ' + cls;
    b.textContent = label;
    b.title = title;
    b.disabled = disabled;
    b.addEventListener('click', fn);
    return b;
  };
  const move = (to) => {
    const items = checklist.items;
    const t = items[i];
    items[i] = items[to];
    items[to] = t;
    redrawChecklistDialog();
    autosave();
  };
  row.append(text, select,
    btn('checklist-item-up', '\u25B2', 'Move up', i === 0, () => move(i - 1)),
    btn('checklist-item-down', '\u25BC', 'Move down', i === count - 1, () => move(i + 1)),
    btn('checklist-item-del', '\u00D7', 'Delete item', false, () => {
      checklist.items.splice(i, 1);
      redrawChecklistDialog();
      autosave();
    }));
  return row;
}

function fillChecklistDialog(body) {
  body.replaceChildren();
  const toggle = document.createElement('label');
  toggle.className = 'field toggle-row';
  toggle.style.marginBottom = '6px';
  const tl = document.createElement('span');
  tl.style.fontSize = '12.5px';
  tl.textContent = 'Show a checklist launcher during the demo';
  const sw = document.createElement('span');
  sw.className = 'switch';
  const cb = document.createElement('input');
  cb.type = 'checkbox';
  cb.id = 'checklistEnabled';
  cb.checked = !!checklist.enabled;
  const track = document.createElement('span');
  track.className = 'track';
  sw.append(cb, track);
  toggle.append(tl, sw);
  cb.addEventListener('change', () => {
    checklist.enabled = cb.checked;
    renderChecklistEditorPreview();
    autosave();
  });
  const hint = document.createElement('div');
  hint.className = 'hint';
  hint.style.margin = '0 0 18px';
  hint.textContent = 'Stays on screen through every step: a persistent "getting started" guide, separate from any ' +
    'single step. A live preview shows on the editor view while these settings are open. Drag the button on the ' +
    'stage to position it.';
  body.append(toggle, hint);

  const texts = [
    ['checklistLauncherText', 'launcherText', 'Launcher button text', 'Get started'],
    ['checklistTitle', 'title', 'Checklist title', 'Getting Started'],
    ['checklistDescription', 'description', 'Description (optional)', 'A short line shown under the title when the checklist is open.', 'textarea'],
  ];
  texts.forEach(([id, field, label, placeholder, tag]) => {
    const el = checklistTextInput(id, checklist[field], placeholder, tag);
    if (tag) el.style.minHeight = '54px';
    el.addEventListener('input', () => {
      checklist[field] = el.value;
      renderChecklistEditorPreview();
      autosave();
    });
    body.appendChild(checklistField(label, el));
  });

  const itemsField = document.createElement('div');
  itemsField.className = 'field';
  const il = document.createElement('label');
  il.textContent = 'Checklist Items';
  const ih = document.createElement('div');
  ih.className = 'hint';
  ih.style.marginBottom = '8px';
  ih.textContent = 'Set an item to "Auto" and it checks itself off the moment the viewer finishes that step. ' +
    '"Manual check-off" items are clicked by the viewer.';
  const list = document.createElement('div');
  list.id = 'checklistItemsList';
  if (!Array.isArray(checklist.items)) checklist.items = [];
  const items = checklist.items;
  items.forEach((item, i) => { if (item && typeof item === 'object') list.appendChild(checklistItemRow(item, i, items.length)); });
  const add = document.createElement('button');
  add.type = 'button';
  add.className = 'btn ghost';
  add.id = 'addChecklistItemBtn';
  add.textContent = '+ Add item';
  add.addEventListener('click', () => {
    checklist.items.push({ id: newChecklistItemId(), text: '', stepIndex: null });
    redrawChecklistDialog();
    const inputs = checklistDialog && checklistDialog.backdrop.querySelectorAll('.checklist-item-input');
    if (inputs && inputs.length) inputs[inputs.length - 1].focus();
    autosave();
  });
  itemsField.append(il, ih, list, add);
  body.appendChild(itemsField);
}

function redrawChecklistDialog() {
  if (!checklistDialog) return;
  fillChecklistDialog(checklistDialog.body);
  makeChecklistPanelDraggable(checklistDialog.backdrop);
  applyModalAnchor();
  renderChecklistEditorPreview();
}

function closeChecklistSettingsModal() {
  removeChecklistEditorPreview();
  currentChecklistRepositionFn = null;
  if (checklistDialog) checklistDialog.backdrop.remove();
  checklistDialog = null;
}

// One dialog at a time: asking again brings the open one forward.
function showChecklistSettingsModal() {
  if (checklistDialog && checklistDialog.backdrop.isConnected) {
    const first = checklistDialog.backdrop.querySelector('input, textarea, select, button');
    if (first) first.focus();
    return;
  }
  followChecklistLinks();
  const { backdrop, box } = buildDialog('');
  backdrop.classList.add('checklist-settings-backdrop');
  const header = dialogHeader('Demo Checklist');
  const close = dialogButton('closeChecklistSettings', 'btn ghost', 'Close');
  close.addEventListener('click', closeChecklistSettingsModal);
  header.appendChild(close);
  const body = document.createElement('div');
  body.className = 'modal-body';
  box.append(header, body);
  document.body.appendChild(backdrop);
  checklistDialog = { backdrop, box, body };
  currentChecklistRepositionFn = renderChecklistEditorPreview;
  redrawChecklistDialog();
}

function wireChecklistMenu() {
  const item = document.getElementById('checklistSettingsMenuBtn');
  if (!item) return;
  item.addEventListener('click', () => {
    const menu = document.getElementById('fileMenuDropdown');
    if (menu) menu.classList.remove('open');
    showChecklistSettingsModal();
  });
}

if (stageWrap) wireChecklistMenu();
