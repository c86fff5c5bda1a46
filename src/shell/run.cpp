#include "run.h"

#include "gtk_shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace qly::shell {

namespace {

[[noreturn]] void fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  _exit(101);
}

}  // namespace

int run(int argc, char** argv, const ShellParts& parts) {
  mark_main_thread();
  // WebKitWebDriver starts the program with this argument; only then may an automation session drive it.
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  std::string error;
  auto context = build_context_on_startup_thread(error, parts.build_context);
  if (!context) fail_startup(error);

  if (!gtk_init_check(&argc, &argv)) fail_startup("error while running Quillory: cannot open the display");

  std::unique_ptr<GtkShell> shell;
  try {
    shell = GtkShell::create(*context, parts.dispatcher, parts.events, {automation});
  } catch (const std::exception& e) {
    fail_startup(std::string("Failed to setup app: ") + e.what());
  }
  Bridge& bridge = shell->bridge();
  if (parts.plugin_observer) bridge.set_plugin_observer(parts.plugin_observer);
  if (parts.part_filter) shell->set_part_filter(parts.part_filter);

  // Once, after the window exists and before any page call is dispatched: calls that arrive earlier
  // are held by the bridge until open().
  try {
    if (parts.setup) parts.setup();
  } catch (const std::exception& e) {
    fail_startup(std::string("Failed to setup app: ") + e.what());
  }
  bridge.open();

  gtk_main();
  // Closing the window ends the process; running tasks and server threads end with it.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace qly::shell
