// The capture server with the application's event sink: a step posted while the page has no listener
// (loading, reloading, its process gone) is refused with a status the extension sends it again on.
#include "capture_server/capture_server.h"
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

using namespace qly;
using namespace qly::shell;

namespace {

// Given both to the server and to every request's header, so none of the refusals below comes from
// a token mismatch.
constexpr const char* kToken = "0123456789abcdefghijABCDEFGHIJ!";

// One POST "/capture" on a fresh connection; the whole answer.
std::string post_capture(std::uint16_t port, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  std::string req = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Quillory-Local: " +
                    kToken + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // The request asks for "Connection: close", so the loop reads until recv returns 0 at the
  // server's close, or a negative value on error. Content-Length of the answer is never parsed; a
  // connection left open would block here.
  std::string out;
  char buf[4096];
  for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(r));
  ::close(fd);
  return out;
}

// Skips the four characters of the blank line that ends the headers. For "connect failed" there is
// no blank line: find gives npos, npos + 4 wraps to 3, and "nect failed" comes back, which fails
// the comparison with a readable text.
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

}  // namespace

TEST(CaptureWithoutAListener, IsRefusedToBeSentAgainNeverHeldOrALostSuccess) {
  // A writable array, because mkdtemp replaces the X's in place and returns the same pointer.
  char tmpl[] = "/tmp/qly-hold-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  ExtensionRecord record(dir, [] { return std::int64_t{1'700'000'000}; });
  PageEvents events;
  std::vector<std::pair<std::string, std::string>> delivered;
  // The first function runs each task at once on the calling thread, so there is no event loop to
  // pump. The second appends to the list without a lock, which is why the list is read only after
  // the join.
  events.attach([](std::function<void()> task) { task(); return true; },
                [&](const std::string& e, std::string p) { delivered.emplace_back(e, std::move(p)); });
  // Port 0 lets the system pick a free port, so requests must ask server.port() for it.
  CaptureServer server(0, kToken, events, record);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  std::thread serving([&] { server.serve(); });
  const std::string refused = R"({"success":false,"error":"The editor is not ready for captures, try again"})";

  // The page is still loading.
  std::string early = post_capture(server.port(), R"({"n":1})");
  EXPECT_EQ(early.substr(0, early.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(body_of(early), refused);
  // The id is kept past the page change to be used as a stale one later.
  std::uint64_t id = events.listen("capture-step-received");
  // Keys go in as b, a and are expected to reach the listener as a, b, so the sink sees the body
  // written anew, not the bytes posted.
  EXPECT_EQ(body_of(post_capture(server.port(), R"({"b":2,"a":1})")), R"({"success":true})");
  // The page's process ended: its listeners went with it.
  events.page_changed();
  EXPECT_EQ(body_of(post_capture(server.port(), R"({"n":3})")), refused);
  events.listen("capture-step-received");
  // The id belongs to the listener that went with the old page. Removing it after the new listen
  // must leave the new listener in place, or the next post would be refused.
  events.unlisten(id);
  EXPECT_EQ(body_of(post_capture(server.port(), R"({"n":4})")), R"({"success":true})");
  // The stop must come before the join, which waits for serve() to return.
  server.stop();
  serving.join();

  EXPECT_EQ(events.held(), 0u);
  // Bodies 1 and 3 are absent: a refused step is not delivered later, when a listener appears.
  EXPECT_EQ(delivered, (std::vector<std::pair<std::string, std::string>>{
                           {"capture-step-received", R"({"a":1,"b":2})"}, {"capture-step-received", R"({"n":4})"}}));
  std::filesystem::remove_all(dir);
}
