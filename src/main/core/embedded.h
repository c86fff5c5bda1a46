// Files compiled into the program: the served page assets and the player builder's template and runtime.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qly::embedded {

struct EmbeddedFile {
  const char* key;              // "/index.html"
  const unsigned char* data;    // stored bytes (Brotli-compressed when `brotli`)
  std::size_t size;             // stored size
  std::size_t raw_size;         // size once decompressed
  bool brotli;
};

// The five served page assets, keyed by path with a leading "/".
extern const EmbeddedFile page_assets[];
extern const std::size_t page_assets_count;

// The decompressed bytes of one file.
std::string contents(const EmbeddedFile& f);

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// Looks a request path up among the page assets; the query string and fragment play no part.
std::optional<ServedAsset> find_page_asset(std::string_view path);

// "text/html; charset=utf-8" for ".html", "text/javascript; charset=utf-8" for ".js", and so on.
std::string content_type_for(std::string_view path);

}  // namespace qly::embedded
