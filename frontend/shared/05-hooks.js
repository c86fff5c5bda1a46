// Calling a section's function by name: through the build's hook table (qlyHookTable, written by
// the page build at the end of each script), which sees the build's own scope.

// The function the build defines under this name, or null.
function qlyHookFn(name) {
  const table = qlyHookTable();
  const get = Object.prototype.hasOwnProperty.call(table.hooks, name) ? table.hooks[name] : null;
  const fn = get ? get() : (table.global ? globalThis[name] : undefined);
  return typeof fn === 'function' ? fn : null;
}
