#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace qly;

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the eight-byte path", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},
      {"\xc3", false},             // cut short
      {"abcdefgh\xc3(", false},    // bad continuation after the fast path
      {"\xc0\xaf", false},         // overlong
      {"\xe0\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // above U+10FFFF
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << c.s;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtEitherEndOnly) {
  struct Case {
    std::string s, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      // Every White_Space character beyond ASCII, at both ends.
      {"\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000F9"
       "\u3000\u205f\u202f\u2029\u2028\u200a\u2005\u2000\u1680\u00a0\u0085",
       "F9"},
      {"\u3000", ""},
      {"\u3000Ctrl + F9\u3000", "Ctrl + F9"},  // inner blanks stay
      // Characters without the property stay.
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"\u180e\ufeff", "\u180e\ufeff"},
      {"\u2001\u200b", "\u200b"},
      // Bytes that are not UTF-8 are kept as they are, and end no scan.
      {" \xff ", "\xff"},
      {"\xc0\xa0", "\xc0\xa0"},  // an overlong no-break space is no space
      {" x\xe3\x80", "x\xe3\x80"},  // U+3000 cut short
      {"\xe3\x80\x80\xe3\x80", "\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.s), c.trimmed) << c.s;
}
