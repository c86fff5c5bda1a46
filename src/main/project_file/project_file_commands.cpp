#include "project_file/project_file_commands.h"

#include "core/settings.h"
#include "core/streamed_args.h"
#include "project_file/demo_document.h"
#include "project_file/project_file.h"
#include "project_file/project_text_refs.h"

#include <memory>
#include <mutex>

namespace qly {

namespace {

// The large texts of the project text last given out, until project_text_refs takes them.
struct OpenedTexts {
  std::mutex mu;
  std::uint64_t generation = 0;
  std::optional<std::vector<StepTexts>> steps;

  std::uint64_t begin() {
    std::lock_guard lock(mu);
    steps.reset();
    return ++generation;
  }
  void finish(std::uint64_t gen, std::optional<std::vector<StepTexts>> found) {
    std::lock_guard lock(mu);
    if (gen == generation) steps = std::move(found);
  }
  std::optional<std::vector<StepTexts>> take() {
    std::lock_guard lock(mu);
    auto out = std::move(steps);
    steps.reset();
    return out;
  }
};

// Decoded text for the page; its large step texts are found before it goes, while it is still here.
std::string give_out(std::string text, OpenedTexts& opened, std::uint64_t gen) {
  opened.finish(gen, large_step_texts(text));
  return text;
}

}  // namespace

void register_project_file_commands(Dispatcher& d, TextStore& texts) {
  Runtime& rt = d.runtime();
  auto opened = std::make_shared<OpenedTexts>();

  d.add_async("save_qly_file", [&rt, &texts](const Args& args, Reply& reply) {
    if (has_top_level_key(args.raw(), "demo")) {
      auto in = std::make_shared<DemoArgs>(read_demo_args(args));
      if (!in->has_path)
        throw ArgError(args.error("path", "command " + args.command() + " missing required key path"));
      rt.blocking_answer(std::move(reply), "Save", [in, &texts]() -> std::string {
        std::string text = write_project_text(std::move(in->demo), texts);
        write_project_file(in->path, text, settings::project_file_key());
        return "null";
      });
      return;
    }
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

  d.add_async("load_qly_file", [&rt, opened](const Args& args, Reply& reply) {
    StreamedArgs in(args);
    auto& path = in.string("path");
    in.read();
    const std::uint64_t gen = opened->begin();
    // The text goes to the page as it is: the page parses the project JSON once, not a string of it first.
    rt.blocking_answer_text(std::move(reply), "Load", [path = std::move(path), opened, gen]() -> std::string {
      return give_out(decode_project_file(read_whole_file(path), settings::project_file_key()), *opened, gen);
    });
  });

  d.add_async("decode_qly_bytes", [&rt, opened](const Args& args, Reply& reply) {
    StreamedArgs in(args);
    auto& bytes = in.bytes("bytes");
    in.read();
    const std::uint64_t gen = opened->begin();
    // std::function wants a copyable callable; the buffer is shared, never copied.
    auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    rt.blocking_answer_text(std::move(reply), "Decode", [owned, opened, gen]() -> std::string {
      return give_out(decode_project_file(std::move(*owned), settings::project_file_key()), *opened, gen);
    });
  });

  // The texts go into the store only now: a forget_demo_texts between the open and this call must
  // not take them away again.
  d.add_async("project_text_refs", [&rt, opened, &texts](const Args&, Reply& reply) {
    rt.blocking_answer(std::move(reply), "Load", [opened, &texts]() -> std::string {
      auto steps = opened->take();
      return steps ? put_step_text_refs(std::move(*steps), texts) : "null";
    });
  });

  d.add_sync("forget_demo_texts", [&texts](const Args&, Reply& reply) {
    texts.clear();
    reply.ok_null();
  });
}

}  // namespace qly
