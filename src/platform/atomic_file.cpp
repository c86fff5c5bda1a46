#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

namespace qly::platform {

namespace {

// Marks our temporary files: "." + target name + ".qly-" + pid + "-" + counter + "-" + stamp + ".tmp".
constexpr std::string_view kMarker = ".qly-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kSlice = std::size_t{1} << 30;  // one write call's most

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, std::min(n, kSlice));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Only where no new file can be made beside the target (a folder we may not write to holding a file
// we may): nothing safer is possible there.
int write_in_place(const std::filesystem::path& target, std::string_view data) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (!write_all(fd, data.data(), data.size()) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A save interrupted by a crash leaves its temporary file behind; ours whose writer no longer runs go.
void remove_stale_temps(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    long pid = 0;
    if (!parse_temp_name(e->d_name, pid) || pid == ::getpid() || !process_gone(pid)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == me) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

bool parse_temp_name(std::string_view name, long& pid) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kSuffix)) return false;
  std::size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + kMarker.size(), name.size() - at - kMarker.size() - kSuffix.size());
  std::size_t a = rest.find('-'), b = a == std::string_view::npos ? a : rest.find('-', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view p = rest.substr(0, a), n = rest.substr(a + 1, b - a - 1), s = rest.substr(b + 1);
  if (!all_digits(p) || !all_digits(n) || !all_digits(s) || p.size() > 9) return false;
  pid = std::stol(std::string(p));
  return true;
}

int replace_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    // Keep the link: replace the file it points at.
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (target.filename().empty()) return EISDIR;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A file the user may not write stays refused, as a write into it would be; the rename must not
  // get around that.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return errno;

  remove_stale_temps(dir);

  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    tmp = dir / ("." + target.filename().string() + std::string(kMarker) + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++) + "-" + std::to_string(stamp % 1000000) + std::string(kSuffix));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    if ((err == EACCES || err == EPERM) && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return write_in_place(target, data);
    return err;
  }

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The new file takes the place of the old one, so it takes its owner and permissions where allowed.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* another owner is only possible for root */ }
    ::fchmod(fd, st.st_mode & 07777);
  }

  int err = 0;
  if (!write_all(fd, data.data(), data.size()) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; a failure here loses nothing that is not already on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace qly::platform
