// The GTK 3 / WebKitGTK backend: the main window, its web view, the app's own scheme (page assets
// and calls), dialogs, window dragging and event delivery. The only file that includes GTK.
#pragma once

#include "bridge.h"
#include "startup.h"

#include <functional>
#include <memory>
#include <string>

namespace qly::shell {

// Runs `task` on the GTK main thread: at once when called there, else queued in order.
bool run_on_main(std::function<void()> task);
// Marks the calling thread as the GTK main thread.
void mark_main_thread();

class GtkShell {
 public:
  struct Options {
    bool automation = false;  // started by WebKitWebDriver
  };
  // Creates the window "main" and starts loading the page; throws std::runtime_error.
  // Attaches the window to `events`.
  static std::unique_ptr<GtkShell> create(const AppContext& ctx, Dispatcher& dispatcher, PageEvents& events,
                                          const Options& opts);
  virtual ~GtkShell() = default;
  virtual Bridge& bridge() = 0;
  // Test builds: asked about each part of a large call or read of a kept answer (command, part index,
  // whether it is an answer's); false refuses the part.
  using PartFilter = std::function<bool(const std::string&, std::size_t, bool)>;
  virtual void set_part_filter(PartFilter f) = 0;
};

}  // namespace qly::shell
