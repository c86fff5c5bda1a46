/*
 * Checks how PlayerParams is read from JSON, either from an object by key or from an array by
 * position. One test pins the exact reason given for unreadable values, the next the fields and
 * defaults after a good read, and the last goes through Args, where the same reasons follow a
 * prefix naming the key and the command. The cases grow out of one valid object and one valid
 * array through small helpers that work on copies, so each case differs from a good value only
 * where it says so.
 */
#include "player/player_params.h"

#include <gtest/gtest.h>

using namespace qly;

namespace {

// The ten required fields, each with a distinct value so that a field read into the wrong slot shows.
json required_fields() {
  // The two optional fields, indexable and transcriptMd, are left out so that tests can add them
  // or see their defaults.
  return json{{"showChrome", true},         {"titlePageJson", "{\"t\":1}"}, {"completionStepJson", "{\"c\":2}"},
              {"checklistJson", "{\"k\":3}"}, {"navSettingsJson", "{\"n\":4}"}, {"navPosition", "top-left"},
              {"navBackText", "Back"},        {"navNextText", "Next"},       {"fontFamily", "Arial"},
              {"payloadB64", "H4sI"}};
}

// The same ten values in field order. Order is all that ties a value to its field here, so it must
// follow the record; elements 11 and 12 would be indexable and transcriptMd.
json required_array() {
  return json::array({true, "{\"t\":1}", "{\"c\":2}", "{\"k\":3}", "{\"n\":4}", "top-left", "Back", "Next", "Arial", "H4sI"});
}

// Adds the key or replaces its value. The object is taken by value, so calls can be nested without
// touching the original.
json with(json o, const char* key, json v) {
  o[key] = std::move(v);
  return o;
}
json without(json o, std::initializer_list<const char*> keys) {
  for (auto k : keys) o.erase(k);
  return o;
}
// Needs n to be no larger than the array, since the end iterator is not checked.
json first(const json& a, size_t n) { return json(json::array_t(a.begin(), a.begin() + static_cast<long>(n))); }
json appended(json a, std::initializer_list<json> more) {
  for (auto& v : more) a.push_back(v);
  return a;
}

// Gives an empty text when the value is read without error. No case expects an empty reason, so a
// value accepted by mistake fails its comparison.
std::string reason_for(const json& v) {
  try {
    parse_player_params(v);
  } catch (const PlayerParamsError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PlayerParams, ReasonsForUnreadableValues) {
  struct Case {
    const char* what;
    // In an object, present keys are checked in the sorted order json keeps them in, so a wrong
    // checklistJson is reported before a wrong showChrome. Absent fields are reported only after
    // that, and in field order: with checklistJson, showChrome and payloadB64 all gone, showChrome
    // is named.
    json value;
    // In an array, elements are typed from left to right before the length is judged. Ten values
    // plus true, 12 and 13 make 13 elements, yet the reason is the integer at place 12. With
    // false, an empty text and 1 added, the first twelve are fine and the length is reported.
    std::string reason;
  } cases[] = {
      {"null", nullptr, "invalid type: null, expected struct PlayerParams"},
      {"boolean", true, "invalid type: boolean `true`, expected struct PlayerParams"},
      {"integer", -7, "invalid type: integer `-7`, expected struct PlayerParams"},
      {"float", 1.5, "invalid type: floating point `1.5`, expected struct PlayerParams"},
      {"json in a string", "{}", "invalid type: string \"{}\", expected struct PlayerParams"},
      {"string quoting", "a\"b\\c\nd", R"(invalid type: string "a\"b\\c\nd", expected struct PlayerParams)"},
      {"indexable null is not absent", with(required_fields(), "indexable", nullptr),
       "invalid type: null, expected a boolean"},
      {"boolean as text", with(required_fields(), "showChrome", "true"),
       "invalid type: string \"true\", expected a boolean"},
      {"number as text", with(required_fields(), "navBackText", 0), "invalid type: integer `0`, expected a string"},
      {"array as text", with(required_fields(), "fontFamily", json::array()),
       "invalid type: sequence, expected a string"},
      {"object as text", with(required_fields(), "transcriptMd", json::object()),
       "invalid type: map, expected a string"},
      {"capital letter is another key", with(without(required_fields(), {"showChrome"}), "ShowChrome", true),
       "missing field `showChrome`"},
      {"first absent in field order", without(required_fields(), {"checklistJson", "showChrome", "payloadB64"}),
       "missing field `showChrome`"},
      {"last required absent", without(required_fields(), {"payloadB64"}), "missing field `payloadB64`"},
      {"first wrong by key order", with(with(required_fields(), "checklistJson", 5), "showChrome", "x"),
       "invalid type: integer `5`, expected a string"},
      {"wrong type before an absent field", with(without(required_fields(), {"showChrome"}), "titlePageJson", false),
       "invalid type: boolean `false`, expected a string"},
      {"array of 9", first(required_array(), 9),
       "invalid length 9, expected struct PlayerParams with 12 elements"},
      {"empty array", json::array(), "invalid length 0, expected struct PlayerParams with 12 elements"},
      {"array of 13", appended(required_array(), {false, "", 1}), "invalid length 13, expected fewer elements in array"},
      {"wrong type wins over the length", json::array({true, 5}), "invalid type: integer `5`, expected a string"},
      {"array element 11 typed", appended(required_array(), {"yes"}),
       "invalid type: string \"yes\", expected a boolean"},
      {"array element 12 typed before the length", appended(required_array(), {true, 12, 13}),
       "invalid type: integer `12`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_for(c.value), c.reason) << c.what;
}

TEST(PlayerParams, RecordsFromBothForms) {
  // Object form with only the required fields: the two defaults.
  PlayerParams p = parse_player_params(required_fields());
  // Since the sample values differ, these checks would catch two text fields that had been
  // swapped.
  EXPECT_TRUE(p.showChrome);
  EXPECT_EQ(p.titlePageJson, "{\"t\":1}");
  EXPECT_EQ(p.completionStepJson, "{\"c\":2}");
  EXPECT_EQ(p.checklistJson, "{\"k\":3}");
  EXPECT_EQ(p.navSettingsJson, "{\"n\":4}");
  EXPECT_EQ(p.navPosition, "top-left");
  EXPECT_EQ(p.navBackText, "Back");
  EXPECT_EQ(p.navNextText, "Next");
  EXPECT_EQ(p.fontFamily, "Arial");
  EXPECT_EQ(p.payloadB64, "H4sI");
  EXPECT_FALSE(p.indexable);
  EXPECT_EQ(p.transcriptMd, "");

  // Extra keys of any shape are skipped; the optional fields are read when present.
  json full = with(with(with(required_fields(), "version", json{{"deep", json::array({1, nullptr})}}), "indexable", true),
                   "transcriptMd", "# Demo");
  p = parse_player_params(full);
  EXPECT_TRUE(p.indexable);
  EXPECT_EQ(p.transcriptMd, "# Demo");

  // The array form reads by position, with the same defaults; all twelve fill every field.
  PlayerParams a = parse_player_params(required_array());
  EXPECT_EQ(a.payloadB64, "H4sI");
  EXPECT_EQ(a.fontFamily, "Arial");
  EXPECT_FALSE(a.indexable);
  // Ten required values and these two make twelve, the full length.
  a = parse_player_params(appended(required_array(), {true, "## Step 1"}));
  EXPECT_TRUE(a.indexable);
  EXPECT_EQ(a.transcriptMd, "## Step 1");

  // Empty texts are valid everywhere; the owned form moves the texts out.
  json empty = required_fields();
  // Only texts are emptied; showChrome stays a boolean, as an empty text there would be a type
  // error. A required field that is present but empty does not count as missing.
  for (auto& [k, v] : empty.items())
    if (v.is_string()) v = "";
  json owned = empty;
  // The texts may be moved out of the argument, so it is not read again afterwards.
  p = parse_player_params(std::move(owned));
  EXPECT_EQ(p.payloadB64, "");
  EXPECT_EQ(p.fontFamily, "");
}

TEST(PlayerParams, CommandArgumentErrorsNameKeyAndCommand) {
  struct Case {
    // A null value counts as present, so it gets a type error and not the missing key message.
    std::string args;
    std::string message;
  } cases[] = {
      {R"({"path":"/x"})", "invalid args `params` for command `export_demo`: command export_demo missing required key params"},
      {R"({"params":null})", "invalid args `params` for command `export_demo`: invalid type: null, expected struct PlayerParams"},
      {R"({"params":[]})",
       "invalid args `params` for command `export_demo`: invalid length 0, expected struct PlayerParams with 12 elements"},
      {R"({"params":{"payloadB64":"x"}})", "invalid args `params` for command `export_demo`: missing field `showChrome`"},
  };
  for (const auto& c : cases) {
    // Built outside the try block, so an error thrown by the constructor would fail the test
    // instead of being compared.
    Args args("export_demo", c.args);
    try {
      read_player_params(args, "params");
      // Without this line a case that raised no error would pass unnoticed.
      ADD_FAILURE() << c.args;
    } catch (const ArgError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Args takes its arguments as JSON text, so the object is written out first.
  Args ok("publish_demo", json{{"params", required_fields()}}.dump());
  EXPECT_EQ(read_player_params(ok, "params").navNextText, "Next");
}
