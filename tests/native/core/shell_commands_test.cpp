#include "core/shell_commands.h"

#include "qly_build_ids.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

using namespace qly;

namespace {

// Plain fields suffice because these commands answer inside invoke(), on the test's own thread.
struct Probe : Responder {
  bool ok = false;
  std::string text;
  int answers = 0;
  void resolve(std::string t) override { ok = true, text = std::move(t), answers++; }
  void reject(std::string t) override { ok = false, text = std::move(t), answers++; }
};

TEST(BuildInfo, ThreeKeysInOrderWithFixedForms) {
  Runtime rt{1, 1};
  Dispatcher d{rt};
  register_shell_commands(d, [](const std::string&) { return std::nullopt; });
  auto p = std::make_shared<Probe>();
  ASSERT_TRUE(d.invoke("build_info", "{}", p));
  ASSERT_TRUE(p->ok);
  // Fixes the key order and the exact text, not just the parsed values: both ids are 16 lower-case
  // hex digits.
  std::regex form(R"(\{"build":"[0-9a-f]{16}","player":"[0-9a-f]{16}","version":"1\.0\.3"\})");
  EXPECT_TRUE(std::regex_match(p->text, form)) << p->text;
  auto again = std::make_shared<Probe>();
  d.invoke("build_info", "{}", again);
  EXPECT_EQ(again->text, p->text);
  EXPECT_EQ(json::parse(p->text)["player"], QLY_PLAYER_ID);
}

TEST(OpenExternal, OnlyHttpAndHttpsReachTheBrowserAsOneValue) {
  Runtime rt{1, 1};
  Dispatcher d{rt};
  std::vector<std::string> handed;
  // Empty means the link was opened; a text is the reason it was not.
  std::optional<std::string> refusal;
  register_shell_commands(d, [&](const std::string& u) {
    handed.push_back(u);
    return refusal;
  });
  struct Case {
    std::string url;
    bool reaches;
  } cases[] = {
      {"https://example.com/a?b=1&c=2", true},
      {"http://", true},
      {"https://", true},
      {"https://x.test/a b\"c'd;rm -rf ~ `id` $(id) | & > <", true},
      {"HTTPS://example.com", false},
      {"Http://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/relative", false},
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) {
    handed.clear();
    auto p = std::make_shared<Probe>();
    d.invoke("open_external", json{{"url", c.url}}.dump(), p);
    if (c.reaches) {
      EXPECT_TRUE(p->ok) << c.url;
      EXPECT_EQ(p->text, "null");
      ASSERT_EQ(handed.size(), 1u);
      // The link arrives as a single string, unchanged, with its quotes, blanks and shell
      // characters.
      EXPECT_EQ(handed[0], c.url);
    } else {
      EXPECT_FALSE(p->ok) << c.url;
      EXPECT_EQ(p->text, "Only http and https links can be opened.");
      EXPECT_TRUE(handed.empty());
    }
  }
  refusal = "No application is registered";
  auto p = std::make_shared<Probe>();
  d.invoke("open_external", R"({"url":"https://a.test"})", p);
  EXPECT_EQ(p->text, "Could not open the browser: No application is registered");
  auto missing = std::make_shared<Probe>();
  d.invoke("open_external", "{}", missing);
  EXPECT_EQ(missing->text,
            "invalid args `url` for command `open_external`: command open_external missing required key url");
}

}  // namespace
