// One way to replace a file's whole content, used by the project save and the export.
#pragma once

#include <filesystem>
#include <string_view>

namespace qly::platform {

// Writes `data` to a new file beside the target, flushes it and renames it over the target, so that a
// write that fails part way (disk full, a crash) leaves the old file as it was. A link is written
// through (the file it points at is replaced, the link stays); a file the user may not write is
// refused; the new file takes the old one's permissions (and owner, where allowed). In a folder where
// no new file can be made, an existing writable file is overwritten in place. Before writing, stale
// temporary files of this routine in that folder (left by a process that no longer runs) are removed.
// Returns 0, or the system error number of the failure.
int replace_file(const std::filesystem::path& path, std::string_view data);

// True when `name` has the form of this routine's temporary files; `pid` is then the writer's.
bool parse_temp_name(std::string_view name, long& pid);

}  // namespace qly::platform
