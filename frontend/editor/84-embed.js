// Embed code: an iframe snippet for an exported demo file hosted on the user's own site.
// Uses: shared/06-report editor/10-state

const EMBED_URL_PLACEHOLDER = 'https://www.example.com/demos/your-demo.html';
const EMBED_COPY_SHOWN_MS = 2000;
const embedModal = document.getElementById('embedModal');
const embedUrlInput = document.getElementById('embedUrlInput');
const embedHeightInput = document.getElementById('embedHeightInput');
const embedCodeOutput = document.getElementById('embedCodeOutput');
const copyEmbedBtn = document.getElementById('copyEmbedBtn');
const copyConfirm = document.getElementById('copyConfirm');
const closeEmbedBtn = document.getElementById('closeEmbed');
let copyConfirmTimer = null;

function embedSnippet(url, heightText) {
  const src = String(url).replace(/[&"<>]/g, (c) => (c === '&' ? '&amp;' : c === '"' ? '&quot;' : c === '<' ? '&lt;' : '&gt;'));
  const h = Math.trunc(parseFloat(heightText));
  const height = String(heightText).trim() === '' || !Number.isFinite(h) ? 700 : h;
  return ['<iframe src="' + src + '"', '        width="100%"', '        height="' + height + '"',
    '        style="border:none; border-radius:10px;"', '        loading="lazy">', '</iframe>'].join('\n');
}

function updateEmbedCode() {
  const url = embedUrlInput.value.trim() || EMBED_URL_PLACEHOLDER;
  embedCodeOutput.value = embedSnippet(url, embedHeightInput.value);
}

function showCopyResult(text) {
  copyConfirm.textContent = text;
  copyConfirm.style.display = 'block';
  clearTimeout(copyConfirmTimer);
  copyConfirmTimer = setTimeout(() => { copyConfirm.style.display = 'none'; }, EMBED_COPY_SHOWN_MS);
}

// "Copied!" only when a copy happened; otherwise the code is left selected for the keyboard.
async function copyEmbedCode() {
  const text = embedCodeOutput.value;
  let copied = false;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch (e) {
    // The older copy command may still work where the clipboard interface is refused.
    qlyReportError('Copying the embed code to the clipboard failed', e);
    embedCodeOutput.focus();
    embedCodeOutput.select();
    try {
      copied = document.execCommand('copy') === true;
    } catch (e2) {
      qlyReportError('Copying the embed code failed', e2);
      copied = false;
    }
  }
  if (copied) {
    showCopyResult('Copied!');
  } else {
    embedCodeOutput.focus();
    embedCodeOutput.select();
    showCopyResult('Could not copy automatically. The code is selected: press Ctrl+C to copy it.');
  }
}

if (embedModal && embedUrlInput && embedHeightInput && embedCodeOutput) {
  embedUrlInput.placeholder = EMBED_URL_PLACEHOLDER;
  if (embedBtn) {
    embedBtn.addEventListener('click', () => {
      updateEmbedCode();
      embedModal.classList.add('open');
    });
  }
  if (closeEmbedBtn) closeEmbedBtn.addEventListener('click', () => embedModal.classList.remove('open'));
  embedUrlInput.addEventListener('input', updateEmbedCode);
  embedHeightInput.addEventListener('input', updateEmbedCode);
  if (copyEmbedBtn && copyConfirm) copyEmbedBtn.addEventListener('click', copyEmbedCode);
}
