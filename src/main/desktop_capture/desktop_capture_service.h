// The desktop capture session, its five commands and the capture of one step per key press.
#pragma once

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/text_store.h"
#include "core/runtime.h"
#include "desktop_capture/backend.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qly::desktop {

struct HotkeyRow {
  const char* accelerator;  // handed to the global-shortcut service
  const char* label;        // shown to the user
};
extern const std::array<HotkeyRow, 6> CAPTURE_HOTKEYS;

// The row a requested key names (by accelerator or label, ignoring ASCII case and surrounding white
// space); the first row when it names none or none is requested.
const HotkeyRow& choose_hotkey(const std::optional<std::string>& wanted);

struct DesktopCaptureState {
  bool active = false;
  std::optional<uint32_t> window_id;  // none: whatever window is in front
};

// The session behind one mutex. A thread that unwinds while holding it leaves it poisoned, after
// which with() refuses to run.
class StateCell {
 public:
  template <class F> bool with(F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (poisoned_) return false;
    try {
      fn(state_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  DesktopCaptureState state_;
};

// The first listed window that is in front, not minimised, not ours and has a readable, non-empty frame.
const WindowEntry* find_foreground_window(const std::vector<WindowEntry>& windows, uint32_t own_pid);

// The step record for a W x H capture, with its keys in sorted order.
json build_desktop_step(uint32_t W, uint32_t H, const std::string& image_url, const std::string& thumbnail_url,
                        const std::string& title, const std::string& app_name, int64_t timestamp_ms);

int64_t unix_millis_now();

class DesktopCapture {
 public:
  // `texts`: where the large texts of emitted steps are kept for the page's references (none: no refs).
  DesktopCapture(EventSink& events, uint32_t own_pid, std::function<int64_t()> clock = unix_millis_now,
                 TextStore* texts = nullptr);
  ~DesktopCapture();
  DesktopCapture(const DesktopCapture&) = delete;
  DesktopCapture& operator=(const DesktopCapture&) = delete;

  // Called once, before the first command and before the shortcut service delivers a key.
  void attach(std::unique_ptr<CaptureLibrary> library, std::unique_ptr<ShortcutPlugin> shortcuts);

  ordered_json hotkey_options() const;
  ordered_json list_windows();  // throws CommandError
  std::string start(std::optional<uint32_t> window_id, const std::optional<std::string>& hotkey);  // throws CommandError
  void stop();

  // Takes one step; the message when it fails. Nothing happens when no session is armed.
  std::optional<std::string> capture_step();
  // The shortcut service's handler. A press takes the screenshot at once, on the listening thread, and
  // queues the encoding and delivery on the capture thread, so the next key is heard while a capture
  // encodes. Steps and errors reach the page in press order.
  void on_hotkey(bool pressed);

  StateCell& state() { return state_; }

 private:
  // The window's picture, cut out of its monitor's screenshot, with its names.
  struct Cutout {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    std::string title, app_name;
  };
  struct Grab {
    bool armed = false;
    std::optional<Cutout> cutout;  // set on success
    std::string error;             // set on failure
  };
  Grab grab();
  std::optional<std::string> deliver(const Cutout& c);
  void emit_error(const std::string& message);

  EventSink& events_;
  uint32_t own_pid_;
  std::function<int64_t()> clock_;
  TextStore* texts_ = nullptr;
  StateCell state_;
  std::unique_ptr<CaptureLibrary> library_;
  std::unique_ptr<ShortcutPlugin> shortcuts_;
  std::unique_ptr<ThreadPool> worker_;  // declared last: stops before the library goes
};

void add_desktop_capture_commands(Dispatcher& d, DesktopCapture& capture);

// Connects the capture to the X display (nullptr = $DISPLAY). Without a display the commands answer
// with the reason; throws std::runtime_error only when the key listener cannot be started.
void attach_x11(DesktopCapture& capture, const char* display_name);

}  // namespace qly::desktop
