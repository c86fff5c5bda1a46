/*
 * Runs a capture server on a loopback port and checks its answers byte for byte through raw
 * sockets. The fixture serves on its own thread; a test describes a request as a Req, wire turns
 * it into bytes, a Client sends it and parses the answer, and RecordingSink shows what reached the
 * page side. The sink, the clock and the text store are shared between the test and the server, so
 * a test changes them between requests or holds the server still with promises. Derived fixtures
 * replace only the timeouts, to test stalled, silent and pausing clients.
 */
#include "capture_server.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace qly;
using namespace qly::testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "0123456789abcdefghijABCDEFGHIJ!";

// Stands in for the page that receives events. The mode picks the outcome: deliver records the
// event, refuse returns false, fail throws, and no_listener reports that nobody listens without
// reaching emit.
struct RecordingSink : EventSink {
  enum class Mode { deliver, refuse, fail, no_listener } mode = Mode::deliver;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void()> on_emit;  // runs on the server thread before the event is taken
  bool emit(const std::string& event, std::string payload) override {
    // Called before the lock is taken, so a hook that blocks here does not hold up take() on the
    // test thread.
    if (on_emit) on_emit();
    if (mode == Mode::fail) throw std::runtime_error("page gone");
    if (mode == Mode::refuse) return false;
    std::lock_guard lock(mu);
    events.emplace_back(event, std::move(payload));
    return true;
  }
  Delivery emit_to_listener(const std::string& event, std::string payload) override {
    if (mode == Mode::no_listener) return Delivery::no_listener;
    return EventSink::emit_to_listener(event, std::move(payload));
  }
  // Empties the list as it returns it, so that each check sees only the events since the previous
  // take.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
};

struct Response {
  std::string status_line;
  std::vector<std::string> header_lines;
  std::string body;
};

// A raw loopback client. Reads wait for the answer; only a server that never answers makes one give up,
// after a bound no busy machine comes near.
class Client {
 public:
  explicit Client(std::uint16_t port, std::chrono::seconds read_bound = std::chrono::minutes(10)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // With this option a recv that gets nothing within the bound fails instead of blocking
    // forever. The bound is in whole seconds.
    timeval tv{static_cast<time_t>(read_bound.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept rather than checked here, because a constructor cannot use gtest's fatal
    // assertions; tests that depend on it ask connected().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  // False when the connection failed before everything was sent.
  bool send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the whole test process. The kernel may take only part of the data, hence the
      // loop.
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
  }
  // Closes only the sending direction: the server sees the end of the input while this client can
  // still read the answer.
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // Reads one answer; an empty status line when the connection ended first.
  Response read_response() {
    // Bytes past the end of this answer stay in buf_ for the next call, which is what lets
    // pipelined answers be read one after another.
    Response r;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return r;
    // Keeps the line end of the last header, so that each find in the loop below succeeds, and
    // drops the blank line. The head "A\r\nB\r\n\r\n" gives "A\r\nB\r\n".
    std::string head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < head.size();) {
      std::size_t eol = head.find("\r\n", pos);
      std::string line = head.substr(pos, eol - pos);
      pos = eol + 2;
      if (r.status_line.empty()) {
        r.status_line = line;
        continue;
      }
      r.header_lines.push_back(line);
      // "Content-Length: " is 16 characters long. The match is exact in case and spacing, and an
      // answer without the header, such as a 204 or a 100, counts as having no body.
      if (line.rfind("Content-Length: ", 0) == 0) length = std::stoull(line.substr(16));
    }
    // If the connection ends inside the body, the caller gets the status line and headers with an
    // empty body.
    while (buf_.size() < length)
      if (!fill()) return r;
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the server closed the connection with nothing more to read.
  bool closed() {
    // Blocks until the connection ends or more bytes arrive. Bytes that do arrive make the result
    // false, so a late answer counts as not closed.
    return buf_.empty() && !fill();
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
    // End of stream, a reset and an expired read bound all come out as false here.
    if (r <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(r));
    return true;
  }
  int fd_;
  bool connected_ = false;
  std::string buf_;
};

// The tests fill this by position, as in {"POST", "/capture", {kPair}, "{}"}, so the order of the
// fields is part of its use. The defaults make a plain ping.
struct Req {
  std::string method = "GET";
  std::string target = "/ping";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Switched off to send no Host header, or to give a different one through headers.
  bool host = true;
  bool length = true;  // send Content-Length when there is a body
};

class CaptureServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which port() then reports. The server is started
  // before the thread exists, so a client can connect as soon as this returns. timeouts() is
  // called here and not in a constructor, so the derived fixtures' overrides take effect.
  void SetUp() override {
    server_ = std::make_unique<CaptureServer>(0, kToken, sink_, record_, timeouts(), &texts_);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    thread_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    // serve() has to be told to stop before the join, which otherwise would wait for it forever.
    server_->stop();
    thread_.join();
  }

  // Generous enough that a busy machine never trips them; the slow-client tests shorten them.
  virtual CaptureServerTimeouts timeouts() const { return {120s, 600s}; }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_->port()); }

  // Only adds a Content-Length when there is a body and length is set. Cases that send a chunked
  // body or their own length header switch it off, or the request would carry two framings.
  std::string wire(const Req& r) const {
    std::string s = r.method + " " + r.target + " HTTP/1.1\r\n";
    if (r.host) s += host() + "\r\n";
    for (const auto& h : r.headers) s += h + "\r\n";
    if (r.length && !r.body.empty()) s += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    return s + "\r\n" + r.body;
  }

  // Uses a fresh connection for each request and closes it on return, so one case cannot leave
  // bytes behind for the next.
  Response exchange(const Req& r) {
    Client c(server_->port());
    c.send(wire(r));
    return c.read_response();
  }

  // The order of the members matters: the record and the text store are built from this
  // directory's path, and the server, declared after everything it is given, is destroyed before
  // it.
  TempDir dir_;
  FakeClock clock_;
  RecordingSink sink_;
  ExtensionRecord record_{dir_.path, clock_.fn()};
  TextStore texts_{dir_.path};
  std::unique_ptr<CaptureServer> server_;
  std::thread thread_;
};

