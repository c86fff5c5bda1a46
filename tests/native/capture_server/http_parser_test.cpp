/*
 * Checks the HTTP pieces of the capture server one at a time, as functions over plain strings and
 * header lists without a socket. They follow the order in which a request is read: parse_head()
 * splits off the request line and fields, body_framing() decides from those fields how the body is
 * delimited, and ChunkedDecoder takes a chunked body apart. The remaining tests cover decisions
 * made from the headers: pairing by token, contact from an extension, and whether the Host names
 * this machine and port.
 */
#include "http_parser.h"

#include <gtest/gtest.h>

using namespace qly::http;

namespace {

const std::string kToken = "0123456789abcdefghijABCDEFGHIJ!";  // 31 bytes

// Incomplete means more bytes could still finish the head, while malformed and too_large are
// final. The 70000-byte field is too large with or without its closing empty line, so a sender
// that never ends the head is cut off as well. The NUL case passes its length, 30, because a
// std::string built from a bare literal would stop at the NUL: 20 bytes of request line and 10 of
// field and line ends.
TEST(RequestHead, ParsesOrRefuses) {
  struct Case {
    std::string text;
    HeadStatus status;
  } cases[] = {
      {"GET /ping HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::complete},
      {"\r\n\r\nGET /ping HTTP/1.0\r\n\r\n", HeadStatus::complete},  // stray empty lines first
      {"GET /ping HTTP/1.1\r\nHost: a\r\n", HeadStatus::incomplete},
      {"GET /ping HTTP/1.1\r\nHost: a\r\n\r", HeadStatus::incomplete},
      {"GET /ping HTTP/2.0\r\n\r\n", HeadStatus::malformed},
      {"GET  /ping HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"GET /ping\r\n\r\n", HeadStatus::malformed},
      {"G(T /ping HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"GET /pi ng HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"GET /ping HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::malformed},  // blank before the colon
      {"GET /ping HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadStatus::malformed},  // folded line
      {"GET /ping HTTP/1.1\r\nA: b\nC: d\r\n\r\n", HeadStatus::malformed},  // bare LF
      {"GET /ping HTTP/1.1\r\nA: b\rC: d\r\n\r\n", HeadStatus::malformed},  // bare CR
      {std::string("GET /ping HTTP/1.1\r\nA: b\0c\r\n\r\n", 30), HeadStatus::malformed},
      {"GET /ping HTTP/1.1\r\nA: " + std::string(70000, 'x') + "\r\n\r\n", HeadStatus::too_large},
      {"GET /ping HTTP/1.1\r\nA: " + std::string(70000, 'x'), HeadStatus::too_large},
  };
  for (const auto& c : cases) {
    Request req;
    EXPECT_EQ(parse_head(c.text, req).status, c.status) << c.text.substr(0, 60);
  }
}

// Blanks and tabs around a value go, an empty value stays as a field, and two names that differ in
// case remain two separate entries with their spelling kept. The length covers the head with its
// empty line, so what follows it is exactly the body.
TEST(RequestHead, KeepsFieldsInArrivalOrderTrimmedAndCountsItsLength) {
  std::string text = "POST /capture?x HTTP/1.1\r\nX-Quillory-Local:  tok \t\r\nx-quillory-local:\r\nHost: h\r\n\r\n{}";
  Request req;
  HeadResult r = parse_head(text, req);
  ASSERT_EQ(r.status, HeadStatus::complete);
  EXPECT_EQ(text.substr(r.length), "{}");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/capture?x");
  ASSERT_EQ(req.headers.size(), 3u);
  EXPECT_EQ(req.headers[0], (HeaderField{"X-Quillory-Local", "tok"}));
  EXPECT_EQ(req.headers[1], (HeaderField{"x-quillory-local", ""}));
  EXPECT_EQ(req.headers[2], (HeaderField{"Host", "h"}));
}

// Repeated lengths are accepted when their numbers agree, so 17 and +17 give 17, while 17 and 18
// are invalid. 18446744073709551616 is one more than 64 bits hold and must be refused rather than
// wrap to 0. Chunked needs HTTP/1.1 and must stand alone: together with a Content-Length there
// would be two answers to where the body ends.
TEST(BodyFraming, LengthsChunkedAndRefusals) {
  struct Case {
    std::vector<HeaderField> headers;
    int minor;
    BodyKind kind;
    std::uint64_t length;
  } cases[] = {
      {{}, 1, BodyKind::none, 0},
      {{{"Content-Length", "0"}}, 1, BodyKind::none, 0},
      {{{"content-length", "52428801"}}, 1, BodyKind::length, 52428801},
      {{{"Content-Length", "+17"}}, 1, BodyKind::length, 17},
      {{{"Content-Length", "17"}, {"Content-Length", "+17"}}, 1, BodyKind::length, 17},
      {{{"Content-Length", "17"}, {"Content-Length", "18"}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", "-1"}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", ""}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", "+"}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", "1 2"}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", "abc"}}, 1, BodyKind::invalid, 0},
      {{{"Content-Length", "18446744073709551616"}}, 1, BodyKind::invalid, 0},
      {{{"Transfer-Encoding", "Chunked"}}, 1, BodyKind::chunked, 0},
      {{{"Transfer-Encoding", "chunked"}}, 0, BodyKind::invalid, 0},
      {{{"Transfer-Encoding", "gzip, chunked"}}, 1, BodyKind::invalid, 0},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 1, BodyKind::invalid, 0},
      {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 1, BodyKind::invalid, 0},
  };
  for (const auto& c : cases) {
    Request req;
    req.minor_version = c.minor;
    req.headers = c.headers;
    Framing f = body_framing(req);
    // The label guards against the empty header list, where headers[0] would be undefined.
    EXPECT_EQ(f.kind, c.kind) << (c.headers.empty() ? "" : c.headers[0].second);
    // The length is 0 for none, chunked and invalid alike, so a caller has to look at the kind
    // before using it.
    EXPECT_EQ(f.length, c.length);
  }
  // The largest 64-bit value still parses, which puts the limit exactly between this and the
  // refused value in the table.
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_content_length("++1"), std::nullopt);
}

// Feeds the input whole and byte by byte; both must agree.
TEST(ChunkedBody, DecodesIncrementallyAndBoundsTheSize) {
  // In the first case the used count is 3 bytes for the size line, 7 for the data with its line
  // end and 5 for the last chunk, 15 together, leaving NEXT for the following request. In the
  // second, the chunk extension and the trailer are consumed but do not reach the body. A size of
  // 17 hex digits does not fit 64 bits and is malformed, not too large.
  struct Case {
    std::string in;
    ChunkedDecoder::Status status;
    std::string body;
    std::size_t used;  // for done: where the next request starts
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\nNEXT", ChunkedDecoder::Status::done, "hello", 15},
      {"5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", ChunkedDecoder::Status::done,
       "hello0123456789", 48},
      {"5\r\nhel", ChunkedDecoder::Status::more, "hel", 6},
      {"5\r\nhelloX\r\n", ChunkedDecoder::Status::malformed, "hello", 0},
      {"\r\n", ChunkedDecoder::Status::malformed, "", 0},
      {"g\r\n", ChunkedDecoder::Status::malformed, "", 0},
      {"5\nhello", ChunkedDecoder::Status::malformed, "", 0},
      {"11111111111111111\r\n", ChunkedDecoder::Status::malformed, "", 0},
      {"8\r\n12345678\r\n9\r\n", ChunkedDecoder::Status::too_large, "12345678", 0},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      // The limit of 16 applies to the body as a whole: 5 + 10 = 15 bytes pass, while 8 + 9 = 17
      // fail as soon as the second size line is read, before that chunk has sent any data.
      ChunkedDecoder d(16);
      std::string out;
      std::size_t used = 0, total = 0;
      ChunkedDecoder::Status s = ChunkedDecoder::Status::more;
      if (bytewise) {
        // Feeding stops once the status is final, so the bytes of NEXT are not offered. Each call
        // reports only what it consumed itself, hence the sum.
        for (std::size_t i = 0; i < c.in.size() && s == ChunkedDecoder::Status::more; ++i) {
          s = d.feed(std::string_view(c.in).substr(i, 1), out, used);
          total += used;
        }
      } else {
        s = d.feed(c.in, out, used);
        total = used;
      }
      EXPECT_EQ(s, c.status) << c.in << (bytewise ? " bytewise" : "");
      // Decoded bytes are appended to out as they arrive, so a refused body leaves the part
      // decoded before the fault; a caller must go by the status.
      EXPECT_EQ(out, c.body) << c.in;
      // After a refusal the count has no use, since there is no next request to find, and it is
      // left unchecked.
      if (s == ChunkedDecoder::Status::done || s == ChunkedDecoder::Status::more) {
        EXPECT_EQ(total, c.used) << c.in;
      }
    }
  }
}


// Two header names are accepted, in upper or lower case, but the token is compared byte for byte:
// the refused 31-byte value differs from the right one only in the case of ten letters. A prefix
// of 30 bytes and a value with one byte added fail too.
TEST(Pairing, NameAnyCaseValueExact) {
  struct Case {
    HeaderField h;
    bool ok;
  } cases[] = {
      {{"X-Quillory-Local", kToken}, true},
      {{"x-quillory-local", kToken}, true},
      {{"X-TESSARY-LOCAL", kToken}, true},
      {{"X-Quillory-Local", kToken.substr(0, 30)}, false},
      {{"X-Quillory-Local", kToken + "x"}, false},
      {{"X-Quillory-Local", "0123456789ABCDEFGHIJABCDEFGHIJ!"}, false},
      {{"X-Quillory-Locals", kToken}, false},
      {{"Origin", kToken}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pairing_header(c.h, kToken), c.ok) << c.h.first << ": " << c.h.second;
  // A wrong token in one pairing field does not end the search; a later field can still match.
  EXPECT_TRUE(carries_pairing_token({{"X-Quillory-Local", "wrong"}, {"X-Tessary-Local", kToken}}, kToken));
  EXPECT_FALSE(carries_pairing_token({{"X-Quillory-Local", "wrong"}}, kToken));
  // A token of another length than 31 never pairs, even with itself.
  EXPECT_FALSE(is_pairing_header({"X-Quillory-Local", "short"}, "short"));
}

// An Origin counts by its scheme, in upper or lower case, and only when "://" follows it. The
// scheme has to match to its end, so "extensions" and "chrome-extension-x" fail, and so does a web
// address that has the word in its host name. A wrong token does not cancel a valid extension
// origin beside it.
TEST(ExtensionContact, PairingOrAnExtensionOrigin) {
  struct Case {
    std::vector<HeaderField> headers;
    bool counts;
  } cases[] = {
      {{{"X-Quillory-Local", kToken}}, true},
      {{{"Origin", "chrome-extension://abcdef"}}, true},
      {{{"origin", "MOZ-EXTENSION://abc"}}, true},
      {{{"Origin", "Safari-Web-Extension://abc"}}, true},
      {{{"Origin", "extension://abc"}}, true},
      {{{"Origin", "chrome-extension"}}, false},
      {{{"Origin", "chrome-extension:abc"}}, false},
      {{{"Origin", "extensions://abc"}}, false},
      {{{"Origin", "chrome-extension-x://abc"}}, false},
      {{{"Origin", "https://chrome-extension.example"}}, false},
      {{{"Origin", "quillory://localhost"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"X-Quillory-Local", "wrong"}}, false},
      {{{"X-Quillory-Local", "wrong"}, {"Origin", "chrome-extension://a"}}, true},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(counts_as_extension_contact(c.headers, kToken), c.counts)
        << (c.headers.empty() ? "" : c.headers.back().second);
}

TEST(LoopbackHost, OnlyLoopbackNamesForThisPort) {
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:47311", true},  {"localhost:47311", true}, {"LocalHost:47311", true},
      {"[::1]:47311", true},      {"127.0.0.1", false},      {"127.0.0.1:80", false},
      {"127.0.0.1:047311", false}, {"127.0.0.1:+47311", false}, {"127.0.0.1:", false},
      {"evil.example:47311", false}, {"127.0.0.2:47311", false}, {"localhost.:47311", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host, 47311), c.ok) << c.host;
}

}  // namespace
