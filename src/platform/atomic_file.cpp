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
#include <climits>
#include <cstring>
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

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

ReplaceError fail(int err, std::string why = {}) {
  std::string text = std::strerror(err);
  if (!why.empty()) text += " (" + why + ")";
  return {err, std::move(text)};
}

// Follows a chain of links to the path it ends at, which need not exist yet: a link whose file is gone
// still says where the file belongs.
ReplaceError follow_links(const std::filesystem::path& path, std::filesystem::path& out) {
  std::filesystem::path p = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(errno);
      out = p;
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      out = p;
      return {};
    }
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) return fail(errno);
    if (static_cast<std::size_t>(n) >= to.size()) return fail(ENAMETOOLONG);
    to.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(to);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return fail(ELOOP, "the link " + quoted(path) + " leads round in a circle or through more than " +
                         std::to_string(kMaxLinks) + " links");
}

}  // namespace

ReplaceError replace_file(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode) {
  return replace_file(path, std::span<const std::string_view>(&data, 1), mode);
}

ReplaceError replace_file(const std::filesystem::path& path, std::span<const std::string_view> parts,
                          std::optional<mode_t> mode) {
  // Keep a link: replace the file at the end of its chain.
  std::filesystem::path target;
  if (auto err = follow_links(path, target)) return err;
  if (target.filename().empty()) return fail(EISDIR);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A file the user may not write stays refused, as a write into it would be; the rename must not
  // get around that.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return fail(errno);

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
    // Never fall back to writing the file itself: a full disk or a crash half way would destroy it.
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS)
      return fail(err, "no new file can be made in the folder " + quoted(dir) +
                           ", and saving needs one beside the file so that a failed write cannot damage it; "
                           "nothing was written");
    return fail(err);
  }

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The new file takes the place of the old one, so it takes its owner and permissions where allowed.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* another owner is only possible for root */ }
    if (!mode) ::fchmod(fd, st.st_mode & 07777);
  }
  if (mode) ::fchmod(fd, *mode);

  int err = 0;
  bool written = true;
  for (std::string_view data : parts) written = written && write_all(fd, data.data(), data.size());
  if (!written || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Make the rename itself durable; a failure here loses nothing that is not already on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace qly::platform
