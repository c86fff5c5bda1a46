// Internal to the X11 layer: connections that never take the process down on an X error.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace qly::x11 {

// Opens a connection (nullptr = $DISPLAY). Errors on it are reported only through ErrorTrap; a stray
// one is dropped instead of reaching Xlib's default handler, which would end the process. Errors on
// other connections of the process (the toolkit's) still go to the handler that was there before.
Display* open_display(const char* name, std::string* error);
void close_display(Display* dpy);

// Catches the X errors of the requests made on this thread and connection while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Round-trips to the server, then answers the first error's code (0: none).
  int sync();
  // "BadAccess (request 33)" for the first error caught, empty when there was none.
  std::string describe() const;

 private:
  friend int trap_handler(Display*, XErrorEvent*);
  Display* dpy_;
  ErrorTrap* outer_;
  int code_ = 0;
  int request_ = 0;
};

std::string error_name(Display* dpy, int code);

}  // namespace qly::x11
