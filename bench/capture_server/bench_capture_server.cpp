// Capture server figures: pings per second over loopback, the cost of checking and re-serialising a
// 20 MB step against a plain json::parse + dump of the same text, and the time from the last byte of a
// 20 MB POST to the emitted event.
#include "capture_server.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace qly;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The server is constructed with this value and the capture POSTs send it back in their local
// header, so both ends must use the same constant. The ping requests go without it.
const std::string kToken = "0123456789abcdefghijABCDEFGHIJ!";

// A step shaped like a browser capture: a large markup snapshot with quotes, line ends and non-ASCII
// text, style sheets, a base64 thumbnail, and the small geometry records.
const std::string& step_body() {
  // Built on first use and kept until exit, so the benchmarks share one text and its generation
  // can stay outside their timed loops.
  static const std::string body = [] {
    std::string html;
    // One row is 99 bytes of UTF-8; its six quotes and two line ends each gain a backslash in
    // dump(), giving 107. The 14 MB of rows therefore become about 15.1 MB of JSON, which is why
    // the step ends up nearer 21 MB than 20.
    const std::string row = "<div class=\"card\" data-id=\"1234\"><p>Caf\u00e9 \u2014 ordered list</p>\n<a href=\"/x?a=1&b=2\">link</a></div>\n";
    while (html.size() < 14'000'000) html += row;
    std::string css;
    while (css.size() < 2'000'000) css += ".card{color:#333;margin:0 4px}\n";
    std::string thumb = "data:image/png;base64,";
    while (thumb.size() < 4'000'000) thumb += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA";
    // The library turns a brace list into an object when each element is a pair starting with a
    // string. The two plain strings under styleSheets do not match that, so they stay an array.
    nlohmann::json step = {
        {"url", "https://app.example.com/dashboard"},
        {"html", html},
        {"styleSheets", {css, css.substr(0, 1000)}},
        {"viewport", {{"width", 1440}, {"height", 900}, {"dpr", 2}}},
        {"rect", {{"x", 120.5}, {"y", 300.25}, {"width", 200}, {"height", 48}}},
        {"clickPoint", {{"x", 220}, {"y", 324}}},
        {"scroll", {{"x", 0}, {"y", 1200}}},
        {"thumbnail", thumb},
        {"timestamp", 1700000000123},
    };
    return step.dump();
  }();
  return body;
}

// Lets a benchmark thread wait for an event raised by the server. mu guards count and at, and a
// waiter compares count with a value it noted earlier, so an event that comes before the wait is
// not missed.
struct NullSink : EventSink {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  SteadyClock::time_point at;
  bool emit(const std::string&, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    std::lock_guard lock(mu);
    // The time is taken under the lock together with the count, so whoever sees the new count also
    // reads the time that belongs to it.
    at = SteadyClock::now();
    ++count;
    cv.notify_all();
    return true;
  }
};

// A live server on its own thread for the length of one benchmark. The sink and the record are
// declared before the server built from them, so they are also destroyed after it.
struct Running {
  NullSink sink;
  ExtensionRecord record{std::filesystem::temp_directory_path() / "qly-bench-capture", system_unix_seconds};
  // Port 0 lets the system choose a free port; clients have to ask server.port() for the real
  // number.
  CaptureServer server{0, kToken, sink, record};
  std::thread thread;
  // Clients connect as soon as this returns, without waiting for serve() to run, so they count on
  // start() having opened the port. The thread comes last: if start() fails, the throw leaves no
  // running thread behind.
  Running() {
    std::string error;
    if (!server.start(error)) throw std::runtime_error(error);
    thread = std::thread([this] { server.serve(); });
  }
  // stop() must come first, since join() waits for serve() to return. Leaving out the join would
  // end the program when the still joinable std::thread is destroyed.
  ~Running() {
    server.stop();
    thread.join();
  }
};

// Returns a blocking loopback socket that the caller has to close.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  return fd;
}

// send() may take just part of a large body, so the view is shortened by what was accepted until
// nothing is left. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
// would kill the process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (r <= 0) throw std::runtime_error("send");
    data.remove_prefix(static_cast<std::size_t>(r));
  }
}

// Reads one whole answer (the bodies here carry a Content-Length).
void read_answer(int fd) {
  // The buffer is local, so bytes beyond the answer would be lost. That works because each client
  // here reads an answer before it sends its next request.
  std::string buf;
  char tmp[4096];
  for (;;) {
    ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) throw std::runtime_error("recv");
    buf.append(tmp, static_cast<std::size_t>(r));
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = buf.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the line end. With the blank line
    // found at offset 80 and a length of 12, the answer is whole at 80 + 4 + 12 = 96 bytes.
    std::size_t length = std::stoul(buf.substr(cl + 16));
    if (buf.size() >= end + 4 + length) return;
  }
}

