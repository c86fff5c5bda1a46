/*
 * Routes X errors by connection through one process-wide handler, installed when the first
 * connection is opened here. The live traps of a thread form a chain, innermost first, and an
 * error goes to the nearest trap for its display. With no such trap, errors on registered
 * connections are dropped and the rest go to the earlier handler.
 */
#include "platform/x11/display.h"

#include <mutex>
#include <set>

namespace qly::x11 {

namespace {
std::mutex g_mu;
std::set<Display*> g_ours;
XErrorHandler g_previous = nullptr;
bool g_installed = false;
thread_local ErrorTrap* t_trap = nullptr;
}  // namespace

int trap_handler(Display* dpy, XErrorEvent* ev) {
  for (ErrorTrap* t = t_trap; t; t = t->outer_) {
    if (t->dpy_ == dpy) {
      if (!t->code_) {
        t->code_ = ev->error_code;
        t->request_ = ev->request_code;
      }
      return 0;
    }
  }
  XErrorHandler previous;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_ours.count(dpy)) return 0;
    // Copied under the lock but called after its release, so the foreign handler never runs with
    // g_mu held.
    previous = g_previous;
  }
  return previous ? previous(dpy, ev) : 0;
}

Display* open_display(const char* name, std::string* error) {
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    const char* shown = name ? name : getenv("DISPLAY");
    if (error) {
      *error = shown && *shown ? "cannot open the X display \"" + std::string(shown) + "\""
                               : std::string("DISPLAY is not set");
    }
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_installed) {
    g_previous = XSetErrorHandler(trap_handler);
    g_installed = true;
  }
  g_ours.insert(dpy);
  return dpy;
}

void close_display(Display* dpy) {
  if (!dpy) return;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_ours.erase(dpy);
  }
  XCloseDisplay(dpy);
}

// Traps on a thread must end in reverse order of creation, since each destructor puts its own
// outer_ back as the head.
ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), outer_(t_trap) { t_trap = this; }
ErrorTrap::~ErrorTrap() { t_trap = outer_; }

int ErrorTrap::sync() {
  // Requests are buffered and their errors arrive later, so a zero code proves nothing before this
  // round trip.
  XSync(dpy_, False);
  return code_;
}

std::string ErrorTrap::describe() const {
  if (!code_) return {};
  return error_name(dpy_, code_) + " (request " + std::to_string(request_) + ")";
}

std::string error_name(Display* dpy, int code) {
  char buf[128] = {0};
  XGetErrorText(dpy, code, buf, sizeof buf - 1);
  return buf[0] ? std::string(buf) : "X error " + std::to_string(code);
}

}  // namespace qly::x11
