/*
 * Writes JSON string literals and repairs surrogate escapes directly in character buffers, without
 * building a JSON tree.
 */
#include "core/json_text.h"

#include <cstring>

namespace qly {

std::string json_string_literal(std::string_view text) {
  // Sized in a first pass so a text of a hundred megabytes is allocated once.
  auto extra = [](unsigned char c) -> std::size_t {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 1;
    return c < 0x20 ? 5 : 0;
  };
  // The second loop writes through a bare pointer, so this size must match its output exactly. For
  // "a", a newline and byte 0x01: 3 + 2 quotes + 1 + 5 = 11 bytes.
  std::size_t size = text.size() + 2;
  for (unsigned char c : text)
    if (c < 0x20 || c == '"' || c == '\\') size += extra(c);
  std::string out(size, '\0');
  char* o = out.data();
  *o++ = '"';
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c >= 0x20 && c != '"' && c != '\\') {
      *o++ = static_cast<char>(c);
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\b': *o++ = 'b'; break;
      case '\f': *o++ = 'f'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      default:
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = hex[c >> 4];
        *o++ = hex[c & 15];
    }
  }
  *o = '"';
  return out;
}

}  // namespace qly

namespace qly {

std::size_t replace_lone_surrogate_escapes(char* text, std::size_t size) {
  std::size_t replaced = 0;
  char* const end = text + size;
  char* p = text;
  // Escapes are taken pair by pair from the left, so "\\ud800" (an escaped backslash) is no escape.
  while ((p = static_cast<char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p))))) {
    if (end - p < 2) break;
    if (p[1] != 'u' || end - p < 6) {
      p += 2;
      continue;
    }
    int u = hex4(p + 2);
    if (u >= 0xD800 && u <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
      int lo = hex4(p + 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        p += 12;
        continue;
      }
    }
    // hex4 gives -1 for bad digits, which falls outside this range, so a malformed escape is left
    // as it is.
    if (u >= 0xD800 && u <= 0xDFFF) {
      std::memcpy(p + 2, "fffd", 4);
      ++replaced;
    }
    p += 6;
  }
  return replaced;
}

}  // namespace qly
