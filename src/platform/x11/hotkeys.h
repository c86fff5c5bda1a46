// Global keys on X11: passive grabs on the root window, listened to on a thread of their own.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qly::x11 {

// A key with modifiers as written in accelerators: "F9", "Ctrl+F9", "ctrl+shift+s".
struct KeyCombo {
  unsigned long keysym = 0;
  unsigned modifiers = 0;  // ShiftMask, ControlMask, Mod1Mask (Alt), Mod4Mask (Super)
};
// Modifier names and key names are matched without regard to letter case; nullopt for an unknown one.
std::optional<KeyCombo> parse_accelerator(const std::string& accelerator);

class HotkeyGrabber {
 public:
  // Called on the listening thread for each press or release of a grabbed key.
  using Handler = std::function<void(const std::string& accelerator, bool pressed)>;

  // nullptr = $DISPLAY. Returns nullptr with *error set when the display cannot be opened; throws
  // std::system_error when the listening thread cannot be started.
  static std::unique_ptr<HotkeyGrabber> open(const char* display_name, Handler handler, std::string* error);
  ~HotkeyGrabber();  // releases every grab and joins the thread

  // Grabs the key whatever the state of Caps Lock and Num Lock. Returns the error text when the key
  // cannot be had (another client holds it: BadAccess), leaving nothing grabbed for it.
  std::optional<std::string> grab(const std::string& accelerator);
  void ungrab(const std::string& accelerator);  // no-op for a key not grabbed

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;
  };
  HotkeyGrabber(Display* dpy, Handler handler, int wake_fd);
  void listen();
  void wake();
  std::vector<unsigned> lock_variants() const;

  std::mutex mu_;  // guards dpy_ and grabs_
  Display* dpy_;
  Handler handler_;
  int wake_fd_;
  std::map<std::string, Grab> grabs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qly::x11
