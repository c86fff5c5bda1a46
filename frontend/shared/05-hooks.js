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

// A point in an earlier section's flow that later sections fill in, so the earlier section never
// names them: it declares the point and runs it where the parts belong; each later section adds
// its part at load, and the parts run in join order.
function qlyFlowPoint() {
  const parts = [];
  const run = (...args) => {
    for (const part of parts) part(...args);
  };
  run.add = (part) => {
    parts.push(part);
  };
  return run;
}
