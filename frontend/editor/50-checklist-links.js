// Checklist items linked to steps follow their step through reorders and deletes. The sidebar
// redraw runs the following, so it comes before the sidebar; the Demo Checklist dialog sets links.
// Uses: shared/60-cards editor/10-state

// Each linked item's step object, so the link follows the step when the list changes.
let checklistLinkTargets = new WeakMap();
let checklistLinkSteps = null;

function rememberChecklistLink(item) {
  const s = typeof item.stepIndex === 'number' ? steps[item.stepIndex] : undefined;
  if (s) checklistLinkTargets.set(item, { step: s, index: item.stepIndex });
  else checklistLinkTargets.delete(item);
}
// Runs after every change of the step list (the sidebar redraw). Within one list a linked item
// moves with its step and loses its link when the step is deleted; a new list (a load, New Demo,
// Clear All Steps) takes the stored positions as they are.
function followChecklistLinks() {
  const items = qlyChecklistItemsOf(checklist);
  if (steps !== checklistLinkSteps) {
    checklistLinkSteps = steps;
    checklistLinkTargets = new WeakMap();
    items.forEach(rememberChecklistLink);
    return;
  }
  items.forEach((item) => {
    const target = checklistLinkTargets.get(item);
    // Not bound yet, or its link was set anew meanwhile: bind to the step at that place now.
    if (!target || target.index !== item.stepIndex) {
      rememberChecklistLink(item);
      return;
    }
    const at = steps.indexOf(target.step);
    if (at < 0) {
      item.stepIndex = null;
      checklistLinkTargets.delete(item);
    } else {
      item.stepIndex = at;
      target.index = at;
    }
  });
}
