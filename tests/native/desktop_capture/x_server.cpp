/*
 * Runs a private X server and a test client as child processes and talks to them over pipes. The
 * server reports its display number on one, giving the name a client can be started with. The
 * client then answers each command line with one line, and the destructors end and reap both
 * children.
 */
#include "x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace qly::desktop::testing {

namespace {

// Bytes read past the newline stay in buffered for the next call, so one buffer must stay with one
// descriptor. End of input before a newline throws.
std::string read_line(int fd, std::string& buffered) {
  while (true) {
    auto nl = buffered.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return line;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("child closed its output");
    buffered.append(buf, size_t(n));
  }
}

// argv borrows the strings' storage, so args must outlive the call. posix_spawnp returns an error
// number, not -1.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The write end goes to the server as fd 3, which it names on -displayfd.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent's write end is closed, a server that dies early gives end of input, and
  // read_line throws instead of blocking.
  close(fds[1]);
  std::string buffered;
  try {
    display_ = ":" + read_line(fds[0], buffered);
  } catch (...) {
    close(fds[0]);
    // No destructor runs after a throwing constructor, so the child is reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  close(fds[0]);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

XClient::XClient(const std::string& program, const std::string& display) {
  int in[2], out[2];
  // Close-on-exec keeps later children from inheriting the write end, which would hide end of
  // input from this client.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_ = spawn({program, display}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

XClient::~XClient() {
  close(to_);  // end of input: the client closes its display and exits
  close(from_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string XClient::ask(const std::string& line) {
  std::string l = line + "\n";
  if (write(to_, l.data(), l.size()) != ssize_t(l.size())) throw std::runtime_error("client input closed");
  return read_line(from_, buffered_);
}

unsigned long XClient::window(const std::string& name, int x, int y, unsigned w, unsigned h, unsigned rgb, bool latin1) {
  std::string hex;
  char b[3];
  // Hex keeps spaces and non-ASCII bytes in one token: é in UTF-8 becomes c3a9. An empty name is
  // sent as "-" so the following fields do not shift.
  for (unsigned char c : name) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  char colour[8];
  snprintf(colour, sizeof colour, "%06x", rgb & 0xFFFFFF);
  std::string answer = ask(std::string(latin1 ? "latin1 " : "window ") + (hex.empty() ? "-" : hex) + " " +
                           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                           std::to_string(h) + " " + colour);
  if (answer.rfind("id ", 0) != 0) throw std::runtime_error("client answered " + answer);
  return std::stoul(answer.substr(3));
}

}  // namespace qly::desktop::testing
