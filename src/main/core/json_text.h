// Writing JSON text directly, for values too large to go through a JSON tree.
#pragma once

#include <string>
#include <string_view>

namespace qly {

// The text as a JSON string literal (quotes included); "/" and non-ASCII bytes are kept as they are.
std::string json_string_literal(std::string_view text);

}  // namespace qly

namespace qly {

// Rewrites every "\uXXXX" escape of a lone UTF-16 surrogate (half of a pair, as JavaScript's
// JSON.stringify writes for a cut emoji) as "\ufffd", in place: the text keeps its length, and a strict
// JSON reader then reads the replacement character instead of refusing the whole text. Escapes of
// whole pairs are left alone. Returns how many were rewritten.
std::size_t replace_lone_surrogate_escapes(char* text, std::size_t size);
inline std::size_t replace_lone_surrogate_escapes(std::string& text) {
  return replace_lone_surrogate_escapes(text.data(), text.size());
}

// The value of the four hexadecimal digits at h (a "\uXXXX" escape's), or -1 when one is not a digit.
inline int hex4(const char* h) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = h[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace qly
