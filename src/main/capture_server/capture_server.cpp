/*
 * Serves HTTP/1 on the loopback interface, taking capture steps as JSON and passing them to the
 * editor page as events. serve() polls the sockets, parses request heads and answers whatever
 * needs no body. A POST to /capture whose head passes the checks goes through captures_ to one
 * worker thread, which reads the body, delivers it and answers. The connection then comes back
 * through returned_, with a byte on the back_ pipe to wake the loop; mu_ guards both queues and
 * stopping_. start() must succeed before serve(), and stop() ends the loop through the wake_ pipe.
 */
#include "capture_server.h"

#include "common/utf8.h"
#include "core/json_text.h"
#include "core/settings.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace qly {

namespace {

using Json = nlohmann::json;  // std::map objects: keys come out sorted
using SteadyClock = std::chrono::steady_clock;

// Counts the connections the poll loop holds. One that is queued for or held by the capture thread
// has left that list, so it is neither counted nor closed to make room.
constexpr std::size_t kMaxConnections = 32;
// Deeper values are refused: writing a tree out recurses once per level.
constexpr int kMaxJsonDepth = 512;

constexpr std::string_view kEvent = "capture-step-received";
constexpr std::string_view kSuccess = R"({"success":true})";

// The message goes in unescaped, so it must hold no quote, backslash or control character; the
// callers here pass plain literals.
std::string failure(std::string_view message) {
  std::string s = R"({"success":false,"error":")";
  s += message;
  s += "\"}";
  return s;
}

