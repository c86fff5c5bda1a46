// The exported build: the player shell's boot script has defined the player globals and filled
// STEPS and ASSETS before this script runs.

const QLY_EXPORTED_BUILD = true;
qlyPlayerStart();
