// Bulk values cross the bridge in parts: one large request or response body crosses the web view's
// processes slowly, and several parts in flight at once arrive sooner. The page sends a large call's
// body as numbered parts and then commits the call, which runs only when every part is there; a large
// answer is kept here and read back in parts. Window thread only; no GTK header.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qly::shell {

struct BulkLimits {
  std::size_t calls = 64;       // unfinished incoming calls at once
  std::size_t parts = 1 << 16;  // parts of one call
  std::size_t answers = 64;     // answers waiting to be read
};

class BulkStore {
 public:
  using Limits = BulkLimits;
  // A part of an answer: a slice of the kept body, which lives as long as `body` is held.
  struct Slice {
    std::shared_ptr<const std::string> body;
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  explicit BulkStore(Limits limits = {}) : limits_(limits) {}

  // One part of an incoming call; answers an error text, or nothing when it is kept.
  std::optional<std::string> add_part(const std::string& id, const std::string& command, std::size_t index,
                                      std::size_t count, std::string bytes);
  // All parts of the call, joined in order, or an error text; either way the call is gone from here.
  bool commit(const std::string& id, const std::string& command, std::size_t count, std::string& out);
  // Forgets the call; its parts still on the way are refused when they arrive.
  void drop(const std::string& id);

  // Keeps an answer body for reading in parts of `part_size`; answers its id and its number of parts,
  // or nothing when too many answers are already waiting.
  std::optional<std::string> keep_answer(std::string body, std::size_t part_size, std::size_t& parts);
  // The part `index` of a kept answer; the answer is let go when each part has been read once.
  std::optional<Slice> read_answer(const std::string& id, std::size_t index);
  void drop_answer(const std::string& id);
  // A kept answer whole, to be handed over at once instead of in parts (then dropped by the caller):
  // nothing when it is unknown or a part of it was already read.
  std::shared_ptr<const std::string> whole_answer(const std::string& id) const;

  // A new document: nothing of the old one's calls is kept.
  void clear();
  std::size_t pending() const { return calls_.size() + answers_.size(); }

 private:
  struct Call {
    std::string command;
    std::vector<std::optional<std::string>> parts;
    std::size_t arrived = 0;
  };
  struct Answer {
    std::shared_ptr<const std::string> body;
    std::size_t part_size = 0;
    std::vector<bool> read;
    std::size_t left = 0;
  };
  Limits limits_;
  std::map<std::string, Call> calls_;
  std::map<std::string, Answer> answers_;
  std::deque<std::string> dropped_;  // the latest few
  unsigned long long next_answer_ = 1;
};

}  // namespace qly::shell
