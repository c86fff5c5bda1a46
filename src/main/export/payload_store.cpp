#include "export/payload_store.h"

#include <random>

namespace qly {

PayloadStore::PayloadStore(Clock clock, std::chrono::milliseconds ttl)
    : clock_(std::move(clock)), ttl_(ttl), reaper_([this] { reap(); }) {}

PayloadStore::~PayloadStore() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  reaper_.join();
}

std::string PayloadStore::put(std::string payload) {
  // Unguessable, so that no stale or made-up reference can reach a payload.
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string ref;
  for (int i = 0; i < 8; ++i) {
    const unsigned v = rd();
    for (int k = 0; k < 4; ++k) ref.push_back(kHex[(v >> (4 * k)) & 15]);
  }
  std::string old;
  {
    std::lock_guard lk(mu_);
    old.swap(payload_);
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
    if (!held_ || ref != ref_ || clock_() >= deadline_) return std::nullopt;
    out.swap(payload_);
    ref_.clear();
    held_ = false;
  }
  cv_.notify_all();
  return out;
}

void PayloadStore::clear() {
  std::string old;
  std::lock_guard lk(mu_);
  old.swap(payload_);
  ref_.clear();
  held_ = false;
}

void PayloadStore::sweep() {
  std::string old;  // freed after the lock is let go
  std::lock_guard lk(mu_);
  if (held_ && clock_() >= deadline_) {
    old.swap(payload_);
    ref_.clear();
    held_ = false;
  }
}

std::size_t PayloadStore::held_bytes() const {
  std::lock_guard lk(mu_);
  return held_ ? payload_.size() : 0;
}

void PayloadStore::reap() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (!held_) {
      cv_.wait(lk);
      continue;
    }
    const auto left = deadline_ - clock_();
    if (left > std::chrono::steady_clock::duration::zero()) {
      cv_.wait_for(lk, left);
      continue;
    }
    std::string old;
    old.swap(payload_);
    ref_.clear();
    held_ = false;
    lk.unlock();
    old = std::string();
    lk.lock();
  }
}

PayloadStore& shared_payload_store() {
  static PayloadStore store;
  return store;
}

void take_payload_ref(const Args& args, PlayerParams& params, PayloadStore& store) {
  auto ref = args.optional<std::string>("payloadRef");
  if (!ref) return;
  if (!params.payloadB64.empty())
    throw ArgError(args.error("payloadRef", "give either payloadRef or params.payloadB64, not both"));
  auto payload = store.take(*ref);
  if (!payload) throw CommandError(kPayloadGone);
  params.payloadB64 = std::move(*payload);
}

}  // namespace qly
