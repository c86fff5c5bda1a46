/*
 * Lists the windows of an X display from front to back and finds the monitor that a frame belongs
 * to. With an EWMH window manager the list comes from properties on the root window; otherwise the
 * root's children are walked and the client is looked up inside each frame. Small helpers wrap the
 * property and tree requests and turn failures into empty results, relying on the ErrorTrap that
 * their caller holds. The public calls that talk to the server take mu_ first, then set up the
 * trap, so their requests and errors do not mix.
 */
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/utf8.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace qly::x11 {

struct Atoms {
  Atom supporting_wm_check, client_list_stacking, client_list, active_window, wm_name, utf8_string,
      compound_text, wm_pid, frame_extents, gtk_frame_extents, wm_state_net, state_hidden, wm_state,
      window_type, type_desktop, type_dock;
};

static Atoms intern_atoms(Display* dpy) {
  // Names and fields are paired by index, so a new atom goes at the same position in both arrays
  // as well as into the struct.
  const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
                         "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT", "_NET_WM_PID",
                         "_NET_FRAME_EXTENTS", "_GTK_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                         "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP",
                         "_NET_WM_WINDOW_TYPE_DOCK"};
  constexpr int n = sizeof names / sizeof names[0];
  Atom out[n];
  // One request for the whole list. Passing False creates names the server does not know yet, so
  // no field is left as None.
  XInternAtoms(dpy, const_cast<char**>(names), n, False, out);
  Atoms a;
  Atom* fields[] = {&a.supporting_wm_check, &a.client_list_stacking, &a.client_list, &a.active_window,
                    &a.wm_name, &a.utf8_string, &a.compound_text, &a.wm_pid, &a.frame_extents,
                    &a.gtk_frame_extents, &a.wm_state_net, &a.state_hidden, &a.wm_state, &a.window_type,
                    &a.type_desktop, &a.type_dock};
  for (int i = 0; i < n; ++i) *fields[i] = out[i];
  return a;
}

namespace {

// A property's raw value. Errors (the window is gone) come back as nullopt; the caller holds a trap.
struct Prop {
  Atom type = None;
  int format = 0;
  std::vector<unsigned long> longs;  // format 32 (Xlib hands them out as longs)
  std::string bytes;                 // format 8
};

// The result tells a missing property (nullopt) from one that exists but is empty. Only formats 8
// and 32 are copied out; for format 16 both containers stay empty, so callers check format before
// using them.
std::optional<Prop> get_prop(Display* dpy, Window w, Atom name, Atom type = AnyPropertyType) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4 MiB is read.
  if (XGetWindowProperty(dpy, w, name, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) != Success)
    return std::nullopt;
  // The request also succeeds for a property that does not exist; an actual type of None is what
  // marks that case.
  if (actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Prop p;
  p.type = actual;
  p.format = format;
  if (data) {
    if (format == 32) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      p.longs.assign(v, v + n);
    } else if (format == 8) {
      p.bytes.assign(reinterpret_cast<char*>(data), n);
    }
    XFree(data);
  }
  return p;
}

// A stored 0 is returned as 0, while an absent, empty or differently formatted property gives
// nullopt.
std::optional<unsigned long> first_long(Display* dpy, Window w, Atom name) {
  auto p = get_prop(dpy, w, name);
  if (!p || p->format != 32 || p->longs.empty()) return std::nullopt;
  return p->longs[0];
}

bool has_prop(Display* dpy, Window w, Atom name) { return get_prop(dpy, w, name).has_value(); }

// XQueryTree lists children from bottom to top, which is why windows() reverses the result. A
// failed request and a window without children both give an empty vector.
std::vector<Window> children_of(Display* dpy, Window w) {
  Window root_ret = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, w, &root_ret, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

// Returns 0 when the request fails and also for the root, which has no parent; top_level_of ends
// its climb on 0.
Window parent_of(Display* dpy, Window w) {
  Window root_ret = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) return 0;
  if (kids) XFree(kids);
  return parent;
}

// The top-level (a child of the root) that contains w.
Window top_level_of(Display* dpy, Window root, Window w) {
  // Each step is a round trip during which the tree may change, so the climb stops after 64
  // levels.
  for (int depth = 0; w && w != root && depth < 64; ++depth) {
    Window p = parent_of(dpy, w);
    if (p == root) return w;
    w = p;
  }
  return 0;
}

// The client inside a frame that a non-EWMH window manager may have put around it.
Window client_of(Display* dpy, const Atoms& a, Window frame) {
  // Window managers set WM_STATE on the client window, not on their frame, so its presence
  // identifies the client. The search goes level by level through children and grandchildren, and
  // falls back to the frame itself when none carries the property.
  if (has_prop(dpy, frame, a.wm_state)) return frame;
  std::vector<Window> level = children_of(dpy, frame);
  for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window c : level) {
      if (has_prop(dpy, c, a.wm_state)) return c;
      auto k = children_of(dpy, c);
      next.insert(next.end(), k.begin(), k.end());
    }
    level.swap(next);
  }
  return frame;
}

