// Key press to "capture-step-received" under Xvfb, and the parts of one capture taken apart:
// grab (window list, monitor, screenshot), crop, encode (full image and thumbnail), serialise.
//   bench_desktop_capture [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include "desktop_capture/capture_image.h"
#include "desktop_capture/desktop_capture_service.h"
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"
#include "x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <webp/encode.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace qly;
using namespace qly::desktop;

namespace {

// Something like an application window: panels, gradients and lines of small high-contrast glyphs,
// so the lossless encoder has real work (a flat colour would be nearly free).
std::vector<uint8_t> ui_like(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  // A fixed seed with wrapping 32-bit arithmetic draws the same picture in each run, so encoded
  // sizes can be compared between runs.
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  std::vector<uint32_t> glyphs(64);
  for (auto& g : glyphs) g = rnd();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      uint8_t r = 246, g = 246, b = 248;
      // At height 1080 blue climbs from 48 in the top row to 48 + 1079 * 40 / 1080 = 87 in the
      // bottom one. The title bar, set next, overrides the sidebar in the first 48 rows.
      if (x < w / 5) r = 32, g = 36, b = uint8_t(48 + y * 40 / h);  // sidebar with a gradient
      if (y < 48) r = 60, g = 90, b = 160;                           // title bar
      // Text: 8 x 14 cells on 20-pixel lines; each cell a glyph bitmap picked by position.
      uint32_t line = y / 20, in_line = y % 20, cell = x / 8;
      // Cells are grouped in blocks of nine, 72 pixels wide, and about one block in five stays
      // blank like the gaps between words. The factor 7 shifts the gaps from line to line.
      if (y >= 64 && in_line >= 3 && in_line < 17 && ((line * 7 + cell / 9) % 5) != 0) {
        uint32_t glyph = glyphs[(line * 31 + cell * 17) % 64];
        // One bit covers 2 x 2 pixels, so a cell uses 7 rows of 4 bits. Its last pixel, in_line 16
        // and x % 8 of 7, gives 6 * 4 + 3 = 27, which stays within the 32-bit glyph.
        uint32_t bit = ((in_line - 3) / 2) * 4 + (x % 8) / 2;
        if ((glyph >> (bit % 32)) & 1) {
          bool sidebar = x < w / 5;
          r = g = b = sidebar ? 220 : 30;
          if ((x + y) % 3 == 0) r = g = b = sidebar ? 150 : 110;  // anti-aliased edge
        }
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return px;
}

// Counts each event, errors included, so that a failed capture still wakes the waiter. The
// benchmark looks at last_error afterwards to tell the two apart.
struct TimedSink : EventSink {
  std::mutex mu;
  std::condition_variable cv;
  size_t count = 0;
  std::string last_error;
  bool emit(const std::string& event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu);
    ++count;
    if (event != "capture-step-received") last_error = payload;
    cv.notify_all();
    return true;
  }
  // n is a running total, not a number of further events. If it has been reached already, the call
  // returns at once.
  void wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return count >= n; });
  }
};

// One X server with one full-screen window of the given size, painted by a child process.
struct Scene {
  // Declared first and so destroyed last, after the destructor body has closed the clients that
  // talk to this server.
  testing::Xvfb xvfb;
  pid_t painter = -1;
  // Write end of the pipe the child is blocked on; closing it is the signal to exit.
  int painter_done = -1;
  unsigned long window = 0;
  TimedSink sink;
  std::unique_ptr<DesktopCapture> capture;
  Display* probe = nullptr;

