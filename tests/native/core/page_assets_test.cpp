/*
 * Compares the page assets compiled into the program with the built files on disk, then checks how
 * find_page_asset() maps a request path to an entry and a content type.
 */
#include "core/embedded.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace qly::embedded;

namespace {

std::string read_file(const std::string& p) {
  // Binary mode keeps the bytes as they are. A missing file reads as an empty string, which then
  // shows up as a difference.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PageAssets, FiveEntriesIdenticalToTheBuiltSources) {
  ASSERT_EQ(page_assets_count, 5u);
  const char* keys[] = {"/index.html", "/editor.js", "/preview.html", "/preview-runtime.js", "/runtime.js"};
  for (const char* key : keys) {
    auto a = find_page_asset(key);
    ASSERT_TRUE(a) << key;
    EXPECT_EQ(a->bytes, read_file(std::string(QLY_FRONT_OUT) + key)) << key;
  }
  for (size_t i = 0; i < page_assets_count; ++i) EXPECT_TRUE(page_assets[i].brotli);
}

// A query or fragment is cut off before the lookup and "/" stands for the index page. The rest
// must equal a key exactly: case counts, the leading slash is required, and "/../index.html" is
// not resolved to "/index.html".
TEST(PageAssets, LookupIgnoresQueryAndTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;  // nullptr: not served
  } cases[] = {
      {"/preview.html?t=1734400000000", "text/html; charset=utf-8"},
      {"/preview.html", "text/html; charset=utf-8"},
      {"/editor.js#x", "text/javascript; charset=utf-8"},
      {"/runtime.js", "text/javascript; charset=utf-8"},
      {"/", "text/html; charset=utf-8"},
      {"/missing.js", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/../index.html", nullptr},
      {"index.html", nullptr},
  };
  for (const auto& c : cases) {
    auto a = find_page_asset(c.path);
    if (!c.type) {
      EXPECT_FALSE(a) << c.path;
      continue;
    }
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->content_type, c.type) << c.path;
  }
  EXPECT_EQ(find_page_asset("/preview.html?t=5")->bytes, find_page_asset("/preview.html")->bytes);
}

}  // namespace
