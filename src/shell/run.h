// The program's start-up: builds the application, its context on the 8 MiB start-up thread, then the
// window, the setup hook and the GTK event loop.
#pragma once

#include "app.h"

#include <functional>

namespace qly::shell {

struct RunOptions {
  // Commands of bench and test builds only; the shipped program passes none.
  std::function<void(AppHandle&)> register_extra;
  // Test builds: sees the key of every granted plug-in call (window thread).
  std::function<void(const std::string&)> plugin_observer;
};

// Returns the process exit code: 0 after the window closes, 101 when start-up fails.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace qly::shell
