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

}  // namespace qly::platform
