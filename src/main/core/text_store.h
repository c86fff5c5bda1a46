// Large texts the native side has handed the page (captured markup and style sheets, an opened
// project's steps), kept under short references so that the page can send a reference back in place of
// a text it has not changed. Beyond a memory budget the oldest texts move to a private spill file that
// no other process can find: it is unlinked as soon as it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qly {

// Shorter texts are cheaper to send again than to keep.
inline constexpr std::size_t kTextRefMin = 16384;
inline constexpr std::size_t kTextStoreBudget = std::size_t{512} << 20;

class TextStore {
 public:
  // `spill_dir`: where the spill file is made when the budget is first exceeded.
  explicit TextStore(std::filesystem::path spill_dir, std::size_t budget = kTextStoreBudget);
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Keeps a text of at least kTextRefMin bytes and answers its reference; "" when it is shorter or
  // cannot be kept.
  std::string put(std::string text);
  // Appends the text; false when the reference is not held.
  bool append(std::string_view ref, std::string& out) const;
  // The text's length in UTF-16 units; 0 when not held.
  std::size_t utf16_length(std::string_view ref) const;
  // Forgets every text (the demo was replaced).
  void clear();

  // Bytes held in memory now (tests).
  std::size_t memory_bytes() const;

 private:
  struct Entry {
    std::string text;          // empty once spilled
    std::uint64_t offset = 0;  // in the spill file
    std::size_t size = 0;
    std::size_t utf16 = 0;
    bool spilled = false;
  };
  bool spill_locked(Entry& e);
  bool open_spill_locked();

  std::filesystem::path spill_dir_;
  std::size_t budget_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::deque<std::uint64_t> in_memory_;  // oldest first
  std::size_t memory_bytes_ = 0;
  std::uint64_t next_id_ = 0;
  int spill_fd_ = -1;
  std::uint64_t spill_end_ = 0;
};

}  // namespace qly

#include <nlohmann/json_fwd.hpp>

namespace qly {

// A captured step's large "html" and "css" strings kept in `store`; their references go on the step
// as "qlyTextRefs" ({"html": ref, "css": ref}, only those kept).
void attach_text_refs(nlohmann::json& step, TextStore& store);

}  // namespace qly