// A status newly passed to answer() needs its case here, or its status line reads "Unknown".
const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// The DOM builder of a plain parse, refusing values nested deeper than kMaxJsonDepth.
class DepthLimitedDom {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  // With exceptions off, a parse error comes back as false from sax_parse instead of being thrown.
  explicit DepthLimitedDom(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // Returning false stops the parse, so the 513th open bracket ends it before a node is built for
  // it. Objects and arrays share one count: {"a":[1]} reaches depth 2.
  bool start_object(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    return dom_.parse_error(pos, token, ex);
  }

 private:
  Dom dom_;
  int depth_ = 0;
};

// Splits each header of that name at its commas and compares whole items, trimmed of blanks.
// "keep-alive, close" yields "keep-alive" and then "close", so a search for "close" succeeds on
// the second round. A header that is repeated is searched in each of its copies.
bool has_token(const http::Request& req, std::string_view header, std::string_view token) {
  for (const auto& [name, value] : req.headers) {
    if (!http::iequals(name, header)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (http::iequals(item, token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Exactly one Host header, naming this server on the loopback interface: a page that reached us
// through a rebound DNS name sends its own host name and is refused.
bool host_allowed(const http::Request& req, std::uint16_t port) {
  const std::string* host = nullptr;
  for (const auto& [name, value] : req.headers) {
    if (!http::iequals(name, "Host")) continue;
    if (host) return false;
    host = &value;
  }
  return host && http::is_loopback_host(*host, port);
}

}  // namespace

namespace {

// Top level and a count of values from the bytes alone; malformed text is left to the parser. Every
// value but the first begins after a comma or an opening bracket, so counting those outside strings
// bounds the values from above.
CaptureBody scan_capture_body(std::string_view body, std::size_t max_values) {
  // The scan starts on the opening brace itself, so that is counted too. For {"a":[1,2]} the count
  // goes 1, then 2 at the brace, 3 at the bracket and 4 at the comma, which matches its four
  // values; for {} it gives 2 where there is one value.
  std::size_t i = body.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return CaptureBody::invalid_json;
  // The first byte that is not white space decides, so text that is no JSON at all, such as abc,
  // also ends here and not in the parser.
  if (body[i] != '{') return CaptureBody::not_object;
  std::size_t values = 1;
  const char* p = body.data() + i;
  const char* end = body.data() + body.size();
  while (p < end) {
    char ch = *p++;
    if (ch == '"') {
      while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;  // an escaped character is skipped whole
      ++p;
    } else if (ch == ',' || ch == '{' || ch == '[') {
      // A count equal to max_values still passes. Stopping here keeps an oversized body from being
      // built as a tree, which takes far more memory than its text.
      if (++values > max_values) return CaptureBody::too_many_values;
    }
  }
  // This says nothing about the syntax: {"a": comes out ok here and is refused by the parser.
  return CaptureBody::ok;
}

}  // namespace

// Checks run from cheap to dear, and the tree is built last. out is written only when the result
// is ok. UTF-8 is checked first because it has a verdict of its own, and because dump() throws on
// a string that is not UTF-8.
CaptureBody reserialise_capture_body(std::string_view body, std::string& out, std::size_t max_values, TextStore* texts) {
  if (!is_valid_utf8(body)) return CaptureBody::not_utf8;
  // The parser would skip a byte order mark, but it is no JSON white space.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return CaptureBody::invalid_json;
  if (CaptureBody shape = scan_capture_body(body, max_values); shape != CaptureBody::ok) return shape;
  Json root;
  DepthLimitedDom dom(root);
  if (!Json::sax_parse(body.data(), body.data() + body.size(), &dom, nlohmann::detail::input_format_t::json,
                       /*strict=*/true))
    return CaptureBody::invalid_json;
  // Comes before dump(), so that what it does to the tree is in the text sent on.
  if (texts) attach_text_refs(root, *texts);
  out = root.dump();
  return CaptureBody::ok;
}

// Builds the whole answer, head and body, as one string. The cross-origin headers go on failures
// as well, since a browser would otherwise withhold the answer from the script that asked.
std::string capture_response(std::uint16_t status, std::string_view body, bool close_connection) {
  std::string r;
  r.reserve(256 + body.size());
  r += "HTTP/1.1 ";
  r += std::to_string(status);
  r += ' ';
  r += reason_phrase(status);
  r +=
      "\r\nContent-Type: application/json"
      "\r\nAccess-Control-Allow-Origin: *"
      "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS"
      "\r\nAccess-Control-Allow-Headers: Content-Type, X-Quillory-Local, X-Tessary-Local\r\n";
  // A 204 has no body and must not carry a Content-Length. For the others the length is what tells
  // a client on a kept connection where this answer ends and the next begins.
  if (status != 204) {
    r += "Content-Length: ";
    r += std::to_string(body.size());
    r += "\r\n";
  }
  if (close_connection) r += "Connection: close\r\n";
  r += "\r\n";
  r += body;
  return r;
}

// One client connection. It has one owner at a time: the loop's list, captures_, the worker, or
// returned_, and whoever owns it may use it without a lock. Nothing here closes fd on destruction,
// so the owner must close it before dropping the object.
struct CaptureServer::Connection {
  // Set to -1 once closed inside the poll loop, which marks the entry for removal at the end of
  // the round.
  int fd = -1;
  // Bytes received but not yet used: part of a head, the start of a body, or requests that follow
  // the current one.
  std::string buf;
  // When the connection is given up if nothing more comes from it. What it measures changes with
  // the state: the wait for a head, or a pause while draining.
  SteadyClock::time_point deadline;
  SteadyClock::time_point waiting_since;  // when the wait for its current request head began
  // The peer has finished sending. Requests already in buf are still answered, but the connection
  // is not kept afterwards.
  bool eof = false;
  bool draining = false;  // answered and half-closed: discard what the peer still sends, then close
  // A capture whose head passed the checks, for the capture thread.
  bool handed_off = false;
  http::Request request;
  http::Framing framing;
  bool close_after = false;
};

CaptureServer::CaptureServer(std::uint16_t port, std::string token, EventSink& sink, ExtensionRecord& record,
                             CaptureServerTimeouts timeouts, TextStore* texts)
    : port_(port), token_(std::move(token)), sink_(sink), record_(record), timeouts_(timeouts), texts_(texts) {}

// serve() must have returned by now, since it polls these descriptors. This also closes pipes left
// open by a start() that failed after making them.
CaptureServer::~CaptureServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  for (int fd : back_)
    if (fd >= 0) ::close(fd);
}

bool CaptureServer::start(std::string& error) {
  // The error number comes in as an argument, so it is read before close() can change errno.
  auto fail = [&](int err) {
    error = std::strerror(err);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0 || ::pipe2(back_, O_NONBLOCK | O_CLOEXEC) != 0) return fail(errno);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(errno);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // only lets TIME_WAIT go
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(listen_fd_, SOMAXCONN) != 0) return fail(errno);
  // Reads back the port really bound, which differs from the one asked for when that was 0.
  // host_allowed() compares against port_, so it has to be the real one.
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno);
  port_ = ntohs(addr.sin_port);
  return true;
}

// The byte is never read, so the pipe stays readable: the poll loop sees it, and so does a worker
// waiting in wait_fd(). For the same reason a stopped server cannot serve again.
void CaptureServer::stop() {
  char b = 1;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &b, 1);
}

// Runs until stop() or an error of poll or of the listening socket, and blocks its caller
// meanwhile. Each round polls, serves the connections that were polled, takes back those the
// worker has finished with, passes on new captures, and accepts last.
void CaptureServer::serve() {
  std::thread worker([this] { capture_worker(); });
  std::vector<std::unique_ptr<Connection>> conns;
  std::vector<pollfd> fds;
  SteadyClock::time_point accept_paused_until{};
  for (;;) {
    auto now = SteadyClock::now();
    bool accepting = now >= accept_paused_until;
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({back_[0], POLLIN, 0});
    // poll() skips a negative descriptor, which is how accepting is paused without moving the
    // other entries: connection i is always at fds[i + 3].
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    auto next = SteadyClock::time_point::max();
    for (auto& c : conns) {
      fds.push_back({c->fd, POLLIN, 0});
      next = std::min(next, c->deadline);
    }
    if (!accepting) next = std::min(next, accept_paused_until);
    int timeout = -1;
    if (next != SteadyClock::time_point::max()) {
      // Rounded up, so that poll does not return just short of the deadline and spin: 1.2 ms left
      // becomes 2. The cap of a minute keeps the value within an int; a longer wait takes several
      // rounds.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // stop()

    // A connection expires only when a poll after its deadline finds nothing from it.
    auto polled_at = SteadyClock::now();
    // conns must keep its order and length through this loop, because entry i is matched with
    // fds[i + 3]. Closed connections are therefore only marked, and erased further down.
    const std::size_t polled = conns.size();
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& c = *conns[i];
      bool keep = fds[i + 3].revents ? on_readable(c) : polled_at < c.deadline;
      if (!keep) {
        ::close(c.fd);
        c.fd = -1;
      }
    }

    if (fds[1].revents & POLLIN) {
      char drain[64];
      // The pipe is emptied before the queue is taken. The other way round, a connection returned
      // between the two steps would lose its wake-up byte and wait in the queue until something
      // else woke the loop.
      while (::read(back_[0], drain, sizeof drain) > 0) {
      }
      std::vector<std::unique_ptr<Connection>> back;
      {
        // Swapped out under the lock and handled after it, so the worker is not held up while
        // answers are sent.
        std::lock_guard lock(mu_);
        back.swap(returned_);
      }
      for (auto& c : back) {
        // Requests that arrived behind the capture are answered now; the rest waits for the socket.
        if (!c->draining && !c->buf.empty() && !process_buffer(*c)) {
          ::close(c->fd);
          continue;
        }
        conns.push_back(std::move(c));
      }
    }

    // Placed after both steps above, since either of them can find a capture: one in fresh bytes,
    // the other in bytes that lay behind an earlier capture.
    for (auto& c : conns) {
      if (c->fd < 0 || !c->handed_off) continue;
      std::lock_guard lock(mu_);
      captures_.push_back(std::move(c));
      cv_.notify_one();
    }
    // Entries moved to captures_ are null by now, hence the test of the pointer before its
    // descriptor.
    std::erase_if(conns, [](const auto& c) { return !c || c->fd < 0; });

    if (fds[2].revents & POLLIN) {
      AcceptResult a = accept_pending(conns);
      if (a == AcceptResult::failed) break;
      // The waiting client keeps the listening socket readable, so without a pause poll would
      // return at once, again and again, until a descriptor came free.
      if (a == AcceptResult::out_of_descriptors) accept_paused_until = SteadyClock::now() + std::chrono::milliseconds(100);
    } else if (fds[2].revents & (POLLERR | POLLNVAL)) {
      break;
    }
  }
  for (auto& c : conns) ::close(c->fd);
  {
    // Set under the lock, so the worker cannot test the condition, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker.join();
  // The worker has ended, so the queues need no lock. Captures still waiting are closed without an
  // answer.
  for (auto& c : captures_) ::close(c->fd);
  for (auto& c : returned_) ::close(c->fd);
  captures_.clear();
  returned_.clear();
}

// Handles captures one at a time in the order they were queued. Reading a body and delivering it
// may block, and doing that here leaves the poll loop free to answer pings.
void CaptureServer::capture_worker() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !captures_.empty(); });
      if (stopping_) return;
      c = std::move(captures_.front());
      captures_.pop_front();
    }
    // Cleared before the connection goes back; left set, it would make the loop queue the same
    // connection again as a new capture.
    c->handed_off = false;
    if (run_capture(*c)) {
      hand_back(std::move(c));
    } else {
      ::close(c->fd);
    }
  }
}

