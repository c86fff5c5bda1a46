// export_demo: builds the player page and writes it to the file the user chose; with it,
// compress_payload (export/payload.h), which makes the page's payload.
#pragma once

#include "core/dispatcher.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qly {

class PayloadStore;
class TextStore;

// Also registers compress_payload and keep_payload.
void register_export_command(Dispatcher& d, PayloadStore& store, TextStore& texts);

// Writes `text` to `path` whole, as the project save does (platform::replace_file), so a failed write
// never destroys an earlier file. Returns "Could not write file: <reason>" on failure.
std::optional<std::string> export_write_task(const std::filesystem::path& path, std::string_view text);

}  // namespace qly
