// Walking JSON text the page's JSON.stringify wrote (or a project file holds) without a parser:
// members and elements are found by skipping values, so texts of hundreds of megabytes are passed
// over at memory speed and only the strings wanted are decoded. Malformed text is not diagnosed:
// callers use this where the page's own parse decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qly::json_scan {

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The index after the string whose opening quote is at i.
inline std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// The index after the value that starts at i.
inline std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

// f(raw key, value begin, value end) for each member of the object that `s` holds; false when it
// holds no object. The raw key is the text between its quotes, escapes undecoded.
template <class F>
bool for_each_member(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  if (i >= s.size() || s[i] != '{') return false;
  ++i;
  for (;;) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) return false;
    if (s[i] == '}') return true;
    if (s[i] != '"') return false;
    const std::size_t key_end = skip_string(s, i);
    const std::string_view key = s.substr(i + 1, key_end - i - 2);
    i = key_end;
    while (i < s.size() && (is_ws(s[i]) || s[i] == ':')) ++i;
    const std::size_t v = i;
    i = skip_value(s, i);
    f(key, v, i);
  }
}

// f(value begin, value end) for each element of the array that `s` holds; false when it holds none.
template <class F>
bool for_each_element(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  if (i >= s.size() || s[i] != '[') return false;
  ++i;
  for (;;) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) return false;
    if (s[i] == ']') return true;
    const std::size_t v = i;
    i = skip_value(s, i);
    if (i == v) return false;
    f(v, i);
  }
}

// Decodes the JSON string `quoted` (quotes included) into `out`. False for one that is not a well-formed
// string of well-formed UTF-8 without lone surrogates: the page would not hold the same text.
bool decode_string(std::string_view quoted, std::string& out);

}  // namespace qly::json_scan
