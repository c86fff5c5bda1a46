// build_info and open_external.
#pragma once

#include "dispatcher.h"

#include <functional>
#include <optional>
#include <string>

namespace qly {

// Hands a web address to the user's default browser as one value; returns the system's error text
// when the hand-off is refused.
using UriOpener = std::function<std::optional<std::string>(const std::string& uri)>;

json build_info();
void register_shell_commands(Dispatcher& d, UriOpener opener);

}  // namespace qly
