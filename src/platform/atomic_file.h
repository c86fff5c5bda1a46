// One way to replace a file's whole content, used by the project save and the export.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qly::platform {

// A failed replace: the system error number and its text, with the cause named where the error alone
// would not say it (the folder that refuses a new file, a link that leads round in a circle).
struct ReplaceError {
  int error = 0;
  std::string message;
  explicit operator bool() const { return error != 0; }
};

// Writes `data` to a new file beside the target, flushes it and renames it over the target, so that a
// write that fails part way (disk full, a crash) leaves the old file as it was. A chain of links is
// followed (the file at its end is replaced or made, the links stay); a loop is refused. A file the
// user may not write is refused; so is a folder in which no new file can be made, since writing the
// old file in place could destroy it. The new file takes `mode` when given, else the old one's
// permissions (and owner, where allowed). Before writing, stale temporary files of this routine in
// that folder (left by a process that no longer runs) are removed.
ReplaceError replace_file(const std::filesystem::path& path, std::string_view data,
                          std::optional<mode_t> mode = std::nullopt);
// The same with the content given as parts written one after another.
ReplaceError replace_file(const std::filesystem::path& path, std::span<const std::string_view> parts,
                          std::optional<mode_t> mode = std::nullopt);

// True when `name` has the form of this routine's temporary files; `pid` is then the writer's.
bool parse_temp_name(std::string_view name, long& pid);

}  // namespace qly::platform
