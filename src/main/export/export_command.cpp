#include "export/export_command.h"

#include "player/player_builder.h"
#include "player/player_params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace qly {

namespace {

std::string write_error(int err) { return "Could not write file: " + std::string(std::strerror(err)); }

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Creates a new file beside the target with a name no one else uses; the mode is the usual one for
// a new file (the umask applies).
int create_temp(const std::filesystem::path& dir, const std::string& base, std::filesystem::path& out) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out = dir / ("." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(rd()) + ".tmp");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<std::string> export_write_task(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string base = path.filename().string();
  if (base.empty()) return write_error(EISDIR);

  std::filesystem::path temp;
  const int fd = create_temp(dir, base, temp);
  if (fd < 0) return write_error(errno);
  int err = 0;
  // A file written over keeps its permissions.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
  if (!write_all(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return write_error(err);
  }
  return std::nullopt;
}

void register_export_command(Dispatcher& d) {
  d.add_async("export_demo", [&d](const Args& args, Reply& reply) {
    const auto path = args.required<std::string>("path");
    auto page = std::make_shared<std::string>();
    {
      const PlayerParams params = read_player_params(args, "params");
      *page = build_player_html(params);
    }  // the parameters (the payload above all) are freed before the write
    d.runtime().blocking_answer(std::move(reply), "Export", [path, page]() -> std::string {
      if (auto err = export_write_task(path, *page)) throw CommandError(*err);
      return "null";
    });
  });
}

}  // namespace qly
