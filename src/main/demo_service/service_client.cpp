/*
 * Performs one HTTP exchange with the service and turns the reply into parsed JSON or a
 * CommandError. The address and header values are checked before a handle exists; then the header
 * list and body are built, the options set and the transfer run. Callbacks share a Transfer record
 * that bounds the answer and notes whether its head was completed, which decides between a server
 * that was not reached and one that answered badly. An HTTP error status is not a failure here: if
 * its body is valid JSON, the caller receives both.
 */
#include "service_client.h"

#include "core/json_text.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace qly::demo_service {

namespace {

// One deleter with an overload per libcurl type, so that each pointer is released by its matching
// function.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(char* s) const { curl_free(s); }
};
template <class T> using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The global setup runs once however many threads make their first exchange at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[noreturn]] void unreachable_server(const std::string& why) { throw CommandError("Could not reach the server: " + why); }

// Reason phrases of the IANA status code registry (RFC 9110 and the RFCs it lists).
const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Only a complete address with an explicit scheme is used; credentials travel over TLS, or in the
// clear only to this machine (local services and tests).
CurlPtr<CURLU> checked_url(const std::string& url) {
  CurlPtr<CURLU> u(curl_url());
  if (!u) unreachable_server("out of memory");
  // With no flags set, libcurl neither guesses nor defaults a scheme, so an address without one
  // fails here.
  if (CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    unreachable_server(std::string("invalid address: ") + curl_url_strerror(uc));
  char* raw = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0);
  CurlPtr<char> scheme(raw);
  // Cleared so that the second query cannot leave the scheme's string with two owners.
  raw = nullptr;
  curl_url_get(u.get(), CURLUPART_HOST, &raw, 0);
  CurlPtr<char> host(raw);
  std::string s = scheme ? scheme.get() : "";
  std::string h = host ? host.get() : "";
  if (s == "https") return u;
  if (s == "http") {
    if (is_loopback_host(h)) return u;
    unreachable_server("refusing to send account data without TLS to " + h + " (an https address is required)");
  }
  unreachable_server("unsupported address scheme \"" + s + "\" (an https address is required)");
}

// A field value must not be able to end its header line or start another.
void check_header_value(const std::string& name, const std::string& value) {
  // Bytes are read as unsigned so that UTF-8 bytes from 0x80 upwards do not look negative and fail
  // the control-character test. A tab is allowed.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      unreachable_server("the " + name + " header value holds a line break or another control character");
  }
}

// Read position in a borrowed string. The string must stay alive and unchanged until the transfer
// ends.
struct BodySource {
  const std::string* bytes;
  std::size_t pos = 0;
};

// Copies the next piece of the file part, at most what libcurl's buffer holds. Once everything is
// sent it returns 0, which libcurl takes as the end of the data.
size_t read_body(char* buf, size_t size, size_t n, void* arg) {
  auto* src = static_cast<BodySource*>(arg);
  std::size_t left = src->bytes->size() - src->pos;
  std::size_t take = std::min(left, size * n);
  std::memcpy(buf, src->bytes->data() + src->pos, take);
  src->pos += take;
  return take;
}

// Lets libcurl rewind the part when it has to send the body again. Only absolute positions are
// supported; one equal to the size is valid and means the end.
int seek_body(void* arg, curl_off_t offset, int origin) {
  auto* src = static_cast<BodySource*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > src->bytes->size())
    return CURL_SEEKFUNC_CANTSEEK;
  src->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// State shared between the callbacks and exchange. A callback can stop a transfer only by
// returning a short count, which libcurl reports as a general write error, so the two "too large"
// flags keep the real reason.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
  bool head_done = false;
  std::size_t head_bytes = 0;
  bool head_too_large = false;
};

// libcurl refuses one header line above 100 KiB by reporting "Out of memory"; heads are held to less in
// total, and both read as a head too large.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
const char* const kHeadTooLarge = "the answer's header is larger than 64 KiB";

// Called once per header line. The byte count is never reset, so interim heads count towards the
// same limit as the final one. The empty line closes a head.
size_t on_header(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::size_t len = size * n;
  t->head_bytes += len;
  if (t->head_bytes > kMaxHeadBytes) {
    t->head_too_large = true;
    return 0;
  }
  bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->head_done = true;  // an interim 1xx head is followed by the real one
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::size_t len = size * n;
  // Checked before appending, so the body never grows past the limit; an answer of exactly
  // max_answer_bytes is accepted.
  if (t->body.size() + len > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

std::string parse_failure(const std::string& what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
  std::string s = what;
  if (!s.empty() && s[0] == '[') {
    if (auto end = s.find("] "); end != std::string::npos) s.erase(0, end + 2);
  }
  return "error decoding response body: " + s;
}

}  // namespace

// All trailing slashes are dropped, so a base with none or several gives the same address. The
// endpoint is inserted unescaped and has to be a plain name.
std::string service_url(std::string_view base, std::string_view endpoint) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += "/api/";
  url += endpoint;
  url += ".php";
  return url;
}

