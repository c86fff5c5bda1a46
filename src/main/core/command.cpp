/*
 * Turns a call's JSON argument text into typed C++ values and delivers the call's one answer. Args
 * keeps the text and parses it at the first lookup; required and optional then hand the found
 * value to convert, whose failure reason becomes the text of an ArgError. Reply holds the
 * responder until the first answer and gives it up there, so later answers do nothing and the
 * destructor rejects just the calls still unanswered.
 */
#include "command.h"

#include "json_text.h"

#include <limits>

namespace qly {

namespace {

std::string quoted(const std::string& s) { return json(s).dump(); }

// Left undefined for other types, so asking for an unsupported integer type fails to compile. json
// needs no entry because convert returns before using one.
template <class T> struct Kind;
template <> struct Kind<std::string> { static constexpr const char* expected = "a string"; };
template <> struct Kind<bool> { static constexpr const char* expected = "a boolean"; };
template <> struct Kind<double> { static constexpr const char* expected = "f64"; };
template <> struct Kind<int64_t> { static constexpr const char* expected = "i64"; };
template <> struct Kind<uint32_t> { static constexpr const char* expected = "u32"; };
template <> struct Kind<uint8_t> { static constexpr const char* expected = "u8"; };

std::string mismatch(const json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}
// For a value of the right JSON type but the wrong size: 300 read as uint8_t gives "invalid value:
// integer `300`, expected u8".
std::string out_of_range(const json& v, const char* expected) {
  return "invalid value: " + describe_json_value(v) + ", expected " + expected;
}

// Converts one present, non-null value; returns the reason on failure.
template <class T> std::optional<std::string> convert(const json& v, T& out) {
  if constexpr (std::is_same_v<T, json>) {
    out = v;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return mismatch(v, Kind<T>::expected);
    out = v.get_ref<const std::string&>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return mismatch(v, Kind<T>::expected);
    out = v.get<bool>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers pass too, so 5 reads as 5.0.
    if (!v.is_number()) return mismatch(v, Kind<T>::expected);
    out = v.get<double>();
    return std::nullopt;
  } else {
    // Integers: a float is a type mismatch, an integer outside the type's range an invalid value.
    if (v.is_number_unsigned()) {
      // The parser stores non-negative integers as unsigned, so ordinary positive arguments end
      // here. For uint8_t, 255 passes and 256 is refused.
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return out_of_range(v, Kind<T>::expected);
      out = static_cast<T>(u);
      return std::nullopt;
    }
    // This test is also true for unsigned values, which is why the unsigned branch has to come
    // first.
    if (v.is_number_integer()) {
      auto i = v.get<int64_t>();
      // The i > 0 guard keeps a negative number from turning into a huge unsigned one in the cast.
      // For uint32_t, -1 is already refused by the first test, since the minimum is 0.
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        return out_of_range(v, Kind<T>::expected);
      out = static_cast<T>(i);
      return std::nullopt;
    }
    return mismatch(v, Kind<T>::expected);
  }
}

}  // namespace

// Arrays and objects are named by kind alone, so their contents stay out of the message; a string
// is quoted in full.
std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "a value";
  }
}

// A moved-from Reply has a null r_ and rejects nothing, so handing a Reply on does not answer the
// call.
Reply::~Reply() {
  if (r_) r_->reject(command_.empty() ? "The command ended without an answer."
                                      : "The command " + command_ + " ended without an answer.");
}

// dump() throws on invalid UTF-8 before ok_raw gives up the responder, so the call can still be
// failed afterwards.
void Reply::ok(const json& value) { ok_raw(value.dump()); }
void Reply::ok(const ordered_json& value) { ok_raw(value.dump()); }
void Reply::ok_null() { ok_raw("null"); }
// The responder leaves r_ before it is called, so answered() is already true during resolve, and a
// fail after a throwing resolve has no effect.
void Reply::ok_raw(std::string json_text) {
  if (!r_) return;
  auto r = std::move(r_);
  r_.reset();
  r->resolve(std::move(json_text));
}
void Reply::ok_text(std::string text) {
  if (!r_) return;
  auto r = std::move(r_);
  r_.reset();
  r->resolve_text(std::move(text));
}
void Responder::resolve_text(std::string text) { resolve(json_string_literal(text)); }
void Reply::fail(std::string message) {
  if (!r_) return;
  auto r = std::move(r_);
  r_.reset();
  r->reject(std::move(message));
}

// The repair changes raw_ itself, so a command that reads raw() sees the repaired text too.
Args::Args(std::string command, std::string raw_json) : command_(std::move(command)), raw_(std::move(raw_json)) {
  // The page's JSON.stringify writes half of a cut emoji as a lone surrogate escape; read it as U+FFFD
  // rather than refusing the whole call.
  replace_lone_surrogate_escapes(raw_);
}

// Caches the parsed object in a mutable member without a lock, so one Args must not be first read
// from two threads at once. Text that fails to parse is not cached and throws again at the next
// call. A text such as [1] becomes an empty object, so its keys read as absent.
const json& Args::object() const {
  if (!parsed_) {
    json v = json::parse(raw_, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) throw ArgError(kArgumentsNotJson);
    parsed_ = v.is_object() ? std::move(v) : json::object();
  }
  return *parsed_;
}

// The pointer leads into parsed_, so it lasts no longer than this Args, and take() on the same key
// empties what it points to.
const json* Args::find(const char* key) const {
  const json& o = object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// object() is called for its effect of filling parsed_. After the move the key stays with a null
// value, so a later optional gives nullopt.
json Args::take(const char* key) const {
  object();
  auto it = parsed_->find(key);
  if (it == parsed_->end()) return json();
  return std::move(*it);
}

std::string Args::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

// Null counts as missing except when T is json, where null is a value like any other. A missing
// path for command load reads "invalid args `path` for command `load`: command load missing
// required key path".
template <class T> T Args::required(const char* key) const {
  const json* v = find(key);
  if (!v || (v->is_null() && !std::is_same_v<T, json>))
    throw ArgError(error(key, "command " + command_ + " missing required key " + key));
  T out{};
  if (auto why = convert<T>(*v, out)) throw ArgError(error(key, *why));
  return out;
}

// A present value of the wrong type still throws; nullopt stands for absent or null alone, for
// json as well.
template <class T> std::optional<T> Args::optional(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  T out{};
  if (auto why = convert<T>(*v, out)) throw ArgError(error(key, *why));
  return out;
}

// The template bodies live in this file, so a new argument type needs its lines here and the
// matching extern declarations in the header.
template std::string Args::required<std::string>(const char*) const;
template bool Args::required<bool>(const char*) const;
template double Args::required<double>(const char*) const;
template int64_t Args::required<int64_t>(const char*) const;
template uint32_t Args::required<uint32_t>(const char*) const;
template uint8_t Args::required<uint8_t>(const char*) const;
template json Args::required<json>(const char*) const;
template std::optional<std::string> Args::optional<std::string>(const char*) const;
template std::optional<bool> Args::optional<bool>(const char*) const;
template std::optional<double> Args::optional<double>(const char*) const;
template std::optional<int64_t> Args::optional<int64_t>(const char*) const;
template std::optional<uint32_t> Args::optional<uint32_t>(const char*) const;
template std::optional<uint8_t> Args::optional<uint8_t>(const char*) const;
template std::optional<json> Args::optional<json>(const char*) const;

}  // namespace qly
