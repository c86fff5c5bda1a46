// The program's one strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF),
// its one lenient reader, and its one table of Unicode white space. Header only, so that the fuzz targets built straight from sources need nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qly {

// Length of the well-formed sequence that starts at s[i] (i < s.size()), or 0 when none does.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((p[k] & 0xc0) != 0x80) return 0;
  return n;
}

inline bool is_valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time: page snapshots and projects are mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// What the lenient reader gives for a byte that starts no well-formed sequence.
inline constexpr char32_t kNotACodePoint = 0xFFFFFFFF;

// Decodes the code point at s[i] (i < s.size()) and moves i past it; a byte that starts no
// well-formed sequence is passed alone and read as kNotACodePoint, so text from outside never stops
// a scan.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  const std::size_t n = utf8_sequence_length(s, i);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (n == 0) {
    ++i;
    return kNotACodePoint;
  }
  i += n;
  if (n == 1) return p[0];
  char32_t c = p[0] & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3f);
  return c;
}

// The characters with Unicode's White_Space property.
inline bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// s without the white space at either end; what is not UTF-8 is kept.
inline std::string_view trim_unicode_white_space(std::string_view s) {
  std::size_t start = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (is_unicode_white_space(next_code_point(s, i))) continue;
    if (start == s.size()) start = at;
    end = i;
  }
  return start < end ? s.substr(start, end - start) : s.substr(0, 0);
}

}  // namespace qly