// Gives a connection back to the poll loop with a new deadline. A draining one keeps its old
// waiting_since, so it tends to be among the first closed when room is needed.
void CaptureServer::hand_back(std::unique_ptr<Connection> c) {
  c->request = {};
  c->deadline = SteadyClock::now() + (c->draining ? timeouts_.body_pause : timeouts_.read);
  if (!c->draining) c->waiting_since = SteadyClock::now();
  {
    std::lock_guard lock(mu_);
    returned_.push_back(std::move(c));
  }
  // Written after the push, so the loop finds the connection once it wakes. If the pipe is full
  // the write fails, which loses nothing: the pipe is readable already.
  char b = 1;
  (void)!::write(back_[1], &b, 1);
}

CaptureServer::AcceptResult CaptureServer::accept_pending(std::vector<std::unique_ptr<Connection>>& conns) {
  for (;;) {
    // On Linux an accepted socket does not inherit the non-blocking mode of the listening one, and
    // the recv loops here depend on it to end with EAGAIN.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (conns.size() >= kMaxConnections) {
        // Every connection here is waiting for a request head (or draining after its answer): the one
        // that has waited longest makes room, so connections that send nothing cannot lock others out.
        auto oldest = std::min_element(conns.begin(), conns.end(),
                                       [](const auto& a, const auto& b) { return a->waiting_since < b->waiting_since; });
        ::close((*oldest)->fd);
        // Erased before the new one is added, so with 32 held the count goes to 31 and back to 32.
        conns.erase(oldest);
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->waiting_since = SteadyClock::now();
      c->deadline = c->waiting_since + timeouts_.read;
      conns.push_back(std::move(c));
      continue;
    }
    switch (errno) {
      case EINTR:
      // This client gave up before it was accepted; others may be waiting behind it.
      case ECONNABORTED:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return AcceptResult::out_of_descriptors;
      case EBADF:
      case EINVAL:
      case ENOTSOCK:
      case EFAULT:
      case EOPNOTSUPP:
        return AcceptResult::failed;
      default:  // EAGAIN, and network errors of a connection that is already gone
        return AcceptResult::ok;
    }
  }
  return AcceptResult::ok;
}

