// Export: the demo as one self-contained ".html" player page, written by the native export_demo.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/77-project-save
// Uses: editor/80-payload

// The project's name without the characters file systems refuse, cut to 60 units.
function exportFileName(name) {
  const base = cutAtCodePoint(String(name === undefined || name === null ? '' : name).trim()
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, ''), 60);
  return base ? base + '.html' : 'demo.html';
}

function withHtmlExtension(path) {
  return /\.html?$/i.test(path) ? path : path + '.html';
}

async function exportDemo() {
  showSavingOverlay('Exporting your demo');
  try {
    setSavingStage('Preparing demo data…', null);
    await yieldToPaint();
    const payload = await demoPayloadForCommand(steps.slice());
    const params = buildPlayerParams(payload.payloadB64, true);
    const name = exportFileName(projectName);
    setSavingStage('Choose where to save…', null);
    await yieldToPaint();
    const shell = desktopShell();
    if (!shell) {
      hideSavingOverlay();
      showSimpleMessageModal('Export unavailable', 'Exporting a demo needs the Quillory desktop app.');
      return null;
    }
    const chosen = await shell.dialog.save({ defaultPath: name, filters: [{ name: 'HTML Demo', extensions: ['html'] }] });
    if (!chosen) return null;
    const path = withHtmlExtension(String(chosen));
    setSavingStage('Writing file…', null);
    await shell.core.invoke('export_demo', withPayloadRef({ path, params }, payload));
    hideSavingOverlay();
    showSimpleMessageModal('Demo exported', 'Saved to ' + path + '\n\nOpen it in any browser. It plays without a network connection.');
    return path;
  } catch (err) {
    hideSavingOverlay();
    qlyReportError('Export failed', err, () => showSimpleMessageModal('Export failed', errorText(err)));
    return null;
  } finally {
    hideSavingOverlay();
  }
}

if (exportBtn) exportBtn.addEventListener('click', exportDemo);
