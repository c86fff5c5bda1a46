/*
 * Hands the address to GLib's default handler for it; nullopt means success, and the GError is
 * freed after copying.
 */
#include "open_link.h"

#include <gio/gio.h>

namespace qly::platform {

std::optional<std::string> open_in_browser(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return std::nullopt;
  std::string msg = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

}  // namespace qly::platform
