// Runs the shell with what the entry point composed: builds the context on the 8 MiB start-up thread,
// then the window, runs the setup hook and the GTK event loop.
#pragma once

#include "bridge.h"
#include "startup.h"

#include <functional>
#include <string>

namespace qly::shell {

struct ShellParts {
  Dispatcher& dispatcher;  // the application's own commands
  PageEvents& events;      // the event sink the subsystems were given; the window is attached to it
  // The setup hook: once, on the window thread, after the main window exists and before the page's
  // first call is dispatched. Throws std::runtime_error on a failure that must stop start-up.
  std::function<void()> setup;
  ContextBuilder build_context = generated_context;
  // Test builds: sees the key of every granted plug-in call (window thread).
  std::function<void(const std::string&)> plugin_observer;
  // Test builds: asked about each part of a large call or read of a kept answer (command, part index,
  // whether it is an answer's); false refuses the part.
  std::function<bool(const std::string&, std::size_t, bool)> part_filter;
};

// Returns the process exit code: 0 after the window closes, 101 when start-up fails.
int run(int argc, char** argv, const ShellParts& parts);

}  // namespace qly::shell
