/*
 * Splits raw bytes into HTTP/1.0 and 1.1 requests and tests the headers for signs of the browser
 * extension. parse_head turns a finished head into a Request, body_framing then decides from its
 * headers how the body is delimited, and ChunkedDecoder unwraps a chunked body piece by piece.
 * Only the decoder keeps state between calls: parse_head starts over on the longer buffer after an
 * incomplete result, whereas one decoder has to be fed the bytes of one body in order. The
 * remaining functions compare header values with the pairing token, an extension's Origin or the
 * loopback address.
 */
#include "http_parser.h"

#include <cstring>

namespace qly::http {

namespace {

constexpr std::size_t kPairingTokenLength = 31;
constexpr std::size_t kMaxChunkExtension = 4096;
constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the string's terminating zero, so without the last test a NUL byte would
  // pass as a name character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_target_char(unsigned char c) { return (c > 0x20 && c < 0x7f) || c >= 0x80; }

// Field values: visible characters, obs-text, blanks; no control characters.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Demands single spaces and an exact version: in "GET / HTTP/1.1" the spaces are at 3 and 5, and
// whatever follows the second must equal one of the two version texts, so a further space fails
// there.
bool parse_request_line(std::string_view line, Request& out) {
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  std::string_view method = line.substr(0, sp1);
  for (unsigned char c : method)
    if (!is_tchar(c)) return false;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (unsigned char c : target)
    if (!is_target_char(c)) return false;
  std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else {
    return false;
  }
  out.method.assign(method);
  out.target.assign(target);
  return true;
}

bool parse_field_line(std::string_view line, Request& out) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  for (unsigned char c : name)
    if (!is_tchar(c)) return false;  // also refuses white space before the colon
  std::string_view value = line.substr(colon + 1);
  for (unsigned char c : value)
    if (!is_value_char(c)) return false;
  out.headers.emplace_back(std::string(name), std::string(trim_ows(value)));
  return true;
}

}  // namespace

// Empty lines before the request line are skipped but counted in the returned length, so the
// caller can drop exactly that many bytes. "\r\nGET / HTTP/1.1\r\n\r\n" has start 2 and end 16,
// giving 20. `out` is untouched while the head is incomplete, and may be half filled after a
// malformed one.
HeadResult parse_head(std::string_view buf, Request& out, std::size_t max_head) {
  std::size_t start = 0;
  while (start + 1 < buf.size() && buf[start] == '\r' && buf[start + 1] == '\n') start += 2;
  std::size_t end = buf.find("\r\n\r\n", start);
  if (end == std::string_view::npos) {
    if (buf.size() > max_head) return {HeadStatus::too_large, 0};
    return {HeadStatus::incomplete, 0};
  }
  std::size_t length = end + 4;
  if (length > max_head) return {HeadStatus::too_large, 0};

  out = Request{};
  // Because the last line keeps its CRLF too, the find below always succeeds and the loop ends on
  // an empty view.
  std::string_view head = buf.substr(start, end + 2 - start);  // each line keeps its CRLF
  bool first = true;
  while (!head.empty()) {
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // A bare CR or LF inside a line would let two readers split the head differently.
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
      return {HeadStatus::malformed, 0};
    if (first) {
      if (!parse_request_line(line, out)) return {HeadStatus::malformed, 0};
      first = false;
      continue;
    }
    if (out.headers.size() >= kMaxHeaderFields) return {HeadStatus::too_large, 0};
    if (!parse_field_line(line, out)) return {HeadStatus::malformed, 0};  // obs-fold included
  }
  return {HeadStatus::complete, length};
}

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap. With n = 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Framing body_framing(const Request& req) {
  std::optional<std::uint64_t> length;
  bool has_length = false;
  std::string codings;
  bool has_te = false;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "Content-Length")) {
      auto n = parse_content_length(value);
      // Repeated lengths are accepted only when they agree as numbers; a list such as "5, 5"
      // already fails to parse.
      if (!n || (has_length && *length != *n)) return {BodyKind::invalid, 0};
      has_length = true;
      length = n;
    } else if (iequals(name, "Transfer-Encoding")) {
      // Several fields count as one list, so "gzip" followed by "chunked" becomes "gzip,chunked"
      // and is refused below: chunked alone is the one coding accepted.
      if (has_te) codings += ',';
      codings += value;
      has_te = true;
    }
  }
  if (has_te) {
    // A length next to a transfer coding would give the body two possible ends, and HTTP/1.0 has
    // no chunked coding.
    if (has_length || req.minor_version == 0) return {BodyKind::invalid, 0};
    return iequals(trim_ows(codings), "chunked") ? Framing{BodyKind::chunked, 0} : Framing{BodyKind::invalid, 0};
  }
  if (has_length && *length > 0) return {BodyKind::length, *length};
  return {BodyKind::none, 0};
}

