/*
 * Pins the table of plug-in commands the page may call, so that any change to it has to be made
 * here too. The first test checks the table's shape and its count per plug-in, the second looks up
 * single keys through is_granted, and the third fixes the wording of a refusal. The counts catch a
 * key added or lost anywhere, while the lookups show which commands matter and that near misses
 * are refused.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace qly::shell;

TEST(Permissions, HoldsExactly95DistinctKeysPerPlugin) {
  auto keys = granted_plugin_commands();
  EXPECT_EQ(keys.size(), 95u);
  std::set<std::string_view> distinct(keys.begin(), keys.end());
  // A set drops repeats, so equal sizes mean that no key is listed twice.
  EXPECT_EQ(distinct.size(), keys.size());

  std::map<std::string, int> per_plugin;
  for (auto k : keys) {
    // The prefix is 7 characters long, and the plug-in's name runs from there to the bar. In
    // "plugin:dialog|open" the bar is at 13, so substr(7, 6) gives "dialog".
    ASSERT_EQ(k.substr(0, 7), "plugin:") << k;
    auto bar = k.find('|');
    // Must stop the test here, since the position is used in arithmetic below.
    ASSERT_NE(bar, std::string_view::npos) << k;
    // Refuses a key with nothing after the bar.
    ASSERT_LT(bar + 1, k.size()) << k;
    per_plugin[std::string(k.substr(7, bar - 7))]++;
  }
  std::map<std::string, int> expected{{"app", 8},   {"dialog", 2}, {"event", 4}, {"image", 5},   {"menu", 22},
                                      {"path", 8},  {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29}};
  // Comparing whole maps also fails on a plug-in that is not expected, or on a key moved between
  // plug-ins, which the total of 95 would miss.
  EXPECT_EQ(per_plugin, expected);
}

TEST(Permissions, GrantsWhatThePageUsesAndRefusesTheRest) {
  struct Case {
    const char* key;
    bool granted;
  };
  const Case cases[] = {
      // what the page calls
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|title", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:tray|set_visible", true},
      {"plugin:resources|close", true},
      // file-system and global-shortcut plug-ins: nothing
      {"plugin:fs|read_file", false},
      {"plugin:fs|read_text_file", false},
      {"plugin:fs|write_file", false},
      {"plugin:fs|exists", false},
      {"plugin:global-shortcut|register", false},
      {"plugin:global-shortcut|unregister_all", false},
      // the dialog plug-in's message, ask and confirm all go through "message"
      {"plugin:dialog|message", false},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      // window changes other than dragging and the maximise toggle
      {"plugin:window|create", false},
      {"plugin:window|close", false},
      {"plugin:window|destroy", false},
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|maximize", false},
      {"plugin:window|set_title", false},
      {"plugin:webview|create_webview", false},
      {"plugin:webview|set_webview_size", false},
      // exact match only
      {"plugin:Dialog|open", false},
      {"plugin:dialog|Open", false},
      {"plugin:dialog|open ", false},
      {" plugin:dialog|open", false},
      {"dialog|open", false},
      {"plugin:dialog", false},
      {"plugin:", false},
      {"", false},
      // the application's own commands are not in the table at all
      {"build_info", false},
  };
  // The quotes make the empty key and the ones with a leading or trailing space visible in a
  // failure.
  for (const auto& c : cases) EXPECT_EQ(is_granted(c.key), c.granted) << '"' << c.key << '"';
}

TEST(Permissions, RefusalText) {
  EXPECT_EQ(acl_refusal("plugin:fs|read_file"), "Command plugin:fs|read_file not allowed by ACL");
  EXPECT_EQ(acl_refusal("plugin:global-shortcut|register"), "Command plugin:global-shortcut|register not allowed by ACL");
}
