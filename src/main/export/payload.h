// The demo payload as the player reads it: one gzip member of the payload's UTF-8 JSON text, in
// standard padded base64 without line breaks.
#pragma once

#include "core/dispatcher.h"
#include "project_file/demo_document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

class PayloadStore;
class TextStore;

// Part of a deflate stream: its blocks end byte-aligned and none is final, so pieces joined in order
// continue one another. `crc` and `size` are those of the text it holds.
struct DeflatedPiece {
  std::vector<unsigned char> bytes;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Compressed in slices of `slice` bytes on several threads.
DeflatedPiece deflate_piece(std::string_view text, std::size_t slice = std::size_t{4} << 20);
// One gzip member of the pieces' texts joined in order, as padded base64; the pieces are consumed.
std::string gzip_base64(std::vector<DeflatedPiece>& pieces);

// compress_payload {parts: [string, ...]}: the parts joined in order, compressed, answered as the
// base64 text. keep_payload {parts}: the same, but the base64 text stays in `store` and the answer
// is its one-use reference, for the "payloadRef" argument of export_demo and publish_demo.
// A large payload may come in pieces instead, sent side by side so that one is compressed while the
// next is still crossing: keep_payload_piece {parts} compresses one and answers its reference;
// join_payload {pieces: [reference, ...]} makes the payload of the pieces in that order and answers
// its reference as keep_payload does.
// keep_payload {demo[, signature]} takes the demo as a demo document (project_file/demo_document.h),
// its texts by reference from `texts`; with signature true it answers {ref, h1, h2}, the publish
// signature's accumulators over the payload's steps and assets JSON.
void register_payload_command(Dispatcher& d, PayloadStore& store, TextStore& texts);

// Compressed in slices of `slice` bytes on several threads; the slices make one deflate stream.
std::string gzip_base64(std::string_view text, std::size_t slice = std::size_t{4} << 20);

// The same member made from a text written piece by piece: each slice is compressed on a thread of
// its own as soon as it is whole and then freed, so the text is never held whole. finish() answers
// exactly what gzip_base64 answers for the pieces joined.
class StreamingGzip : public TextSink {
 public:
  explicit StreamingGzip(std::size_t slice = std::size_t{4} << 20);
  ~StreamingGzip() override;
  StreamingGzip(const StreamingGzip&) = delete;
  StreamingGzip& operator=(const StreamingGzip&) = delete;
  void write(std::string_view piece) override;
  std::string finish();

 private:
  struct Work;
  void submit();
  void stop();
  std::unique_ptr<Work> w_;
  std::string current_;
  std::uint64_t total_ = 0;
};

}  // namespace qly
