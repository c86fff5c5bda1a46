#include "platform/app_dirs.h"

#include "qly_app_identity.h"

#include <glib.h>

namespace qly::platform {

const std::filesystem::path& app_data_dir() {
  static const auto dir = std::filesystem::path(g_get_user_data_dir()) / QLY_APP_IDENTIFIER;
  return dir;
}

const std::filesystem::path& app_config_dir() {
  static const auto dir = std::filesystem::path(g_get_user_config_dir()) / QLY_APP_IDENTIFIER;
  return dir;
}

const std::filesystem::path& app_cache_dir() {
  static const auto dir = std::filesystem::path(g_get_user_cache_dir()) / QLY_APP_IDENTIFIER;
  return dir;
}

}  // namespace qly::platform
