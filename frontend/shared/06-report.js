// Every caught error goes through here, so none passes unseen: the console gets what failed
// ("Save failed", "Could not open link") and the error; when the user's own action failed,
// `tell` (the build's way of saying so, given by the caller) is called with the error. The
// players have no one to tell: they pass none. A warning, not an error: the failure is handled.
function qlyReportError(what, err, tell) {
  const text = err && err.message ? err.message : String(err);
  console.warn('[Quillory] ' + what + ': ' + text, err);
  if (tell) tell(err);
}
