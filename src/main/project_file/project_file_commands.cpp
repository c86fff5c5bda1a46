#include "project_file/project_file_commands.h"

#include "core/settings.h"
#include "core/streamed_args.h"
#include "project_file/demo_document.h"
#include "project_file/project_file.h"
#include "project_file/project_text_refs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qly {

namespace {

// The large texts of the project text last given out, until project_text_refs takes them. They are
// found while the text crosses to the page, which needs it first; a take waits for them.
struct OpenedTexts {
  std::mutex mu;
  std::condition_variable found;
  std::uint64_t generation = 0;
  bool pending = false;
  std::optional<std::vector<StepTexts>> steps;

  std::uint64_t begin() {
    std::lock_guard lock(mu);
    steps.reset();
    pending = true;
    return ++generation;
  }
  void finish(std::uint64_t gen, std::optional<std::vector<StepTexts>> texts) {
    {
      std::lock_guard lock(mu);
      if (gen != generation) return;
      steps = std::move(texts);
      pending = false;
    }
    found.notify_all();
  }
  std::optional<std::vector<StepTexts>> take() {
    std::unique_lock lock(mu);
    found.wait(lock, [this] { return !pending; });
    auto out = std::move(steps);
    steps.reset();
    return out;
  }
};

// A copy of a text for a thread of its own, in a memory file: the kernel fills one many times
// faster than a new heap buffer of hundreds of megabytes is faulted in page by page.
class TextCopy {
 public:
  explicit TextCopy(const std::string& text) {
    const int fd = memfd_create("qly-opened-text", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    void* map = fd >= 0 && done == text.size() && done > 0 ? mmap(nullptr, done, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (map != MAP_FAILED) {
      map_ = map;
      view_ = {static_cast<const char*>(map), done};
    } else {
      own_ = text;
      view_ = own_;
    }
  }
  ~TextCopy() {
    if (map_) munmap(map_, view_.size());
  }
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  std::string_view view() const { return view_; }

 private:
  void* map_ = nullptr;
  std::string own_;
  std::string_view view_;
};

// Decodes for the page; the large step texts are looked for in a copy of the text on a thread of
// their own, so that the page does not wait for them. A failed decode finds none.
std::string give_out(const std::function<std::string()>& decode, const std::shared_ptr<OpenedTexts>& opened,
                     std::uint64_t gen) {
  std::string text;
  try {
    text = decode();
  } catch (...) {
    opened->finish(gen, std::nullopt);
    throw;
  }
  try {
    auto copy = std::make_shared<const TextCopy>(text);
    std::thread([copy, opened, gen] {
      std::optional<std::vector<StepTexts>> texts;
      try {
        texts = large_step_texts(copy->view());
      } catch (const std::exception&) {
        // None kept: the page sends them whole.
      }
      opened->finish(gen, std::move(texts));
    }).detach();
  } catch (const std::exception&) {
    // No memory or no thread for it: the page sends these texts whole.
    opened->finish(gen, std::nullopt);
  }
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
      return give_out([&path] { return decode_project_file(read_whole_file(path), settings::project_file_key()); },
                      opened, gen);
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
      return give_out([&owned] { return decode_project_file(std::move(*owned), settings::project_file_key()); },
                      opened, gen);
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
