/*
 * Joins the application's identifier to the per-user folders GLib reports, and creates private
 * folders on request. Each path is worked out at its first use and kept for the life of the
 * process; asking for one creates nothing on disk.
 */
#include "platform/app_dirs.h"

#include "qly_app_identity.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qly::platform {

namespace {

// Missing folders are made 0700; existing ones stay as they are.
int make_missing_dirs(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const auto parent = dir.parent_path();
  // Parents come first because mkdir makes one level only. A relative path of one name has an
  // empty parent, which ends the recursion.
  if (!parent.empty() && parent != dir)
    if (int err = make_missing_dirs(parent)) return err;
  // EEXIST passes because someone else may have made the folder since the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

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

int make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return ENOENT;
  if (int err = make_missing_dirs(dir)) return err;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  // Folders made by earlier versions were open to everyone.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), st.st_mode & 07700) != 0)
    return errno;
  return 0;
}

}  // namespace qly::platform
