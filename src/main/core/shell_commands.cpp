#include "shell_commands.h"

#include "qly_build_ids.h"

namespace qly {

json build_info() {
  return json{{"build", QLY_BUILD_ID}, {"player", QLY_PLAYER_ID}, {"version", QLY_VERSION}};
}

void register_shell_commands(Dispatcher& d, UriOpener opener) {
  d.add_sync("build_info", [](const Args&, Reply& reply) { reply.ok(build_info()); });
  d.add_sync("open_external", [opener = std::move(opener)](const Args& args, Reply& reply) {
    auto url = args.required<std::string>("url");
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
      throw CommandError("Only http and https links can be opened.");
    if (auto err = opener(url)) throw CommandError("Could not open the browser: " + *err);
    reply.ok_null();
  });
}

}  // namespace qly
