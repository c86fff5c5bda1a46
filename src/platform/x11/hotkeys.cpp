/*
 * Turns accelerators into key grabs on the root window and reports their presses and releases from
 * a thread of its own. That thread drains the connection's events, calls the handler, then sleeps
 * in poll, while grab and ungrab use the same connection from the caller's thread. The mutex
 * guards both the connection and the table of grabs, and the eventfd rouses the thread after a
 * change or for shutdown.
 */
#include "platform/x11/hotkeys.h"
#include "platform/x11/display.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qly::x11 {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

unsigned long keysym_of(const std::string& name) {
  if (name.empty()) return NoSymbol;
  // Key names are case-sensitive in Xlib ("F9", "Return", "s"); accept any spelling.
  std::string lower = ascii_lower(name);
  std::string capital = lower;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  // For "f9" the first two spellings find nothing and "F9" does; "RETURN" is likewise found as
  // "Return".
  for (const std::string& n : {name, lower, capital}) {
    KeySym k = XStringToKeysym(n.c_str());
    if (k != NoSymbol) return k;
  }
  return NoSymbol;
}

}  // namespace

// The text after the last '+' is the key and each part before it a modifier: "Ctrl+Shift+s" gives
// ControlMask | ShiftMask and the keysym of s. An unknown or empty part, as in "Ctrl+", gives
// nullopt.
std::optional<KeyCombo> parse_accelerator(const std::string& accelerator) {
  KeyCombo combo;
  size_t start = 0;
  while (true) {
    size_t plus = accelerator.find('+', start);
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      combo.keysym = keysym_of(part);
      if (combo.keysym == NoSymbol) return std::nullopt;
      return combo;
    }
    std::string m = ascii_lower(part);
    if (m == "ctrl" || m == "control") combo.modifiers |= ControlMask;
    else if (m == "shift") combo.modifiers |= ShiftMask;
    else if (m == "alt") combo.modifiers |= Mod1Mask;
    else if (m == "super" || m == "meta") combo.modifiers |= Mod4Mask;
    else return std::nullopt;
    start = plus + 1;
  }
}

std::unique_ptr<HotkeyGrabber> HotkeyGrabber::open(const char* display_name, Handler handler, std::string* error) {
  Display* dpy = open_display(display_name, error);
  if (!dpy) return nullptr;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    // Saved first, because close_display may overwrite errno.
    int e = errno;
    close_display(dpy);
    throw std::system_error(e, std::generic_category(), "eventfd");
  }
  // Held keys repeat as presses alone, without the synthetic releases in between.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  std::unique_ptr<HotkeyGrabber> g(new HotkeyGrabber(dpy, std::move(handler), fd));
  g->thread_ = std::thread([raw = g.get()] { raw->listen(); });
  return g;
}

HotkeyGrabber::HotkeyGrabber(Display* dpy, Handler handler, int wake_fd)
    : dpy_(dpy), handler_(std::move(handler)), wake_fd_(wake_fd) {}

HotkeyGrabber::~HotkeyGrabber() {
  // Set before the wake, or the thread could use up the wake, still see false and sleep again. The
  // join must come before the connection and the eventfd are closed, as the thread uses both; for
  // the same reason the handler must not destroy the grabber, which would make the thread join
  // itself.
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> names;
    for (auto& [name, g] : grabs_) names.push_back(name);
    for (auto& n : names) {
      for (unsigned v : lock_variants()) XUngrabKey(dpy_, grabs_[n].keycode, grabs_[n].modifiers | v, DefaultRootWindow(dpy_));
    }
    grabs_.clear();
    XSync(dpy_, False);
  }
  close_display(dpy_);
  close(wake_fd_);
}

void HotkeyGrabber::wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

