// Where the demo hosting service is, whether publishing can work now, and the calls every publish
// action shares: the account credentials, renaming, and the Publish menu itself.
// Uses: shared/06-report shared/10-text editor/10-state editor/15-shell editor/80-payload

const NO_ACCOUNT_MESSAGE = 'No publishing account is set up on this computer. Put your account file, account.json ' +
  'with your licenseKey, fingerprint and deviceId, in the folder com.quillory.app of your configuration folder ' +
  '(usually ~/.config/com.quillory.app/account.json), readable by you alone.';

// Read before every service call, so that an account file put in place while the app runs is used.
async function getAccountCredentials() {
  const creds = await nativeInvoke('account_credentials');
  if (!creds || typeof creds !== 'object') throw NO_ACCOUNT_MESSAGE;
  return { licenseKey: creds.licenseKey, fingerprint: creds.fingerprint, deviceId: creds.deviceId };
}

async function serviceCall(command, extra) {
  const creds = await getAccountCredentials();
  return nativeInvoke(command, Object.assign(creds, { serverUrl: PUBLISH_SERVER_URL }, extra || {}));
}

function suggestedDemoName() {
  if (titlePage && titlePage.enabled && String(titlePage.title || '').trim()) {
    return cutAtCodePoint(String(titlePage.title).trim(), 60);
  }
  const first = steps[0];
  const raw = first && typeof first.title === 'string' ? first.title : '';
  if (raw.trim()) {
    const cleaned = String(cleanStepTitle(raw)).trim();
    if (cleaned) return cutAtCodePoint(cleaned, 60);
  }
  return 'Demo ' + new Date().toLocaleDateString(undefined, { dateStyle: 'short' });
}

async function checkPublishConnectivity() {
  if (!isDesktopApp) return { applicable: false, ok: false, detail: 'Publishing is only available in the desktop app.' };
  try {
    await serviceCall('list_demos');
    return { applicable: true, ok: true, detail: 'The Quillory cloud was reached and accepted this account.' };
  } catch (e) {
    qlyReportError('Checking the publish account failed', e);
    return { applicable: true, ok: false, detail: errorText(e) };
  }
}

async function renameDemoOnServer(demoId, name) {
  await serviceCall('rename_demo', { demoId, name });
}

refreshPublishAvailability();
