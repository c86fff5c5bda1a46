// The demo payload as the player reads it: one gzip member of the payload's UTF-8 JSON text, in
// standard padded base64 without line breaks.
#pragma once

#include "core/dispatcher.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qly {

class PayloadStore;

// compress_payload {parts: [string, ...]}: the parts joined in order, compressed, answered as the
// base64 text. keep_payload {parts}: the same, but the base64 text stays in `store` and the answer
// is its one-use reference, for the "payloadRef" argument of export_demo and publish_demo.
void register_payload_command(Dispatcher& d, PayloadStore& store);

// Compressed in slices of `slice` bytes on several threads; the slices make one deflate stream.
std::string gzip_base64(std::string_view text, std::size_t slice = std::size_t{4} << 20);

}  // namespace qly