// Every combination of the lock modifiers, so that Caps Lock or Num Lock being on does not hide the key.
std::vector<unsigned> HotkeyGrabber::lock_variants() const {
  // Num Lock has no fixed modifier bit, so its keycode is looked up in the modifier map, which
  // holds max_keypermod entries for each of eight modifiers. Found in row 4, it gives 1 << 4,
  // which is Mod2Mask.
  unsigned num_lock = 0;
  if (XModifierKeymap* map = XGetModifierMapping(dpy_)) {
    KeyCode nl = XKeysymToKeycode(dpy_, XK_Num_Lock);
    for (int mod = 0; mod < 8 && nl; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == nl) num_lock = 1u << mod;
    XFreeModifiermap(map);
  }
  std::vector<unsigned> v{0, LockMask};
  if (num_lock && num_lock != LockMask) {
    v.push_back(num_lock);
    v.push_back(num_lock | LockMask);
  }
  return v;
}

std::optional<std::string> HotkeyGrabber::grab(const std::string& accelerator) {
  auto combo = parse_accelerator(accelerator);
  if (!combo) return "\"" + accelerator + "\" is not a key this program knows";
  std::optional<std::string> result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    KeyCode code = XKeysymToKeycode(dpy_, static_cast<KeySym>(combo->keysym));
    if (!code) return "the keyboard has no key for \"" + accelerator + "\"";
    // The table is keyed by the accelerator as spelled by the caller, and the handler gets that
    // same text back. Repeating a grab already held succeeds without a new request.
    if (grabs_.count(accelerator)) return std::nullopt;
    Window root = DefaultRootWindow(dpy_);
    auto variants = lock_variants();
    ErrorTrap trap(dpy_);
    for (unsigned v : variants) XGrabKey(dpy_, code, combo->modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply, so a refusal, such as BadAccess when another client holds the key,
    // shows only after the sync. One refused variant fails the whole grab.
    if (trap.sync()) {
      // Release whichever variants did get grabbed; ungrabbing one held by another client is harmless.
      std::string why = trap.describe();
      ErrorTrap cleanup(dpy_);
      for (unsigned v : variants) XUngrabKey(dpy_, code, combo->modifiers | v, root);
      cleanup.sync();
      result = "the X server refused to grab the key: " + why;
    } else {
      grabs_[accelerator] = Grab{code, combo->modifiers};
    }
  }
  wake();  // events read during the round trip wait in Xlib's queue
  return result;
}

void HotkeyGrabber::ungrab(const std::string& accelerator) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = grabs_.find(accelerator);
    if (it == grabs_.end()) return;
    ErrorTrap trap(dpy_);
    for (unsigned v : lock_variants()) XUngrabKey(dpy_, it->second.keycode, it->second.modifiers | v, DefaultRootWindow(dpy_));
    trap.sync();
    grabs_.erase(it);
  }
  wake();
}

void HotkeyGrabber::listen() {
  const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  int xfd = ConnectionNumber(dpy_);
  while (!stopping_) {
    std::vector<std::pair<std::string, bool>> fired;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ErrorTrap trap(dpy_);
      // Poll sees only the socket, not events Xlib has already queued, so the queue is emptied
      // before each sleep.
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        for (auto& [name, g] : grabs_) {
          // The mask drops the lock bits from the event's state: Ctrl+S pressed with Num Lock on
          // still equals the stored ControlMask.
          if (g.keycode == ev.xkey.keycode && g.modifiers == (ev.xkey.state & relevant)) {
            fired.emplace_back(name, ev.type == KeyPress);
            break;
          }
        }
      }
    }
    // Called without the lock, so the handler may itself call grab or ungrab. The names in fired
    // are copies, and an event collected just before an ungrab can still be reported after it.
    for (auto& [name, pressed] : fired) handler_(name, pressed);
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      // One read resets the counter, so several wakes merge into one pass and poll can block
      // again.
      uint64_t n;
      (void)!read(wake_fd_, &n, sizeof n);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the server went away
  }
}

}  // namespace qly::x11
