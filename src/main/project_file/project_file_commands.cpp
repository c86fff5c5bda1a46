#include "project_file/project_file_commands.h"

#include "core/settings.h"
#include "project_file/project_file.h"
#include "project_file/streamed_args.h"

#include <memory>

namespace qly {

void register_project_file_commands(Dispatcher& d) {
  Runtime& rt = d.runtime();

  d.add_async("save_qly_file", [&rt](const Args& args, Reply& reply) {
    StreamedArgs in(args);
    auto& path = in.string("path");
    auto& text = in.string("json");
    in.read();
    rt.blocking_answer(std::move(reply), "Save",
                       [path = std::move(path), text = std::move(text)]() -> std::string {
                         write_project_file(path, text, settings::project_file_key());
                         return "null";
                       });
  });

  d.add_async("load_qly_file", [&rt](const Args& args, Reply& reply) {
    StreamedArgs in(args);
    auto& path = in.string("path");
    in.read();
    // The text goes to the page as it is: the page parses the project JSON once, not a string of it first.
    rt.blocking_answer_text(std::move(reply), "Load", [path = std::move(path)]() -> std::string {
      return decode_project_file(read_whole_file(path), settings::project_file_key());
    });
  });

  d.add_async("decode_qly_bytes", [&rt](const Args& args, Reply& reply) {
    StreamedArgs in(args);
    auto& bytes = in.bytes("bytes");
    in.read();
    // std::function wants a copyable callable; the buffer is shared, never copied.
    auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    rt.blocking_answer_text(std::move(reply), "Decode", [owned]() -> std::string {
      return decode_project_file(std::move(*owned), settings::project_file_key());
    });
  });
}

}  // namespace qly
