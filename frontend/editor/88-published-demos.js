// "My Cloud Published Demos": the demos live on the hosting service, opened, renamed or deleted in
// place. The service's values reach the panel as text only.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/86-publish-service
// Uses: editor/87-publish-dialogs

function formatBytes(n) {
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  return (n / 1048576).toFixed(1) + ' MB';
}

function formatDate(iso) {
  if (iso === undefined || iso === null || iso === '') return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

// The count line as nodes: numbers from the service are written as numbers, never as markup.
function cloudDemoCountText(info) {
  const frag = document.createDocumentFragment();
  const count = Number(info && info.count) || 0;
  const max = info && info.max_demos !== undefined && info.max_demos !== null ? Number(info.max_demos) : null;
  if (max === null || Number.isNaN(max)) {
    frag.append(count + ' published ' + (count === 1 ? 'demo' : 'demos') + ' · unlimited on your plan');
  } else {
    frag.append(count + '/' + max + ' published demos used');
    if (count >= max) frag.append(' · ', textEl('strong', '', 'upgrade for more'));
  }
  return frag;
}

function cloudDemoRows(info) {
  const list = info && Array.isArray(info.demos) ? info.demos : [];
  return list.filter((d) => d && typeof d === 'object').map((d) => ({
    key: 'server:' + d.demo_id,
    demoId: d.demo_id === undefined || d.demo_id === null ? '' : String(d.demo_id),
    name: d.name === undefined || d.name === null ? '' : String(d.name),
    date: formatDate(d.updated_at || d.published_at),
    size: typeof d.size === 'number' && Number.isFinite(d.size) ? d.size : null,
    url: typeof d.url === 'string' ? d.url : '',
  }));
}

async function showMyCloudPublishedDemosPanel() {
  let info = null;
  let error = null;
  if (isDesktopApp) {
    try {
      info = await serviceCall('list_demos');
    } catch (e) {
      qlyReportError('Listing the published demos failed', e);
      error = errorText(e);
    }
  }
  const rows = cloudDemoRows(info);

  const { backdrop, box } = buildDialog('width:520px;height:auto;max-height:80vh;');
  backdrop.id = 'cloudDemosPanel';
  const header = dialogHeader('My Cloud Published Demos');
  const close = dialogButton('closeCloudDemos', 'btn ghost', 'Close');
  header.appendChild(close);
  close.addEventListener('click', () => backdrop.remove());
  const body = dialogBody();
  body.appendChild(textEl('p', 'cloud-intro', 'Every demo currently live on Quillory\'s cloud.'));
  if (rows.length) {
    const note = textEl('p', 'cloud-note');
    note.append('Cloud demos can be opened or deleted. To edit a demo, you need its locally saved ', textEl('code', '', '.qly'),
      ' project.');
    body.appendChild(note);
  }
  const countLine = textEl('div', 'cloud-count');
  countLine.id = 'cloudDemoCount';
  if (info && !error) {
    countLine.appendChild(cloudDemoCountText(info));
    body.appendChild(countLine);
  }
  if (error !== null) body.appendChild(textEl('div', 'cloud-error', 'Couldn\'t load published demos: ' + error + '.'));
  const empty = textEl('div', 'cloud-empty', 'Nothing published yet.');
  empty.id = 'cloudDemosEmpty';
  empty.style.display = rows.length || error !== null ? 'none' : '';
  body.appendChild(empty);
  const list = textEl('div', 'cloud-list');
  body.appendChild(list);

  const removeRow = (row, node) => {
    rows.splice(rows.indexOf(row), 1);
    node.remove();
    if (info && typeof info.count === 'number') {
      info.count = Math.max(0, info.count - 1);
      countLine.replaceChildren(cloudDemoCountText(info));
    }
    if (!rows.length) empty.style.display = '';
  };

  for (const row of rows) {
    const node = textEl('div', 'cloud-row');
    node.dataset.key = row.key;
    const texts = textEl('div', 'cloud-row-texts');
    const name = textEl('div', 'cloud-row-name', row.name);
    name.title = row.name;
    const meta = textEl('div', 'cloud-row-meta');
    meta.append(textEl('span', 'cloud-published', '● Published'), '\u00a0·\u00a0', row.date);
    if (row.size !== null) meta.append('\u00a0·\u00a0', formatBytes(row.size));
    texts.append(name, meta);
    const buttons = textEl('div', 'cloud-row-buttons');
    const open = row.url ? dialogButton('', 'btn ghost cloud-open', 'Open Link') : null;
    const rename = dialogButton('', 'btn ghost cloud-rename', 'Rename');
    const del = dialogButton('', 'btn ghost cloud-delete', 'Delete');
    [open, rename, del].forEach((b) => b && b.removeAttribute('id'));
    if (open) {
      open.addEventListener('click', () => openExternal(row.url));
      buttons.appendChild(open);
    }
    buttons.append(rename, del);
    node.append(texts, buttons);
    list.appendChild(node);

    rename.addEventListener('click', async () => {
      const next = await showPromptModal('Rename this demo', 'Only the name changes. The demo keeps its link.', row.name,
        'Rename');
      if (!next || next === row.name) return;
      rename.disabled = true;
      rename.textContent = 'Saving…';
      try {
        await renameDemoOnServer(row.demoId, next);
        row.name = next;
        name.textContent = next;
        name.title = next;
        if (publishedDemoId === row.demoId) projectName = next;
      } catch (e) {
        qlyReportError('Could not rename', e, () => showSimpleMessageModal('Could not rename', errorText(e)));
      } finally {
        rename.textContent = 'Rename';
        rename.disabled = false;
      }
    });

    del.addEventListener('click', async () => {
      const ok = await showConfirmModal('Delete this published demo?', '"' + row.name + '" will be removed from the cloud ' +
        'and its link will stop working immediately. This cannot be undone. Your local .qly project is not affected.',
      { danger: true, confirmLabel: 'Yes, delete', cancelLabel: 'Cancel' });
      if (!ok) return;
      const all = Array.from(buttons.querySelectorAll('button'));
      all.forEach((b) => { b.disabled = true; });
      del.textContent = 'Deleting…';
      try {
        await serviceCall('delete_demo', { demoId: row.demoId });
      } catch (e) {
        all.forEach((b) => { b.disabled = false; });
        del.textContent = 'Delete';
        qlyReportError('Delete failed', e, () => showSimpleMessageModal('Delete failed', errorText(e)));
        return;
      }
      // The open project's demo is gone: its next publish is a new demo, not "no changes".
      if (publishedDemoId === row.demoId) {
        publishedDemoId = null;
        lastPublishedSignature = null;
      }
      removeRow(row, node);
    });
  }

  box.append(header, body);
  document.body.appendChild(backdrop);
}
