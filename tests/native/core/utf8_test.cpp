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
