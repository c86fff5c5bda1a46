// What not every build has: the build's hooks table (qlyHookTable, written by the page build at the
// end of each script from the `hooks` of the build's manifest entry), which sees the build's own
// scope. A name every build defines is called directly.

// The build's hook of this name, or null where the build offers none.
function qlyHookFn(name) {
  const table = qlyHookTable();
  const fn = Object.prototype.hasOwnProperty.call(table, name) ? table[name]() : undefined;
  return typeof fn === 'function' ? fn : null;
}

// Calls the build's hook of this name; undefined where the build offers none. A failure is not
// caught here: it reaches the console like any other.
function callIfDefined(name, ...args) {
  const fn = qlyHookFn(name);
  return fn ? fn(...args) : undefined;
}