const std::string kPair = "X-Quillory-Local: " + kToken;

// Puts the text in unescaped, so it must hold no quotes or backslashes.
std::string reply(std::string_view error) { return R"({"success":false,"error":")" + std::string(error) + "\"}"; }
const std::string kNotObject = "Capture step is not a JSON object";

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}
// An object holding an array of `n` zeros: n + 2 values in all.
std::string zeros(std::size_t n) { return "{\"a\":[0" + repeat(",0", n - 1) + "]}"; }
// Far more commas and brackets than values allowed, all inside texts, one behind an escaped quote.
std::string separators_in_text() {
  // The value of s goes on past an escaped quote with more separators, and t is one escaped
  // backslash, so its closing quote is a real one. A counter that misread either escape would be
  // wrong about where the texts end. The keys are sorted and there are no spaces, so the expected
  // event equals the body.
  return "{\"s\":\"" + repeat(",[{", kMaxCaptureValues) + "\\\",[\",\"t\":\"\\\\\",\"u\":1}";
}
const std::string kOk = R"({"success":true})";
// The headers that open each answer, in this order; whatever concerns framing comes after them.
const std::vector<std::string> kCors = {
    "Content-Type: application/json",
    "Access-Control-Allow-Origin: *",
    "Access-Control-Allow-Methods: GET, POST, OPTIONS",
    "Access-Control-Allow-Headers: Content-Type, X-Quillory-Local, X-Tessary-Local",
};

