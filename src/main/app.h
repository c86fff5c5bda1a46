// What the running application hands to the native subsystems: the dispatcher their commands live in,
// the runtime, the event sink to the page and the application data directory.
#pragma once

#include "core/dispatcher.h"
#include "core/events.h"

#include <filesystem>

namespace qly {

struct AppHandle {
  Dispatcher& dispatcher;
  Runtime& runtime;
  EventSink& events;
  std::filesystem::path data_dir;  // holds "extension.json"
};

// Registers every subsystem's commands with the dispatcher (before the window exists).
void register_app_commands(AppHandle& app);

// The setup hook: runs once on the window thread after the main window exists and before the page's
// first command. Throws std::runtime_error on a failure that must stop start-up.
void setup_app(AppHandle& app);

// "$XDG_DATA_HOME/com.quillory.app"
std::filesystem::path app_data_dir();

}  // namespace qly
