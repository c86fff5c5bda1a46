// Text helpers shared by the editor and the player builds. Author and captured text only ever
// reaches markup through escapeHtml; formatting markers are converted after escaping, so the
// two tags inserted here are the only ones that can appear.

function escapeHtml(text) {
  if (text === undefined || text === null || text === '') return '';
  return String(text).replace(/[&<>"]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&quot;'));
}

function formatTooltipText(text) {
  return escapeHtml(text)
    .replace(/\*\*([\s\S]+?)\*\*/g, '<b>$1</b>')
    .replace(/__([\s\S]+?)__/g, '<u>$1</u>');
}

// Page titles are often breadcrumbs; the first segment is the closest thing to a section name.
function cleanStepTitle(title) {
  if (title === undefined || title === null || title === '') return '';
  const text = String(title);
  const first = text.split(/\s*[|\u2013\u2014]\s*/)[0];
  return (first === '' ? text : first).trim();
}

// The step counter of the tooltip card, the modal card and the player's navigation: "3 / 10".
function qlyStepCount(index, total) {
  return (index + 1) + ' / ' + total;
}
