/*
 * Walks the text once from lead byte to lead byte and answers false at the first sequence that
 * breaks the rules; an empty text is valid.
 */
#include "project_file/utf8.h"

#include <cstdint>
#include <cstring>

namespace qly {

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A high bit in any of the eight bytes ends the fast path; the code below takes one
      // character before it is tried again.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    auto cont = [&](std::size_t k) { return (s[i + k] & 0xC0) == 0x80; };
    if (c < 0x80) {
      ++i;
    } else if (c < 0xC2) {
      return false;  // stray continuation byte or overlong two-byte form
    } else if (c < 0xE0) {
      // The length test comes first, so cont never reads past the end and a character cut short is
      // invalid.
      if (i + 1 >= n || !cont(1)) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (i + 2 >= n || !cont(1) || !cont(2)) return false;
      if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0)) return false;  // overlong, surrogate
      i += 3;
    } else if (c < 0xF5) {
      if (i + 3 >= n || !cont(1) || !cont(2) || !cont(3)) return false;
      if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90)) return false;  // overlong, > U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace qly