// Decodes by the property's type: STRING is Latin-1, COMPOUND_TEXT goes through Xlib's converter,
// and other 8-bit types are taken as UTF-8. Each path ends in valid UTF-8 or nullopt.
std::optional<std::string> text_prop(Display* dpy, const Atoms& a, Window w, Atom name) {
  auto p = get_prop(dpy, w, name);
  if (!p || p->format != 8) return std::nullopt;
  if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
  if (p->type == a.compound_text) {
    // tp only points into p->bytes, so p has to outlive the conversion.
    XTextProperty tp{reinterpret_cast<unsigned char*>(p->bytes.data()), p->type, 8, p->bytes.size()};
    char** list = nullptr;
    int count = 0;
    std::string out;
    // A positive return value counts characters that could not be converted and still comes with a
    // list; only negative values are errors.
    if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &count) >= Success && list) {
      for (int i = 0; i < count; ++i) out += list[i];
      XFreeStringList(list);
      return sanitize_utf8(out);
    }
    return std::nullopt;
  }
  return sanitize_utf8(p->bytes);
}

// An empty _NET_WM_NAME counts as missing, so the older WM_NAME still gets its chance.
std::optional<std::string> window_title(Display* dpy, const Atoms& a, Window w) {
  if (auto t = text_prop(dpy, a, w, a.wm_name); t && !t->empty()) return t;  // _NET_WM_NAME
  return text_prop(dpy, a, w, XA_WM_NAME);
}