// Returns false when the caller should close the connection. A draining connection has its bytes
// thrown away; any other is read into buf and parsed.
bool CaptureServer::on_readable(Connection& c) {
  if (c.draining) {
    char scratch[16384];
    for (int rounds = 0; rounds < 64; ++rounds) {  // at most 1 MiB per turn: others are waiting
      ssize_t r = ::recv(c.fd, scratch, sizeof scratch, 0);
      if (r > 0) {
        // A sender still busy with the body it was refused keeps its connection until it is done:
        // closing with its bytes unread would reset the connection and could destroy the answer.
        c.deadline = SteadyClock::now() + timeouts_.body_pause;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // End of stream or a real error closes the connection now; an empty socket keeps it until
      // the deadline, which each received piece has moved on.
      return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && SteadyClock::now() < c.deadline;
    }
    return SteadyClock::now() < c.deadline;
  }
  constexpr std::size_t kChunk = 16384;
  // Stops once buf is past the head limit, by at most one chunk. The rest of a large body stays in
  // the kernel until the worker reads it, so it does not pile up here.
  while (c.buf.size() <= http::kMaxHeadBytes) {
    std::size_t old = c.buf.size();
    c.buf.resize(old + kChunk);
    ssize_t r = ::recv(c.fd, c.buf.data() + old, kChunk, 0);
    c.buf.resize(old + static_cast<std::size_t>(std::max<ssize_t>(r, 0)));
    if (r > 0) continue;
    if (r == 0) {
      // Not closed at once: a peer may send a full request, shut its sending side and still wait
      // for the answer.
      c.eof = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  return process_buffer(c);
}

// Answers the requests in buf one after another until one is incomplete, is handed off or ends the
// connection. False tells the caller to close. Runs on the poll thread only.
bool CaptureServer::process_buffer(Connection& c) {
  for (;;) {
    http::Request req;
    http::HeadResult head = http::parse_head(c.buf, req);
    switch (head.status) {
      case http::HeadStatus::incomplete:
        return !c.eof && SteadyClock::now() < c.deadline;  // a trickled head gets no more time
      case http::HeadStatus::too_large:
        return answer(c, 431, failure("Bad request"), true);
      case http::HeadStatus::malformed:
        return answer(c, 400, failure("Bad request"), true);
      case http::HeadStatus::complete:
        break;
    }
    // The head goes first, so that buf begins with the body, which is where the body readers
    // expect it.
    c.buf.erase(0, head.length);
    if (!handle_request(c, req)) return false;
    // After a hand-off the bytes left in buf are the capture's body or what follows it, and
    // parsing them here as a head would be wrong.
    if (c.draining || c.handed_off) return true;
    c.waiting_since = SteadyClock::now();
    c.deadline = c.waiting_since + timeouts_.read;
    if (c.buf.empty()) return true;  // pipelined requests go round again
  }
}

// Checks go from the framing to the host, then the method and path. False means close; true means
// the connection is kept, draining or handed off.
bool CaptureServer::handle_request(Connection& c, const http::Request& req) {
  http::Framing framing = http::body_framing(req);
  bool close = c.eof || req.minor_version == 0 || has_token(req, "Connection", "close");
  // With unclear framing there is no telling where the next request would begin, so the connection
  // cannot be reused.
  if (framing.kind == http::BodyKind::invalid) return answer(c, 400, failure("Bad request"), true);
  if (!host_allowed(req, port_)) return answer(c, 403, failure("Host not allowed"), true);
  // An answer sent before the body was read ends the connection: the unread body must never be taken
  // for the next request.
  bool unread = framing.kind != http::BodyKind::none;

  // Comes before the token check because a browser's preflight names the headers it wants to send
  // but does not carry their values. It also comes before note_contact, so a preflight is not
  // noted.
  if (req.method == "OPTIONS") return answer(c, 204, {}, close || unread);
  record_.note_contact(req.headers, token_);
  if (req.method == "GET" && req.target == "/ping") {
    std::string ping = R"({"status":"ok","licensed":true,"extensionSeenSecsAgo":)";
    ping += std::to_string(record_.seen_secs_ago());
    ping += '}';
    return answer(c, 200, ping, close || unread);
  }
  if (req.method == "POST" && req.target == "/capture") return handle_capture(c, req, framing, close);
  return answer(c, 404, failure("Not found"), close || unread);
}

// Judges a capture by its head alone, so a refusal need not wait for the body. A chunked body
// declares no length; its limit is applied while it is read.
bool CaptureServer::handle_capture(Connection& c, const http::Request& req, const http::Framing& framing, bool close) {
  bool unread = framing.kind != http::BodyKind::none;
  if (!http::carries_pairing_token(req.headers, token_))
    return answer(c, 403, failure("Missing or invalid pairing token"), close || unread);
  if (framing.kind == http::BodyKind::length && framing.length > kMaxCaptureBody)
    return answer(c, 413, failure("Capture step too large"), true);
  // Copied, because req is a local of process_buffer() and is gone by the time the worker runs.
  c.request = req;
  c.framing = framing;
  c.close_after = close;
  c.handed_off = true;
  return true;
}

// Worker side of a capture: read, check, deliver, answer. Returns false when the connection is to
// be closed. A request without a body arrives at the JSON check as empty text and gets 400.
bool CaptureServer::run_capture(Connection& c) {
  const http::Request& req = c.request;
  const http::Framing& framing = c.framing;
  const bool close = c.close_after;
  bool unread = framing.kind != http::BodyKind::none;
  std::string body;
  if (unread) {
    // Such a client holds its body back until it sees this line. A failed send is not checked
    // here, as the read that follows will fail too.
    if (req.minor_version == 1 && has_token(req, "Expect", "100-continue")) send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    ReadResult read = framing.kind == http::BodyKind::length ? read_length_body(c, framing.length, body)
                                                             : read_chunked_body(c, body);
    // Part of the body may still be on its way, so these two answers close the connection. The
    // verdicts further down come after a complete read and may keep it.
    if (read == ReadResult::too_large) return answer(c, 413, failure("Capture step too large"), true);
    if (read == ReadResult::failed) return answer(c, 400, failure("Could not read request body"), true);
  }
  // The extension's JSON.stringify writes half of a cut emoji as a lone surrogate escape: read as U+FFFD.
  replace_lone_surrogate_escapes(body);
  std::string payload;
  CaptureBody verdict = reserialise_capture_body(body, payload, kMaxCaptureValues, texts_);
  // Swapping with an empty string releases the memory before delivery; clear() would usually keep
  // it.
  std::string().swap(body);
  if (verdict == CaptureBody::not_utf8) return answer(c, 400, failure("Could not read request body"), close);
  if (verdict == CaptureBody::invalid_json) return answer(c, 400, failure("Invalid JSON"), close);
  if (verdict == CaptureBody::not_object) return answer(c, 413, failure("Capture step is not a JSON object"), close);
  if (verdict == CaptureBody::too_many_values) return answer(c, 413, failure("Capture step too large"), close);

  EventSink::Delivery delivery = EventSink::Delivery::failed;
  try {
    // An exception leaving the worker's thread function would end the whole process, so it becomes
    // a failed delivery and a 500.
    delivery = sink_.emit_to_listener(std::string(kEvent), std::move(payload));
  } catch (...) {
    delivery = EventSink::Delivery::failed;
  }
  // No page listens (it is loading, or its web process has ended): a failure the extension tries again.
  if (delivery == EventSink::Delivery::no_listener)
    return answer(c, 503, failure("The editor is not ready for captures, try again"), close);
  if (delivery != EventSink::Delivery::sent) return answer(c, 500, failure("Could not deliver capture to the editor"), close);
  return answer(c, 200, kSuccess, close);
}

// The caller has already held length to kMaxCaptureBody, so the resize is bounded. With a length
// of 100 and 130 bytes in buf, 100 are taken and the other 30 stay as the start of the next
// request.
CaptureServer::ReadResult CaptureServer::read_length_body(Connection& c, std::uint64_t length, std::string& body) {
  std::size_t n = static_cast<std::size_t>(length);
  body.resize(n);
  std::size_t got = std::min(n, c.buf.size());
  std::memcpy(body.data(), c.buf.data(), got);
  c.buf.erase(0, got);
  while (got < n) {
    // Asks for no more than is missing, so it cannot read into the next request.
    std::size_t r = recv_body_part(c, body.data() + got, n - got);
    if (r == 0) return ReadResult::failed;
    got += r;
  }
  return ReadResult::ok;
}

CaptureServer::ReadResult CaptureServer::read_chunked_body(Connection& c, std::string& body) {
  http::ChunkedDecoder decoder(kMaxCaptureBody);
  std::size_t used = 0;
  auto status = decoder.feed(c.buf, body, used);
  c.buf.erase(0, used);
  std::vector<char> scratch(64 * 1024);
  while (status == http::ChunkedDecoder::Status::more) {
    std::size_t r = recv_body_part(c, scratch.data(), scratch.size());
    if (r == 0) return ReadResult::failed;
    std::string_view got(scratch.data(), r);
    status = decoder.feed(got, body, used);
    // A read can run past the last chunk: of 500 bytes with 420 used, the last 80 belong to the
    // next request and go back to buf.
    if (status == http::ChunkedDecoder::Status::done) c.buf.assign(got.substr(used));
  }
  if (status == http::ChunkedDecoder::Status::too_large) return ReadResult::too_large;
  if (status == http::ChunkedDecoder::Status::malformed) return ReadResult::failed;
  return ReadResult::ok;
}

// Returns at least one byte, or 0 for end of stream, an error, a pause that is too long, or
// stop(). The time limit applies to each pause, not to the whole body, so a slow but steady sender
// is not cut off.
std::size_t CaptureServer::recv_body_part(Connection& c, char* dst, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(c.fd, dst, n, 0);
    if (r > 0) return static_cast<std::size_t>(r);
    if (r == 0) {
      c.eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(c.fd, POLLIN, SteadyClock::now() + timeouts_.body_pause))
      continue;
    return 0;
  }
}

// Waits until fd is ready or limit passes, watching the stop pipe as well, so that a thread
// waiting on a slow peer does not delay shutdown.
bool CaptureServer::wait_fd(int fd, short events, SteadyClock::time_point limit) {
  for (;;) {
    auto now = SteadyClock::now();
    if (now >= limit) return false;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
    pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(std::min<long long>(wait, 60'000)));
    if (r > 0 && p[1].revents) return false;  // stop()
    if (r > 0) return true;  // an error or hang-up shows on the next call
    if (r < 0 && errno != EINTR) return false;
  }
}

// Sends everything or returns false, waiting up to body_pause each time the socket buffer is full.
bool CaptureServer::send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (r > 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(fd, POLLOUT, SteadyClock::now() + timeouts_.body_pause))
      continue;
    return false;
  }
  return true;
}

// The result says whether to keep the connection, not whether the answer went out: with close set
// it is true only if there is still something to drain.
bool CaptureServer::answer(Connection& c, std::uint16_t status, std::string_view body, bool close) {
  bool sent = send_all(c.fd, capture_response(status, body, close));
  if (!close) return sent;
  // A peer that has finished sending leaves nothing to drain, so the connection can be closed at
  // once.
  if (!sent || c.eof) return false;
  // Half-close, then read and drop what the peer still sends for a while: closing with unread bytes
  // would reset the connection and could destroy the answer before the peer reads it.
  ::shutdown(c.fd, SHUT_WR);
  c.buf.clear();
  c.draining = true;
  c.deadline = SteadyClock::now() + timeouts_.body_pause;
  return true;
}

namespace {

// Atomic because the server's thread writes it while the command handler may read it from another.
std::atomic<bool> g_serving{false};

bool start_or_report(CaptureServer& server) {
  std::string error;
  if (server.start(error)) return true;
  std::fprintf(stderr, "Capture server could not start on 127.0.0.1:%u: %s\n", static_cast<unsigned>(server.port()),
               error.c_str());
  return false;
}

// Blocks until serve() returns, so the mark also goes down when the loop ends on an error.
void serve_while_marked(CaptureServer& server) {
  g_serving = true;
  server.serve();
  g_serving = false;
}

}  // namespace

void run_capture_server(CaptureServer& server) {
  if (start_or_report(server)) serve_while_marked(server);
}

bool capture_server_running() { return g_serving; }

void register_capture_server_commands(Dispatcher& d) {
  d.add_sync("capture_server_running", [](const Args&, Reply& reply) { reply.ok(json(capture_server_running())); });
}

namespace {

// Shared by the setup hook and the server thread for the life of the process; never destroyed, since
// the detached thread may still use it while the process exits.
ExtensionRecord* g_record = nullptr;

// The first call fixes the directory; data_dir is ignored after that. There is no lock, so first
// use must not come from two threads at once.
ExtensionRecord& process_record(const std::filesystem::path& data_dir) {
  if (!g_record) g_record = new ExtensionRecord(data_dir, system_unix_seconds);
  return *g_record;
}

}  // namespace

// Belongs before spawn_capture_server(), as run_application() has it: afterwards the server thread
// is using the same record.
void restore_extension_seen(const std::filesystem::path& data_dir) { process_record(data_dir).restore(); }

void spawn_capture_server(EventSink& sink, const std::filesystem::path& data_dir, TextStore& texts) {
  ExtensionRecord& record = process_record(data_dir);
  // Bound here, so that the page's first question already has the answer. Never destroyed: the
  // detached thread serves until the process ends.
  auto* server = new CaptureServer(kCapturePort, settings::pairing_token(), sink, record, {}, &texts);
  // A port that cannot be bound is reported on stderr and the application goes on without
  // captures.
  if (!start_or_report(*server)) return;
  // Marked here as well as in the thread, so that a question asked before the thread first runs is
  // answered with true. Clients can already connect by then, as start() has put the socket in the
  // listening state.
  g_serving = true;
  try {
    std::thread([server] { serve_while_marked(*server); }).detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace qly
