// Desktop capture: a global key takes a screenshot of a desktop program's window as a demo step.
#pragma once

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/text_store.h"

namespace qly {

// Adds the five desktop capture commands (before the window exists).
// `texts` keeps the large texts of the steps it emits (see attach_text_refs).
void register_desktop_capture_commands(Dispatcher& d, EventSink& events, TextStore& texts);

// The setup hook's part: creates the capture session and connects the global capture key. Having no
// X display does not stop start-up; the commands then answer with the reason. Throws
// std::runtime_error only when the key listener cannot be started.
void setup_desktop_capture(EventSink& events, TextStore& texts);

}  // namespace qly