std::string ping_request(std::uint16_t port) {
  return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

void BM_PingKeptConnection(benchmark::State& state) {
  Running r;
  int fd = connect_to(r.server.port());
  std::string req = ping_request(r.server.port());
  for (auto _ : state) {
    send_all(fd, req);
    read_answer(fd);
  }
  ::close(fd);
  // kIsRate divides by the measured time. UseRealTime below makes that wall time; CPU time of this
  // thread would leave out the waiting for the server.
  state.counters["pings/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PingKeptConnection)->UseRealTime();

// Here connecting and closing are inside the loop, so the difference from the kept connection is
// the cost of setting one up.
void BM_PingNewConnection(benchmark::State& state) {
  Running r;
  std::string req = ping_request(r.server.port());
  for (auto _ : state) {
    int fd = connect_to(r.server.port());
    send_all(fd, req);
    read_answer(fd);
    ::close(fd);
  }
  state.counters["pings/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PingNewConnection)->UseRealTime();

void BM_PlainParseDump(benchmark::State& state) {
  const std::string& body = step_body();
  for (auto _ : state) {
    std::string out = nlohmann::json::parse(body).dump();
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, as the capture check below does, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PlainParseDump)->Unit(benchmark::kMillisecond);

void BM_CaptureCheckAndReserialise(benchmark::State& state) {
  const std::string& body = step_body();
  for (auto _ : state) {
    std::string out;
    // A refused body could return early and pass for a fast run, so it is reported as an error.
    if (reserialise_capture_body(body, out) != CaptureBody::ok) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CaptureCheckAndReserialise)->Unit(benchmark::kMillisecond);

// Manual time: from the moment the last byte was handed to the socket to the event in the sink.
void BM_Capture20MBLastByteToEvent(benchmark::State& state) {
  Running r;
  const std::string& body = step_body();
  // The head is sent apart from the body, which saves building a second 21 MB string.
  std::string head = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.server.port()) +
                     "\r\nX-Quillory-Local: " + kToken + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  int fd = connect_to(r.server.port());
  for (auto _ : state) {
    // The count must be noted before sending. Read afterwards, it could already include this
    // event, and the wait below would never end.
    int before;
    {
      std::lock_guard lock(r.sink.mu);
      before = r.sink.count;
    }
    send_all(fd, head);
    send_all(fd, body);
    // send() returns once the kernel has the bytes, so whatever the server has yet to read from
    // the socket buffers is part of the measured time.
    auto sent = SteadyClock::now();
    std::unique_lock lock(r.sink.mu);
    r.sink.cv.wait(lock, [&] { return r.sink.count > before; });
    state.SetIterationTime(std::chrono::duration<double>(r.sink.at - sent).count());
    // mu is released before the blocking read, so the sink is not held up while this thread waits
    // on the socket.
    lock.unlock();
    // The answer has to be consumed, or the next iteration would find it ahead of its own on the
    // same connection.
    read_answer(fd);
  }
  ::close(fd);
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_Capture20MBLastByteToEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Manual time: one ping on a new connection while another client keeps posting a capture of about
// 42 MB (the 21 MB step twice in an array) without pause; "max_ms" is the slowest ping.
void BM_PingDuringLargeCaptures(benchmark::State& state) {
  Running r;
  const std::string body = "[" + step_body() + "," + step_body() + "]";
  std::string head = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.server.port()) +
                     "\r\nX-Quillory-Local: " + kToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> captures{0};
  std::thread poster([&] {
    int fd = connect_to(r.server.port());
    // done is looked at between captures, so poster.join() may wait for a whole upload and its
    // answer to finish.
    while (!done) {
      send_all(fd, head);
      send_all(fd, body);
      read_answer(fd);
      ++captures;
    }
    ::close(fd);
  });
  while (captures == 0) std::this_thread::yield();  // the first one is under way before pings begin
  std::string req = ping_request(r.server.port());
  double worst = 0;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    int fd = connect_to(r.server.port());
    send_all(fd, req);
    read_answer(fd);
    ::close(fd);
    double s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    worst = std::max(worst, s);
    state.SetIterationTime(s);
    // The pause is outside the manual time. It spreads the pings over different stages of the
    // uploads: 100 of them cover at least two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  poster.join();
  state.counters["max_ms"] = worst * 1000;
  state.counters["captures"] = captures.load();
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_PingDuringLargeCaptures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Manual time: one ping on a new connection while 200 connections that never send a byte are open.
void BM_PingBeside200SilentConnections(benchmark::State& state) {
  Running r;
  std::vector<int> silent;
  // Opened before the timing and held until the loop ends, so each ping meets all 200 idle
  // connections.
  for (int i = 0; i < 200; ++i) silent.push_back(connect_to(r.server.port()));
  std::string req = ping_request(r.server.port());
  double worst = 0;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    int fd = connect_to(r.server.port());
    send_all(fd, req);
    read_answer(fd);
    ::close(fd);
    double s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    worst = std::max(worst, s);
    state.SetIterationTime(s);
  }
  for (int fd : silent) ::close(fd);
  state.counters["max_ms"] = worst * 1000;
}
BENCHMARK(BM_PingBeside200SilentConnections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
