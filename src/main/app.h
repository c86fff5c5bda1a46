// The composition root: builds the runtime, the dispatcher and the event sink, registers every
// subsystem with what it uses, and hands the shell what it needs.
#pragma once

#include "core/dispatcher.h"
#include "core/events.h"
#include "export/payload_store.h"
#include "shell/startup.h"

#include <functional>
#include <string>

namespace qly {

// Additions of test and benchmark builds; the shipped program passes none.
struct AppOptions {
  std::function<void(Dispatcher&, EventSink&, PayloadStore&)> register_extra;
  std::function<void(const std::string&)> plugin_observer;
  std::function<bool(const std::string&, std::size_t, bool)> part_filter;
  shell::ContextBuilder build_context = shell::generated_context;
};

// Returns the process exit code (0 after the window closes, 101 when start-up fails).
int run_application(int argc, char** argv, const AppOptions& options = {});

}  // namespace qly
