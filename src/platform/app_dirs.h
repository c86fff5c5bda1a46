// The user's folders of this application, named by its identifier ("com.quillory.app").
#pragma once

#include <filesystem>

namespace qly::platform {

// "$XDG_DATA_HOME/<identifier>": "extension.json" and the web view's storage.
const std::filesystem::path& app_data_dir();
// "$XDG_CONFIG_HOME/<identifier>": the account file.
const std::filesystem::path& app_config_dir();
// "$XDG_CACHE_HOME/<identifier>": the web view's caches.
const std::filesystem::path& app_cache_dir();

// Makes `dir` and its missing parents (mode 0700, as the XDG folders are made) and takes every access
// by other users away from `dir` itself when it is ours: it holds whole demos and the extension's
// record. 0, or the system error number.
int make_private_dir(const std::filesystem::path& dir);

}  // namespace qly::platform
