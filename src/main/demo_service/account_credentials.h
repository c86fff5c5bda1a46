// Where the editor gets the account credentials it passes to the service commands: a small JSON file
// in the user's configuration folder, so that they never sit in the page's storage. Never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qly::demo_service {

struct AccountCredentials {
  std::string license_key;
  std::string fingerprint;
  std::string device_id;
};

// None when the file does not exist. Throws CommandError when it cannot be read or has not the form
// {"licenseKey": text, "fingerprint": text, "deviceId": text}; the message never quotes the file.
std::optional<AccountCredentials> read_account_credentials(const std::filesystem::path& file);

}  // namespace qly::demo_service
