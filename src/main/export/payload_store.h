// Compressed demo payloads kept on the native side, so that the page never carries the base64 text
// across the bridge and back again: keep_payload compresses and answers a short reference, and
// export_demo or publish_demo takes the payload by that reference ("payloadRef") in place of
// params.payloadB64. One payload is held at a time; a reference is good for one use, and the payload
// is freed when a newer one supersedes it or when it has not been used within the time to live.
// Pieces of a payload that is still coming are held likewise until they are joined: a newer payload
// frees those left over, and each expires on its own.
#pragma once

#include "core/dispatcher.h"
#include "export/payload.h"
#include "player/player_params.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qly {

inline constexpr std::chrono::seconds kPayloadTtl{600};
// What the page hears for a reference that is unknown, already used, superseded or expired.
inline constexpr const char* kPayloadGone =
    "The compressed demo is no longer held (it is kept for one use, for 10 minutes). Please try again.";

class PayloadStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PayloadStore(Clock clock = std::chrono::steady_clock::now, std::chrono::milliseconds ttl = kPayloadTtl);
  ~PayloadStore();
  PayloadStore(const PayloadStore&) = delete;
  PayloadStore& operator=(const PayloadStore&) = delete;

  // Holds `payload` in place of any earlier one and answers its reference.
  std::string put(std::string payload);
  // The payload, once; nullopt for a reference that is not (or no longer) held.
  std::optional<std::string> take(std::string_view ref);
  // Holds one piece and answers its reference.
  std::string put_piece(DeflatedPiece piece);
  // The pieces in the order of `refs`, once; nullopt when one is not held (those that are, are freed).
  std::optional<std::vector<DeflatedPiece>> take_pieces(const std::vector<std::string>& refs);
  // Frees what is held: the payload and every piece, or only what is past its time to live.
  void clear();
  void sweep();
  // Bytes held now, payload and pieces (0 when nothing is).
  std::size_t held_bytes() const;

 private:
  struct Piece {
    DeflatedPiece piece;
    std::chrono::steady_clock::time_point deadline;
  };
  std::string new_ref();
  void sweep_locked(std::string& old, std::map<std::string, Piece>& gone);
  void reap();
  Clock clock_;
  std::chrono::milliseconds ttl_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string ref_;
  std::string payload_;
  std::chrono::steady_clock::time_point deadline_{};
  bool held_ = false;
  std::map<std::string, Piece> pieces_;
  bool stopping_ = false;
  std::thread reaper_;
};

// The optional argument "payloadRef" of export_demo and publish_demo, read after their other
// arguments: with it, params.payloadB64 must be empty and the kept payload takes its place. Throws
// ArgError when both are given and CommandError(kPayloadGone) when the reference is not held.
void take_payload_ref(const Args& args, PlayerParams& params, PayloadStore& store);

}  // namespace qly
