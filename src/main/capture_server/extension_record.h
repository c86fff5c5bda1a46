// When the browser extension last made contact, in memory and in "extension.json" in the application
// data directory, so that "/ping" can tell "installed" from "connected right now" across restarts.
#pragma once

#include "http_parser.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qly {

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

class ExtensionRecord {
 public:
  static constexpr std::int64_t kSaveIntervalSecs = 3600;
  static constexpr std::int64_t kSeenMaxAgeSecs = 2'592'000;  // 30 days

  ExtensionRecord(std::filesystem::path data_dir, UnixClock clock);

  // The file's path, creating the data directory and its parents; none when that fails.
  std::optional<std::filesystem::path> seen_path() const;

  // Takes a stored contact time that is positive, not in the future and at most 30 days old.
  void restore();

  // Records contact when the headers carry the pairing token or an extension's Origin; writes the file
  // at most once an hour while writes succeed.
  void note_contact(const std::vector<http::HeaderField>& headers, std::string_view token);

  std::int64_t last_seen() const { return last_seen_.load(std::memory_order_relaxed); }
  std::int64_t last_saved() const { return last_saved_.load(std::memory_order_relaxed); }

  // -1 before any known contact, otherwise seconds since it, never below 0.
  std::int64_t seen_secs_ago() const;

  std::int64_t now() const { return clock_(); }

 private:
  std::filesystem::path data_dir_;
  UnixClock clock_;
  // Written before the server thread starts and afterwards only on it; atomics keep readers on other
  // threads (tests, diagnostics) well-defined.
  std::atomic<std::int64_t> last_seen_{0};
  std::atomic<std::int64_t> last_saved_{0};
};

}  // namespace qly
