#include "settings.h"

#include "qly_settings_defaults.h"

#include <cstdlib>
#include <stdexcept>

namespace qly::settings {

namespace {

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

std::array<std::uint8_t, 32> parse_key(const std::string& hex) {
  std::array<std::uint8_t, 32> key{};
  if (hex.size() != 64) throw std::runtime_error("the project file key must be 64 hex digits");
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("the project file key must be 64 hex digits");
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

}  // namespace

const std::string& pairing_token() {
  static const std::string token = env_or("QUILLORY_PAIRING_TOKEN", QLY_DEFAULT_PAIRING_TOKEN);
  return token;
}

const std::array<std::uint8_t, 32>& project_file_key() {
  static const auto key = parse_key(env_or("QUILLORY_PROJECT_FILE_KEY", QLY_DEFAULT_PROJECT_FILE_KEY));
  return key;
}

const std::string& player_hosting_origin() {
  static const std::string origin = QLY_DEFAULT_PLAYER_HOSTING_ORIGIN;
  return origin;
}

}  // namespace qly::settings
