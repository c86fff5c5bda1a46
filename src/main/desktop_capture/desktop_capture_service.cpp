/*
 * Turns a press of the capture key into one demo step. Starting a session stores an optional
 * window to stick to and claims a key. Each press then reads that state, finds the window, takes
 * its monitor's screenshot and cuts the window out, all on the listening thread; a single worker
 * encodes the picture and emits the step or the error. Commands and presses share only the armed
 * flag and the chosen window, through the state cell. attach has to come first: until then presses
 * are dropped and a start is refused.
 */
#include "desktop_capture/desktop_capture_service.h"

#include "desktop_capture/capture_image.h"

#include "common/utf8.h"

#include <chrono>

namespace qly::desktop {

// The first row is the default. Starting and stopping release exactly these rows, so a key claimed
// from outside this table would never be given back.
const std::array<HotkeyRow, 6> CAPTURE_HOTKEYS = {{
    {"F9", "F9"},
    {"F8", "F8"},
    {"F6", "F6"},
    {"Ctrl+F9", "Ctrl+F9"},
    {"Alt+F9", "Alt+F9"},
    {"ctrl+shift+s", "Ctrl+Shift+S"},
}};

namespace {

// Changes only A to Z, so the bytes of UTF-8 text pass through untouched and the locale has no
// say.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Window titles may hold invalid UTF-8, on which a plain dump() would throw; the bad bytes become
// U+FFFD instead.
std::string dump_safe(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

const HotkeyRow& choose_hotkey(const std::optional<std::string>& wanted) {
  if (!wanted) return CAPTURE_HOTKEYS[0];
  // Both sides are lowered, since the table itself mixes cases: " CTRL+f9 " becomes "ctrl+f9" and
  // finds the fourth row.
  std::string w = ascii_lower(trim_unicode_white_space(*wanted));
  for (const auto& row : CAPTURE_HOTKEYS)
    if (ascii_lower(row.accelerator) == w || ascii_lower(row.label) == w) return row;
  return CAPTURE_HOTKEYS[0];
}

// The result points into `windows` and is valid only as long as that vector is left alone.
const WindowEntry* find_foreground_window(const std::vector<WindowEntry>& windows, uint32_t own_pid) {
  for (const auto& w : windows) {
    // Unknown flags are read cautiously here and leniently below: a window not known to be in
    // front is skipped, one not known to be minimised is kept.
    if (!w.foreground.value_or(false)) continue;
    if (w.minimised.value_or(false)) continue;
    if (w.pid.value_or(0) == own_pid) continue;
    if (!w.frame || w.frame->width == 0 || w.frame->height == 0) continue;
    return &w;
  }
  return nullptr;
}

json build_desktop_step(uint32_t W, uint32_t H, const std::string& image_url, const std::string& thumbnail_url,
                        const std::string& title, const std::string& app_name, int64_t timestamp_ms) {
  const std::string label = !title.empty() ? title : app_name;
  const TargetBox box = target_box(W, H);
  json step = json::object();
  step["timestamp"] = timestamp_ms;
  step["url"] = "app://" + (!app_name.empty() ? app_name : label);
  step["title"] = label;
  // The URL goes into the attribute as it is, so it must not contain a double quote; base64 has
  // none.
  step["html"] = "<body style=\"margin:0\"><img src=\"" + image_url +
                 "\" style=\"display:block;width:100%;height:auto\" alt=\"\"></body>";
  step["css"] = "";
  step["htmlAttrs"] = "";
  // The viewport is the size of the cut-out in pixels, so the box and the click point below use
  // the same coordinates as the picture.
  step["viewport"] = json{{"w", W}, {"h", H}};
  step["rect"] = json{{"x", box.x}, {"y", box.y}, {"w", box.w}, {"h", box.h}};
  step["clickPoint"] = json{{"x", box.click_x}, {"y", box.click_y}};
  step["scrollX"] = 0;
  step["scrollY"] = 0;
  step["thumbnail"] = thumbnail_url;
  step["captureSource"] = "desktop";
  return step;
}

int64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  // Whole seconds and the rest are converted apart and fractions of a millisecond are cut off:
  // 1.2345 s gives 1 * 1000 + 234 = 1234.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<int64_t>(secs.count()) * 1000 + nanos.count() / 1000000;
}

DesktopCapture::DesktopCapture(EventSink& events, uint32_t own_pid, std::function<int64_t()> clock, TextStore* texts)
    : events_(events), own_pid_(own_pid), clock_(std::move(clock)), texts_(texts) {}

DesktopCapture::~DesktopCapture() {
  // Left to the order of the members, the worker would go first while the listener could still
  // call on_hotkey and post to it.
  shortcuts_.reset();  // no more presses
  worker_.reset();     // finishes queued captures while the library is still there
}

void DesktopCapture::attach(std::unique_ptr<CaptureLibrary> library, std::unique_ptr<ShortcutPlugin> shortcuts) {
  library_ = std::move(library);
  shortcuts_ = std::move(shortcuts);
  // One thread, so that captures are encoded and delivered one after another in the order of the
  // presses.
  worker_ = std::make_unique<ThreadPool>("desktop-capture", 1);
}

ordered_json DesktopCapture::hotkey_options() const {
  ordered_json out = ordered_json::array();
  for (const auto& row : CAPTURE_HOTKEYS) out.push_back(ordered_json{{"accelerator", row.accelerator}, {"label", row.label}});
  return out;
}

ordered_json DesktopCapture::list_windows() {
  if (!library_) throw CommandError("Could not list windows: desktop capture is not set up");
  auto list = library_->windows();
  if (!list.value) throw CommandError("Could not list windows: " + list.error);
  ordered_json out = ordered_json::array();
  for (const auto& w : *list.value) {
    if (w.minimised.value_or(false)) continue;
    std::string title = w.title.value_or(""), app = w.app_name.value_or("");
    uint32_t width = w.frame ? w.frame->width : 0, height = w.frame ? w.frame->height : 0;
    if (width == 0 || height == 0 || (title.empty() && app.empty())) continue;
    // The handle is cut to 32 bits for the page; start() and grab() compare with the same cast, so
    // the id finds its window again.
    out.push_back(ordered_json{{"id", static_cast<uint32_t>(w.handle)},
                               {"title", title},
                               {"app_name", app},
                               {"width", width},
                               {"height", height}});
  }
  return out;
}

std::string DesktopCapture::start(std::optional<uint32_t> window_id, const std::optional<std::string>& hotkey) {
  // The id is checked before anything changes, so a wrong one leaves a running session and its key
  // as they were.
  if (window_id) {
    if (!library_) throw CommandError("Could not list windows: desktop capture is not set up");
    auto list = library_->windows();
    if (!list.value) throw CommandError("Could not list windows: " + list.error);
    bool found = false;
    for (const auto& w : *list.value) found = found || static_cast<uint32_t>(w.handle) == *window_id;
    if (!found)
      throw CommandError("No open window has id " + std::to_string(*window_id) +
                         ". Pick one from the window list — the id, not its position in the list.");
  }
  // Armed before the key is claimed, so that even the very first press finds a session.
  if (!state_.with([&](DesktopCaptureState& s) {
        s.active = true;
        s.window_id = window_id;
      }))
    throw CommandError("Capture state unavailable.");

  const HotkeyRow& row = choose_hotkey(hotkey);
  std::optional<std::string> refused = "desktop capture is not set up";
  if (shortcuts_) {
    // Releases every row, not just the last one used, since the session does not remember which
    // key it holds. The plugin therefore has to accept keys that are not claimed.
    for (const auto& r : CAPTURE_HOTKEYS) shortcuts_->unregister_key(r.accelerator);
    refused = shortcuts_->register_key(row.accelerator);
  }
  if (refused)
    throw CommandError("Could not claim " + std::string(row.label) +
                       ". Another program may already be using it, so pick a different key. (" + *refused + ")");
  return row.label;
}

void DesktopCapture::stop() {
  // Disarmed before the keys are released, so a press that slips in between does nothing. The
  // result is ignored: the keys must go even if the state is poisoned. Captures already queued are
  // still delivered.
  state_.with([](DesktopCaptureState& s) {
    s.active = false;
    s.window_id.reset();
  });
  if (shortcuts_)
    for (const auto& r : CAPTURE_HOTKEYS) shortcuts_->unregister_key(r.accelerator);
}

// Has three outcomes: not armed, which callers pass over in silence; armed with a cut-out; or
// armed with an error text.
DesktopCapture::Grab DesktopCapture::grab() {
  Grab g;
  auto fail = [&](std::string message) {
    g.error = std::move(message);
    return g;
  };
  bool active = false;
  std::optional<uint32_t> locked;
  // The state is copied out, so the mutex is not held during the slow display calls and start() or
  // stop() need not wait for them.
  if (!state_.with([&](DesktopCaptureState& s) {
        active = s.active;
        locked = s.window_id;
      })) {
    // Counts as armed, as otherwise the callers would drop the message.
    g.armed = true;
    return fail("Capture state unavailable.");
  }
  if (!active) return g;
  g.armed = true;
  if (!library_) return fail("Could not list windows: desktop capture is not set up");

  auto list = library_->windows();
  if (!list.value) return fail("Could not list windows: " + list.error);
  const WindowEntry* win = nullptr;
  // A chosen window is taken wherever it is, even behind others; only without one does being in
  // front matter.
  if (locked) {
    for (const auto& w : *list.value)
      if (static_cast<uint32_t>(w.handle) == *locked) {
        win = &w;
        break;
      }
    if (!win) return fail("That window was closed. Stop recording, reopen it, and start a new session.");
  } else {
    win = find_foreground_window(*list.value, own_pid_);
    if (!win) return fail("Nothing to capture. Click the window you want to record so it is in front, then press the key again.");
  }

  auto monitor = library_->monitor_for(*win);
  if (!monitor.value) return fail("Could not find the monitor for that window: " + monitor.error);
  auto shot = library_->screenshot(*monitor.value);
  if (!shot.value) return fail("Could not capture the screen: " + shot.error);
  const RgbaImage& image = *shot.value;
  if (image.width == 0 || image.height == 0) return fail("The screen captured as empty.");
  // crop_rgba relies on this size: four bytes per pixel, so 1920 x 1080 needs 8294400. The cast
  // makes the product size_t, where 32 bits could overflow.
  if (image.pixels.size() != size_t(image.width) * image.height * 4)
    return fail("Could not capture the screen: the image data does not match its size");

  const MonitorInfo& m = *monitor.value;
  // A monitor without a size is taken to be as large as the image, and the lower limit of 1 keeps
  // MonitorGeometry's rule.
  MonitorGeometry geometry{m.x.value_or(0), m.y.value_or(0), std::max<uint32_t>(m.width.value_or(image.width), 1),
                           std::max<uint32_t>(m.height.value_or(image.height), 1)};
  auto rect = frame_in_image(image.width, image.height, geometry, win->frame.value_or(Frame{}));
  if (!rect) return fail("That window is off screen or has no visible area.");

  // Only the window's own pixels are kept; the screenshot of the whole monitor is freed on return
  // and never waits in the queue.
  g.cutout = Cutout{crop_rgba(image.pixels, image.width, *rect), rect->width, rect->height, win->title.value_or(""),
                    win->app_name.value_or("")};
  return g;
}

std::optional<std::string> DesktopCapture::deliver(const Cutout& c) {
  auto full = encode_webp(c.pixels.data(), c.width, c.height, /*lossless=*/true);
  if (!full.value) return "Could not encode the capture: " + full.error;
  const Size ts = thumbnail_size(c.width, c.height);
  std::vector<uint8_t> small = downscale_box(c.pixels, c.width, c.height, ts.width, ts.height);
  auto thumb = encode_webp(small.data(), ts.width, ts.height, /*lossless=*/false);
  if (!thumb.value) return "Could not encode the capture: " + thumb.error;

  // The clock is read after encoding, so the timestamp is that of the delivery, not of the press.
  json step = build_desktop_step(c.width, c.height, webp_data_url(*full.value), webp_data_url(*thumb.value), c.title,
                                 c.app_name, clock_());
  // Has to happen before the step is turned into text, or the references would be missing from the
  // event.
  if (texts_) attach_text_refs(step, *texts_);
  if (!events_.emit("capture-step-received", dump_safe(step)))
    return "Could not deliver the capture to the editor: the page's event queue did not accept it";
  return std::nullopt;
}

// Does everything on the calling thread, past the queue. nullopt means success or no armed
// session; the caller cannot tell which.
std::optional<std::string> DesktopCapture::capture_step() {
  Grab g = grab();
  if (!g.armed) return std::nullopt;
  if (!g.cutout) return g.error;
  return deliver(*g.cutout);
}

void DesktopCapture::emit_error(const std::string& message) {
  (void)events_.emit("desktop-capture-error", dump_safe(json(message)));
}

void DesktopCapture::on_hotkey(bool pressed) {
  if (!pressed || !worker_) return;
  // Shared, so that the queued job keeps the pixels alive after this handler has returned.
  auto g = std::make_shared<Grab>();
  try {
    *g = grab();
  } catch (const std::exception& e) {  // out of memory for a huge screen, mostly
    // The exception may have come before grab() returned anything, so the flag is set here to get
    // the error past the check below.
    g->armed = true;
    g->cutout.reset();
    g->error = std::string("Could not capture the screen: ") + e.what();
  }
  if (!g->armed) return;
  // Errors go through the queue too, so that they never overtake an earlier press's step.
  worker_->post([this, g] {
    std::optional<std::string> failure;
    if (!g->cutout) {
      failure = g->error;
    } else {
      // Caught here so that a failed encoding is reported like any other error and does not escape
      // into the worker.
      try {
        failure = deliver(*g->cutout);
      } catch (const std::exception& e) {
        failure = std::string("Could not encode the capture: ") + e.what();
      }
    }
    if (failure) emit_error(*failure);
  });
}

// The handlers keep a reference to the session, which must outlive the dispatcher.
void add_desktop_capture_commands(Dispatcher& d, DesktopCapture& capture) {
  d.add_sync("capture_hotkey_options", [&capture](const Args&, Reply& r) { r.ok(capture.hotkey_options()); });
  // Answers true even without a display; listing or starting then gives the reason.
  d.add_sync("desktop_capture_available", [](const Args&, Reply& r) { r.ok(json(true)); });
  d.add_sync("list_capture_windows", [&capture](const Args&, Reply& r) { r.ok(capture.list_windows()); });
  d.add_sync("start_desktop_capture", [&capture](const Args& a, Reply& r) {
    // Both arguments may be missing: no window id means whatever is in front, no key means the
    // first row.
    auto window_id = a.optional<uint32_t>("windowId");
    auto hotkey = a.optional<std::string>("hotkey");
    r.ok(json(capture.start(window_id, hotkey)));
  });
  d.add_sync("stop_desktop_capture", [&capture](const Args&, Reply& r) {
    capture.stop();
    r.ok_null();
  });
}

}  // namespace qly::desktop
