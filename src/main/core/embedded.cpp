/*
 * Serves files built into the program by matching a request path to a key, unpacking the bytes and
 * choosing a content type from the extension.
 */
#include "embedded.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace qly::embedded {

std::string contents(const EmbeddedFile& f) {
  if (!f.brotli) return std::string(reinterpret_cast<const char*>(f.data), f.size);
  std::string out(f.raw_size, '\0');
  size_t n = out.size();
  // An empty file returns here, without reaching the decoder.
  if (f.raw_size == 0) return out;
  // n goes in as the buffer's capacity and comes back as the bytes written, so output shorter than
  // raw_size is also refused.
  if (BrotliDecoderDecompress(f.size, f.data, &n, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      n != f.raw_size)
    throw std::runtime_error(std::string("embedded file is damaged: ") + f.key);
  return out;
}

std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

std::optional<ServedAsset> find_page_asset(std::string_view path) {
  // "/app.js?v=2" becomes "/app.js"; with neither mark the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  // Keys match exactly, letter case included, and the file is unpacked anew at each call.
  for (std::size_t i = 0; i < page_assets_count; ++i)
    if (path == page_assets[i].key) return ServedAsset{contents(page_assets[i]), content_type_for(path)};
  return std::nullopt;
}

}  // namespace qly::embedded
