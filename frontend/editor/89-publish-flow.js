// Publishing the open demo to the hosting service: the change check, the replace-or-new and naming
// questions, the upload, and the demo id written back into the project's own file.

// Two 32-bit accumulators folded over every UTF-16 unit of every chunk. The products exceed 2^53
// and are rounded as doubles on purpose: signatures stored in project files were made this way.
function payloadSignature(parts) {
  let h1 = 2166136261;
  let h2 = 2654435769;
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
  return h1.toString(16) + '-' + h2.toString(16) + '-' + parts.length;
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

function publishSignature(stepChunks, assetChunks) {
  return payloadSignature([...stepChunks, ...assetChunks, titlePage ? JSON.stringify(titlePage) : 'null',
    publishSettingsChunk()]);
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

    const dedup = deduplicateStepsForExport(steps, false);
    const stepChunks = stepsToJsonChunks(dedup.steps);
    const assetChunks = assetsToJsonChunks(dedup.assets);
    let signature = publishSignature(stepChunks, assetChunks);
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
        if (demoIndexable) signature = publishSignature(stepChunks, assetChunks);
      }
    }

    const payload = await compressPayloadForCommand(stepChunks, assetChunks);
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
        const json = await serializeProjectWithProgress();
        await nativeInvoke('save_qly_file', { path: currentProjectPath, json });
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