  Scene(uint32_t w, uint32_t h) : xvfb(std::to_string(w) + "x" + std::to_string(h) + "x24") {
    // ready carries the window id from child to parent; done carries no data, just its closing.
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) abort();
    painter = fork();
    if (painter == 0) {  // the window belongs to another process, as a real application's would
      close(ready[0]);
      // If the child kept its own copy of the write end, its read from done could never see the
      // pipe close.
      close(done[1]);
      Display* dpy = XOpenDisplay(xvfb.display().c_str());
      Window root = DefaultRootWindow(dpy);
      auto px = ui_like(w, h);
      std::vector<uint8_t> bgrx(px.size());
      // The 32-bit pixels are sent with blue first and an unused fourth byte, so RGBA
      // 246,246,248,255 becomes 248,246,246,0.
      for (size_t i = 0; i < px.size(); i += 4) bgrx[i] = px[i + 2], bgrx[i + 1] = px[i + 1], bgrx[i + 2] = px[i], bgrx[i + 3] = 0;
      Pixmap pm = XCreatePixmap(dpy, root, w, h, 24);
      XImage* img = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(bgrx.data()), w, h, 32, 0);
      XPutImage(dpy, pm, DefaultGC(dpy, 0), img, 0, 0, 0, 0, w, h);
      // The pixels belong to the vector. XDestroyImage would otherwise free them as well.
      img->data = nullptr;
      XDestroyImage(img);
      XSetWindowAttributes a{};
      // The server paints a background pixmap by itself, so the child needs no event loop to
      // redraw the window.
      a.background_pixmap = pm;
      Window win = XCreateWindow(dpy, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &a);
      XStoreName(dpy, win, "Benchmark window");
      XMapWindow(dpy, win);
      // Waits until the server has handled the requests, so the window exists before its id
      // reaches the parent.
      XSync(dpy, False);
      unsigned long id = win;
      (void)!write(ready[1], &id, sizeof id);
      // The child blocks here to keep its X connection open, because the server destroys a
      // client's windows when the connection closes.
      char c;
      (void)!read(done[0], &c, 1);
      // _exit skips the exit handlers and static destructors copied from the parent by fork.
      _exit(0);
    }
    // With the parent's copy closed, the read below ends if the child dies before writing, and the
    // run aborts instead of hanging.
    close(ready[1]);
    close(done[0]);
    painter_done = done[1];
    if (read(ready[0], &window, sizeof window) != sizeof window) abort();
    close(ready[0]);
    capture = std::make_unique<DesktopCapture>(sink, static_cast<uint32_t>(getpid()));
    attach_x11(*capture, xvfb.display().c_str());
    // F8 must match the key that BM_KeyPressToEvent fakes.
    capture->start(static_cast<uint32_t>(window), std::string("F8"));
    std::string err;
    probe = x11::open_display(xvfb.display().c_str(), &err);
  }
  ~Scene() {
    // The capture goes first, while the window and the server it works on still exist. Then the
    // probe closes, the child is told to exit, and waitpid collects it.
    capture.reset();
    x11::close_display(probe);
    close(painter_done);
    waitpid(painter, nullptr, 0);
  }
};

// Scenes are kept per size for the whole run, so benchmarks of one size share a server and a
// window. The key packs the width into the upper 32 bits and the height into the lower.
Scene& scene(uint32_t w, uint32_t h) {
  static std::map<uint64_t, std::unique_ptr<Scene>> scenes;
  auto& s = scenes[(uint64_t(w) << 32) | h];
  if (!s) s = std::make_unique<Scene>(w, h);
  return *s;
}

void BM_KeyPressToEvent(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  Scene& s = scene(w, h);
  KeyCode f8 = XKeysymToKeycode(s.probe, XK_F8);
  // The scene may already have counted events from an earlier run, so waiting starts from the
  // present total.
  size_t seen = s.sink.count;
  for (auto _ : state) {
    XTestFakeKeyEvent(s.probe, f8, True, CurrentTime);
    XTestFakeKeyEvent(s.probe, f8, False, CurrentTime);
    // Xlib buffers requests; without the flush the key press could stay in this process while the
    // wait below blocks.
    XFlush(s.probe);
    s.sink.wait_for(++seen);
  }
  // Error events satisfy the wait too, so a failed capture is caught here rather than timed as a
  // good one.
  if (!s.sink.last_error.empty()) state.SkipWithError(s.sink.last_error.c_str());
}

