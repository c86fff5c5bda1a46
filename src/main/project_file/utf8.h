#pragma once

#include <string_view>

namespace qly {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Runs of ASCII go 8 bytes at a time.
bool is_valid_utf8(std::string_view text);

}  // namespace qly
