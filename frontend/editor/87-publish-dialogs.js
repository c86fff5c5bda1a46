// The publish flow's dialogs: the name and replace questions, which sit above the progress overlay,
// and the result dialog with its own actions. Every text from the project, the service or the user
// goes in as text.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/73-new-demo
// Uses: editor/77-project-save editor/84-embed editor/86-publish-service

const CLOUD_ICON = '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M20 16.6A4.5 4.5 0 0 0 17.5 8h-1.3A7 7 0 1 0 4 14.9"/>' +
  '<polyline points="16 16 12 12 8 16"/><line x1="12" y1="12" x2="12" y2="21"/></svg>';
const REPLACE_ICON = '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="23 4 23 10 17 10"/>' +
  '<polyline points="1 20 1 14 7 14"/><path d="M3.5 9a9 9 0 0 1 14.9-3.4L23 10M1 14l4.6 4.4A9 9 0 0 0 20.5 15"/></svg>';

// The embed dialog's snippet at its default height.
function publishEmbedCode(url) {
  return embedSnippet(url, '700');
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(String(text));
    return true;
  } catch (e) {
    qlyReportError('Copying to the clipboard failed', e);
    return false;
  }
}

function textEl(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The card form the name and replace questions share: backdrop, card, close button, icon tile,
// heading and lead line. Resolves through questionDialog, so Escape and backdrop clicks answer
// `cancelValue` and no other key handler sees Escape.
function publishQuestionCard(icon, heading, lead, cancelValue) {
  const backdrop = textEl('div', 'pub-backdrop');
  const card = textEl('div', 'pub-card');
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  const close = textEl('button', 'pub-close');
  close.type = 'button';
  close.setAttribute('aria-label', 'Close');
  close.textContent = '×';
  const tile = textEl('div', 'pub-icon');
  tile.innerHTML = icon;
  const h = textEl('h2', 'pub-heading', heading);
  const p = textEl('p', 'pub-lead', lead);
  card.append(close, tile, h, p);
  backdrop.appendChild(card);
  const q = questionDialog(backdrop, cancelValue);
  close.addEventListener('click', () => q.finish(cancelValue));
  return { backdrop, card, q };
}

function showNameDemoModal(suggested) {
  const { backdrop, card, q } = publishQuestionCard(CLOUD_ICON, 'Name this demo',
    'Choose a name before publishing. You can rename it later from My Cloud Published Demos.', null);
  const label = textEl('label', 'pub-label', 'Demo name');
  const input = textEl('input', 'pub-input');
  input.type = 'text';
  input.id = 'nameDemoInput';
  input.value = suggested === undefined || suggested === null ? '' : String(suggested);
  label.htmlFor = input.id;
  const help = textEl('div', 'pub-help', 'You can rename this later from My Cloud Published Demos.');
  const row = textEl('div', 'pub-actions pub-actions-equal');
  const cancel = textEl('button', 'btn ghost', 'Cancel');
  cancel.type = 'button';
  const publish = textEl('button', 'btn primary', 'Publish');
  publish.type = 'button';
  publish.id = 'nameDemoPublish';
  row.append(cancel, publish);
  card.append(label, input, help, row);

  const sync = () => { publish.disabled = input.value.trim() === ''; };
  const submit = () => {
    const name = input.value.trim();
    if (name) q.finish(name);
  };
  input.addEventListener('input', sync);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  });
  publish.addEventListener('click', submit);
  cancel.addEventListener('click', () => q.finish(null));
  sync();
  document.body.appendChild(backdrop);
  input.focus();
  input.select();
  return q.promise;
}

function showReplacePublishedDemoModal(demoName, demoUrl) {
  const { backdrop, card, q } = publishQuestionCard(REPLACE_ICON, 'Replace published demo?',
    'This recording is already live. Choose whether to replace it or publish a separate copy.', false);
  const live = textEl('div', 'pub-live');
  const caption = textEl('div', 'pub-live-caption', 'Current live demo');
  const line = textEl('div', 'pub-live-row');
  const texts = textEl('div', 'pub-live-texts');
  const name = textEl('div', 'pub-live-name', String(demoName));
  name.title = String(demoName);
  const url = textEl('div', 'pub-live-url', String(demoUrl));
  url.title = String(demoUrl);
  texts.append(name, url);
  const copy = textEl('button', 'btn ghost pub-copy', 'Copy link');
  copy.type = 'button';
  copy.title = 'Copy link';
  copy.setAttribute('aria-label', 'Copy link');
  copy.addEventListener('click', async () => {
    if (!(await copyText(demoUrl))) return;
    copy.textContent = 'Copied';
    setTimeout(() => { copy.textContent = 'Copy link'; }, 1400);
  });
  line.append(texts, copy);
  live.append(caption, line);
  const note = textEl('p', 'pub-note', 'Anyone using the existing link will see this updated recording if you replace it.');
  const row = textEl('div', 'pub-actions');
  const cancel = textEl('button', 'btn link pub-cancel', 'Cancel');
  cancel.type = 'button';
  const asNew = textEl('button', 'btn', 'Publish as a new demo');
  asNew.type = 'button';
  asNew.id = 'publishAsNewBtn';
  const replace = textEl('button', 'btn primary', 'Replace existing');
  replace.type = 'button';
  replace.id = 'replaceExistingBtn';
  row.append(cancel, asNew, replace);
  card.append(live, note, row);
  cancel.addEventListener('click', () => q.finish(false));
  asNew.addEventListener('click', () => q.finish('new'));
  replace.addEventListener('click', () => q.finish('replace'));
  document.body.appendChild(backdrop);
  replace.focus();
  return q.promise;
}

