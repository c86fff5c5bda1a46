/*
 * Sets the two environment variables to good, empty and bad values and checks the message that
 * startup_problem() gives for them.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace qly;

// A setting that cannot work is named at start-up (the variable, never its value).
TEST(Settings, StartupNamesABadSettingButNeverItsValue) {
  using Value = std::optional<std::string>;
  const char* bad_key = "QUILLORY_PROJECT_FILE_KEY is not a valid project file key: it must be 64 hex digits";
  const char* bad_token = "QUILLORY_PAIRING_TOKEN is not a valid pairing token: it must be 31 printable ASCII characters";
  struct Case {
    // Unset and empty are separate inputs that must lead to the same result, hence the optional.
    Value key, token;
    const char* line;  // nullptr: no problem
  } cases[] = {
      {{}, {}, nullptr},  // the build's defaults
      {std::string(64, 'a'), std::string(31, 't'), nullptr},
      {"", "", nullptr},  // empty means unset
      {"0123secret", {}, bad_key},
      {std::string(63, 'a') + "g", {}, bad_key},
      {{}, "short-secret", bad_token},
      {{}, std::string(30, 't') + "\x01", bad_token},
      {{}, " " + std::string(30, 't'), bad_token},
  };
  for (const auto& c : cases) {
    // The environment outlives a case, so a variable without a value must be removed, or the
    // previous case's value would still apply.
    c.key ? setenv("QUILLORY_PROJECT_FILE_KEY", c.key->c_str(), 1) : unsetenv("QUILLORY_PROJECT_FILE_KEY");
    c.token ? setenv("QUILLORY_PAIRING_TOKEN", c.token->c_str(), 1) : unsetenv("QUILLORY_PAIRING_TOKEN");
    auto problem = settings::startup_problem();
    if (c.line) {
      ASSERT_TRUE(problem) << c.line;
      EXPECT_EQ(*problem, c.line);
      // Two of the bad values contain this word, so a message that quoted them would fail here.
      EXPECT_EQ(problem->find("secret"), std::string::npos);
    } else {
      EXPECT_FALSE(problem) << *problem;
    }
  }
  // Later tests in the same process would otherwise see the last case's values.
  unsetenv("QUILLORY_PROJECT_FILE_KEY");
  unsetenv("QUILLORY_PAIRING_TOKEN");
}
