// An Xvfb of the test's own (the server picks a free display number), and the test X client.
#pragma once

#include <sys/types.h>

#include <string>

namespace qly::desktop::testing {

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x800x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The test X client (test_x_client.cpp) as a child process talking over pipes.
class XClient {
 public:
  XClient(const std::string& program, const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  std::string ask(const std::string& line);  // one command, its one-line answer
  // Creates a window and answers its id.
  unsigned long window(const std::string& name, int x, int y, unsigned w, unsigned h, unsigned rgb, bool latin1 = false);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

}  // namespace qly::desktop::testing