// Resumes wherever the last call stopped, even inside a size or a CRLF, and appends the decoded
// bytes to `out`. `used` reports how much of `in` was consumed; after done, the rest belongs to
// the next request. "4\r\nabcd\r\n0\r\n\r\n" yields "abcd".
ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view in, std::string& out, std::size_t& used) {
  std::size_t i = 0;
  auto fail = [&](Status s) {
    used = i;
    return s;
  };
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case State::size: {
        int h = hex_value(c);
        if (h >= 0) {
          // Checked before the shift: at most 60 bits may be in use, so another hex digit still
          // fits in 64.
          if (chunk_ > (UINT64_MAX >> 4)) return fail(Status::malformed);
          chunk_ = chunk_ * 16 + static_cast<std::uint64_t>(h);
          ++digits_;
          ++i;
        } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::ext;
          // The extension limit applies to each chunk anew; the text itself is discarded.
          line_bytes_ = 0;
          ++i;
        } else if (digits_ > 0 && c == '\r') {
          state_ = State::size_lf;
          ++i;
        } else {
          return fail(Status::malformed);
        }
        break;
      }
      case State::ext:
        if (c == '\r') {
          state_ = State::size_lf;
        } else if (c == '\n' || c == '\0' || ++line_bytes_ > kMaxChunkExtension) {
          return fail(Status::malformed);
        }
        ++i;
        break;
      case State::size_lf:
        if (c != '\n') return fail(Status::malformed);
        ++i;
        if (chunk_ == 0) {
          state_ = State::trailer_start;
        } else {
          // Subtracting keeps the sum from overflowing, since total_ never passes max_body_ here.
          // With a limit of 10 and 6 taken, a chunk of 4 fits and one of 5 is refused before any
          // of its data is stored.
          if (chunk_ > max_body_ - total_) return fail(Status::too_large);
          total_ += chunk_;
          state_ = State::data;
        }
        break;
      case State::data: {
        std::size_t take = in.size() - i;
        if (take > chunk_) take = static_cast<std::size_t>(chunk_);
        out.append(in.data() + i, take);
        i += take;
        chunk_ -= take;
        if (chunk_ == 0) state_ = State::data_cr;
        break;
      }
      case State::data_cr:
        if (c != '\r') return fail(Status::malformed);
        state_ = State::data_lf;
        ++i;
        break;
      case State::data_lf:
        if (c != '\n') return fail(Status::malformed);
        state_ = State::size;
        // chunk_ has already counted down to 0, so only the digit count needs resetting; it makes
        // a size line without digits malformed.
        digits_ = 0;
        ++i;
        break;
      case State::trailer_start:
        // A CR at the start of a line means the empty line that ends the body; anything else
        // begins a trailer field, which is read past and dropped. trailer_bytes_ runs on across
        // all the fields.
        state_ = (c == '\r') ? State::final_lf : State::trailer;
        if (c == '\n') return fail(Status::malformed);
        if (++trailer_bytes_ > kMaxTrailerBytes) return fail(Status::malformed);
        ++i;
        break;
      case State::trailer:
        if (c == '\n' || c == '\0') return fail(Status::malformed);
        if (c == '\r') state_ = State::trailer_lf;
        if (++trailer_bytes_ > kMaxTrailerBytes) return fail(Status::malformed);
        ++i;
        break;
      case State::trailer_lf:
        if (c != '\n') return fail(Status::malformed);
        state_ = State::trailer_start;
        ++i;
        break;
      case State::final_lf:
        if (c != '\n') return fail(Status::malformed);
        state_ = State::done;
        ++i;
        used = i;
        return Status::done;
      case State::done:
        used = i;
        return Status::done;
    }
  }
  used = i;
  return state_ == State::done ? Status::done : Status::more;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a guess matched. Only a differing length returns early.
bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value must have the fixed length as well as equal the token, so a configured token of any
// other length matches no header.
bool is_pairing_header(const HeaderField& h, std::string_view token) {
  if (!iequals(h.first, "X-Quillory-Local") && !iequals(h.first, "X-Tessary-Local")) return false;
  return h.second.size() == kPairingTokenLength && constant_time_equals(h.second, token);
}

bool carries_pairing_token(const std::vector<HeaderField>& headers, std::string_view token) {
  for (const auto& h : headers)
    if (is_pairing_header(h, token)) return true;
  return false;
}

bool is_extension_origin(std::string_view origin) {
  std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme;
  scheme.reserve(sep);
  for (char c : origin.substr(0, sep)) scheme += lower(c);
  constexpr std::string_view suffix = "-extension";
  return scheme == "extension" ||
         (scheme.size() >= suffix.size() && scheme.compare(scheme.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Looser than carries_pairing_token: an extension's Origin is enough here without the token.
bool counts_as_extension_contact(const std::vector<HeaderField>& headers, std::string_view token) {
  for (const auto& h : headers) {
    if (is_pairing_header(h, token)) return true;
    if (iequals(h.first, "Origin") && is_extension_origin(h.second)) return true;
  }
  return false;
}

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  // The last colon is the one before the port, which keeps "[::1]:47311" whole up to its bracket.
  // A host without a port is refused.
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host.size()) return false;
  std::string_view name = host.substr(0, colon);
  std::string_view digits = host.substr(colon + 1);
  // parse_content_length skips a leading plus sign, so it is ruled out here first; digits is not
  // empty, which front() relies on.
  if (digits.size() > 5 || digits.front() == '+') return false;
  auto n = parse_content_length(digits);
  if (!n || *n != port) return false;
  return name == "127.0.0.1" || iequals(name, "localhost") || name == "[::1]";
}

}  // namespace qly::http