bool has_xres(Display* dpy) {
  int ev = 0, err = 0, major = 0, minor = 0;
  return XResQueryExtension(dpy, &ev, &err) && XResQueryVersion(dpy, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// Asks the server which process owns the connection that created w, so it also works for clients
// that set no _NET_WM_PID. The first positive pid is taken, as an entry without one yields no
// positive value.
std::optional<uint32_t> server_pid(Display* dpy, Window w) {
  XResClientIdSpec id_spec{w, XRES_CLIENT_ID_PID_MASK};
  long n = 0;
  XResClientIdValue* values = nullptr;
  std::optional<uint32_t> pid;
  if (XResQueryClientIds(dpy, 1, &id_spec, &n, &values) == Success) {
    for (long i = 0; i < n && !pid; ++i) {
      pid_t p = XResGetClientPid(&values[i]);
      if (p > 0) pid = static_cast<uint32_t>(p);
    }
    XResClientIdsDestroy(n, values);
  }
  return pid;
}

// The root names a check window, and that window must carry the same property naming itself. After
// a window manager has died the root may still hold the old id, but the second read then fails or
// differs, and the result is false.
bool wm_running(Display* dpy, const Atoms& a, Window root) {
  auto check = first_long(dpy, root, a.supporting_wm_check);
  if (!check || !*check) return false;
  auto self = first_long(dpy, *check, a.supporting_wm_check);
  return self && *self == *check;
}

// want is the least number of items accepted; the frame extents ask for 4 so that indexes 0 to 3
// can be read without another check.
std::optional<std::vector<unsigned long>> longs_of(Display* dpy, Window w, Atom name, size_t want = 0) {
  auto p = get_prop(dpy, w, name);
  if (!p || p->format != 32 || p->longs.size() < want) return std::nullopt;
  return p->longs;
}

}  // namespace

// Prefers the file name behind /proc/<pid>/exe. That link cannot be read for many processes of
// other users, so comm is the fallback, although the kernel cuts that name to 15 bytes.
std::optional<std::string> program_name(uint32_t pid) {
  if (!pid) return std::nullopt;
  std::string base = "/proc/" + std::to_string(pid);
  char buf[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    // Linux adds this suffix once the running binary has been removed or replaced, as after an
    // upgrade: "/usr/bin/foo (deleted)" still gives "foo".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    auto slash = path.rfind('/');
    std::string name = sanitize_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
    if (!name.empty()) return name;
  }
  std::ifstream comm(base + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return sanitize_utf8(name);
  return std::nullopt;
}

Desktop::Desktop(Display* dpy) : dpy_(dpy), atoms_(std::make_unique<Atoms>(intern_atoms(dpy))), xres_(has_xres(dpy)) {}
// The object owns the connection that open() made and closes it here.
Desktop::~Desktop() { close_display(dpy_); }

std::unique_ptr<Desktop> Desktop::open(const char* display_name, std::string* error) {
  Display* dpy = open_display(display_name, error);
  if (!dpy) return nullptr;
  return std::unique_ptr<Desktop>(new Desktop(dpy));
}

// Works in three steps: collect the candidates front to back, find the active window, then query
// and filter each candidate. Windows may vanish between any two requests, so a failed query skips
// that window or leaves a field unset instead of failing the call.
Outcome<std::vector<WindowInfo>> Desktop::windows() {
  std::lock_guard<std::mutex> lock(mu_);
  ErrorTrap trap(dpy_);
  const Atoms& a = *atoms_;
  Window root = DefaultRootWindow(dpy_);

  std::vector<Window> order;  // front to back
  bool managed = wm_running(dpy_, a, root);
  if (managed) {
    // The stacking list runs from bottom to top, so it is reversed. _NET_CLIENT_LIST is in mapping
    // order, so with that fallback the newest window comes first, whatever the real stacking. With
    // neither list, the code goes on as if no window manager were running.
    auto list = longs_of(dpy_, root, a.client_list_stacking);
    if (!list) list = longs_of(dpy_, root, a.client_list);
    if (list) order.assign(list->rbegin(), list->rend());
    else managed = false;
  }
  if (!managed) {
    auto kids = children_of(dpy_, root);
    // No children can mean an empty screen or a refused request; the trap tells them apart, and
    // only the refusal is an error.
    if (kids.empty() && trap.sync()) return Outcome<std::vector<WindowInfo>>::fail("the X server refused the window tree: " + trap.describe());
    order.assign(kids.rbegin(), kids.rend());
  }

  // The window in front: the window manager's active window, or else the top-level holding the
  // keyboard focus (under pointer-root focus, the one under the pointer).
  Window active = 0;
  if (managed) {
    if (auto v = first_long(dpy_, root, a.active_window)) active = *v;
  } else {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    // PointerRoot and None are special values, not windows, so neither may be passed to the tree
    // walk. The child that XQueryPointer reports for the root is already a top-level.
    if (focus == PointerRoot) {
      Window r = 0, child = 0;
      int rx, ry, wx, wy;
      unsigned mask;
      if (XQueryPointer(dpy_, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) active = child;
    } else if (focus != None) {
      active = top_level_of(dpy_, root, focus);
    }
  }

  std::vector<WindowInfo> out;
  for (Window top : order) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy_, top, &attr)) continue;  // gone meanwhile
    Window client = top;
    if (!managed) {
      // Override-redirect windows are menus, tooltips and the like, and InputOnly windows have no
      // pixels. A window manager's client list needs no such filter.
      if (attr.override_redirect || attr.c_class == InputOnly) continue;
      client = client_of(dpy_, a, top);
    }
    // A window may list several types; one desktop or dock entry among them is enough to leave it
    // out.
    if (auto types = longs_of(dpy_, client, a.window_type)) {
      if (std::find_if(types->begin(), types->end(), [&](unsigned long t) {
            return t == a.type_desktop || t == a.type_dock;
          }) != types->end())
        continue;
    }
    // Either sign is enough: the ICCCM iconic state or the EWMH hidden state.
    bool minimised = false;
    if (auto st = first_long(dpy_, client, a.wm_state)) minimised = *st == IconicState;
    if (auto net = longs_of(dpy_, client, a.wm_state_net)) {
      if (std::find(net->begin(), net->end(), a.state_hidden) != net->end()) minimised = true;
    }
    XWindowAttributes cattr = attr;
    // When the client sits inside a frame, its own map state and size are needed, not those of the
    // frame.
    if (client != top && !XGetWindowAttributes(dpy_, client, &cattr)) continue;
    // Unmapped and not minimised: withdrawn, or on another workspace; nothing of it is on screen.
    if (!minimised && cattr.map_state != IsViewable) continue;

    WindowInfo info;
    info.id = static_cast<uint32_t>(client);
    info.minimised = minimised;
    // The focus lookup without a window manager yields the top-level frame, while
    // _NET_ACTIVE_WINDOW names the client, so both ids are compared.
    info.foreground = active && (active == client || active == top);
    info.title = window_title(dpy_, a, client);
    if (xres_) info.pid = server_pid(dpy_, client);
    // _NET_WM_PID is written by the client itself, so it is used only when the server gave no pid.
    // The upper bound keeps the value within a positive pid_t.
    if (!info.pid) {
      if (auto p = first_long(dpy_, client, a.wm_pid); p && *p && *p <= 0x7fffffffUL) info.pid = static_cast<uint32_t>(*p);
    }
    if (info.pid) info.program = program_name(*info.pid);

    Frame f;
    if (managed || client == top) {
      int x = 0, y = 0;
      Window child = 0;
      // A managed client may be nested in a frame, where its own x and y are relative to the
      // parent; translating its origin gives root coordinates.
      if (XTranslateCoordinates(dpy_, client, root, 0, 0, &x, &y, &child)) {
        int64_t fx = x, fy = y, fw = cattr.width, fh = cattr.height;
        // Grows the client area to include the decorations: a client at 100,130 of 800x600 with
        // extents 1, 1, 30, 1 becomes 99,100 of 802x631.
        if (auto e = longs_of(dpy_, client, a.frame_extents, 4)) {  // left, right, top, bottom
          fx -= static_cast<long>((*e)[0]);
          fy -= static_cast<long>((*e)[2]);
          fw += static_cast<long>((*e)[0] + (*e)[1]);
          fh += static_cast<long>((*e)[2] + (*e)[3]);
        }
        // Works the other way, shrinking the window to its visible part: 852x652 at 50,40 with
        // extents 26, 26, 23, 29 becomes 800x600 at 76,63.
        if (auto g = longs_of(dpy_, client, a.gtk_frame_extents, 4)) {  // invisible shadow of a decorated client
          fx += static_cast<long>((*g)[0]);
          fy += static_cast<long>((*g)[2]);
          fw -= static_cast<long>((*g)[0] + (*g)[1]);
          fh -= static_cast<long>((*g)[2] + (*g)[3]);
        }
        f = Frame{static_cast<int32_t>(fx), static_cast<int32_t>(fy), static_cast<uint32_t>(std::max<int64_t>(fw, 0)),
                  static_cast<uint32_t>(std::max<int64_t>(fh, 0))};
        info.frame = f;
      }
    } else {
      // The frame is a child of the root, so its attributes are already in root coordinates and
      // include the decorations.
      info.frame = Frame{attr.x, attr.y, static_cast<uint32_t>(attr.width), static_cast<uint32_t>(attr.height)};
    }
    // Only the position is replaced; the size stays as measured.
    if (minimised && info.frame) {
      info.frame->x = kMinimisedPosition;
      info.frame->y = kMinimisedPosition;
    }
    out.push_back(std::move(info));
  }
  trap.sync();  // errors of windows that vanished meanwhile are expected and dropped
  return Outcome<std::vector<WindowInfo>>{std::move(out), {}};
}

