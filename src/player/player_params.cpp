/*
 * Turns a JSON value into PlayerParams, guided by one table of fields. An object is matched by
 * field name and an array by position; both go through read_field, which checks the JSON type
 * before it stores the value in its slot. Failures leave as PlayerParamsError with the bare
 * reason. For a command, read_player_params takes the argument out, parses it by move and rethrows
 * the reason as an ArgError that names the key.
 */
#include "player/player_params.h"

#include <array>
#include <utility>

namespace qly {

namespace {

enum class Kind { Bool, Text };

// `required` counts for the object form. The array form checks its length instead, which agrees
// with the table as long as the two optional fields stay last.
struct Field {
  const char* name;
  Kind kind;
  bool required;
};

// Field order is the position in the array form and the order in which absent fields are named.
constexpr std::array<Field, 12> kFields{{
    {"showChrome", Kind::Bool, true},
    {"titlePageJson", Kind::Text, true},
    {"completionStepJson", Kind::Text, true},
    {"checklistJson", Kind::Text, true},
    {"navSettingsJson", Kind::Text, true},
    {"navPosition", Kind::Text, true},
    {"navBackText", Kind::Text, true},
    {"navNextText", Kind::Text, true},
    {"fontFamily", Kind::Text, true},
    {"payloadB64", Kind::Text, true},
    {"indexable", Kind::Bool, false},
    {"transcriptMd", Kind::Text, false},
}};

std::string describe(const json& v) {
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return describe_json_value(v);
}

[[noreturn]] void invalid_type(const json& v, const char* expected) {
  throw PlayerParamsError("invalid type: " + describe(v) + ", expected " + expected);
}

bool* bool_slot(PlayerParams& p, size_t i) { return i == 0 ? &p.showChrome : &p.indexable; }

// The cases are row numbers of kFields, as in bool_slot, so moving a row means changing both
// functions. Row 11 takes the default.
std::string* text_slot(PlayerParams& p, size_t i) {
  switch (i) {
    case 1: return &p.titlePageJson;
    case 2: return &p.completionStepJson;
    case 3: return &p.checklistJson;
    case 4: return &p.navSettingsJson;
    case 5: return &p.navPosition;
    case 6: return &p.navBackText;
    case 7: return &p.navNextText;
    case 8: return &p.fontFamily;
    case 9: return &p.payloadB64;
    default: return &p.transcriptMd;
  }
}

// Reads one field; the text is moved out when the caller owns the value (a payload can be huge).
template <bool Owned, class J> void read_field(PlayerParams& p, size_t i, J& v) {
  if (kFields[i].kind == Kind::Bool) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    *bool_slot(p, i) = v.template get<bool>();
  } else {
    if (!v.is_string()) invalid_type(v, "a string");
    if constexpr (Owned)
      *text_slot(p, i) = std::move(v.template get_ref<std::string&>());
    else
      *text_slot(p, i) = v.template get_ref<const std::string&>();
  }
}

int field_index(const std::string& name) {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (name == kFields[i].name) return static_cast<int>(i);
  return -1;
}

template <bool Owned, class J> PlayerParams parse(J& value) {
  PlayerParams p;
  if (value.is_object()) {
    std::array<bool, 12> seen{};
    // The object's keys come in ascending byte order, so the first wrong value is the first by key.
    for (auto it = value.begin(); it != value.end(); ++it) {
      int i = field_index(it.key());
      // Unknown keys are ignored, not rejected.
      if (i < 0) continue;
      seen[i] = true;
      read_field<Owned>(p, i, *it);
    }
    // Runs after the whole object is read, so a wrong type wins over an absent field:
    // {"showChrome": 1} is reported as an invalid type, not as a missing titlePageJson.
    for (size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i].required && !seen[i])
        throw PlayerParamsError(std::string("missing field `") + kFields[i].name + "`");
    return p;
  }
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < kFields.size() && i < n; ++i) {
      read_field<Owned>(p, i, value[i]);
    }
    // Ten is the number of required rows. With 11 elements transcriptMd stays empty.
    if (n < 10)
      throw PlayerParamsError("invalid length " + std::to_string(n) + ", expected struct PlayerParams with 12 elements");
    if (n > 12) throw PlayerParamsError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return p;
  }
  invalid_type(value, "struct PlayerParams");
}

}  // namespace

PlayerParams parse_player_params(const json& value) { return parse<false>(value); }
PlayerParams parse_player_params(json&& value) { return parse<true>(value); }

PlayerParams read_player_params(const Args& args, const char* key) {
  json value = args.take(key);
  // A null alone does not prove the key absent, so the object is asked too. A null under a present
  // key goes on to the parser and is rejected as an invalid type.
  if (value.is_null() && !args.object().contains(key))
    throw ArgError(args.error(key, "command " + args.command() + " missing required key " + key));
  try {
    return parse_player_params(std::move(value));
  } catch (const PlayerParamsError& e) {
    throw ArgError(args.error(key, e.what()));
  }
}

}  // namespace qly
