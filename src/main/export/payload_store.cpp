/*
 * Holds one payload and a map of pieces behind one mutex, each under a random reference with its
 * own deadline. Data is moved or swapped in and out, so large buffers are not copied under the
 * lock. A background thread sleeps until the earliest deadline and frees what has passed it;
 * storing or taking the payload wakes it to work out that deadline again.
 */
#include "export/payload_store.h"

#include <algorithm>
#include <random>

namespace qly {

// The thread is the last member declared, so it starts once the mutex, clock and maps it uses
// exist. The clock is called with mu_ held and must not call back into the store.
PayloadStore::PayloadStore(Clock clock, std::chrono::milliseconds ttl)
    : clock_(std::move(clock)), ttl_(ttl), reaper_([this] { reap(); }) {}

PayloadStore::~PayloadStore() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock so that the reaper cannot miss it between testing the flag and starting
    // to wait.
    stopping_ = true;
  }
  cv_.notify_all();
  reaper_.join();
}

// Unguessable, so that no stale or made-up reference can reach a payload.
std::string PayloadStore::new_ref() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string ref;
  for (int i = 0; i < 8; ++i) {
    const unsigned v = rd();
    // Lowest digit first: 0x12ab begins "ba21". Eight draws of four digits give 32 characters.
    for (int k = 0; k < 4; ++k) ref.push_back(kHex[(v >> (4 * k)) & 15]);
  }
  return ref;
}

std::string PayloadStore::put(std::string payload) {
  std::string ref = new_ref();
  std::string old;  // freed after the lock is let go
  std::map<std::string, Piece> left_over;
  {
    std::lock_guard lk(mu_);
    old.swap(payload_);
    left_over.swap(pieces_);
    payload_ = std::move(payload);
    ref_ = ref;
    deadline_ = clock_() + ttl_;
    held_ = true;
  }
  cv_.notify_all();
  return ref;
}

std::optional<std::string> PayloadStore::take(std::string_view ref) {
  std::string out;
  {
    std::lock_guard lk(mu_);
    // A refused reference changes nothing, so a wrong guess does not cost the holder the payload.
    if (!held_ || ref != ref_ || clock_() >= deadline_) return std::nullopt;
    out.swap(payload_);
    ref_.clear();
    held_ = false;
  }
  cv_.notify_all();
  return out;
}

std::string PayloadStore::put_piece(DeflatedPiece piece) {
  std::string ref = new_ref();
  {
    std::lock_guard lk(mu_);
    pieces_[ref] = Piece{std::move(piece), clock_() + ttl_};
  }
  cv_.notify_all();
  return ref;
}

// A miss does not end the loop, so the remaining pieces are still removed. A repeated reference
// counts as a miss: {a, a} moves a out once, then answers nullopt. An empty list answers an empty
// vector.
std::optional<std::vector<DeflatedPiece>> PayloadStore::take_pieces(const std::vector<std::string>& refs) {
  std::vector<DeflatedPiece> out;
  std::lock_guard lk(mu_);
  const auto now = clock_();
  bool all = true;
  for (const auto& ref : refs) {
    auto it = pieces_.find(ref);
    if (it == pieces_.end()) {
      all = false;
      continue;
    }
    // An expired piece goes now, not when the reaper next wakes.
    if (now >= it->second.deadline) {
      all = false;
      pieces_.erase(it);
      continue;
    }
    out.push_back(std::move(it->second.piece));
    pieces_.erase(it);
  }
  if (!all) return std::nullopt;
  return out;
}

void PayloadStore::clear() {
  std::string old;
  std::map<std::string, Piece> gone;
  // Locked after the locals are declared, so it is released before they free their memory.
  std::lock_guard lk(mu_);
  old.swap(payload_);
  gone.swap(pieces_);
  ref_.clear();
  held_ = false;
}

void PayloadStore::sweep_locked(std::string& old, std::map<std::string, Piece>& gone) {
  const auto now = clock_();
  if (held_ && now >= deadline_) {
    old.swap(payload_);
    ref_.clear();
    held_ = false;
  }
  for (auto it = pieces_.begin(); it != pieces_.end();) {
    if (now >= it->second.deadline)
      gone.insert(pieces_.extract(it++));
    else
      ++it;
  }
}

void PayloadStore::sweep() {
  std::string old;
  std::map<std::string, Piece> gone;
  std::lock_guard lk(mu_);
  sweep_locked(old, gone);
}

std::size_t PayloadStore::held_bytes() const {
  std::lock_guard lk(mu_);
  std::size_t n = held_ ? payload_.size() : 0;
  for (const auto& [ref, p] : pieces_) n += p.piece.bytes.size();
  return n;
}

void PayloadStore::reap() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (!held_ && pieces_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto next = held_ ? deadline_ : std::chrono::steady_clock::time_point::max();
    for (const auto& [ref, p] : pieces_) next = std::min(next, p.deadline);
    const auto left = next - clock_();
    // Any wake, early or spurious, goes back to recompute the deadline.
    if (left > std::chrono::steady_clock::duration::zero()) {
      cv_.wait_for(lk, left);
      continue;
    }
    std::string old;
    std::map<std::string, Piece> gone;
    sweep_locked(old, gone);
    lk.unlock();
    old = std::string();
    gone.clear();
    lk.lock();
  }
}

void take_payload_ref(const Args& args, PlayerParams& params, PayloadStore& store) {
  auto ref = args.optional<std::string>("payloadRef");
  if (!ref) return;
  // Checked before take, so a call with both arguments does not use up the reference.
  if (!params.payloadB64.empty())
    throw ArgError(args.error("payloadRef", "give either payloadRef or params.payloadB64, not both"));
  auto payload = store.take(*ref);
  if (!payload) throw CommandError(kPayloadGone);
  params.payloadB64 = std::move(*payload);
}

}  // namespace qly
