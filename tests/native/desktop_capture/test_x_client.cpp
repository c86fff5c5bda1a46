// A separate X client for the tests: makes windows in known colours on request, one command per line
// on standard input, and answers each on standard output.
//   window HEX_NAME X Y W H RRGGBB   -> "id N"   (_NET_WM_NAME set to the name's bytes)
//   latin1 HEX_NAME X Y W H RRGGBB   -> "id N"   (only WM_NAME, as STRING)
//   focus N | iconify N | destroy N  -> "ok"
// and, standing in for a window manager's bookkeeping (EWMH root and client properties):
//   wm | stacking N... | active N | extents N L R T B | hide N  -> "ok"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void wait_for(Display* dpy, Window w, int type) {
  XEvent ev;
  do XWindowEvent(dpy, w, StructureNotifyMask, &ev);
  while (ev.type != type);
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(argc > 1 ? argv[1] : nullptr);
  if (!dpy) {
    std::cerr << "cannot open display\n";
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  auto set_longs = [&](Window w, const char* prop, Atom type, std::vector<long> v) {
    XChangeProperty(dpy, w, XInternAtom(dpy, prop, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v.data()), int(v.size()));
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "window" || cmd == "latin1") {
      std::string hex, colour;
      int x, y;
      unsigned w, h;
      in >> hex >> x >> y >> w >> h >> colour;
      std::string name = hex == "-" ? "" : from_hex(hex);
      unsigned long pixel = std::stoul(colour, nullptr, 16);  // 24-bit TrueColor
      XSetWindowAttributes attrs{};
      attrs.background_pixel = pixel;
      attrs.event_mask = StructureNotifyMask;
      Window win = XCreateWindow(dpy, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel | CWEventMask, &attrs);
      auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
      if (cmd == "window") XChangeProperty(dpy, win, net_name, utf8, 8, PropModeReplace, bytes, int(name.size()));
      else XChangeProperty(dpy, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, int(name.size()));
      XMapWindow(dpy, win);
      wait_for(dpy, win, MapNotify);
      XSync(dpy, False);
      std::cout << "id " << win << std::endl;
    } else if (cmd == "focus" || cmd == "iconify" || cmd == "destroy") {
      unsigned long id = 0;
      in >> id;
      if (cmd == "focus") {
        XSetInputFocus(dpy, id, RevertToNone, CurrentTime);
      } else if (cmd == "iconify") {
        // What a window manager does: unmap and record the iconic state.
        long state[2] = {IconicState, None};
        XChangeProperty(dpy, id, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
        XUnmapWindow(dpy, id);
        wait_for(dpy, id, UnmapNotify);
      } else {
        XDestroyWindow(dpy, id);
      }
      XSync(dpy, False);
      std::cout << "ok" << std::endl;
    } else if (cmd == "wm") {
      Window check = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
      set_longs(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check)});
      set_longs(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check)});
      XSync(dpy, False);
      std::cout << "ok" << std::endl;
    } else if (cmd == "stacking" || cmd == "active") {
      std::vector<long> ids;
      long id;
      while (in >> id) ids.push_back(id);
      set_longs(root, cmd == "stacking" ? "_NET_CLIENT_LIST_STACKING" : "_NET_ACTIVE_WINDOW", XA_WINDOW, ids);
      XSync(dpy, False);
      std::cout << "ok" << std::endl;
    } else if (cmd == "extents") {
      long id, l, r, t, b;
      in >> id >> l >> r >> t >> b;
      set_longs(id, "_NET_FRAME_EXTENTS", XA_CARDINAL, {l, r, t, b});
      XSync(dpy, False);
      std::cout << "ok" << std::endl;
    } else if (cmd == "hide") {
      long id;
      in >> id;
      set_longs(id, "_NET_WM_STATE", XA_ATOM, {long(XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False))});
      XUnmapWindow(dpy, id);
      wait_for(dpy, id, UnmapNotify);
      XSync(dpy, False);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
