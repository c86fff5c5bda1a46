// Request heads, framing, chunked bodies and header tests on arbitrary bytes. Besides memory and UB
// errors it checks that feeding a chunked body whole or in two pieces gives the same result, and the
// UTF-8 check against a plain decoder.
#include "http_parser.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace qly::http;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Decodes code points one by one, the slow and obvious way.
bool reference_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes.
    // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards match no pattern, get 0 and are rejected
    // on the next line.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Indexed by sequence length, the smallest code point that needs it; index 0 is never reached.
    // This rejects overlong forms: C0 80 decodes to 0, below the 0x80 required of two bytes.
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

struct Decoded {
  ChunkedDecoder::Status status;
  std::string out;
  std::size_t used;
};

Decoded decode(std::string_view in, std::size_t split) {
  ChunkedDecoder d(4096);
  Decoded r{ChunkedDecoder::Status::more, {}, 0};
  std::size_t used = 0;
  r.status = d.feed(in.substr(0, split), r.out, used);
  r.used = used;
  // The second piece is fed only while the decoder wants more. Each feed reports its own count, so
  // the two are added.
  if (r.status == ChunkedDecoder::Status::more) {
    r.status = d.feed(in.substr(split), r.out, used);
    r.used += used;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string token = "0123456789abcdefghijABCDEFGHIJ!";

  require(qly::is_valid_utf8(in) == reference_utf8(in));

  if (auto n = parse_content_length(in)) {
    // Brings the text to the form std::to_string gives: "+007" becomes "7", while "000" keeps its
    // last digit and becomes "0".
    std::string_view digits = in.substr(in.front() == '+' ? 1 : 0);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    require(digits == std::to_string(*n));
  }

  Request req;
  HeadResult head = parse_head(in, req, 4096);
  if (head.status != HeadStatus::complete) return 0;
  require(head.length <= in.size() && head.length <= 4096);
  Request again;
  // The reported length must be the shortest one that completes the head, so one byte less has to
  // be incomplete.
  require(parse_head(in.substr(0, head.length - 1), again, 4096).status == HeadStatus::incomplete);
  require(!req.method.empty() && !req.target.empty());

  // The results of these calls are ignored; they run only so that arbitrary header values pass
  // through them.
  carries_pairing_token(req.headers, token);
  counts_as_extension_contact(req.headers, token);
  for (const auto& h : req.headers) is_loopback_host(h.second, 47311);

  Framing framing = body_framing(req);
  if (framing.kind != BodyKind::chunked) return 0;
  std::string_view body = in.substr(head.length);
  Decoded whole = decode(body, body.size());
  Decoded split = decode(body, body.size() / 2);
  require(whole.status == split.status && whole.out == split.out);
  // After malformed input the two runs may stop at different counts, so the count is compared only
  // for the other statuses.
  if (whole.status != ChunkedDecoder::Status::malformed) require(whole.used == split.used);
  require(whole.out.size() <= 4096 && whole.used <= body.size());
  return 0;
}
