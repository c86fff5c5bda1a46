// Top-level windows, monitors and screenshots of an X11 display.
//
// With an EWMH window manager the window list is _NET_CLIENT_LIST_STACKING; without one (a bare X
// server such as Xvfb) it is the root's children in stacking order. Both are reported front to back.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qly::x11 {

// Where a minimised window is reported to be, so that a capture of it finds nothing on any monitor
// rather than whatever now lies where it was last shown.
constexpr int32_t kMinimisedPosition = -32000;

struct Frame {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct WindowInfo {
  uint32_t id = 0;                       // the client window's XID
  std::optional<std::string> title;      // valid UTF-8
  std::optional<std::string> program;    // the owning program's executable name
  std::optional<uint32_t> pid;           // the owning process, when the server or the client tells it
  std::optional<Frame> frame;            // visible frame in root coordinates, decorations included
  bool minimised = false;
  bool foreground = false;
};

struct Monitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// RGBA, 8 bits per channel, rows top to bottom without gaps, alpha opaque.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct Atoms;

template <class T> struct Outcome {
  std::optional<T> value;
  std::string error;  // set when value is empty
  static Outcome fail(std::string e) { return Outcome{std::nullopt, std::move(e)}; }
};

// One connection; safe to call from any thread (calls are serialised).
class Desktop {
 public:
  // nullptr = $DISPLAY. Returns nullptr with *error set when the display cannot be opened.
  static std::unique_ptr<Desktop> open(const char* display_name, std::string* error);
  ~Desktop();

  Outcome<std::vector<WindowInfo>> windows();
  // The monitor that overlaps the frame most, or else the nearest one.
  Outcome<Monitor> monitor_for(const Frame& frame);
  Outcome<Image> screenshot(const Monitor& m);

  Display* display() const { return dpy_; }

 private:
  explicit Desktop(Display* dpy);
  std::mutex mu_;
  Display* dpy_;
  std::unique_ptr<Atoms> atoms_;
  bool xres_ = false;  // the server can tell a window's owning process
};

// "/proc/<pid>/exe"'s file name, or else the process's command name; nullopt when neither is readable.
std::optional<std::string> program_name(uint32_t pid);

}  // namespace qly::x11