// A button that reads "Copied!" for a moment once the clipboard took `text`; a refusal leaves it as it was.
function copyButton(id, label, text) {
  const b = dialogButton(id, 'btn', label);
  b.addEventListener('click', async () => {
    if (!(await copyText(text))) return;
    b.textContent = 'Copied!';
    setTimeout(() => { b.textContent = label; }, 1500);
  });
  return b;
}

function showPublishResultModal(url, wasUpdate, linkChanged) {
  const { backdrop, box } = buildDialog('width:560px;height:auto;max-height:85vh;');
  backdrop.classList.add('pub-result');
  const header = dialogHeader(wasUpdate ? 'Demo Updated' : 'Demo Published');
  const close = dialogButton('closePublishResult', 'btn ghost', 'Close');
  header.appendChild(close);
  close.addEventListener('click', () => backdrop.remove());
  const body = dialogBody();

  const lead = textEl('p', 'pub-result-lead');
  if (linkChanged) {
    lead.append(textEl('strong', '', 'Your demo has a new link.'), ' It was first published with a different license key, ' +
      'so it was published as a new demo. Update anywhere you shared or embedded the old link:');
  } else {
    lead.textContent = wasUpdate ? 'The same link now shows your latest changes:' : 'Anyone with this link can view it:';
  }
  const field = textEl('input', 'pub-result-url');
  field.type = 'text';
  field.readOnly = true;
  field.id = 'publishResultUrl';
  field.value = String(url);
  field.addEventListener('click', () => field.select());
  body.append(lead, field);

  if (publishedDemoId) {
    const row = textEl('div', 'pub-result-name');
    const bold = textEl('strong', '', projectName || 'Untitled Demo');
    const rename = dialogButton('publishResultRename', 'btn ghost pub-small', 'Rename');
    row.append('Published as ', bold, rename);
    rename.addEventListener('click', async () => {
      const current = projectName || 'Untitled Demo';
      const name = await showPromptModal('Rename this demo', 'Only the name changes. The link above keeps working.',
        current, 'Rename');
      if (!name || name === current) return;
      rename.disabled = true;
      try {
        await renameDemoOnServer(publishedDemoId, name);
        projectName = name;
        bold.textContent = name;
      } catch (e) {
        qlyReportError('Could not rename', e, () => showSimpleMessageModal('Could not rename', errorText(e)));
      } finally {
        rename.disabled = false;
      }
    });
    body.appendChild(row);
  }

  const copies = textEl('div', 'pub-result-copies');
  copies.append(copyButton('copyPublishLink', 'Copy Link', url), copyButton('copyPublishEmbed', 'Copy Embed Code',
    publishEmbedCode(url)));
  body.appendChild(copies);

  if (isDesktopApp && !projectSavedToFile) {
    const offer = textEl('div', 'pub-save-offer');
    const note = textEl('p');
    note.append('What\'s published is a finished demo, not an editable project. Save a ', textEl('code', '', '.qly'),
      ' and you can reopen it later, change it, and publish again to the same link. Without one, editing this demo ' +
      'means recording it from scratch.');
    const save = dialogButton('publishResultSave', 'btn primary', 'Save Project (.qly)');
    save.addEventListener('click', async () => {
      save.disabled = true;
      save.textContent = 'Saving…';
      try {
        const path = await saveProjectAs();
        if (path) {
          save.textContent = 'Saved';
          return;
        }
      } catch (e) {
        qlyReportError('Could not save', e, () => showSimpleMessageModal('Could not save', errorText(e)));
      }
      save.textContent = 'Save Project (.qly)';
      save.disabled = false;
    });
    offer.append(textEl('strong', '', 'Save this project before you close the app'), note, save);
    body.appendChild(offer);
  }

  if (isDesktopApp) {
    const fresh = textEl('div', 'pub-new-project');
    const start = dialogButton('publishResultNewProject', 'btn', 'Start New Project');
    const hint = textEl('div', 'hint', 'Clears this editor so you can record your next demo separately. ' +
      'This one stays published at the link above.');
    start.addEventListener('click', async () => {
      const ok = await showConfirmModal('Start a new project?', 'The editor will be cleared. This demo stays published ' +
        'at its link either way. This only clears what\'s shown here.', { confirmLabel: 'Clear the editor' });
      if (!ok) return;
      backdrop.remove();
      startNewProject();
    });
    fresh.append(start, hint);
    body.appendChild(fresh);
  }

  box.append(header, body);
  document.body.appendChild(backdrop);
}
