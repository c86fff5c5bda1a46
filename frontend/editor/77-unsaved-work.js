// Work that no save holds: closing the window, Open and a dropped file ask before they throw it
// away. Every edit passes through autosave, which notes the change; a save or an open clears it.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/77-project-save

function hasUnsavedWork() {
  return unsavedChanges && steps.length > 0;
}

// Save / Don't Save / Cancel, in the dialogs' own chrome. Resolves "save", "discard" or "cancel";
// Escape and a click on the backdrop cancel.
function showUnsavedChangesModal() {
  const { backdrop, box } = buildDialog('width:440px;height:auto;max-height:60vh;');
  box.appendChild(dialogHeader('Save changes to this demo?'));
  const body = dialogBody();
  body.appendChild(dialogMessage('This demo has changes that are not saved in a project file. ' +
    "If you don't save them, they will be lost.", 'font-size:12.5px;line-height:1.55;white-space:pre-wrap;'));
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;justify-content:flex-end;gap:8px;margin-top:22px;';
  const discard = dialogButton('unsavedDiscard', 'btn ghost', "Don't Save");
  discard.style.marginRight = 'auto';
  const cancel = dialogButton('unsavedCancel', 'btn ghost', 'Cancel');
  const save = dialogButton('unsavedSave', 'btn primary', 'Save');
  row.append(discard, cancel, save);
  body.appendChild(row);
  box.appendChild(body);
  const q = questionDialog(backdrop, 'cancel');
  discard.addEventListener('click', () => q.finish('discard'));
  cancel.addEventListener('click', () => q.finish('cancel'));
  save.addEventListener('click', () => q.finish('save'));
  document.body.appendChild(backdrop);
  save.focus();
  return q.promise;
}

let unsavedQuestionOpen = false;

// Resolves true when the open demo may be closed or replaced: nothing is unsaved, the user chose
// not to save, or the save went through. A cancelled or failed save keeps the demo.
async function confirmUnsavedWork() {
  if (!hasUnsavedWork()) return true;
  // One question at a time: a second request while it is open is the same request.
  if (unsavedQuestionOpen) return false;
  unsavedQuestionOpen = true;
  try {
    const answer = await showUnsavedChangesModal();
    if (answer === 'discard') return true;
    if (answer !== 'save') return false;
    await onSaveProjectClick();
    return !hasUnsavedWork();
  } finally {
    unsavedQuestionOpen = false;
  }
}

// The shell asks before it closes the window; the page closes it once nothing would be lost.
listenToShellEvent('close-requested', () => {
  confirmUnsavedWork().then((go) => {
    if (go) return nativeInvoke('close_window');
    return null;
  }).catch((err) => qlyReportError('Closing the window failed', err));
});
