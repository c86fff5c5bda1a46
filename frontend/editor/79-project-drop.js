// Dropping a project or capture file anywhere on the window. The overlay invites the drop while a
// file is dragged over the window: from the page's own drag events, and from the shell's "file-drag"
// event, since the web view shows the page a drag from another program only at the drop.
// Uses: shared/06-report editor/12-steps editor/15-shell editor/78-project-open

let projectDragDepth = 0;
let shellFileDragActive = false;

const projectDropOverlay = document.createElement('div');
projectDropOverlay.id = 'projectDropOverlay';
projectDropOverlay.textContent = 'Drop a project .qly or capture .json file to load it';
document.body.appendChild(projectDropOverlay);

function syncProjectDropOverlay() {
  projectDropOverlay.classList.toggle('show', projectDragDepth > 0 || shellFileDragActive);
}

const dragHoldsFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));

function wireProjectDrop() {
  // Cancelled like dragover: the web view answers the motion that enters an element with dragenter
  // alone, and a drop released before the next motion would otherwise be refused.
  window.addEventListener('dragenter', (e) => {
    e.preventDefault();
    if (!dragHoldsFiles(e)) return;
    projectDragDepth++;
    syncProjectDropOverlay();
  });

  // Entering and leaving child elements fire these too; the count absorbs them.
  window.addEventListener('dragleave', () => {
    projectDragDepth = Math.max(0, projectDragDepth - 1);
    syncProjectDropOverlay();
  });

  window.addEventListener('dragover', (e) => { e.preventDefault(); });

  window.addEventListener('drop', (e) => {
    e.preventDefault();
    projectDragDepth = 0;
    shellFileDragActive = false;
    syncProjectDropOverlay();
    const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (!file) return;
    if (!/\.(json|qly)$/i.test(String(file.name || ''))) {
      showLoadError("That doesn't look like a project file. Expected a .qly or .json file.");
      return;
    }
    loadProjectFile(file);
  });
}

if (typeof window.addEventListener === 'function') wireProjectDrop();

if (isDesktopApp && window.__QUILLORY__.event && typeof window.__QUILLORY__.event.listen === 'function') {
  Promise.resolve(window.__QUILLORY__.event.listen('file-drag', (ev) => {
    shellFileDragActive = !!(ev && ev.payload && ev.payload.active);
    syncProjectDropOverlay();
  })).catch((err) => qlyReportError('file-drag listener failed', err));
}
