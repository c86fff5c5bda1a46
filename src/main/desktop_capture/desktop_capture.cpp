#include "desktop_capture/desktop_capture.h"

#include "desktop_capture/desktop_capture_service.h"
#include "platform/x11/desktop.h"
#include "platform/x11/hotkeys.h"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace qly {

namespace desktop {
namespace {

class X11Library final : public CaptureLibrary {
 public:
  X11Library(std::unique_ptr<x11::Desktop> d, uint32_t own_pid) : d_(std::move(d)), own_pid_(own_pid) {}

  Outcome<std::vector<WindowEntry>> windows() override {
    auto r = d_->windows();
    if (!r.value) return Outcome<std::vector<WindowEntry>>::fail(r.error);
    std::vector<WindowEntry> out;
    for (auto& w : *r.value) {
      // A window that reports no pid is kept, because nothing shows that it is ours.
      if (w.pid && *w.pid == own_pid_) continue;  // never this program's own windows
      WindowEntry e;
      e.handle = w.id;
      e.title = std::move(w.title);
      e.app_name = std::move(w.program);
      // A frame that could not be read stays unset, so the session can skip that window when it
      // looks for the one in front.
      if (w.frame) e.frame = Frame{w.frame->x, w.frame->y, w.frame->width, w.frame->height};
      e.minimised = w.minimised;
      e.foreground = w.foreground;
      e.pid = w.pid;
      out.push_back(std::move(e));
    }
    return Outcome<std::vector<WindowEntry>>::ok(std::move(out));
  }

  Outcome<MonitorInfo> monitor_for(const WindowEntry& w) override {
    // A window without a readable frame is looked up with a default Frame instead of failing here.
    Frame f = w.frame.value_or(Frame{});
    auto r = d_->monitor_for(x11::Frame{f.x, f.y, f.width, f.height});
    if (!r.value) return Outcome<MonitorInfo>::fail(r.error);
    return Outcome<MonitorInfo>::ok(MonitorInfo{r.value->x, r.value->y, r.value->width, r.value->height});
  }

  Outcome<RgbaImage> screenshot(const MonitorInfo& m) override {
    // monitor_for above fills in all four fields, so the zeros only serve a MonitorInfo that came
    // from elsewhere.
    auto r = d_->screenshot(x11::Monitor{m.x.value_or(0), m.y.value_or(0), m.width.value_or(0), m.height.value_or(0)});
    if (!r.value) return Outcome<RgbaImage>::fail(r.error);
    return Outcome<RgbaImage>::ok(RgbaImage{r.value->width, r.value->height, std::move(r.value->rgba)});
  }

 private:
  std::unique_ptr<x11::Desktop> d_;
  uint32_t own_pid_;
};

class X11Shortcuts final : public ShortcutPlugin {
 public:
  explicit X11Shortcuts(std::unique_ptr<x11::HotkeyGrabber> g) : g_(std::move(g)) {}
  // A returned text is the reason for a refusal; nullopt means that the key is now claimed.
  std::optional<std::string> register_key(const std::string& accelerator) override { return g_->grab(accelerator); }
  void unregister_key(const std::string& accelerator) override { g_->ungrab(accelerator); }

 private:
  std::unique_ptr<x11::HotkeyGrabber> g_;
};

// Stands in when there is no display, so every command can say why it cannot work.
class Unavailable final : public CaptureLibrary, public ShortcutPlugin {
 public:
  explicit Unavailable(std::string why) : why_(std::move(why)) {}
  Outcome<std::vector<WindowEntry>> windows() override { return Outcome<std::vector<WindowEntry>>::fail(why_); }
  Outcome<MonitorInfo> monitor_for(const WindowEntry&) override { return Outcome<MonitorInfo>::fail(why_); }
  Outcome<RgbaImage> screenshot(const MonitorInfo&) override { return Outcome<RgbaImage>::fail(why_); }
  std::optional<std::string> register_key(const std::string&) override { return why_; }
  void unregister_key(const std::string&) override {}

 private:
  std::string why_;
};

}  // namespace

void attach_x11(DesktopCapture& capture, const char* display_name) {
  std::string error;
  auto desk = x11::Desktop::open(display_name, &error);
  std::unique_ptr<x11::HotkeyGrabber> keys;
  // The grabber is tried only after the desktop has opened, so `error` still holds the desktop's
  // reason when that step failed.
  if (desk) {
    try {
      keys = x11::HotkeyGrabber::open(
          display_name, [&capture](const std::string&, bool pressed) { capture.on_hotkey(pressed); }, &error);
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("Could not start the global shortcut listener: ") + e.what());
    }
  }
  if (!desk || !keys) {
    std::string why = "no X11 display is available: " + error;
    capture.attach(std::make_unique<Unavailable>(why), std::make_unique<Unavailable>(why));
    return;
  }
  capture.attach(std::make_unique<X11Library>(std::move(desk), static_cast<uint32_t>(getpid())),
                 std::make_unique<X11Shortcuts>(std::move(keys)));
}

}  // namespace desktop

namespace {
// Lives as long as the process: the shortcut listener and the commands refer to it until the end.
desktop::DesktopCapture* g_capture = nullptr;
}  // namespace

void register_desktop_capture_commands(Dispatcher& d, EventSink& events, TextStore& texts) {
  if (!g_capture) g_capture = new desktop::DesktopCapture(events, static_cast<uint32_t>(getpid()), desktop::unix_millis_now, &texts);
  desktop::add_desktop_capture_commands(d, *g_capture);
}

void setup_desktop_capture(EventSink& events, TextStore& texts) {
  // When the session already exists, the arguments given here are not used for it; those of the
  // first call stay in force.
  if (!g_capture) g_capture = new desktop::DesktopCapture(events, static_cast<uint32_t>(getpid()), desktop::unix_millis_now, &texts);
  desktop::attach_x11(*g_capture, nullptr);
}

}  // namespace qly
