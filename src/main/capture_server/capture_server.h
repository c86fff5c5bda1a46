// The local capture server on 127.0.0.1:47311: the browser extension posts captured steps to "/capture"
// and asks "/ping" whether the application runs. One thread gathers request heads of several connections
// side by side and answers everything but captures at once; captures are served one at a time, in
// order, on a second thread, so that a large one holds no ping. At capacity, a new connection evicts
// the one that has waited longest for its request head: idle connections hold nobody.
#pragma once

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/text_store.h"
#include "extension_record.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

inline constexpr std::uint16_t kCapturePort = 47311;
inline constexpr std::uint64_t kMaxCaptureBody = 52'428'800;  // 50 MiB

// More values than any real step holds (a step is a few dozen fields, most of them long strings).
inline constexpr std::size_t kMaxCaptureValues = 100'000;

// Checks a posted body and writes it out again for the event: compact, object keys sorted. A body that
// is not an object, or that holds more than `max_values` values, is refused by a scan of its bytes
// before any tree is built: a 50 MiB run of "{}," would otherwise become millions of nodes. With
// `texts`, the step's large texts are kept there and referenced from the step (attach_text_refs).
enum class CaptureBody { ok, not_utf8, invalid_json, not_object, too_many_values };
CaptureBody reserialise_capture_body(std::string_view body, std::string& out,
                                    std::size_t max_values = kMaxCaptureValues, TextStore* texts = nullptr);

// One complete answer: status line, the four CORS headers in order, then the framing headers.
std::string capture_response(std::uint16_t status, std::string_view body, bool close_connection);

struct CaptureServerTimeouts {
  // Longest wait for a request head and for the next request on a kept connection.
  std::chrono::milliseconds read{5000};
  // Longest pause inside a body (also one being drained after a refusal) or while an answer is sent.
  // A sender that keeps making progress is never cut off, however slowly its body arrives: it has
  // passed the pairing check, and its body is bounded by the declared or the chunked limit.
  std::chrono::milliseconds body_pause{60000};
};

class CaptureServer {
 public:
  // `port` 0 picks a free port (tests). The record holds the clock and the data directory.
  // `texts`: where the large texts of delivered steps are kept for the page's references (none: no refs).
  CaptureServer(std::uint16_t port, std::string token, EventSink& sink, ExtensionRecord& record,
                CaptureServerTimeouts timeouts = {}, TextStore* texts = nullptr);
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // Binds 127.0.0.1 and listens; false with the system's error text.
  bool start(std::string& error);
  std::uint16_t port() const { return port_; }

  // Serves until stop() or until accepting fails for good.
  void serve();
  // Callable from any thread.
  void stop();

 private:
  struct Connection;
  enum class ReadResult { ok, failed, too_large };

  enum class AcceptResult { ok, out_of_descriptors, failed };
  AcceptResult accept_pending(std::vector<std::unique_ptr<Connection>>& conns);
  bool on_readable(Connection& c);  // false: the connection is done
  bool process_buffer(Connection& c);  // answers the whole heads already read
  bool handle_request(Connection& c, const http::Request& req);
  bool handle_capture(Connection& c, const http::Request& req, const http::Framing& framing, bool close);
  ReadResult read_length_body(Connection& c, std::uint64_t length, std::string& body);
  ReadResult read_chunked_body(Connection& c, std::string& body);
  bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point limit);
  // One read of body bytes, waiting at most one body pause; 0 when the peer closed, failed or went quiet.
  std::size_t recv_body_part(Connection& c, char* dst, std::size_t n);
  bool send_all(int fd, std::string_view data);
  // Sends the answer; a connection that closes stops sending and drains what its peer still sends.
  bool answer(Connection& c, std::uint16_t status, std::string_view body, bool close);

  // Captures are read, parsed and delivered on a thread of their own, one at a time in arrival order,
  // so that pings and refusals on other connections are answered meanwhile.
  void capture_worker();
  bool run_capture(Connection& c);  // false: the connection is done
  void hand_back(std::unique_ptr<Connection> c);

  std::uint16_t port_;
  std::string token_;
  EventSink& sink_;
  ExtensionRecord& record_;
  CaptureServerTimeouts timeouts_;
  TextStore* texts_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // stop(): stays readable once written, so every wait sees it
  int back_[2] = {-1, -1};  // the capture thread hands a connection back

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Connection>> captures_;  // whole heads waiting for the capture thread
  std::vector<std::unique_ptr<Connection>> returned_;  // answered, back to the serving loop
  bool stopping_ = false;
};

// Starts the server, or writes the one start-failure line to standard error; then serves.
void run_capture_server(CaptureServer& server);

// Setup hook, in this order: the last contact time from "extension.json", then the server on
// 127.0.0.1:47311, bound before this returns and served on a detached thread. Throws
// std::runtime_error when the thread cannot be created.
void restore_extension_seen(const std::filesystem::path& data_dir);
void spawn_capture_server(EventSink& sink, const std::filesystem::path& data_dir, TextStore& texts);

// Whether this process's own capture server is serving. Another instance of the application may hold
// the port and answer "/ping" in its place, so the page asks this before it trusts a ping.
bool capture_server_running();
// "capture_server_running": the answer above, as a boolean.
void register_capture_server_commands(Dispatcher& d);

}  // namespace qly
