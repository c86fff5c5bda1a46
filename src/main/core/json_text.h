// Writing JSON text directly, for values too large to go through a JSON tree.
#pragma once

#include <string>
#include <string_view>

namespace qly {

// The text as a JSON string literal (quotes included); "/" and non-ASCII bytes are kept as they are.
std::string json_string_literal(std::string_view text);

}  // namespace qly
