// Shared helpers of the capture server tests: a temporary directory and a settable clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qly::testing_support {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp() replaces the six X's in place, so it needs a writable string that it can change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qly-capture-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all() does not throw, as an exception leaving a destructor would
    // end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct FakeClock {
  std::atomic<std::int64_t> now{1'700'000'000};
  auto fn() {
    // The function refers to this clock, so the clock must outlive whatever holds it.
    return [this] { return now.load(); };
  }
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is readable on return.
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace qly::testing_support
