/*
 * Drives replace_file against real folders under /tmp and judges it by what is on disk afterwards:
 * error, message, text, folder entries, permissions and links. One table covers ordinary outcomes
 * and refusals, the other kills a child process in the middle of a save. Both tables run through
 * as_unprivileged, because root ignores the permission bits that the refusals depend on. Each case
 * builds its own folder, saves once under its conditions, makes the folder writable again and only
 * then inspects and removes it.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qly::platform::replace_file;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so the text is flushed and closed before the mode changes. That order
// lets a 0444 file still receive its text, and the chmod gives the exact mode whatever the umask
// is.
void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Directory order is unspecified, so the names are sorted; expected lists must be written in the
// same byte order. Subfolders are named but not entered.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The child is reaped before its number is returned, so the number names no process, not even a
// zombie, until the kernel hands it out again.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The pid sits between ".qly-" and the next dash: base "a.qly" and pid 123 give
// ".a.qly.qly-123-0-17.tmp".
std::string temp_name(const std::string& base, long pid) { return "." + base + ".qly-" + std::to_string(pid) + "-0-17.tmp"; }

struct Case {
  const char* what;
  // Prepares the folder and names the path to write.
  std::function<fs::path(const fs::path& dir)> arrange;
  // The errno value expected from replace_file, 0 for success.
  int error;
  const char* says;  // a part of the message, "{dir}" standing for the folder; nullptr: not checked
  // The file read back afterwards (relative to the folder) and its text; nullopt: it must not exist.
  const char* read_back;
  std::optional<std::string> text;
  // Compared as a whole with the sorted listing, so a leftover temporary fails the case.
  std::vector<std::string> entries;  // the folder's entries afterwards
  // The soft limit on file size during the save; a small one makes a write fail partway, much as a
  // full disk would.
  rlim_t file_size_limit = RLIM_INFINITY;
};

void run_table() {
  // At 65536 bytes the text is well past the 4096 byte limit of some cases, so those writes cannot
  // finish.
  const std::string data(64 * 1024, 'n');
  const long dead = dead_pid(), live = ::getpid();
  const Case cases[] = {
      {"new file", [](const fs::path& d) { return d / "demo.qly"; }, 0, nullptr, "demo.qly", data, {"demo.qly"}},
      {"replace", [](const fs::path& d) { write(d / "demo.qly", "old", 0640); return d / "demo.qly"; }, 0, nullptr,
       "demo.qly", data, {"demo.qly"}},
      {"read-only target", [](const fs::path& d) { write(d / "demo.qly", "old", 0444); return d / "demo.qly"; },
       EACCES, nullptr, "demo.qly", "old", {"demo.qly"}},
      {"read-only folder, writable file: refused, never written in place",
       [](const fs::path& d) {
         // The file must be made before the folder loses its write bit. It keeps mode 0644, so
         // writing in place would be possible and only the folder stands in the way.
         write(d / "demo.qly", "old");
         ::chmod(d.c_str(), 0555);
         return d / "demo.qly";
       },
       EACCES, "Permission denied (no new file can be made in the folder \"{dir}\"", "demo.qly", "old",
       {"demo.qly"}},
      {"read-only folder, writable file, disk full: the old file stays whole",
       [](const fs::path& d) {
         // Opening the file for an in-place write would truncate it and then hit the limit, so
         // finding "old" afterwards shows it was not touched.
         write(d / "demo.qly", "old");
         ::chmod(d.c_str(), 0555);
         return d / "demo.qly";
       },
       EACCES, "folder \"{dir}\"", "demo.qly", "old", {"demo.qly"}, 4096},
      {"read-only folder, new file",
       [](const fs::path& d) {
         ::chmod(d.c_str(), 0555);
         return d / "demo.qly";
       },
       EACCES, "folder \"{dir}\"", "demo.qly", std::nullopt, {}},
      {"symlink: written through, the link stays",
       [](const fs::path& d) {
         write(d / "real.qly", "old");
         // A relative link counts from the folder that holds it, not from the working directory of
         // the test.
         fs::create_symlink("real.qly", d / "link.qly");
         return d / "link.qly";
       },
       0, nullptr, "real.qly", data, {"link.qly", "real.qly"}},
      {"dangling link: the file is made where it leads, the link stays",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub/real.qly", d / "link.qly");
         return d / "link.qly";
       },
       0, nullptr, "sub/real.qly", data, {"link.qly", "sub"}},
      {"chain of links, absolute and relative: written at its end",
       [](const fs::path& d) {
         write(d / "real.qly", "old");
         fs::create_symlink("real.qly", d / "b.qly");
         fs::create_symlink(d / "b.qly", d / "link.qly");
         return d / "link.qly";
       },
       0, nullptr, "real.qly", data, {"b.qly", "link.qly", "real.qly"}},
      {"looping links: refused, the links stay",
       [](const fs::path& d) {
         fs::create_symlink("b.qly", d / "link.qly");
         fs::create_symlink("link.qly", d / "b.qly");
         return d / "link.qly";
       },
       ELOOP, "the link \"{dir}/link.qly\" leads round in a circle", "real.qly", std::nullopt,
       {"b.qly", "link.qly"}},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "sub"); return d / "sub"; }, EISDIR, nullptr, "sub/x",
       std::nullopt, {"sub"}},
      {"interrupted write: the old file stays, no temporary is left",
       [](const fs::path& d) { write(d / "demo.qly", "old"); return d / "demo.qly"; }, EFBIG, nullptr, "demo.qly", "old",
       {"demo.qly"}, 4096},
      {"stale temporaries of a process that no longer runs are removed, others stay",
       [&](const fs::path& d) {
         // Only the first name may go: its pid is dead. The others name this process, process 1,
         // no number at all, or lack the pattern. The save is of demo.qly, so the clearing is not
         // limited to the target's own temporaries.
         for (const auto& name : {temp_name("a.qly", dead), temp_name("b.qly", live), temp_name("c.qly", 1),
                                  std::string(".d.qly.qly-x-0-1.tmp"), std::string("notes.tmp")})
           write(d / name, "partial");
         return d / "demo.qly";
       },
       0, nullptr, "demo.qly", data,
       {temp_name("b.qly", live), temp_name("c.qly", 1), ".d.qly.qly-x-0-1.tmp", "demo.qly", "notes.tmp"}},
  };
  // By default this signal kills the process that exceeds the file size limit; ignored, it lets
  // the write fail with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/qly-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
    const fs::path dir = tmpl;
    const fs::path target = c.arrange(dir);
    struct stat before {};
    // stat follows links, so the mode is that of the file at the end. Dangling and looping links
    // count as not existing.
    const bool existed = ::stat(target.c_str(), &before) == 0;

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit moves, because an unprivileged process could not raise a lowered hard
    // limit again. Cases without a limit get the hard maximum.
    limit.rlim_cur = std::min(c.file_size_limit, old.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = replace_file(target, data);
    const int err = result.error;
    ::setrlimit(RLIMIT_FSIZE, &old);

    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(err, c.error) << c.what << ": " << std::strerror(err);
    EXPECT_EQ(result.message.empty(), err == 0) << c.what;
    if (c.says) {
      std::string says = c.says;
      // 5 is the length of "{dir}".
      if (auto at = says.find("{dir}"); at != std::string::npos) says.replace(at, 5, dir.string());
      EXPECT_NE(result.message.find(says), std::string::npos) << c.what << ": " << result.message;
    }
    const fs::path back = dir / c.read_back;
    if (c.text) {
      // A plain comparison keeps a failure from printing 64 KiB of text.
      EXPECT_TRUE(read(back) == *c.text) << c.what << ": the file holds " << read(back).size() << " bytes";
    } else {
      EXPECT_FALSE(fs::exists(back)) << c.what;
    }
    EXPECT_EQ(listing(dir), c.entries) << c.what;
    if (existed && err == 0) {
      struct stat after {};
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << c.what << ": the permissions are kept";
    }
    if (std::string(c.read_back).ends_with("real.qly")) EXPECT_TRUE(fs::is_symlink(dir / "link.qly")) << c.what;
    fs::remove_all(dir);
  }
}

// A save killed while it writes: the process is killed at its first write into the folder (seen through
// inotify), or runs to its end when it writes nothing there.
void run_kill_table() {
  // 64 MiB keeps the writer busy long enough for the kill to land before it is done.
  const std::string data(64 << 20, 'n');
  struct KillCase {
    const char* what;
    bool folder_writable;
  };
  const KillCase cases[] = {
      {"writable folder: the old file or the new one, whole", true},
      {"read-only folder: the old file, untouched", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char tmpl[] = "/tmp/qly-kill-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
    const fs::path dir = tmpl, target = dir / "demo.qly";
    write(target, "old");
    if (!c.folder_writable) ::chmod(dir.c_str(), 0555);

    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after "old" is written and before the fork, so it reports the writer's
    // changes and misses none of them.
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MODIFY), 0);
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(done[0]);
      replace_file(target, data);
      ::_exit(0);  // the pipe's end closes only now
    }
    ::close(done[1]);
    // The pipe's read end reports a hangup when the writer exits. That works only because the
    // parent has closed its own copy of the write end.
    pollfd fds[2] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
    ASSERT_GT(::poll(fds, 2, -1), 0);
    const bool wrote = fds[0].revents & POLLIN;
    if (wrote) ::kill(writer, SIGKILL);
    // Reaping also frees the pid; a zombie would still look like a running owner of the temporary
    // when the next save clears up.
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    ::close(watch);
    ::close(done[0]);

    ::chmod(dir.c_str(), 0755);
    const std::string text = read(target);
    if (c.folder_writable) {
      EXPECT_TRUE(text == "old" || text == data) << "the file holds " << text.size() << " bytes";
      // The next save clears what the killed one left.
      EXPECT_FALSE(replace_file(target, "next"));
      EXPECT_EQ(listing(dir), std::vector<std::string>{"demo.qly"});
    } else {
      EXPECT_FALSE(wrote) << "something was written into a folder that refuses new files";
      EXPECT_TRUE(text == "old") << "the file holds " << text.size() << " bytes";
    }
    fs::remove_all(dir);
  }
}

// Root may write any file, which would hide the refusals: as root the cases run in a child that has
// become the unprivileged user "nobody".
void as_unprivileged(void (*cases)()) {
  if (::geteuid() != 0) {
    cases();
    return;
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups and gid go first, since after setuid the process may no longer change them. Status 3
    // tells a failed switch from failed cases, which exit with 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // Failures recorded in this child never reach the parent's test result, so the exit status
    // carries them.
    cases();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cases failed as uid 65534 (their messages are above)";
}

}  // namespace

TEST(AtomicReplace, CasesAsAnUnprivilegedUser) { as_unprivileged(run_table); }

TEST(AtomicReplace, AKilledSaveLeavesAWholeFile) { as_unprivileged(run_kill_table); }
