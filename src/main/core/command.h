// The command contract shared by the dispatcher and every subsystem's native commands.
// Platform-free: no GTK or WebKit header may be included from here.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qly {

using json = nlohmann::json;                 // objects with sorted keys
using ordered_json = nlohmann::ordered_json; // objects that keep their declared order

// The message with which a command fails; the page's promise rejects with exactly this text.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where one call's answer goes. Implemented by the shell's bridge and by tests.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
  // A string value given as its text. The shell sends it as it is, so the page reads a large text
  // without parsing a JSON string of it; elsewhere it is the JSON string of the text.
  virtual void resolve_text(std::string text);
};
using ResponderPtr = std::shared_ptr<Responder>;

// Answers a call exactly once. Move-only; a Reply dropped without an answer rejects the call so that
// no page promise is left pending forever.
class Reply {
 public:
  explicit Reply(ResponderPtr r, std::string command = {}) : r_(std::move(r)), command_(std::move(command)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void ok(const json& value);
  void ok(const ordered_json& value);
  void ok_null();
  void ok_raw(std::string json_text);  // the caller vouches that this is one JSON value
  void ok_text(std::string text);      // a string value; the caller vouches that it is valid UTF-8
  void fail(std::string message);
  bool answered() const { return !r_; }

 private:
  ResponderPtr r_;
  std::string command_;
};

// The named arguments of one call. The JSON text is kept as it came; it is parsed on first use, so a
// command that streams a huge argument (an array of millions of bytes) can read raw() instead.
class Args {
 public:
  Args(std::string command, std::string raw_json);

  const std::string& command() const { return command_; }
  const std::string& raw() const { return raw_; }

  // Each throws ArgError, whose what() is the rejection text the page receives.
  template <class T> T required(const char* key) const;
  template <class T> std::optional<T> optional(const char* key) const;  // absent or null => nullopt

  // The rejection text for an unreadable argument: "invalid args `key` for command `cmd`: reason".
  std::string error(std::string_view key, std::string_view reason) const;

  // The parsed argument object (an empty object for a JSON value that is not an object); throws
  // ArgError(kArgumentsNotJson) for a text that is not JSON.
  const json& object() const;

  // Moves one argument out of the parsed object (null is left behind), so that a large value is not
  // copied; absent reads as null. For a command that reads that argument once.
  json take(const char* key) const;

 private:
  const json* find(const char* key) const;
  std::string command_;
  std::string raw_;
  mutable std::optional<json> parsed_;  // cached; take() may move values out of it
};

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The rejection of a call whose argument text is not JSON at all; no command body runs then.
inline constexpr const char* kArgumentsNotJson = "arguments were not valid JSON";

// Descriptions of a JSON value for mismatch reasons, in the form "integer `5`", "a string", "null".
std::string describe_json_value(const json& v);

// Supported argument types: std::string, bool, double, int64_t, uint32_t, uint8_t, json (any value).
extern template std::string Args::required<std::string>(const char*) const;
extern template bool Args::required<bool>(const char*) const;
extern template double Args::required<double>(const char*) const;
extern template int64_t Args::required<int64_t>(const char*) const;
extern template uint32_t Args::required<uint32_t>(const char*) const;
extern template uint8_t Args::required<uint8_t>(const char*) const;
extern template json Args::required<json>(const char*) const;
extern template std::optional<std::string> Args::optional<std::string>(const char*) const;
extern template std::optional<bool> Args::optional<bool>(const char*) const;
extern template std::optional<double> Args::optional<double>(const char*) const;
extern template std::optional<int64_t> Args::optional<int64_t>(const char*) const;
extern template std::optional<uint32_t> Args::optional<uint32_t>(const char*) const;
extern template std::optional<uint8_t> Args::optional<uint8_t>(const char*) const;
extern template std::optional<json> Args::optional<json>(const char*) const;

}  // namespace qly
