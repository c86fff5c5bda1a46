/*
 * Keeps large data that crosses in pieces, in both directions. A call is gathered by add_part and
 * joined by commit, which must name the same id, command and count; drop abandons it. An answer
 * stored by keep_answer is read slice by slice, each index once, and goes away with its last
 * slice.
 */
#include "bulk.h"

#include <algorithm>

namespace qly::shell {

std::optional<std::string> BulkStore::add_part(const std::string& id, const std::string& command, std::size_t index,
                                               std::size_t count, std::string bytes) {
  if (id.empty() || count == 0 || count > limits_.parts || index >= count) return "Malformed call part";
  auto it = calls_.find(id);
  if (it == calls_.end()) {
    // A part that arrives after drop() must not start the call anew.
    if (std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end()) return "The call was abandoned";
    if (calls_.size() >= limits_.calls) return "Too many unfinished calls";
    it = calls_.emplace(id, Call{command, std::vector<std::optional<std::string>>(count), 0}).first;
  }
  Call& call = it->second;
  // A part that comes twice also ends the call.
  if (call.command != command || call.parts.size() != count || call.parts[index]) {
    calls_.erase(it);  // a call whose parts disagree is never run
    return "Malformed call part";
  }
  call.parts[index] = std::move(bytes);
  ++call.arrived;
  return std::nullopt;
}

bool BulkStore::commit(const std::string& id, const std::string& command, std::size_t count, std::string& out) {
  auto it = calls_.find(id);
  // Each slot is filled once, so `arrived` equal to `count` means that no part is empty of a value
  // and the dereferences below hold.
  if (it == calls_.end() || it->second.command != command || it->second.parts.size() != count ||
      it->second.arrived != count) {
    // A failed commit discards the parts, so the call has to be sent again.
    if (it != calls_.end()) calls_.erase(it);
    out = "The call's data did not all arrive";
    return false;
  }
  std::size_t total = 0;
  for (const auto& p : it->second.parts) total += p->size();
  out.clear();
  out.reserve(total);
  for (auto& p : it->second.parts) {
    out.append(*p);
    std::string().swap(*p);  // let each part go as soon as it is joined
  }
  calls_.erase(it);
  return true;
}

void BulkStore::drop(const std::string& id) {
  calls_.erase(id);
  if (std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end()) return;
  dropped_.push_back(id);
  // Remembers the latest limits_.calls ids and forgets the oldest first.
  if (dropped_.size() > limits_.calls) dropped_.pop_front();
}

std::optional<std::string> BulkStore::keep_answer(std::string body, std::size_t part_size, std::size_t& parts) {
  if (answers_.size() >= limits_.answers || part_size == 0) return std::nullopt;
  // Rounds up: 10 bytes in parts of 4 make 3. An empty body still has one part, so that reading it
  // releases the answer.
  parts = body.empty() ? 1 : (body.size() + part_size - 1) / part_size;
  std::string id = std::to_string(next_answer_++);
  answers_.emplace(id, Answer{std::make_shared<const std::string>(std::move(body)), part_size,
                              std::vector<bool>(parts), parts});
  return id;
}

std::optional<BulkStore::Slice> BulkStore::read_answer(const std::string& id, std::size_t index) {
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  Answer& a = it->second;
  if (index >= a.read.size() || a.read[index]) return std::nullopt;
  Slice s;
  // Shares ownership, so the slice outlives the erase below.
  s.body = a.body;
  s.offset = std::min(index * a.part_size, a.body->size());
  // The last slice may be short: for 10 bytes in parts of 4, index 2 has offset 8 and size 2.
  s.size = std::min(a.part_size, a.body->size() - s.offset);
  a.read[index] = true;
  if (--a.left == 0) answers_.erase(it);
  return s;
}

void BulkStore::drop_answer(const std::string& id) { answers_.erase(id); }

std::shared_ptr<const std::string> BulkStore::whole_answer(const std::string& id) const {
  auto it = answers_.find(id);
  // Once a slice has been read, the whole is no longer given out.
  if (it == answers_.end() || it->second.left != it->second.read.size()) return nullptr;
  return it->second.body;
}

// next_answer_ is not reset, so an id from before cannot match a later answer.
void BulkStore::clear() {
  calls_.clear();
  answers_.clear();
  dropped_.clear();
}

}  // namespace qly::shell
