// HTTP/1.1 request parsing for the capture server: request heads, body framing, chunked bodies, and
// the header tests the server makes. Standard library only, so the fuzz target can build it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qly::http {

using HeaderField = std::pair<std::string, std::string>;  // name and value as sent, value trimmed

struct Request {
  std::string method;
  std::string target;
  int minor_version = 1;  // HTTP/1.<minor_version>
  std::vector<HeaderField> headers;  // in arrival order
};

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;

enum class HeadStatus { incomplete, complete, malformed, too_large };

struct HeadResult {
  HeadStatus status = HeadStatus::incomplete;
  std::size_t length = 0;  // bytes of the head, its closing empty line included (complete only)
};

// Parses the request head at the start of `buf` (empty lines before the request line are skipped).
HeadResult parse_head(std::string_view buf, Request& out, std::size_t max_head = kMaxHeadBytes);

// How the request's body is delimited. `invalid` covers every framing a server must refuse: a malformed
// or conflicting Content-Length, Content-Length beside Transfer-Encoding, a coding other than chunked.
enum class BodyKind { none, length, chunked, invalid };
struct Framing {
  BodyKind kind = BodyKind::none;
  std::uint64_t length = 0;
};
Framing body_framing(const Request& req);

// An unsigned decimal with at most one leading "+", within 64 bits; anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view v);

// Incremental decoder of a chunked body; trailer fields are read and dropped.
class ChunkedDecoder {
 public:
  enum class Status { more, done, malformed, too_large };
  explicit ChunkedDecoder(std::uint64_t max_body) : max_body_(max_body) {}

  // Consumes bytes of `in` and appends the body data to `out`. `used` is how many bytes were consumed:
  // all of them for `more`, up to the end of the body for `done` (the rest belongs to the next request).
  Status feed(std::string_view in, std::string& out, std::size_t& used);

 private:
  enum class State { size, ext, size_lf, data, data_cr, data_lf, trailer_start, trailer, trailer_lf, final_lf, done };
  State state_ = State::size;
  std::uint64_t max_body_;
  std::uint64_t total_ = 0;
  std::uint64_t chunk_ = 0;
  int digits_ = 0;
  std::size_t line_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;
};

bool iequals(std::string_view a, std::string_view b);

// Equal length and bytes, in time that does not depend on where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// `X-Quillory-Local` or `X-Tessary-Local` (any letter case) with a value of exactly the 31-byte token.
bool is_pairing_header(const HeaderField& h, std::string_view token);
bool carries_pairing_token(const std::vector<HeaderField>& headers, std::string_view token);

// An Origin value whose scheme is "extension" or ends with "-extension", in any letter case.
bool is_extension_origin(std::string_view origin);

// Whether a request with these headers is contact from the browser extension.
bool counts_as_extension_contact(const std::vector<HeaderField>& headers, std::string_view token);

// A Host value naming this server on the loopback interface: 127.0.0.1, localhost or [::1] with `port`.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace qly::http
