// What desktop capture needs of the windowing system, so the capture logic can run against a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qly::desktop {

template <class T> struct Outcome {
  std::optional<T> value;
  std::string error;  // the library's error text, set when value is empty
  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(std::string e) { return Outcome{std::nullopt, std::move(e)}; }
};

struct Frame {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// One top-level window. Each property may be unreadable (nullopt); callers apply their own fallbacks.
struct WindowEntry {
  uint64_t handle = 0;
  std::optional<std::string> title;
  std::optional<std::string> app_name;
  std::optional<Frame> frame;
  std::optional<bool> minimised;
  std::optional<bool> foreground;
  std::optional<uint32_t> pid;
};

struct MonitorInfo {
  std::optional<int32_t> x, y;
  std::optional<uint32_t> width, height;
};

// RGBA, 8 bits per channel, rows top to bottom without gaps.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

class CaptureLibrary {
 public:
  virtual ~CaptureLibrary() = default;
  // Visible top-level windows of other processes, front to back.
  virtual Outcome<std::vector<WindowEntry>> windows() = 0;
  virtual Outcome<MonitorInfo> monitor_for(const WindowEntry& w) = 0;
  virtual Outcome<RgbaImage> screenshot(const MonitorInfo& m) = 0;
};

// The global-shortcut service: it calls the capture key handler for every key registered here.
class ShortcutPlugin {
 public:
  virtual ~ShortcutPlugin() = default;
  // nullopt on success, else the error text.
  virtual std::optional<std::string> register_key(const std::string& accelerator) = 0;
  virtual void unregister_key(const std::string& accelerator) = 0;
};

}  // namespace qly::desktop