// Some numbers in the table are derived. zeros(kMaxCaptureValues - 2) holds exactly
// kMaxCaptureValues values, as the object and the array count too. Chunk size 3200001 is
// hexadecimal for 52428801, the length that the declared case uses. 511 arrays inside one object
// make 512 levels. Half a surrogate pair becomes U+FFFD, while d83c dfac joins into one emoji. The
// 60 MiB case expects 403 and not 413, so the token is checked before the size.
TEST_F(CaptureServerTest, AnswersEachRequestAsTheTableSays) {
  struct Case {
    std::string name;
    Req req;
    std::string status_line;
    std::string body;
    std::optional<std::string> event;
  } cases[] = {
      {"options", {"OPTIONS", "/anything", {kPair}}, "HTTP/1.1 204 No Content", "", {}},
      {"ping", {"GET", "/ping"}, "HTTP/1.1 200 OK", R"({"status":"ok","licensed":true,"extensionSeenSecsAgo":-1})", {}},
      {"ping with a query", {"GET", "/ping?x"}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"ping with a slash", {"GET", "/ping/"}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"ping in absolute form", {"GET", "http://127.0.0.1/ping"}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"post ping", {"POST", "/ping"}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"get capture", {"GET", "/capture", {kPair}}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"lower-case method", {"post", "/capture", {kPair}, "{}"}, "HTTP/1.1 404 Not Found", reply("Not found"), {}},
      {"sorted keys",
       {"POST", "/capture", {kPair}, R"( {"b":1, "a":{"d":[{"z":1,"y":2.5}],"c":"caf\u00e9 é"}} )"},
       "HTTP/1.1 200 OK", kOk, R"({"a":{"c":"café é","d":[{"y":2.5,"z":1}]},"b":1})"},
      {"array", {"POST", "/capture", {kPair}, " [3,1]"}, "HTTP/1.1 413 Payload Too Large", reply(kNotObject), {}},
      {"number", {"POST", "/capture", {kPair}, "42"}, "HTTP/1.1 413 Payload Too Large", reply(kNotObject), {}},
      {"text", {"POST", "/capture", {kPair}, "\"s\""}, "HTTP/1.1 413 Payload Too Large", reply(kNotObject), {}},
      {"null", {"POST", "/capture", {kPair}, "null"}, "HTTP/1.1 413 Payload Too Large", reply(kNotObject), {}},
      {"as many values as a step may hold", {"POST", "/capture", {kPair}, zeros(kMaxCaptureValues - 2)},
       "HTTP/1.1 200 OK", kOk, zeros(kMaxCaptureValues - 2)},
      {"one value more", {"POST", "/capture", {kPair}, zeros(kMaxCaptureValues - 1)},
       "HTTP/1.1 413 Payload Too Large", reply("Capture step too large"), {}},
      {"empty objects", {"POST", "/capture", {kPair}, "{\"a\":[{}" + repeat(",{}", kMaxCaptureValues / 2) + "]}"},
       "HTTP/1.1 413 Payload Too Large", reply("Capture step too large"), {}},
      {"separators inside strings", {"POST", "/capture", {kPair}, separators_in_text()}, "HTTP/1.1 200 OK", kOk,
       separators_in_text()},
      {"half an emoji", {"POST", "/capture", {kPair}, R"({"t":"cut \ud83c","u":"\udfac\ud83c\udfac"})"}, "HTTP/1.1 200 OK",
       kOk, "{\"t\":\"cut \xEF\xBF\xBD\",\"u\":\"\xEF\xBF\xBD\xF0\x9F\x8E\xAC\"}"},
      {"lower-case header name", {"POST", "/capture", {"x-quillory-local: " + kToken}, "{}"}, "HTTP/1.1 200 OK", kOk, "{}"},
      {"other header name", {"POST", "/capture", {"X-Tessary-Local: " + kToken}, "{}"}, "HTTP/1.1 200 OK", kOk, "{}"},
      {"wrong then right", {"POST", "/capture", {"X-Quillory-Local: nope", kPair}, "{}"}, "HTTP/1.1 200 OK", kOk, "{}"},
      {"no token", {"POST", "/capture", {}, "{}"}, "HTTP/1.1 403 Forbidden", reply("Missing or invalid pairing token"), {}},
      {"30-byte token", {"POST", "/capture", {"X-Quillory-Local: " + kToken.substr(0, 30)}, "{}"},
       "HTTP/1.1 403 Forbidden", reply("Missing or invalid pairing token"), {}},
      {"32-byte token", {"POST", "/capture", {"X-Quillory-Local: " + kToken + "!"}, "{}"},
       "HTTP/1.1 403 Forbidden", reply("Missing or invalid pairing token"), {}},
      {"token in other case", {"POST", "/capture", {"X-Quillory-Local: 0123456789ABCDEFGHIJABCDEFGHIJ!"}, "{}"},
       "HTTP/1.1 403 Forbidden", reply("Missing or invalid pairing token"), {}},
      {"not utf-8", {"POST", "/capture", {kPair}, "\"\xff\xfe\""}, "HTTP/1.1 400 Bad Request",
       reply("Could not read request body"), {}},
      {"lone brace", {"POST", "/capture", {kPair}, "{"}, "HTTP/1.1 400 Bad Request", reply("Invalid JSON"), {}},
      {"empty body", {"POST", "/capture", {kPair}}, "HTTP/1.1 400 Bad Request", reply("Invalid JSON"), {}},
      {"two values", {"POST", "/capture", {kPair}, "{} {}"}, "HTTP/1.1 400 Bad Request", reply("Invalid JSON"), {}},
      {"byte order mark", {"POST", "/capture", {kPair}, "\xef\xbb\xbf{}"}, "HTTP/1.1 400 Bad Request",
       reply("Invalid JSON"), {}},
      {"nested too deep", {"POST", "/capture", {kPair}, "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
       "HTTP/1.1 400 Bad Request", reply("Invalid JSON"), {}},
      {"nested 512 deep", {"POST", "/capture", {kPair}, "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}"},
       "HTTP/1.1 200 OK", kOk, "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}"},
      {"chunked", {"POST", "/capture", {kPair, "Transfer-Encoding: chunked"}, "3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n", true, false},
       "HTTP/1.1 200 OK", kOk, R"({"a":1})"},
      {"bad chunked", {"POST", "/capture", {kPair, "Transfer-Encoding: chunked"}, "zz\r\n", true, false},
       "HTTP/1.1 400 Bad Request", reply("Could not read request body"), {}},
      {"chunked too large",
       {"POST", "/capture", {kPair, "Transfer-Encoding: chunked"}, "3200001\r\n", true, false},
       "HTTP/1.1 413 Payload Too Large", reply("Capture step too large"), {}},
      {"declared too large", {"POST", "/capture", {kPair, "Content-Length: 52428801"}, "", true, false},
       "HTTP/1.1 413 Payload Too Large", reply("Capture step too large"), {}},
      {"declared too large with plus", {"POST", "/capture", {kPair, "Content-Length: +52428801"}, "", true, false},
       "HTTP/1.1 413 Payload Too Large", reply("Capture step too large"), {}},
      {"60 MiB without a token", {"POST", "/capture", {"Content-Length: 62914560"}, "", true, false},
       "HTTP/1.1 403 Forbidden", reply("Missing or invalid pairing token"), {}},
      {"malformed length", {"POST", "/capture", {kPair, "Content-Length: -2"}, "{}", true, false},
       "HTTP/1.1 400 Bad Request", reply("Bad request"), {}},
      {"empty length", {"POST", "/capture", {kPair, "Content-Length:"}, "{}", true, false},
       "HTTP/1.1 400 Bad Request", reply("Bad request"), {}},
      {"lengths that disagree", {"POST", "/capture", {kPair, "Content-Length: 2", "Content-Length: 3"}, "{}", true, false},
       "HTTP/1.1 400 Bad Request", reply("Bad request"), {}},
      {"length beside chunked",
       {"POST", "/capture", {kPair, "Content-Length: 2", "Transfer-Encoding: chunked"}, "{}", true, false},
       "HTTP/1.1 400 Bad Request", reply("Bad request"), {}},
      {"malformed head", {"GET", "/ping", {"Bad Header: x"}}, "HTTP/1.1 400 Bad Request", reply("Bad request"), {}},
      {"foreign host", {"GET", "/ping", {"Host: attacker.example:47311"}, "", false}, "HTTP/1.1 403 Forbidden",
       reply("Host not allowed"), {}},
      {"no host", {"GET", "/ping", {}, "", false}, "HTTP/1.1 403 Forbidden", reply("Host not allowed"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = exchange(c.req);
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_EQ(r.body, c.body);
    // Fatal, because the next line builds a range from four elements and would run past the end of
    // a shorter list.
    ASSERT_GE(r.header_lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(r.header_lines.begin(), r.header_lines.begin() + 4), kCors);
    // Looks for the exact length of the expected body, so a wrong number fails just as a missing
    // header does.
    bool has_length = std::find(r.header_lines.begin(), r.header_lines.end(),
                                "Content-Length: " + std::to_string(c.body.size())) != r.header_lines.end();
    EXPECT_EQ(has_length, c.status_line != "HTTP/1.1 204 No Content");
    // No wait is needed: a capture is answered only after its delivery was tried, so its event is
    // recorded by the time the answer has been read. Taking events for refused cases too shows
    // that nothing leaked through.
    auto events = sink_.take();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].first, "capture-step-received");
      EXPECT_EQ(events[0].second, *c.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(CaptureServerTest, LargestDeclaredBodyIsAccepted) {
  // The JSON around the text takes 8 bytes, six before it and two after, so the body is exactly
  // kMaxCaptureBody bytes long.
  std::string body = "{\"a\":\"" + std::string(kMaxCaptureBody - 8, 'a') + "\"}";
  Response r = exchange({"POST", "/capture", {kPair}, body});
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  auto events = sink_.take();
  ASSERT_EQ(events.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print two huge strings.
  EXPECT_TRUE(events[0].second == body);
}

// The step's large texts are kept, and the step names them, so that the page can send back a
// reference in place of a text it has not changed.
TEST_F(CaptureServerTest, LargeTextsOfAStepAreKeptAndReferenced) {
  // The piece is 18 bytes as JSON but 12 once decoded, so the decoded text is about one and a half
  // times kTextRefMin. The escapes make a store that kept the raw JSON text fail the comparison
  // below.
  const std::string page = repeat("<p>\\u00e9 \\n\\\"</p>", kTextRefMin / 8);
  struct Case {
    const char* name;
    std::string body;
    // The keys expected under qlyTextRefs, in the sorted order in which the loop below meets them.
    std::vector<std::string> referenced;
  } cases[] = {
      {"html only", R"({"html":")" + page + R"(","css":"p{}","x":1})", {"html"}},
      {"both", R"({"css":")" + page + "x" + R"(","html":")" + page + R"("})", {"css", "html"}},
      {"neither, one not a string", R"({"html":[")" + page + R"("],"css":"p{}"})", {}},
      {"a sender's own references are dropped", R"({"html":"<p>x</p>","qlyTextRefs":{"html":"t1"}})", {}},
  };
  for (const auto& c : cases) {
    Response r = exchange({"POST", "/capture", {kPair}, c.body});
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << c.name;
    auto events = sink_.take();
    ASSERT_EQ(events.size(), 1u) << c.name;
    json step = json::parse(events[0].second);
    json sent = json::parse(c.body);
    // References that came with the request must not survive, so they are removed from the
    // expectation as well.
    sent.erase("qlyTextRefs");
    std::vector<std::string> referenced;
    // A step without references yields an empty object and so an empty list. The result needs a
    // name because items() only refers to the object it was called on, and a temporary would be
    // gone during the loop.
    const json refs = step.value("qlyTextRefs", json::object());
    for (const auto& [key, ref] : refs.items()) {
      referenced.push_back(key);
      std::string text;
      // Resolves the reference through the same store the server wrote to, and must give back the
      // decoded text in full.
      EXPECT_TRUE(texts_.append(ref.get<std::string>(), text)) << c.name;
      EXPECT_EQ(text, sent[key].get<std::string>()) << c.name << " " << key;
    }
    EXPECT_EQ(referenced, c.referenced) << c.name;
    step.erase("qlyTextRefs");
    EXPECT_EQ(step, sent) << c.name << ": the step is otherwise as sent";
  }
}

TEST_F(CaptureServerTest, RefusalBeforeTheBodyClosesWithoutReadingIt) {
  // Only the head is sent: an answer that waited for the 60 MiB would never come.
  for (bool paired : {false, true}) {
    Client c(server_->port());
    std::vector<std::string> headers = {paired ? "Content-Length: 52428801" : "Content-Length: 62914560"};
    if (paired) headers.push_back(kPair);
    c.send(wire({"POST", "/capture", headers, "", true, false}));
    Response r = c.read_response();
    EXPECT_EQ(r.status_line, paired ? "HTTP/1.1 413 Payload Too Large" : "HTTP/1.1 403 Forbidden");
    EXPECT_NE(std::find(r.header_lines.begin(), r.header_lines.end(), "Connection: close"), r.header_lines.end());
    EXPECT_TRUE(c.closed());
  }
  // A body sent along with a refused request is never taken for a second request.
  Client c(server_->port());
  // A complete capture with a valid token, sent as the body of a request that gets a 404. If the
  // server kept the connection and parsed on from the end of the head, this would be delivered;
  // the closed connection and the empty sink show that it was not.
  std::string smuggled = wire({"POST", "/capture", {kPair}, "{}"});
  c.send(wire({"GET", "/nothing", {}, smuggled}));
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(sink_.take().empty());
}

TEST_F(CaptureServerTest, KeepsConnectionsAndAnswersPipelinedRequestsInOrder) {
  Client c(server_->port());
  // The three requests go out in one piece, so the server has to keep what follows the first
  // request and parse it as the next.
  c.send(wire({"GET", "/ping"}) + wire({"POST", "/capture", {kPair}, R"({"n":1})"}) + wire({"OPTIONS", "/capture"}));
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(c.read_response().body, kOk);
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 204 No Content");
  // Only the head is sent, and the 8 bytes of {"n":22} follow once the interim answer has arrived.
  // A server that waited for the body first would leave both sides waiting.
  c.send(wire({"POST", "/capture", {kPair, "Expect: 100-continue", "Content-Length: 8"}, "", true, false}));
  // The interim answer has no Content-Length, so the read ends at its blank line and the final
  // answer is left for the next read.
  Response cont = c.read_response();
  EXPECT_EQ(cont.status_line, "HTTP/1.1 100 Continue");
  c.send(R"({"n":22})");
  EXPECT_EQ(c.read_response().body, kOk);
  c.send(wire({"GET", "/ping", {"Connection: close"}}));
  Response last = c.read_response();
  EXPECT_EQ(last.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(last.header_lines.back(), "Connection: close");
  EXPECT_TRUE(c.closed());
  auto events = sink_.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, R"({"n":22})");
}

TEST_F(CaptureServerTest, PingReportsTheLastContact) {
  auto seen = [&](const Req& r) {
    Response resp = exchange(r);
    auto p = resp.body.find("\"extensionSeenSecsAgo\":");
    // The searched key with its quotes and colon is 23 characters, and the length leaves out the
    // closing brace as well. This works only while the field is the last one in the body.
    return resp.body.substr(p + 23, resp.body.size() - p - 24);
  };
  const std::int64_t t0 = clock_.now;
  EXPECT_EQ(seen({"GET", "/ping"}), "-1");
  exchange({"OPTIONS", "/ping", {kPair}});
  EXPECT_EQ(seen({"GET", "/ping"}), "-1");  // a preflight is no contact
  // The ping's own contact is recorded before the answer is written, so it reports 0 and not -1.
  EXPECT_EQ(seen({"GET", "/ping", {kPair}}), "0");
  clock_.now = t0 + 100;
  EXPECT_EQ(seen({"GET", "/ping"}), "100");
  // The refused path still moves the last contact to t0 + 100; without that the next ping could
  // report 100 instead of 0.
  exchange({"GET", "/elsewhere", {"Origin: chrome-extension://abc"}});  // 404, still contact
  EXPECT_EQ(seen({"GET", "/ping", {"Origin: quillory://localhost"}}), "0");
  // The last contact now lies 150 seconds ahead of the clock, and the age is reported as 0, not as
  // a negative number.
  clock_.now = t0 - 50;  // clock set back
  EXPECT_EQ(seen({"GET", "/ping"}), "0");
  // The file still holds t0 although the contact at t0 + 100 changed the reported age: a contact
  // that soon after the last write is kept in memory only.
  EXPECT_EQ(read_text(dir_.path / "extension.json"), "{\"lastSeen\":" + std::to_string(t0) + "}");
}

TEST_F(CaptureServerTest, AnEventThatCannotBeDeliveredAnswers500) {
  // A sink that returns false and one that throws must look the same to the sender.
  for (auto mode : {RecordingSink::Mode::refuse, RecordingSink::Mode::fail}) {
    sink_.mode = mode;
    Response r = exchange({"POST", "/capture", {kPair}, "{}"});
    EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.body, reply("Could not deliver capture to the editor"));
  }
  // Shows that the exception did not end the serving thread or leave the capture path blocked.
  sink_.mode = RecordingSink::Mode::deliver;
  EXPECT_EQ(exchange({"POST", "/capture", {kPair}, "{}"}).body, kOk);
}

// While no page listens (it is loading, or its process has ended) a capture is refused with a status
// the extension sends again on, never a success that reaches nobody.
TEST_F(CaptureServerTest, ACaptureNoPageListensForIsRefusedToBeSentAgain) {
  sink_.mode = RecordingSink::Mode::no_listener;
  Response r = exchange({"POST", "/capture", {kPair}, "{}"});
  EXPECT_EQ(r.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(r.body, reply("The editor is not ready for captures, try again"));
  // The refused capture is not queued either; it reaches the page only if it is sent again.
  EXPECT_TRUE(sink_.take().empty());
  sink_.mode = RecordingSink::Mode::deliver;
  EXPECT_EQ(exchange({"POST", "/capture", {kPair}, "{}"}).body, kOk);
}

class SlowClientTest : public CaptureServerTest {
 protected:
  // Short enough to wait for, long enough that a busy machine still sends each head in time.
  CaptureServerTimeouts timeouts() const override { return {3s, 3s}; }
};

TEST_F(SlowClientTest, SlowClientsDoNotHoldThePingForLongerThanTheTimeout) {
  Client idle(server_->port());  // connects and says nothing
  Client half_head(server_->port());
  half_head.send("GET /pi");
  Client half_body(server_->port());
  // Declares 100 bytes and sends 5, so the server is left waiting inside the body and not in the
  // head.
  half_body.send(wire({"POST", "/capture", {kPair, "Content-Length: 100"}, "{\"a\":", true, false}));

  // Sent after the three stalled clients have connected, so it would not be answered if one of
  // them held the server.
  Response ping = exchange({"GET", "/ping"});
  EXPECT_EQ(ping.status_line, "HTTP/1.1 200 OK");

  // The stalled body ran into the body pause limit and was refused.
  Response refused = half_body.read_response();
  EXPECT_EQ(refused.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.body, reply("Could not read request body"));
  // Silent connections are dropped after the timeout without an answer.
  EXPECT_TRUE(idle.closed());
  // closed() is also false when bytes arrive, so an error answer to the unfinished head would fail
  // here.
  EXPECT_TRUE(half_head.closed());
  EXPECT_TRUE(sink_.take().empty());
}

TEST(CaptureServerStart, APortInUseGivesOneLineAndNoServer) {
  TempDir dir;
  FakeClock clock;
  RecordingSink sink;
  ExtensionRecord record(dir.path, clock.fn());
  // start() alone is enough to occupy the port; this server never serves.
  CaptureServer first(0, kToken, sink, record);
  std::string error;
  ASSERT_TRUE(first.start(error));
  CaptureServer second(first.port(), kToken, sink, record);
  ::testing::internal::CaptureStderr();
  run_capture_server(second);  // returns at once instead of serving
  std::string line = ::testing::internal::GetCapturedStderr();
  // The comparison covers everything written to stderr, so a second line would fail the test too.
  EXPECT_EQ(line, "Capture server could not start on 127.0.0.1:" + std::to_string(first.port()) +
                      ": Address already in use\n");
}

TEST(CaptureResponse, StatusLineHeadersInOrderThenFraming) {
  // The 2 is the byte length of "{}". The last argument adds Connection: close after the other
  // headers, and the 204 below carries no Content-Length.
  EXPECT_EQ(capture_response(200, "{}", false),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Quillory-Local, X-Tessary-Local\r\n"
            "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(capture_response(204, "", true),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Quillory-Local, X-Tessary-Local\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace

namespace {

TEST_F(CaptureServerTest, PingsAreAnsweredWhileCapturesAreServedOneAtATime) {
  // The first capture is held inside its delivery until the pings below have been answered: a ping
  // that had to wait for it would never come.
  std::promise<void> release;
  // Shared and waited on from the server's side, while the test thread decides when to release it.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<int> inside{0}, most_inside{0}, emits{0};
  sink_.on_emit = [&] {
    int now = ++inside;
    most_inside = std::max(most_inside.load(), now);
    // Only the first delivery is held. A later one must not get here, as setting the promise a
    // second time would throw.
    if (emits++ == 0) {
      entered.set_value();
      released.wait();
    }
    --inside;
  };
  Client first(server_->port());
  first.send(wire({"POST", "/capture", {kPair}, R"({"n":1})"}));
  // Makes sure the first capture is inside its delivery before the second is sent, which fixes the
  // order of the events checked at the end.
  entered.get_future().wait();
  Client second(server_->port());
  second.send(wire({"POST", "/capture", {kPair}, R"({"n":2})"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange({"GET", "/ping"}).status_line, "HTTP/1.1 200 OK");
  // A capture without the token is refused while another is still held, so the refusal does not
  // wait for its turn.
  EXPECT_EQ(exchange({"POST", "/capture", {}, "{}"}).status_line, "HTTP/1.1 403 Forbidden");
  release.set_value();
  EXPECT_EQ(first.read_response().body, kOk);
  EXPECT_EQ(second.read_response().body, kOk);
  // If the second capture had been delivered while the first was held, the count would have
  // reached 2.
  EXPECT_EQ(most_inside.load(), 1);
  auto events = sink_.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, R"({"n":1})");
  EXPECT_EQ(events[1].second, R"({"n":2})");
  // The hook refers to local variables of this test, so it is removed before they go out of scope.
  sink_.on_emit = nullptr;
}

// Silent connections are dropped only after an hour here: the ping gets through because a new
// connection at capacity evicts the one that has waited longest for its request head.
class SilentConnectionsTest : public CaptureServerTest {
 protected:
  CaptureServerTimeouts timeouts() const override { return {std::chrono::hours(1), std::chrono::hours(1)}; }
};

TEST_F(SilentConnectionsTest, TwoHundredSilentConnectionsDoNotHoldThePing) {
  std::vector<std::unique_ptr<Client>> silent;
  // The count has to exceed the number of connections the server holds at once, or nothing would
  // be evicted and the check on the oldest one below would not end in time.
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<Client>(server_->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // The read bound is far below the one-hour timeouts, so an answer within it cannot come from
  // silent connections expiring.
  Client ping(server_->port(), std::chrono::minutes(2));
  ping.send(wire({"GET", "/ping"}));
  EXPECT_EQ(ping.read_response().status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(silent.front()->closed()) << "the oldest silent connection was evicted";
  // Later connections are served as well, while the silent ones stay open.
  Client talker(server_->port(), std::chrono::minutes(2));
  talker.send(wire({"GET", "/ping"}));
  EXPECT_EQ(talker.read_response().status_line, "HTTP/1.1 200 OK");
}

}  // namespace

namespace {

// Heads must arrive within a second here, while a body may pause for as long as the test runs. A
// connection that sends nothing is dropped after the head wait: its end is the test's signal that
// the server has waited that long.
class SlowSenderTest : public CaptureServerTest {
 protected:
  // The first value limits the wait for a request head, the second a pause inside a body.
  CaptureServerTimeouts timeouts() const override { return {1s, std::chrono::minutes(10)}; }
  void wait_one_head_wait() {
    Client probe(server_->port());
    // A fatal failure here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(probe.closed());
  }
};

TEST_F(SlowSenderTest, ABodyThatPausesLongerThanTheHeadWaitArrivesWhole) {
  std::string body = "{\"html\":\"" + std::string(3 << 20, 'x') + "\"}";
  std::string head = wire({"POST", "/capture", {kPair, "Content-Length: " + std::to_string(body.size())}, "", true, false});
  Client sender(server_->port());
  ASSERT_TRUE(sender.send(head));
  // The body is 3145739 bytes, so a part is 1048579 and two bytes are left over. The loop
  // therefore sends four pieces, the last of them two bytes long, and pauses after each one.
  const std::size_t part = body.size() / 3;
  for (std::size_t at = 0; at < body.size(); at += part) {
    ASSERT_TRUE(sender.send(std::string_view(body).substr(at, part)));
    wait_one_head_wait();
  }
  Response r = sender.read_response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  auto events = sink_.take();
  ASSERT_EQ(events.size(), 1u);
  // The large html is also kept natively and named in the step; otherwise the step is the body.
  json step = json::parse(events[0].second);
  step.erase("qlyTextRefs");
  EXPECT_TRUE(step == json::parse(body));
}

TEST_F(SlowSenderTest, ABodyTheServerGivesUpOnIsAnsweredAndNotCut) {
  // A broken chunked body is refused at once; its sender goes on sending for a while, pauses, and
  // sends more. It gets to send everything, then reads the refusal and an orderly end.
  Client sender(server_->port());
  // "zz" is no chunk size, so the refusal is already decided while the client goes on sending.
  ASSERT_TRUE(sender.send(wire({"POST", "/capture", {kPair, "Transfer-Encoding: chunked"}, "zz\r\n", true, false})));
  std::string rest(8 << 20, 'x');
  ASSERT_TRUE(sender.send(rest));
  wait_one_head_wait();
  wait_one_head_wait();
  // Closing a socket that still has unread input makes TCP reset the connection. This send could
  // then fail, or the answer be lost before it is read, so the server has to go on taking input
  // after its refusal.
  ASSERT_TRUE(sender.send(rest));
  // Tells the server that nothing more will come, so that it can end the connection in order.
  sender.end_sending();
  Response r = sender.read_response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(r.body, reply("Could not read request body"));
  EXPECT_TRUE(sender.closed());
  EXPECT_TRUE(sink_.take().empty());
}

}  // namespace
