// The demo hosting service commands: validate_key, publish_demo, list_demos, delete_demo, rename_demo,
// and account_credentials, the native source of the account's credentials.
#pragma once

#include "core/dispatcher.h"
#include "demo_service/service_client.h"

#include <filesystem>
#include <string>

namespace qly {

class PayloadStore;

// `account_file`: "account.json" in the user's configuration folder.
void register_demo_service_commands(Dispatcher& d, std::filesystem::path account_file, PayloadStore& payloads);

namespace demo_service {

struct Options {
  Limits limits;
  std::filesystem::path account_file;  // where account_credentials reads the credentials
  std::string server_url;               // test builds: every call goes here, whatever the page names
  PayloadStore* payloads = nullptr;     // where publish_demo finds "payloadRef"; null: it takes none
};

void register_commands(Dispatcher& d, Options options);

}  // namespace demo_service
}  // namespace qly
