// The ".qly" project file: "QLYP", a version byte, a 12-byte nonce, then AES-256-GCM over one gzip
// member of the project's JSON text. The codec never parses the text; it gives back exactly what it stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

using ProjectFileKey = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t PROJECT_FILE_VERSION = 1;

// Largest text a save writes and a decode produces: just above what the editor was seen to open (an
// 805 MB text in about a minute, its web process near 3 GB); a crafted file that inflates beyond it is
// refused after a second of inflating into a small window, not after minutes and gigabytes.
inline constexpr std::size_t kMaxProjectTextBytes = std::size_t{1} << 30;

// The system's random source gave no nonce, so nothing was saved. Deliberately not a CommandError:
// the save command reports it as a task that failed to run.
struct RandomSourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fills out[0..n) with random bytes; false when the source fails.
using RandomSource = bool (*)(std::uint8_t* out, std::size_t n);
bool system_random(std::uint8_t* out, std::size_t n);

// The whole file's bytes. Throws CommandError ("Could not compress/encrypt project data: ...") or
// RandomSourceError.
std::vector<std::uint8_t> encode_project_file(std::string_view text, const ProjectFileKey& key,
                                              RandomSource random = system_random);

// Encodes and replaces the file at `path` in one step: a failed write leaves the old file as it was.
// Throws as encode_project_file, or CommandError("Could not write file: ...").
void write_project_file(const std::filesystem::path& path, std::string_view text, const ProjectFileKey& key,
                        RandomSource random = system_random);

// The stored text, or CommandError with the message of the first check that fails. Touches no file.
std::string decode_project_file(std::span<const std::uint8_t> bytes, const ProjectFileKey& key,
                                std::size_t max_text = kMaxProjectTextBytes);
// The same for a buffer the caller gives up: it is decrypted in place (no second buffer of the
// file's size) and freed before the return.
std::string decode_project_file(std::vector<std::uint8_t>&& bytes, const ProjectFileKey& key,
                                std::size_t max_text = kMaxProjectTextBytes);

// The whole file, or CommandError("Could not read file: ...").
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

}  // namespace qly
