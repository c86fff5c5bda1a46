#include "core/json_text.h"

namespace qly {

std::string json_string_literal(std::string_view text) {
  // Sized in a first pass so a text of a hundred megabytes is allocated once.
  auto extra = [](unsigned char c) -> std::size_t {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 1;
    return c < 0x20 ? 5 : 0;
  };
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
