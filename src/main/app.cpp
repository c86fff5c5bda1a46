#include "app.h"

#include "capture_server/capture_server.h"
#include "core/settings.h"
#include "core/shell_commands.h"
#include "core/text_store.h"
#include "demo_service/demo_service_commands.h"
#include "desktop_capture/desktop_capture.h"
#include "export/export_command.h"
#include "export/payload_store.h"
#include "platform/app_dirs.h"
#include "platform/open_link.h"
#include "project_file/project_file_commands.h"
#include "shell/run.h"

#include <malloc.h>

#include <cstdio>

namespace qly {

int run_application(int argc, char** argv, const AppOptions& options) {
  // A setting that cannot work stops the program now, not at the first save or capture.
  if (auto problem = settings::startup_problem()) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    std::fflush(stderr);
    return 101;
  }

  // A demo's texts are hundreds of blocks of half a megabyte each. glibc would raise its threshold for
  // mapping a block of its own to 32 MiB after the first large block is freed, and from then on keep
  // every such text in heaps that a save or export leaves resident after it frees them: the next flow
  // then starts hundreds of megabytes up. With the threshold fixed, each is mapped on its own and
  // given back when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  // They live as long as the process: server threads and running tasks use them until it ends.
  auto* runtime = new Runtime();
  auto* dispatcher = new Dispatcher(*runtime);
  auto* events = new shell::PageEvents();
  const std::filesystem::path data_dir = platform::app_data_dir();
  // Texts spilled beyond the memory budget are whole captured pages: they go to the private cache.
  const std::filesystem::path& cache_dir = platform::app_cache_dir();
  platform::make_private_dir(cache_dir);
  auto* texts = new TextStore(cache_dir);
  auto* payloads = new PayloadStore();

  register_shell_commands(*dispatcher, platform::open_in_browser);
  register_project_file_commands(*dispatcher, *texts);
  register_export_command(*dispatcher, *payloads, *texts);
  register_demo_service_commands(*dispatcher, platform::app_config_dir() / "account.json", *payloads);
  register_desktop_capture_commands(*dispatcher, *events, *texts);
  register_capture_server_commands(*dispatcher);
  if (options.register_extra) options.register_extra(*dispatcher, *events, *payloads);

  shell::ShellParts parts{*dispatcher, *events, {}, options.build_context, options.plugin_observer};
  parts.part_filter = options.part_filter;
  parts.setup = [events, data_dir, texts] {
    restore_extension_seen(data_dir);
    spawn_capture_server(*events, data_dir, *texts);
    setup_desktop_capture(*events, *texts);
  };
  return shell::run(argc, argv, parts);
}

}  // namespace qly