std::string status_line(long code) {
  const char* reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

std::vector<std::pair<std::string, std::string>> account_headers(const std::string& license_key,
                                                                  const std::string& fingerprint,
                                                                  const std::string& device_id) {
  return {{"X-License-Key", license_key}, {"X-Fingerprint", fingerprint}, {"X-Device-Id", device_id}};
}

// Blocks until the answer is complete or a limit is hit. Strings behind file parts in the request
// are borrowed and must outlive the call.
Answer exchange(const Request& req, const Limits& limits) {
  global_init();
  auto url = checked_url(req.url);
  for (const auto& [name, value] : req.headers) check_header_value(name, value);

  CurlPtr<CURL> h(curl_easy_init());
  if (!h) unreachable_server("could not create an HTTP client");
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.handle = c;
  t.max_bytes = limits.max_answer_bytes;

  CurlPtr<curl_slist> headers;
  auto add_header = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact and still owned. On
    // success the returned head includes the old nodes, so the old pointer is released first;
    // resetting directly would free nodes still in use.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) unreachable_server("out of memory");
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : req.headers) {
    // "Name:" with nothing after it would remove the header instead of sending it empty.
    bool blank = value.find_first_not_of(" \t") == std::string::npos;
    // A trailing semicolon is libcurl's notation for a header with an empty value. Values of only
    // spaces or tabs are sent this way too.
    add_header(blank ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip before the upload

  CurlPtr<curl_mime> mime;
  // Each source is allocated separately because libcurl keeps its address, which must not move
  // when the vector grows.
  std::vector<std::unique_ptr<BodySource>> sources;
  if (!req.form.empty()) {
    mime.reset(curl_mime_init(c));
    if (!mime) unreachable_server("out of memory");
    for (const auto& p : req.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (!part) unreachable_server("out of memory");
      curl_mime_name(part, p.name.c_str());
      if (p.file) {
        sources.push_back(std::make_unique<BodySource>(BodySource{p.file}));
        // Giving the size in advance lets libcurl announce the body's length. No free callback is
        // passed, since the vector owns the source.
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.file->size()), read_body, seek_body, nullptr,
                          sources.back().get());
        curl_mime_filename(part, p.filename.c_str());
        if (CURLcode rc = curl_mime_type(part, p.content_type.c_str()); rc != CURLE_OK)
          throw CommandError(std::string("Could not prepare upload: ") + curl_easy_strerror(rc));
      } else {
        curl_mime_data(part, p.value.data(), p.value.size());
      }
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (req.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // An explicit empty body of length zero; without it libcurl would try to read the POST data
    // through its read callback.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    add_header("Content-Type:");  // there is no body to describe
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  // The transfer uses the very handle that was checked, so the address is not parsed a second time
  // with a possibly different result.
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the account headers are not sent on to another address. The 3xx
  // answer is read like any other.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Without this, the head of a proxy's CONNECT reply would reach on_header, and its 200 status
  // would mark the real answer's head as done.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  // Refuses an oversized answer as soon as its declared length is known; on_body covers answers
  // that declare none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_answer_bytes));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  auto unexpected = [&](const std::string& why) -> CommandError {
    if (req.unexpected == UnexpectedForm::Short) return CommandError("Server returned an unexpected response: " + why);
    return CommandError("Server returned an unexpected response (" + status_line(status) + "): " + why);
  };

  // The specific causes are tested before the general result code, because a transfer stopped by a
  // callback would otherwise be reported as a plain write error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    unreachable_server("the answer is larger than " + std::to_string(limits.max_answer_bytes) + " bytes");
  if (t.head_too_large || (rc == CURLE_OUT_OF_MEMORY && !t.head_done)) unreachable_server(kHeadTooLarge);
  if (rc != CURLE_OK) {
    // The error buffer has more detail than the code's generic text, but libcurl does not fill it
    // for every failure.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    // Until the answer's head is complete the server was not reached; afterwards its answer was unreadable.
    if (!t.head_done) unreachable_server(why);
    throw unexpected(why);
  }

  Answer a;
  a.status = status;
  // The JSON parser would silently skip a byte-order mark, so it is refused explicitly here.
  if (t.body.size() >= 3 && std::memcmp(t.body.data(), "\xEF\xBB\xBF", 3) == 0)
    throw unexpected("error decoding response body: a byte-order mark precedes the JSON value");
  // Has to run before parsing, as the parser rejects lone surrogates. The body handed to the
  // caller is the text after this step.
  replace_lone_surrogate_escapes(t.body);  // read as U+FFFD, not refused
  try {
    // An empty body is a parse error as well, so an answer without content ends as an unexpected
    // response.
    a.value = json::parse(t.body);
  } catch (const json::parse_error& e) {
    throw unexpected(parse_failure(e.what()));
  }
  a.body = std::move(t.body);
  return a;
}

bool succeeded(const json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("success");
  // The type is tested first because get<bool> throws on other types. A success of 1 or "true"
  // therefore counts as failure.
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

std::string failure_message(const json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("error");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return "Unknown error from server";
}

}  // namespace qly::demo_service
