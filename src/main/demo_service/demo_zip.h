// The upload archive "demo.zip": the player page as "index.html" and, for a demo that may be indexed,
// its transcript as "llms.txt". Built in memory only.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qly::demo_service {

// True when the text holds a character without the Unicode White_Space property (invalid UTF-8
// counts as such a character).
bool has_visible_text(std::string_view utf8);

// The MS-DOS date and time of a UTC moment (two-second steps); 1980-01-01 00:00:00 outside 1980-2107.
struct DosTime {
  unsigned short time = 0;
  unsigned short date = 0;
};
DosTime dos_time_utc(std::time_t t);

// Takes the page by value so that it is released as soon as the archive exists. Throws CommandError.
std::string build_demo_zip(std::string page, const std::optional<std::string>& transcript);
// The same, with the entries' moment given.
std::string build_demo_zip(std::string page, const std::optional<std::string>& transcript, std::time_t now);

}  // namespace qly::demo_service
