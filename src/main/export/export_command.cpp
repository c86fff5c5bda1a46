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
    auto page = std::make_shared<std::string>();
    {
      PlayerParams params = read_player_params(args, "params");
      take_payload_ref(args, params, store);
      *page = build_player_html(params);
    }  // the parameters (the payload above all) are freed before the write
    d.runtime().blocking_answer(std::move(reply), "Export", [path, page]() -> std::string {
      if (auto err = export_write_task(path, *page)) throw CommandError(*err);
      return "null";
    });
  });
}

}  // namespace qly
