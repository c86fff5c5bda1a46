// Test doubles: a scripted window system, a recording shortcut service and an event sink to wait on.
#pragma once

#include "core/command.h"
#include "core/events.h"
#include "desktop_capture/backend.h"

#include <webp/decode.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qly::desktop::testing {

struct FakeLibrary : CaptureLibrary {
  Outcome<std::vector<WindowEntry>> list = Outcome<std::vector<WindowEntry>>::ok({});
  Outcome<MonitorInfo> monitor = Outcome<MonitorInfo>::ok(MonitorInfo{0, 0, 1920u, 1080u});
  Outcome<RgbaImage> shot = Outcome<RgbaImage>::fail("no screenshot scripted");
  int screenshots = 0;

  Outcome<std::vector<WindowEntry>> windows() override { return list; }
  Outcome<MonitorInfo> monitor_for(const WindowEntry&) override { return monitor; }
  Outcome<RgbaImage> screenshot(const MonitorInfo&) override {
    ++screenshots;
    return shot;
  }
};

struct FakeShortcuts : ShortcutPlugin {
  std::set<std::string> registered;
  std::set<std::string> held_elsewhere;  // keys another program has
  std::vector<std::string> log;          // "+F9", "-F8", ...

  std::optional<std::string> register_key(const std::string& a) override {
    log.push_back("+" + a);
    if (held_elsewhere.count(a)) return "HotKey already registered";
    registered.insert(a);
    return std::nullopt;
  }
  void unregister_key(const std::string& a) override {
    log.push_back("-" + a);
    registered.erase(a);
  }
};

struct RecordingSink : EventSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  bool accept = true;

  bool emit(const std::string& event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(event, std::move(payload));
    cv.notify_all();
    return accept;
  }
  // Waits until n events have arrived; false when they do not come within the guard time.
  bool wait_for(size_t n, std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, guard, [&] { return events.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
};

inline RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// One command's answer, as the page would see it.
struct Answer {
  bool ok;
  std::string text;
};

// Records the answer of a synchronous command.
struct SyncProbe : Responder {
  Answer a{false, "(no answer)"};
  void resolve(std::string t) override { a = {true, std::move(t)}; }
  void reject(std::string t) override { a = {false, std::move(t)}; }
};

// The RGBA pixels of a "data:image/webp;base64,..." address; empty when it is not one or does not decode.
inline std::vector<uint8_t> decode_webp_data_url(const std::string& url, int& w, int& h) {
  const std::string prefix = "data:image/webp;base64,";
  if (url.rfind(prefix, 0) != 0) return {};
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = prefix.size(); i < url.size(); ++i) {
    char c = url[i];
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
          : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (v < 0) break;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(uint8_t(acc >> bits));
    }
  }
  uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (!px) return {};
  std::vector<uint8_t> out(px, px + size_t(w) * h * 4);
  WebPFree(px);
  return out;
}

}  // namespace qly::desktop::testing
