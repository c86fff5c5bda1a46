#include "extension_record.h"

#include "platform/app_dirs.h"
#include "platform/atomic_file.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

namespace qly {

std::int64_t system_unix_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

ExtensionRecord::ExtensionRecord(std::filesystem::path data_dir, UnixClock clock)
    : data_dir_(std::move(data_dir)), clock_(std::move(clock)) {}

std::optional<std::filesystem::path> ExtensionRecord::seen_path() const {
  if (data_dir_.empty()) return std::nullopt;
  if (platform::make_private_dir(data_dir_) != 0) return std::nullopt;
  return data_dir_ / "extension.json";
}

void ExtensionRecord::restore() {
  auto path = seen_path();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  auto value = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return;  // also the discarded value of a parse failure
  auto it = value.find("lastSeen");
  if (it == value.end() || !it->is_number_integer()) return;  // fractions, exponents and texts are no integer
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return;
  std::int64_t v = it->get<std::int64_t>();
  std::int64_t now = clock_();
  if (v <= 0 || v > now || now - v > kSeenMaxAgeSecs) return;
  last_seen_.store(v, std::memory_order_relaxed);
  last_saved_.store(v, std::memory_order_relaxed);
}

void ExtensionRecord::note_contact(const std::vector<http::HeaderField>& headers, std::string_view token) {
  if (!http::counts_as_extension_contact(headers, token)) return;
  std::int64_t now = clock_();
  last_seen_.store(now, std::memory_order_relaxed);
  // Signed difference: a clock set back behind the last save also waits.
  if (now - last_saved() < kSaveIntervalSecs) return;
  auto path = seen_path();
  if (!path) return;
  std::string text = "{\"lastSeen\":" + std::to_string(now) + "}";
  // A crash part way leaves the last record, not a broken one; only this user may read when they work.
  if (!platform::replace_file(*path, text, 0600)) last_saved_.store(now, std::memory_order_relaxed);
}

std::int64_t ExtensionRecord::seen_secs_ago() const {
  std::int64_t seen = last_seen();
  if (seen == 0) return -1;
  std::int64_t ago = clock_() - seen;
  return ago < 0 ? 0 : ago;
}

}  // namespace qly
