// The exported build's own settings, joined before the player's sections. The player globals
// (STEPS, ASSETS and the rest) come from the player shell's boot script.

const QLY_EXPORTED_BUILD = true;
const STAGE_FULL_BLEED = typeof VIEWER_FULL_BLEED !== 'undefined' ? VIEWER_FULL_BLEED === true : false;
const STAGE_INSET_W = STAGE_FULL_BLEED ? 0 : 112;
const STAGE_INSET_H = STAGE_FULL_BLEED ? 0 : 76;
