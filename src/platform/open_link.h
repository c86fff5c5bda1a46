// Opens a web address in the user's default browser.
#pragma once

#include <optional>
#include <string>

namespace qly::platform {

// The address goes to the system's handler as one value, never through a shell; the call does not
// wait for the browser. Returns the system's error text when the hand-off fails.
std::optional<std::string> open_in_browser(const std::string& uri);

}  // namespace qly::platform
