#include "account_credentials.h"

#include "core/command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qly::demo_service {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

[[noreturn]] void unreadable(const std::string& why) {
  throw CommandError("Could not read the account settings: " + why);
}

}  // namespace

std::optional<AccountCredentials> read_account_credentials(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    unreadable(ec.message());
  }
  if (status.type() != std::filesystem::file_type::regular) unreadable("account.json is not a regular file");
  auto size = std::filesystem::file_size(file, ec);
  if (ec) unreadable(ec.message());
  if (size > kMaxFileBytes) unreadable("account.json is too large");

  std::ifstream in(file, std::ios::binary);
  if (!in) unreadable(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) unreadable("the file could not be read");

  // The parser's own messages quote the text around a fault, which here is a secret: none is passed on.
  json v = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  const char* form = "account.json must be a JSON object with the texts licenseKey, fingerprint and deviceId";
  if (!v.is_object()) unreadable(form);
  AccountCredentials c;
  for (auto [key, out] : {std::pair{"licenseKey", &c.license_key}, std::pair{"fingerprint", &c.fingerprint},
                          std::pair{"deviceId", &c.device_id}}) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) unreadable(form);
    *out = it->get<std::string>();
  }
  return c;
}

}  // namespace qly::demo_service
