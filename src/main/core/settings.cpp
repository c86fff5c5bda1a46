/*
 * Supplies the pairing token, the project file key and the player hosting origin. The first two
 * come from the environment or else from build defaults, and each getter keeps its value from the
 * first call on. startup_problem checks the token and key without using the getters, so a bad
 * setting can be reported as text.
 */
#include "settings.h"

#include "qly_settings_defaults.h"

#include <cstdlib>
#include <stdexcept>

namespace qly::settings {

namespace {

// A variable that is set but empty counts as unset, the same rule as in from_environment.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* kKeyVariable = "QUILLORY_PROJECT_FILE_KEY";
constexpr const char* kTokenVariable = "QUILLORY_PAIRING_TOKEN";

std::optional<std::array<std::uint8_t, 32>> parse_key(const std::string& hex) {
  std::array<std::uint8_t, 32> key{};
  if (hex.size() != 64) return std::nullopt;
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte, high digit first: "1f" gives 1 * 16 + 15 = 31.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

// 31 printable ASCII characters; no blank at either end, which HTTP strips from a header value.
bool valid_token(const std::string& t) {
  // The size test comes first, so front() and back() are not reached on an empty string.
  if (t.size() != 31 || t.front() == ' ' || t.back() == ' ') return false;
  for (char c : t)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool from_environment(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

// Returns the token without checking its form; that check is in startup_problem.
const std::string& pairing_token() {
  static const std::string token = env_or(kTokenVariable, QLY_DEFAULT_PAIRING_TOKEN);
  return token;
}

const std::array<std::uint8_t, 32>& project_file_key() {
  // A failed parse is cached as well, so a bad key throws at every call.
  static const auto key = parse_key(env_or(kKeyVariable, QLY_DEFAULT_PROJECT_FILE_KEY));
  if (!key) throw std::runtime_error("the project file key must be 64 hex digits");
  return *key;
}

std::optional<std::string> startup_problem() {
  // Names the source of the bad value: the variable when it is set and not empty, otherwise the
  // build setting.
  auto name = [](const char* variable, const char* build_setting) {
    return from_environment(variable) ? std::string(variable) : std::string("the build setting ") + build_setting;
  };
  // The key is checked first, so when both values are bad the message speaks of the key.
  if (!parse_key(env_or(kKeyVariable, QLY_DEFAULT_PROJECT_FILE_KEY)))
    return name(kKeyVariable, "QLY_PROJECT_FILE_KEY") + " is not a valid project file key: it must be 64 hex digits";
  if (!valid_token(env_or(kTokenVariable, QLY_DEFAULT_PAIRING_TOKEN)))
    return name(kTokenVariable, "QLY_PAIRING_TOKEN") +
           " is not a valid pairing token: it must be 31 printable ASCII characters";
  return std::nullopt;
}

const std::string& player_hosting_origin() {
  static const std::string origin = QLY_DEFAULT_PLAYER_HOSTING_ORIGIN;
  return origin;
}

}  // namespace qly::settings