// Picks the monitor sharing the largest area with f, or the nearest one when f touches none. On
// equal terms the earlier monitor in the list stays.
Outcome<Monitor> Desktop::monitor_for(const Frame& f) {
  std::lock_guard<std::mutex> lock(mu_);
  ErrorTrap trap(dpy_);
  Window root = DefaultRootWindow(dpy_);
  std::vector<Monitor> monitors;
  int ev = 0, err = 0;
  if (XRRQueryExtension(dpy_, &ev, &err)) {
    int n = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* m = XRRGetMonitors(dpy_, root, True, &n);
    for (int i = 0; m && i < n; ++i)
      if (m[i].width > 0 && m[i].height > 0)
        monitors.push_back({m[i].x, m[i].y, static_cast<uint32_t>(m[i].width), static_cast<uint32_t>(m[i].height)});
    if (m) XRRFreeMonitors(m);
  }
  trap.sync();
  if (monitors.empty()) {  // no RandR: the whole screen is the one monitor
    int s = DefaultScreen(dpy_);
    monitors.push_back({0, 0, static_cast<uint32_t>(DisplayWidth(dpy_, s)), static_cast<uint32_t>(DisplayHeight(dpy_, s))});
  }
  // 64-bit sums keep x + width from overflowing for frames near the 32-bit limits.
  int64_t fx0 = f.x, fy0 = f.y, fx1 = fx0 + f.width, fy1 = fy0 + f.height;
  const Monitor* best = nullptr;
  int64_t best_area = 0, best_dist = 0;
  for (const Monitor& m : monitors) {
    int64_t mx0 = m.x, my0 = m.y, mx1 = mx0 + m.width, my1 = my0 + m.height;
    // With monitors at 0..1920 and 1920..3840, a frame at x 1800 and 400 wide overlaps them by 120
    // and 280, so the second wins if the heights match.
    int64_t w = std::min(fx1, mx1) - std::max(fx0, mx0), h = std::min(fy1, my1) - std::max(fy0, my0);
    int64_t area = (w > 0 && h > 0) ? w * h : 0;
    // The gap on each axis, 0 where the spans meet or overlap. The squared distance is enough for
    // comparing.
    int64_t dx = std::max<int64_t>({0, mx0 - fx1, fx0 - mx1}), dy = std::max<int64_t>({0, my0 - fy1, fy0 - my1});
    int64_t dist = dx * dx + dy * dy;
    if (!best || area > best_area || (area == 0 && best_area == 0 && dist < best_dist)) {
      best = &m;
      best_area = area;
      best_dist = dist;
    }
  }
  // The fallback above guarantees at least one monitor, and the loop takes the first one
  // unconditionally, so best is set.
  return Outcome<Monitor>{*best, {}};
}

}  // namespace qly::x11
