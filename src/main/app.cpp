#include "app.h"

#include "core/shell_commands.h"
#include "platform/open_link.h"

#if QLY_HAVE_PROJECT_FILE
#include "project_file/project_file_commands.h"
#endif
#if QLY_HAVE_EXPORT
#include "export/export_command.h"
#endif
#if QLY_HAVE_DEMO_SERVICE
#include "demo_service/demo_service_commands.h"
#endif
#if QLY_HAVE_CAPTURE_SERVER
#include "capture_server/capture_server.h"
#endif
#if QLY_HAVE_DESKTOP_CAPTURE
#include "desktop_capture/desktop_capture.h"
#endif

#include <glib.h>

namespace qly {

void register_app_commands(AppHandle& app) {
  register_shell_commands(app.dispatcher, platform::open_in_browser);
#if QLY_HAVE_PROJECT_FILE
  register_project_file_commands(app.dispatcher);
#endif
#if QLY_HAVE_EXPORT
  register_export_command(app.dispatcher);
#endif
#if QLY_HAVE_DEMO_SERVICE
  register_demo_service_commands(app.dispatcher);
#endif
#if QLY_HAVE_DESKTOP_CAPTURE
  register_desktop_capture_commands(app);
#endif
}

void setup_app(AppHandle& app) {
#if QLY_HAVE_CAPTURE_SERVER
  restore_extension_seen(app.data_dir);
  spawn_capture_server(app);
#endif
#if QLY_HAVE_DESKTOP_CAPTURE
  setup_desktop_capture(app);
#endif
  (void)app;
}

std::filesystem::path app_data_dir() { return std::filesystem::path(g_get_user_data_dir()) / "com.quillory.app"; }

}  // namespace qly
