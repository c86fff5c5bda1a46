// The preview build's player globals, joined before the player's sections. The starter fills them
// from the editor's hand-off record in IndexedDB.

const QLY_EXPORTED_BUILD = false;
let SHOW_CHROME, TITLE_PAGE, COMPLETION_STEP, CHECKLIST, NAV_SETTINGS, NAV_POSITION, NAV_BACK_TEXT, NAV_NEXT_TEXT;
let STEPS = [];
let ASSETS = {};
