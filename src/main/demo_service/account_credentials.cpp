#include "account_credentials.h"

#include "core/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qly::demo_service {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

[[noreturn]] void unreadable(const std::string& why) {
  throw CommandError("Could not read the account settings: " + why);
}

}  // namespace

std::optional<AccountCredentials> read_account_credentials(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    unreadable(std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) unreadable(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) unreadable("account.json is not a regular file");
  // As with a private key: a secret that others can read is not used until it is private again.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    unreadable("account.json can be read by other users (permissions " + std::string(mode) +
               "); make it private with: chmod 600 '" + file.string() + "'");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) unreadable("account.json is too large");

  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) unreadable("the file could not be read");
    if (r == 0) break;
    text.append(chunk, static_cast<std::size_t>(r));
    if (text.size() > kMaxFileBytes) unreadable("account.json is too large");
  }

  // The parser's own messages quote the text around a fault, which here is a secret: none is passed on.
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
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
