// Settings of the native side. Each has a compiled-in default chosen when the program is built; the
// two secrets can be overridden at run time by environment variables. No setting is ever logged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qly::settings {

// 31 printable ASCII characters shared with the browser extension (QUILLORY_PAIRING_TOKEN).
const std::string& pairing_token();

// The 32-byte AES-256 key of project files (QUILLORY_PROJECT_FILE_KEY, 64 hex digits).
const std::array<std::uint8_t, 32>& project_file_key();

// Checked once at start-up: the line to print when a setting cannot work (it names the setting,
// never its value), or none.
std::optional<std::string> startup_problem();

// The https origin under which the demo hosting service serves published demos.
const std::string& player_hosting_origin();

}  // namespace qly::settings
