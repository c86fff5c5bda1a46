/*
 * Exports a demo as one player page. The handler reads the parameters, fetches the payload they
 * refer to and builds the page; only the file write is left to a blocking task, which reports
 * failure as a command error.
 */
#include "export/export_command.h"

#include "export/payload.h"
#include "export/payload_store.h"

#include "player/player_builder.h"
#include "player/player_params.h"

#include "platform/atomic_file.h"

#include <cstring>
#include <memory>

namespace qly {

std::optional<std::string> export_write_task(const std::filesystem::path& path, std::string_view text) {
  if (auto err = platform::replace_file(path, text)) return "Could not write file: " + err.message;
  return std::nullopt;
}

void register_export_command(Dispatcher& d, PayloadStore& store, TextStore& texts) {
  register_payload_command(d, store, texts);
  d.add_async("export_demo", [&d, &store](const Args& args, Reply& reply) {
    const auto path = args.required<std::string>("path");
    auto params = std::make_shared<PlayerParams>(read_player_params(args, "params"));
    // Comes before the page is built, since the page is made from these parameters.
    take_payload_ref(args, *params, store);
    // The page is written part by part from the parameters: the payload is never copied into it.
    std::shared_ptr<const PlayerPage> page = build_player_page(*params);
    // The task holds the parameters too, because the page's parts refer to their text until the
    // write is done.
    d.runtime().blocking_answer(std::move(reply), "Export", [path, params, page]() -> std::string {
      if (auto err = platform::replace_file(path, page->parts()))
        throw CommandError("Could not write file: " + err.message);
      return "null";
    });
  });
}

}  // namespace qly
