// The exported build's start: the player shell's boot script has defined the player globals and
// filled STEPS and ASSETS before this script runs.
// Uses: player/common/099-start

qlyPlayerStart();
