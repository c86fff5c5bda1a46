// The page's access to project files: save_qly_file, load_qly_file and decode_qly_bytes.
#pragma once

#include "core/dispatcher.h"

#include <string>
#include <string_view>

namespace qly {

void register_project_file_commands(Dispatcher& d);

// `text` (valid UTF-8) as one JSON string literal, as the page's JSON.parse reads it.
std::string json_string_literal(std::string_view text);

}  // namespace qly