void BM_Grab(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  Scene& s = scene(w, h);
  std::string err;
  auto desk = x11::Desktop::open(s.xvfb.display().c_str(), &err);
  for (auto _ : state) {
    auto list = desk->windows();
    // The scene has one application window, so the first list entry is taken as the target.
    auto mon = desk->monitor_for(list.value->at(0).frame.value());
    auto shot = desk->screenshot(*mon.value);
    benchmark::DoNotOptimize(shot.value->rgba.data());
  }
}

void BM_Crop(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  // The source is 64 pixels larger each way, leaving a border of 32 around the crop. The rows
  // cannot be taken as one block, since each is followed by pixels outside the rectangle.
  auto screen = ui_like(w + 64, h + 64);
  for (auto _ : state) benchmark::DoNotOptimize(crop_rgba(screen, w + 64, PixelRect{32, 32, w, h}).data());
}

void BM_EncodeFull(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  auto px = ui_like(w, h);
  size_t bytes = 0;
  for (auto _ : state) bytes = encode_webp(px.data(), w, h, true).value->size();
  state.counters["webp_bytes"] = double(bytes);
}

void BM_Thumbnail(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  auto px = ui_like(w, h);
  Size t = thumbnail_size(w, h);
  for (auto _ : state) {
    // Scaling and encoding are timed together; the target size is worked out once, before the
    // loop.
    auto small = downscale_box(px, w, h, t.width, t.height);
    benchmark::DoNotOptimize(encode_webp(small.data(), t.width, t.height, false).value->data());
  }
}

void BM_Serialise(benchmark::State& state) {
  auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  auto px = ui_like(w, h);
  // Encoded before the loop, so the time covers the data URLs, the JSON object and its dump. The
  // thumbnail below is 2000 filler bytes rather than a picture.
  auto full = *encode_webp(px.data(), w, h, true).value;
  std::vector<uint8_t> thumb(2000, 7);
  for (auto _ : state) {
    json step = build_desktop_step(w, h, webp_data_url(full), webp_data_url(thumb), "Benchmark window", "app", 0);
    benchmark::DoNotOptimize(step.dump().size());
  }
}

// The lossless effort the record leaves at the library default (method 4), against the others.
void BM_LosslessMethod(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  auto px = ui_like(w, h);
  size_t bytes = 0;
  for (auto _ : state) {
    WebPConfig c;
    // Fills in the library defaults, so it has to come before the fields set below.
    WebPConfigInit(&c);
    c.lossless = 1;
    // In lossless mode this value sets how hard the encoder tries, not how much detail is lost.
    c.quality = 75;
    c.alpha_compression = 0;
    c.method = int(state.range(0));
    c.image_hint = static_cast<WebPImageHint>(state.range(1));
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Must be set before the import, which would otherwise convert the pixels to YUV and lose
    // exact colours.
    pic.use_argb = 1;
    pic.width = int(w);
    pic.height = int(h);
    WebPMemoryWriter wr;
    WebPMemoryWriterInit(&wr);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &wr;
    WebPPictureImportRGBA(&pic, px.data(), int(w * 4));
    WebPEncode(&c, &pic);
    // The size is read before the writer is cleared. The picture and the writer own separate
    // memory, so both are released in each pass.
    bytes = wr.size;
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&wr);
  }
  state.counters["webp_bytes"] = double(bytes);
}

// Pasted after an arrow, so it starts with a bare call and continues the chain. It adds a full HD
// and a 4K run in milliseconds.
#define SIZES Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
// Wall time, because the work between key press and event happens outside the benchmark thread.
BENCHMARK(BM_KeyPressToEvent)->SIZES->UseRealTime()->Iterations(10);
BENCHMARK(BM_Grab)->SIZES->UseRealTime();
BENCHMARK(BM_Crop)->SIZES;
BENCHMARK(BM_EncodeFull)->SIZES;
BENCHMARK(BM_Thumbnail)->SIZES;
BENCHMARK(BM_Serialise)->SIZES;
// Six methods with two hints make twelve runs of three passes each.
BENCHMARK(BM_LosslessMethod)->ArgsProduct({{0, 1, 2, 3, 4, 6}, {WEBP_HINT_DEFAULT, WEBP_HINT_GRAPH}})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
