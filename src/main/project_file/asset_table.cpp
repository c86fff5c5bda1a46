#include "project_file/asset_table.h"

// Placeholder bodies until the port lands: no deduplication, no expansion.
namespace qly {

DedupResult dedupe_step_texts(std::vector<StepTexts> steps) { return DedupResult{std::move(steps), {}}; }

std::string rehydrate_assets(std::string text, const std::function<const std::string*(std::string_view)>&) {
  return text;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

void append_json_string(std::string& out, std::string_view utf8) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace qly
