// Publishing the open demo to the hosting service: the change check, the replace-or-new and naming
// questions, the upload, and the demo id written back into the project's own file.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/40-stage editor/76-assets
// Uses: editor/77-project-save editor/80-payload editor/86-publish-service editor/87-publish-dialogs

// Two 32-bit accumulators folded over every UTF-16 unit of every chunk. The products exceed 2^53
// and are rounded as doubles on purpose: signatures stored in project files were made this way.
// The fold goes on from `state` (the app folds the payload's chunks as it writes them) and counts
// the chunks.
const SIGNATURE_START = Object.freeze({ h1: 2166136261, h2: 2654435769, count: 0 });

function foldSignature(state, parts) {
  let h1 = state.h1;
  let h2 = state.h2;
  const two32 = 4294967296;
  const mod = (x) => {
    const r = x % two32;
    return r < 0 ? r + two32 : r;
  };
  for (const part of parts) {
    const s = String(part);
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      h1 = mod(((h1 | 0) ^ c) * 16777619);
      h2 = mod((h2 + c) * 2246822507 + 1);
    }
  }
  return { h1, h2, count: state.count + parts.length };
}

function signatureText(state) {
  return state.h1.toString(16) + '-' + state.h2.toString(16) + '-' + state.count;
}

function payloadSignature(parts) {
  return signatureText(foldSignature(SIGNATURE_START, parts));
}

// A service message may carry a machine-readable code in front: "code|message".
function publishErrorMessage(text) {
  const s = String(text);
  const bar = s.indexOf('|');
  if (bar > 0 && /^[a-z][a-z0-9_]{1,31}$/.test(s.slice(0, bar))) return s.slice(bar + 1);
  return s;
}

// What the player is built from besides the payload: a change to any of it must publish again.
function publishSettingsChunk() {
  const params = buildPlayerParams('');
  const rest = {};
  for (const [k, v] of Object.entries(params)) if (k !== 'payloadB64' && k !== 'titlePageJson') rest[k] = v;
  return JSON.stringify(rest);
}

// `fold`: the signature state after the payload's step and asset chunks.
function publishSignature(fold) {
  return signatureText(foldSignature(fold, [titlePage ? JSON.stringify(titlePage) : 'null', publishSettingsChunk()]));
}

// How many chunks stepsToJsonChunks or assetsToJsonChunks makes of n entries.
const jsonChunkCount = (n) => (n ? 2 * n + 1 : 2);

// The payload to publish and the signature state over its step and asset chunks. In the app the
// payload is written and folded there from the demo document; the chunk count is added here, as
// the page's own chunks would have counted it. Else (or when a text cannot go that way) both come
// from the page's chunks, and the payload is compressed only when asked for.
async function preparePublishPayload(stepList) {
  const kept = await keepDemoPayload(stepList, true);
  if (kept) {
    if (!Number.isFinite(kept.h1) || !Number.isFinite(kept.h2)) throw new Error('The app did not sign the compressed demo.');
    // The app does not say how many assets the table has; the page's own table has as many.
    const assetCount = Object.keys(deduplicateStepsForExport(stepList, false).assets).length;
    const count = jsonChunkCount(stepList.length) + jsonChunkCount(assetCount);
    return { fold: { h1: kept.h1, h2: kept.h2, count }, payload: async () => kept.payload };
  }
  const dedup = deduplicateStepsForExport(stepList, false);
  const stepChunks = stepsToJsonChunks(dedup.steps);
  const assetChunks = assetsToJsonChunks(dedup.assets);
  return { fold: foldSignature(SIGNATURE_START, [...stepChunks, ...assetChunks]),
    payload: () => compressPayloadForCommand(stepChunks, assetChunks) };
}

let publishRunning = false;

async function publishToCloud() {
  const item = document.getElementById('publishToCloudMenuBtn');
  if ((item && item.disabled) || !steps.length || publishRunning) return;
  publishRunning = true;
  const title = item ? item.querySelector('.publish-menu-item-title') : null;
  const titleText = title ? title.textContent : '';
  if (item) item.disabled = true;
  if (title) title.textContent = 'Publishing…';
  try {
    showSavingOverlay('Publishing your demo');
    setSavingStage('Preparing demo data…', null);
    await yieldToPaint();
    // A step takes its zoom region when first shown: the shown one is in what is published. The
    // render reveals by its own timer at the latest, then on a frame, which a busy machine delays.
    await whenStageRevealed(3 * STAGE_REVEAL_TIMEOUT_MS);

    const prepared = await preparePublishPayload(steps.slice());
    let signature = publishSignature(prepared.fold);
    if (publishedDemoId && lastPublishedSignature === signature) {
      showSimpleMessageModal('No changes to publish', 'This demo hasn\'t changed since it was last published, so nothing was sent.');
      return;
    }

    let target = publishedDemoId;
    if (target) {
      const shownName = (projectName || '').trim() || 'Untitled Demo';
      const answer = await showReplacePublishedDemoModal(shownName, PUBLISH_SERVER_URL + '/' + target + '/');
      if (!answer) return;
      if (answer === 'new') target = null;
    }
    if (!target) {
      const own = (projectName || '').trim();
      const name = await showNameDemoModal(own && own !== 'Untitled Demo' ? own : suggestedDemoName());
      if (name === null) return;
      if (name !== projectName) {
        projectName = name;
        // The name is in the transcript of an indexable demo.
        if (demoIndexable) signature = publishSignature(prepared.fold);
      }
    }

    const payload = await prepared.payload();
    const params = buildPlayerParams(payload.payloadB64);
    setSavingStage('Uploading to the Quillory cloud…', null);
    await yieldToPaint();
    const creds = await getAccountCredentials();
    const result = await nativeInvoke('publish_demo', withPayloadRef(Object.assign({ params }, creds, {
      serverUrl: PUBLISH_SERVER_URL, demoId: target || null, name: projectName }), payload));
    const wasUpdate = !!target;
    const returnedId = result && typeof result.demo_id === 'string' ? result.demo_id : '';
    publishedDemoId = returnedId || publishedDemoId;
    lastPublishedSignature = signature;
    // The demo's link is part of the project: unsaved until the file below (or a save) holds it.
    autosave();

    let writeBackError = null;
    if (currentProjectPath && isDesktopApp) {
      setSavingStage('Updating your project file…', null);
      await yieldToPaint();
      try {
        await writeProjectFile(currentProjectPath, 'Updating your project file…');
        unsavedChanges = false;
      } catch (e) {
        qlyReportError('Could not write the demo id back into the project file', e);
        writeBackError = errorText(e);
      }
    }

    const linkChanged = wasUpdate && returnedId !== '' && returnedId !== target;
    showPublishResultModal(result && result.url ? String(result.url) : '', wasUpdate && !linkChanged, linkChanged);
    if (writeBackError !== null) {
      showSimpleMessageModal('Could not update the project file', 'The demo was published, but its link could not be ' +
        'written into ' + currentProjectPath + ': ' + writeBackError + '\nSave the project again to keep the link with it.');
    }
  } catch (e) {
    qlyReportError('Publish failed', e, () => showSimpleMessageModal('Publish failed', publishErrorMessage(errorText(e))));
  } finally {
    hideSavingOverlay();
    if (title) title.textContent = titleText;
    publishRunning = false;
    refreshPublishAvailability();
  }
}
