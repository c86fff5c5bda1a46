// The page's permission table for shell and plug-in commands ("plugin:<plug-in>|<command>").
// The application's own commands stand outside it; they are guarded by their own code.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qly::shell {

// Every granted key, grouped by plug-in. Granted to the window "main" for pages of the app's own origin.
std::span<const std::string_view> granted_plugin_commands();

bool is_granted(std::string_view key);

// The refusal the page's promise rejects with for a key that is not granted.
std::string acl_refusal(std::string_view key);

}  // namespace qly::shell
