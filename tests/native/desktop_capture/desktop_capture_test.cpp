// The capture logic against a fake window system: geometry, pixels, keys, commands and the step record.
#include "desktop_capture/capture_image.h"
#include "desktop_capture/desktop_capture_service.h"
#include "fakes.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <climits>

using namespace qly;
using namespace qly::desktop;
using namespace qly::desktop::testing;

namespace {

// Decodes and insists that it decoded.
std::vector<uint8_t> decode_webp(const std::string& data_url, int& w, int& h) {
  auto px = decode_webp_data_url(data_url, w, h);
  // The check is non-fatal, so on a failed decode the caller still gets the empty vector back and
  // has to assert the size before it indexes pixels. Printing 40 characters keeps the log short,
  // as a data URL holds the whole image.
  EXPECT_FALSE(px.empty()) << data_url.substr(0, 40);
  return px;
}

// ---------------------------------------------------------------------------------------------------
// Geometry

struct GeometryCase {
  const char* name;
  uint32_t iw, ih;
  // The monitor and the frame share desktop coordinates, so the monitor's origin can be negative
  // or far to the right. The wanted rectangle is in pixels of an image iw by ih whose origin is
  // the monitor's corner.
  MonitorGeometry monitor;
  Frame frame;
  // No value means that nothing of the frame is left to capture, which differs from a rectangle of
  // size zero.
  std::optional<PixelRect> want;
};

TEST(DesktopCaptureGeometry, FrameMapsIntoTheMonitorImage) {
  // Each row follows one path: subtract the monitor's origin, scale by image size over monitor
  // size, round the edges, clamp them to the image. For the second monitor, 2000 - 1920 gives left
  // 80. Edges are rounded rather than the width: in "negative half clamps" the right edge is 1 x
  // 1.5 = 1.5, rounded to 2, so the width is 2 - 0 = 2, whereas scaling the width of 2 would give
  // 3.
  const GeometryCase cases[] = {
      {"inside", 1920, 1080, {0, 0, 1920, 1080}, {100, 50, 800, 600}, PixelRect{100, 50, 800, 600}},
      {"second monitor to the right", 1280, 1024, {1920, 0, 1280, 1024}, {2000, 100, 400, 300}, PixelRect{80, 100, 400, 300}},
      {"monitor left of the primary", 1920, 1080, {-1920, 0, 1920, 1080}, {-1800, 100, 300, 200}, PixelRect{120, 100, 300, 200}},
      {"partly off the left edge", 1000, 800, {0, 0, 1000, 800}, {-100, 10, 300, 200}, PixelRect{0, 10, 200, 200}},
      {"partly off the bottom right", 1000, 800, {0, 0, 1000, 800}, {900, 700, 300, 300}, PixelRect{900, 700, 100, 100}},
      {"larger than the monitor", 1000, 800, {0, 0, 1000, 800}, {-50, -50, 5000, 4000}, PixelRect{0, 0, 1000, 800}},
      {"one pixel", 1000, 800, {0, 0, 1000, 800}, {999, 799, 1, 1}, PixelRect{999, 799, 1, 1}},
      {"wholly off to the right", 1000, 800, {0, 0, 1000, 800}, {1000, 10, 300, 200}, std::nullopt},
      {"minimised far away", 1000, 800, {0, 0, 1000, 800}, {-32000, -32000, 160, 28}, std::nullopt},
      {"zero width", 1000, 800, {0, 0, 1000, 800}, {10, 10, 0, 200}, std::nullopt},
      {"zero height", 1000, 800, {0, 0, 1000, 800}, {10, 10, 200, 0}, std::nullopt},
      // A screenshot at twice the monitor's size (a scaled desktop) scales the frame with it.
      {"image twice the monitor", 3840, 2160, {0, 0, 1920, 1080}, {10, 10, 100, 50}, PixelRect{20, 20, 200, 100}},
      // sx = 1.5: 1.5 rounds to 2 and 3.0 stays 3; -1.5 rounds away from zero and clamps to 0.
      {"halves round away from zero", 3, 2, {0, 0, 2, 2}, {1, 0, 1, 1}, PixelRect{2, 0, 1, 1}},
      {"negative half clamps", 3, 2, {0, 0, 2, 2}, {-1, 0, 2, 1}, PixelRect{0, 0, 2, 1}},
      // Edges are 32-bit: a far edge past INT32_MAX wraps negative and leaves nothing to capture.
      {"far edge wraps", 1000, 800, {0, 0, 1000, 800}, {INT32_MAX - 10, 0, 100, 100}, std::nullopt},
      {"huge width reads negative", 1000, 800, {0, 0, 1000, 800}, {0, 0, 0x90000000u, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = frame_in_image(c.iw, c.ih, c.monitor, c.frame);
    // This one is fatal because the lines below read through c.want, which is valid only when both
    // sides agree that there is a rectangle. The name streamed in tells which row failed.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->left, c.want->left) << c.name;
      EXPECT_EQ(got->top, c.want->top) << c.name;
      EXPECT_EQ(got->width, c.want->width) << c.name;
      EXPECT_EQ(got->height, c.want->height) << c.name;
    }
  }
}

// The wanted boxes are centred on the image, with a size that follows the image between limits.
// For 1000 x 700 the box is 180 x 42, so x = (1000 - 180) / 2 = 410 and y = (700 - 42) / 2 = 329.
// Small images get the minimum of 80 x 32 and large ones the maximum of 320 x 90, so on a small
// image the box sticks out and its corner goes negative.
TEST(DesktopCaptureGeometry, TargetBoxAndThumbnailSize) {
  struct Case {
    uint32_t W, H;
    TargetBox box;
    // Thumbnails are at most 72 wide and are not enlarged: 50 x 40 stays as it is. The height
    // keeps the proportion, with its fraction dropped and at least 1: 2160 x 72 / 3840 = 40.5
    // gives 40, and 10 x 72 / 2000 = 0.36 gives 1. The height has no limit of its own, as the 72 x
    // 16383 row shows.
    Size thumb;
  } cases[] = {
      {1000, 700, {410, 329, 180, 42, 500, 350}, {72, 50}},
      {50, 40, {-15, 4, 80, 32, 25, 20}, {50, 40}},
      {2000, 10, {840, -11, 320, 32, 1000, 5}, {72, 1}},
      {1, 1, {-39.5, -15.5, 80, 32, 0.5, 0.5}, {1, 1}},
      {3840, 2160, {1760, 1035, 320, 90, 1920, 1080}, {72, 40}},
      {72, 16383, {-4, 8146.5, 80, 90, 36, 8191.5}, {72, 16383}},
  };
  for (const auto& c : cases) {
    TargetBox b = target_box(c.W, c.H);
    // The box is in doubles because centring yields halves, such as y = (1 - 32) / 2 = -15.5 for
    // the 1 x 1 image. EXPECT_DOUBLE_EQ allows for the last few bits of rounding.
    EXPECT_DOUBLE_EQ(b.x, c.box.x) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(b.y, c.box.y) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(b.w, c.box.w) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(b.h, c.box.h) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(b.click_x, c.box.click_x) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(b.click_y, c.box.click_y) << c.W << "x" << c.H;
    Size t = thumbnail_size(c.W, c.H);
    EXPECT_EQ(t.width, c.thumb.width) << c.W << "x" << c.H;
    EXPECT_EQ(t.height, c.thumb.height) << c.W << "x" << c.H;
  }
}

// ---------------------------------------------------------------------------------------------------
// Pixels and text

TEST(DesktopCapturePixels, CropTakesTheRectangleRowByRow) {
  // 4 x 3 image whose pixel (x, y) is (x, y, 10x+y, 255).
  std::vector<uint8_t> img;
  // Since the pixel value encodes its own position, a wrong stride or swapped axes show up as
  // wrong numbers instead of passing by chance.
  for (uint8_t y = 0; y < 3; ++y)
    for (uint8_t x = 0; x < 4; ++x) img.insert(img.end(), {x, y, uint8_t(10 * x + y), 255});
  // The second argument is the source width in pixels, from which the row stride of 4 x 4 = 16
  // bytes follows. The rectangle starts at (1, 1), so the first byte copied is at 1 x 16 + 1 x 4 =
  // 20.
  auto cut = crop_rgba(img, 4, PixelRect{1, 1, 2, 2});
  std::vector<uint8_t> want = {1, 1, 11, 255, 2, 1, 21, 255, 1, 2, 12, 255, 2, 2, 22, 255};
  EXPECT_EQ(cut, want);
  // The bottom right pixel ends exactly at the end of the buffer, so this covers the last valid
  // offset.
  EXPECT_EQ(crop_rgba(img, 4, PixelRect{3, 2, 1, 1}), (std::vector<uint8_t>{3, 2, 32, 255}));
}

TEST(DesktopCapturePixels, BoxFilterAveragesAndTruncates) {
  // 5 x 2 source, one channel varying: columns 0..4 hold 0, 10, 21, 30, 41 in row 0 and +1 in row 1.
  std::vector<uint8_t> src;
  // The sums are chosen to leave a remainder, so a filter that rounds gives different results from
  // one that truncates: 177 / 6 = 29.5 for the last three columns if one value were lost, but 187
  // / 6 = 31.16 for the full block.
  const uint8_t row0[5] = {0, 10, 21, 30, 41};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) src.insert(src.end(), {uint8_t(row0[x] + y), 200, uint8_t(y * 255), 255});
  // 5 -> 2 columns: blocks [0,2) and [2,5); 2 -> 1 rows: both rows.
  auto out = downscale_box(src, 5, 2, 2, 1);
  // Two pixels of four bytes. It is fatal because the checks below index up to out[4].
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], (0 + 10 + 1 + 11) / 4);            // 5 (5.5 truncated)
  EXPECT_EQ(out[4], (21 + 30 + 41 + 22 + 31 + 42) / 6);  // 31 (31.16 truncated)
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[2], 127);  // (0 + 255) / 2 truncated
  EXPECT_EQ(out[3], 255);
  // Same size is a copy.
  EXPECT_EQ(downscale_box(src, 5, 2, 5, 2), src);
}

TEST(DesktopCapturePixels, Base64MatchesRfc4648) {
  // The lengths run through the three padding cases: one byte over a multiple of three gives two
  // equals signs, two bytes over give one, none over gives none. The 0xff 0xfe 0xfd row needs the
  // slash of the standard alphabet. The two zero bytes are built with an explicit length, because
  // a plain literal would end at the first of them.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(in.data()), in.size()), want) << want;
}

TEST(DesktopCapturePixels, WebPLosslessRoundTripsAndRefusesOversizedImages) {
  std::vector<uint8_t> img;
  // The odd dimensions and the mixed channels give a picture with no even row size or flat areas
  // to hide a mistake in. The red channel wraps once: x = 52 gives 260, stored as 4.
  for (uint32_t y = 0; y < 37; ++y)
    for (uint32_t x = 0; x < 53; ++x) img.insert(img.end(), {uint8_t(x * 5), uint8_t(y * 7), uint8_t(x ^ y), 255});
  // The last argument asks for lossless coding, without which the byte for byte comparison at the
  // end could not hold.
  auto enc = encode_webp(img.data(), 53, 37, true);
  ASSERT_TRUE(enc.value) << enc.error;
  int w = 0, h = 0;
  auto back = decode_webp(webp_data_url(*enc.value), w, h);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(h, 37);
  EXPECT_EQ(back, img);

  // One pixel wider than WebP can store. A single row keeps the buffer at 65536 bytes, and the
  // error text has to name the limit so that the user learns why.
  std::vector<uint8_t> wide(size_t(16384) * 4, 255);
  auto refused = encode_webp(wide.data(), 16384, 1, true);
  EXPECT_FALSE(refused.value);
  EXPECT_NE(refused.error.find("16383"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Keys

TEST(DesktopCaptureKeys, RequestedKeyChoosesARow) {
  // An unknown or empty request is not an error but falls back to F9. Matching trims blanks at
  // both ends, Unicode ones included, and ignores ASCII case; the answer carries the table's own
  // spelling whatever the request looked like.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "F9"},
      {"F8", "F8"},
      {"f6", "F6"},
      {"  CTRL+SHIFT+S \t", "Ctrl+Shift+S"},
      {"ctrl+shift+s", "Ctrl+Shift+S"},
      {"alt+f9", "Alt+F9"},
      {"Ctrl+F9", "Ctrl+F9"},
      {"\xE2\x80\x83" "ctrl+f9" "\xC2\xA0", "Ctrl+F9"},  // em space and no-break space trimmed
      {"F10", "F9"},
      {"", "F9"},
      {"   ", "F9"},
      {"Ctrl + F9", "F9"},  // inner blanks are not trimmed
      {"\xC4\xB0" "F8", "F9"},  // non-ASCII letters are not folded
  };
  for (const auto& [wanted, label] : cases) EXPECT_EQ(choose_hotkey(wanted).label, label) << wanted.value_or("(none)");
  // Label and accelerator are separate strings: the label is for display, the accelerator is what
  // gets registered. This row is the one where the two differ in case. EXPECT_STREQ is needed to
  // compare the characters rather than the pointers.
  EXPECT_STREQ(choose_hotkey(std::string("CTRL+SHIFT+S")).accelerator, "ctrl+shift+s");
}

// ---------------------------------------------------------------------------------------------------
// Commands

constexpr uint32_t kOwnPid = 4242;

// The default pid differs from kOwnPid, so an entry counts as another program's window unless a
// test says otherwise. Every field is filled in here; a test that needs an unreadable one resets
// the optional afterwards.
WindowEntry window(uint64_t handle, std::string title, std::string app, Frame f, bool fg = false, bool minimised = false,
                   uint32_t pid = 100) {
  WindowEntry w;
  w.handle = handle;
  w.title = std::move(title);
  w.app_name = std::move(app);
  w.frame = f;
  w.foreground = fg;
  w.minimised = minimised;
  w.pid = pid;
  return w;
}

// Commands go through the dispatcher as the page would send them, while the window system and the
// keys behind them are fakes. Tests steer the fakes through lib and keys and look at the outcome
// in the answer, the state copy and the sink.
struct DesktopCaptureCommands : ::testing::Test {
  RecordingSink sink;
  Runtime rt{1, 1};
  Dispatcher d{rt};
  // Both fakes are owned by capture once attached. These pointers just observe them and must not
  // be used after capture is gone.
  FakeLibrary* lib = nullptr;
  FakeShortcuts* keys = nullptr;
  std::unique_ptr<DesktopCapture> capture;
  TextStore texts{"/nonexistent"};

  void SetUp() override {
    // The clock is fixed so that a step's timestamp can be compared exactly.
    capture = std::make_unique<DesktopCapture>(sink, kOwnPid, [] { return int64_t(1700000000123); }, &texts);
    auto l = std::make_unique<FakeLibrary>();
    auto k = std::make_unique<FakeShortcuts>();
    // The raw pointers have to be taken before the moves below, which leave l and k null.
    lib = l.get();
    keys = k.get();
    capture->attach(std::move(l), std::move(k));
    add_desktop_capture_commands(d, *capture);
  }

  // The answer is read as soon as invoke returns, so this suits commands that have answered by
  // then. A refused name fails the test but still returns the probe's initial answer.
  Answer call(const std::string& name, const std::string& args = "{}") {
    auto probe = std::make_shared<SyncProbe>();
    EXPECT_TRUE(d.invoke(name, args, probe)) << name;
    return probe->a;
  }
  // The copy is made inside with(), so the checks work on one consistent snapshot and hold no
  // access to the live state while further commands run.
  DesktopCaptureState state() {
    DesktopCaptureState copy;
    capture->state().with([&](DesktopCaptureState& s) { copy = s; });
    return copy;
  }
};

TEST_F(DesktopCaptureCommands, FixedAnswers) {
  auto opts = call("capture_hotkey_options");
  EXPECT_TRUE(opts.ok);
  // The text is compared whole, so field order and table order count too. The last row shows the
  // lower case accelerator next to its mixed case label.
  EXPECT_EQ(opts.text,
            R"([{"accelerator":"F9","label":"F9"},{"accelerator":"F8","label":"F8"},{"accelerator":"F6","label":"F6"},)"
            R"({"accelerator":"Ctrl+F9","label":"Ctrl+F9"},{"accelerator":"Alt+F9","label":"Alt+F9"},)"
            R"({"accelerator":"ctrl+shift+s","label":"Ctrl+Shift+S"}])");
  auto avail = call("desktop_capture_available");
  EXPECT_TRUE(avail.ok);
  EXPECT_EQ(avail.text, "true");
}

TEST_F(DesktopCaptureCommands, ListKeepsVisibleNamedWindowsInOrder) {
  WindowEntry unreadable;  // nothing readable: no title, no name, no frame
  unreadable.handle = 9;
  WindowEntry unread_min = window(10, "Unknown state", "app", {0, 0, 10, 10});
  unread_min.minimised.reset();  // an unreadable minimised state counts as not minimised
  // Ids are the low 32 bits of the handle: 0x100000007 becomes 7. The window with handle 7 has the
  // same id, and both stay in the list, so the listing does not remove duplicates. One of title
  // and app name is enough to be listed.
  lib->list = Outcome<std::vector<WindowEntry>>::ok({
      window(0x100000007ULL, "Editor", "gedit", {0, 0, 800, 600}),
      window(2, "", "", {0, 0, 800, 600}),               // nameless
      window(3, "Zero", "z", {0, 0, 0, 600}),             // no width
      window(4, "Zero", "z", {0, 0, 600, 0}),             // no height
      window(5, "Mini", "m", {-32000, -32000, 160, 28}, false, true),
      window(6, "", "term", {5, 5, 300, 200}),
      window(7, "Caf\xC3\xA9", "", {-10, -10, 20, 30}),
      unreadable,
      unread_min,
  });
  auto a = call("list_capture_windows");
  ASSERT_TRUE(a.ok) << a.text;
  // The order is that of the library, with the rejected windows dropped. The row with the accented
  // title is an ordinary literal because raw strings do not process the byte escapes; the name
  // must come out as plain UTF-8, not as a JSON escape.
  EXPECT_EQ(a.text,
            R"([{"id":7,"title":"Editor","app_name":"gedit","width":800,"height":600},)"
            R"({"id":6,"title":"","app_name":"term","width":300,"height":200},)"
            "{\"id\":7,\"title\":\"Caf\xC3\xA9\",\"app_name\":\"\",\"width\":20,\"height\":30},"
            R"({"id":10,"title":"Unknown state","app_name":"app","width":10,"height":10}])");

  // No windows is a successful, empty answer, while a failing library is an error with the reason
  // appended. The page can thus tell an empty desktop from a broken one.
  lib->list = Outcome<std::vector<WindowEntry>>::ok({});
  EXPECT_EQ(call("list_capture_windows").text, "[]");
  lib->list = Outcome<std::vector<WindowEntry>>::fail("the X server went away");
  auto f = call("list_capture_windows");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.text, "Could not list windows: the X server went away");
}

TEST_F(DesktopCaptureCommands, StartChoosesKeyAndLeavesExactlyOneRegistered) {
  struct Case {
    const char* args;
    const char* label;
    const char* accelerator;
  } cases[] = {
      {R"({})", "F9", "F9"},
      {R"({"hotkey":null,"windowId":null})", "F9", "F9"},
      {R"({"hotkey":" CTRL+SHIFT+S "})", "Ctrl+Shift+S", "ctrl+shift+s"},
      {R"({"hotkey":"alt+f9"})", "Alt+F9", "Alt+F9"},
      {R"({"hotkey":"F12"})", "F9", "F9"},
      {R"({"hotkey":"F8","extra":[1,2]})", "F8", "F8"},
  };
  // There is no stop between the rows, so each start runs over the session of the row before and
  // must replace its key. That is what makes the set comparison meaningful: a key left over from
  // the last row would appear as a second element.
  for (const auto& c : cases) {
    auto a = call("start_desktop_capture", c.args);
    ASSERT_TRUE(a.ok) << c.args << " " << a.text;
    // The answer is the label as a JSON string, quotes included, whereas the registered key is the
    // accelerator.
    EXPECT_EQ(a.text, json(c.label).dump()) << c.args;
    EXPECT_EQ(keys->registered, std::set<std::string>{c.accelerator}) << c.args;
    EXPECT_TRUE(state().active);
  }
  // Every start releases all six keys in table order before claiming its own.
  keys->log.clear();
  call("start_desktop_capture", R"({"hotkey":"F6"})");
  // A minus marks a release and a plus a claim. Five of the six released keys were not held, so
  // releasing has to cope with keys that are not registered. Claiming comes last, since a start
  // with the same key as before would otherwise collide with itself or drop the new claim.
  EXPECT_EQ(keys->log, (std::vector<std::string>{"-F9", "-F8", "-F6", "-Ctrl+F9", "-Alt+F9", "-ctrl+shift+s", "+F6"}));

  EXPECT_EQ(call("stop_desktop_capture").text, "null");
  EXPECT_TRUE(keys->registered.empty());
  EXPECT_FALSE(state().active);
  EXPECT_EQ(call("stop_desktop_capture").text, "null");  // nothing armed
}

TEST_F(DesktopCaptureCommands, StartWithWindowId) {
  // The handle 0x500000021 has the low half 0x21, which is 33. The listing would leave this window
  // out, but locking looks it up by id without those filters.
  lib->list = Outcome<std::vector<WindowEntry>>::ok({window(0x500000021ULL, "", "", {0, 0, 0, 0}, false, true)});
  // A minimised, nameless, zero-sized window is accepted; the id is the handle's low 32 bits.
  auto a = call("start_desktop_capture", R"({"windowId":33,"hotkey":"F8"})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(state().window_id, std::optional<uint32_t>(33));

  // An unknown id fails and leaves the armed session and its key as they were.
  auto missing = call("start_desktop_capture", R"({"windowId":2,"hotkey":"F9"})");
  // The window is looked up before any key is released. With the order reversed, a mistyped id
  // would cost the user the running session's key.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "No open window has id 2. Pick one from the window list — the id, not its position in the list.");
  EXPECT_TRUE(state().active);
  EXPECT_EQ(state().window_id, std::optional<uint32_t>(33));
  EXPECT_EQ(keys->registered, std::set<std::string>{"F8"});

  lib->list = Outcome<std::vector<WindowEntry>>::fail("BadWindow");
  auto broken = call("start_desktop_capture", R"({"windowId":33})");
  EXPECT_EQ(broken.text, "Could not list windows: BadWindow");
  // A failing list stops the start at the same point as an unknown id, so F8 is still held.
  EXPECT_EQ(keys->registered, std::set<std::string>{"F8"});

  // Wrong types are refused before the body runs.
  keys->log.clear();
  // The values sit just outside what a 32-bit unsigned id can hold: below zero, 2^32 itself, a
  // fraction, and a number in quotes. The last one puts a number where the hotkey needs text.
  for (const char* args : {R"({"windowId":-1})", R"({"windowId":4294967296})", R"({"windowId":"3"})",
                           R"({"windowId":1.5})", R"({"hotkey":9})"}) {
    auto bad = call("start_desktop_capture", args);
    EXPECT_FALSE(bad.ok) << args;
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The rest of the message is left open.
    EXPECT_EQ(bad.text.rfind("invalid args `", 0), 0u) << bad.text;
  }
  // An empty log proves more than the registered set would: the keys were not even released and
  // claimed again.
  EXPECT_TRUE(keys->log.empty());
}

TEST_F(DesktopCaptureCommands, KeyHeldElsewhereLeavesSessionArmedWithoutKey) {
  call("start_desktop_capture", R"({"hotkey":"F8"})");
  // The fake now refuses this key as if another program had it.
  keys->held_elsewhere = {"Ctrl+F9"};
  auto a = call("start_desktop_capture", R"({"hotkey":"ctrl+f9"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not claim Ctrl+F9. Another program may already be using it, so pick a different key. "
                    "(HotKey already registered)");
  // By the time the claim fails, F8 has been released and the new session stored, so the result is
  // an armed session with no key. A later stop or start cleans this up.
  EXPECT_TRUE(state().active);
  EXPECT_TRUE(keys->registered.empty());
  EXPECT_EQ(call("stop_desktop_capture").text, "null");
  EXPECT_FALSE(state().active);
}

TEST_F(DesktopCaptureCommands, PoisonedStateIsReported) {
  call("start_desktop_capture", R"({"hotkey":"F8"})");
  // The exception passes through with() to the caller and leaves the state marked unusable, so
  // later users get an error instead of half-changed data.
  EXPECT_THROW(capture->state().with([](DesktopCaptureState&) { throw std::runtime_error("boom"); }), std::runtime_error);
  keys->log.clear();
  auto a = call("start_desktop_capture", R"({"hotkey":"F6"})");
  EXPECT_EQ(a.text, "Capture state unavailable.");
  EXPECT_TRUE(keys->log.empty());  // no key touched
  // Stopping must still work in this condition, because otherwise the F8 claimed at the top would
  // stay taken with no way to give it back.
  EXPECT_EQ(call("stop_desktop_capture").text, "null");
  EXPECT_TRUE(keys->registered.empty());
  EXPECT_EQ(capture->capture_step(), std::optional<std::string>("Capture state unavailable."));
}

// ---------------------------------------------------------------------------------------------------
// One capture

TEST(DesktopCaptureStep, RecordTextIsExact) {
  // The size is the one from the geometry table, so the rect is the same 410, 329, 180 x 42 box
  // and the click point the centre. Geometry comes out as doubles with a trailing .0, while the
  // viewport and scroll values are integers; the text comparison would notice a change of type.
  json step = build_desktop_step(1000, 700, "data:image/webp;base64,FULL", "data:image/webp;base64,THUMB", "Notes",
                                 "gedit", 1700000000123);
  EXPECT_EQ(step.dump(),
            R"({"captureSource":"desktop","clickPoint":{"x":500.0,"y":350.0},"css":"",)"
            R"("html":"<body style=\"margin:0\"><img src=\"data:image/webp;base64,FULL\" )"
            R"(style=\"display:block;width:100%;height:auto\" alt=\"\"></body>","htmlAttrs":"",)"
            R"("rect":{"h":42.0,"w":180.0,"x":410.0,"y":329.0},"scrollX":0,"scrollY":0,)"
            R"("thumbnail":"data:image/webp;base64,THUMB","timestamp":1700000000123,"title":"Notes",)"
            R"("url":"app://gedit","viewport":{"h":700,"w":1000}})");

  // The two names stand in for each other in opposite directions: the title falls back to the app
  // name, the url to the title. With neither, the title is empty and the url is the bare scheme.
  struct Case {
    const char *title, *app, *want_title, *want_url;
  } names[] = {
      {"Notes", "", "Notes", "app://Notes"},
      {"", "gedit", "gedit", "app://gedit"},
      {"", "", "", "app://"},
  };
  for (const auto& c : names) {
    json s = build_desktop_step(50, 40, "u", "t", c.title, c.app, 0);
    EXPECT_EQ(s["title"], c.want_title);
    EXPECT_EQ(s["url"], c.want_url);
    EXPECT_EQ(s["rect"].dump(), R"({"h":32.0,"w":80.0,"x":-15.0,"y":4.0})");
    EXPECT_EQ(s["clickPoint"].dump(), R"({"x":25.0,"y":20.0})");
  }
}

struct DesktopCaptureRun : DesktopCaptureCommands {
  // A 300 x 200 screen whose pixel (x, y) is (x, y, x + y, 255) modulo 256.
  void SetUp() override {
    // The base must run first, since it creates the fakes that lib points to.
    DesktopCaptureCommands::SetUp();
    RgbaImage img{300, 200, {}};
    for (uint32_t y = 0; y < 200; ++y)
      for (uint32_t x = 0; x < 300; ++x) img.pixels.insert(img.pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), 255});
    lib->shot = Outcome<RgbaImage>::ok(std::move(img));
    // The monitor has the image's size and origin 0, 0, so frames map to pixels one to one unless
    // a test changes this.
    lib->monitor = Outcome<MonitorInfo>::ok(MonitorInfo{0, 0, 300u, 200u});
  }
  // Calls capture_step directly rather than through the key handler, so the result is there on
  // return with no waiting. No value means no error; otherwise it is the message for the user.
  std::optional<std::string> arm_and_capture(const std::string& args = "{}") {
    auto a = call("start_desktop_capture", args);
    EXPECT_TRUE(a.ok) << a.text;
    return capture->capture_step();
  }
};

TEST_F(DesktopCaptureRun, ForegroundWindowBecomesAStep) {
  // All four are marked as in front, so the choice rests on the other rules: the first is this
  // program's own, the second is minimised, the third is the first one left and wins over the
  // fourth. Its frame runs from -20 to 100, so 100 of its 120 columns are visible.
  lib->list = Outcome<std::vector<WindowEntry>>::ok({
      window(1, "Ours", "quillory", {0, 0, 300, 200}, true, false, kOwnPid),  // never our own
      window(2, "Minimised", "m", {-32000, -32000, 100, 100}, true, true),
      window(3, "Calc", "gnome-calculator", {-20, 50, 120, 60}, true),
      window(4, "Later", "x", {0, 0, 10, 10}, true),
  });
  ASSERT_EQ(arm_and_capture(), std::nullopt);
  auto events = sink.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "capture-step-received");
  const std::string& text = events[0].second;
  json step = json::parse(text);

  // Keys in sorted order at the top level and inside rect.
  std::vector<std::string> order;
  for (auto it = step.begin(); it != step.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"captureSource", "clickPoint", "css", "html", "htmlAttrs", "rect", "scrollX",
                                             "scrollY", "thumbnail", "timestamp", "title", "url", "viewport"}));
  // For a 100 x 60 cut-out both sizes are at their minimum of 80 x 32, which puts the corner at
  // (100 - 80) / 2 = 10 and (60 - 32) / 2 = 14. The raw text is searched because parsing would
  // lose the original key order.
  EXPECT_NE(text.find(R"("rect":{"h":32.0,"w":80.0,"x":10.0,"y":14.0})"), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(step["viewport"].dump(), R"({"h":60,"w":100})");  // cut at the monitor's left edge
  EXPECT_EQ(step["title"], "Calc");
  EXPECT_EQ(step["url"], "app://gnome-calculator");
  EXPECT_EQ(step["timestamp"], 1700000000123);

  // The full image is the exact cut-out; the thumbnail is 72 pixels wide.
  std::string html = step["html"];
  const std::string head = "<body style=\"margin:0\"><img src=\"";
  const std::string tail = "\" style=\"display:block;width:100%;height:auto\" alt=\"\"></body>";
  // Fatal, because the substr call below cuts the data URL out by the lengths of head and tail.
  ASSERT_EQ(html.rfind(head, 0), 0u);
  ASSERT_EQ(html.substr(html.size() - tail.size()), tail);
  int w = 0, h = 0;
  auto pixels = decode_webp(html.substr(head.size(), html.size() - head.size() - tail.size()), w, h);
  ASSERT_EQ(w, 100);
  ASSERT_EQ(h, 60);
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 100; ++x) {
      // The cut-out begins at column 0 and row 50 of the screen, so its pixel (x, y) must hold the
      // screen's values for (x, y + 50). The lossless full image allows an exact comparison.
      const uint8_t* p = &pixels[(y * 100 + x) * 4];
      ASSERT_EQ(p[0], uint8_t(x)) << x << "," << y;
      ASSERT_EQ(p[1], uint8_t(y + 50));
      ASSERT_EQ(p[2], uint8_t(x + y + 50));
      ASSERT_EQ(p[3], 255);
    }
  decode_webp(step["thumbnail"], w, h);
  EXPECT_EQ(w, 72);
  // 60 x 72 / 100 = 43.2, with the fraction dropped.
  EXPECT_EQ(h, 43);
}

// A capture whose page is large is kept, so that the page can send back a reference to it.
TEST_F(DesktopCaptureRun, ALargeCaptureIsKeptAndReferenced) {
  RgbaImage noise{300, 200, {}};
  std::uint32_t seed = 12345;
  // Noise barely compresses, which is what makes the page large. The fixed seed gives the same
  // picture in each run, unsigned overflow wraps by definition, and the shift skips the low bits,
  // which repeat quickly in such a generator.
  for (std::size_t i = 0; i < 300 * 200 * 4; ++i) noise.pixels.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
  lib->shot = Outcome<RgbaImage>::ok(std::move(noise));
  lib->list = Outcome<std::vector<WindowEntry>>::ok({window(3, "Noise", "n", {0, 0, 300, 200}, true)});
  ASSERT_EQ(arm_and_capture(), std::nullopt);
  auto events = sink.snapshot();
  ASSERT_EQ(events.size(), 1u);
  json step = json::parse(events[0].second);
  // Guards the test itself: below this size no reference would be due, and the checks after it
  // would say nothing.
  ASSERT_GE(step["html"].get<std::string>().size(), kTextRefMin);
  ASSERT_TRUE(step.contains("qlyTextRefs")) << events[0].second.substr(0, 200);
  EXPECT_EQ(step["qlyTextRefs"].size(), 1u) << "the css is short";
  std::string html;
  // The reference has to lead back to exactly the text that was sent. The event still carries the
  // full html beside it.
  EXPECT_TRUE(texts.append(step["qlyTextRefs"]["html"].get<std::string>(), html));
  EXPECT_EQ(html, step["html"]);
}

TEST_F(DesktopCaptureRun, NothingHappensWithoutASessionOrOnRelease) {
  lib->list = Outcome<std::vector<WindowEntry>>::ok({window(3, "Calc", "c", {0, 0, 100, 100}, true)});
  // Without a session a capture is silently skipped: no error, and no screenshot taken.
  EXPECT_EQ(capture->capture_step(), std::nullopt);
  EXPECT_EQ(lib->screenshots, 0);
  // False stands for the key's release. One comes before the session and one during it, as a
  // release could be wrongly handled in either case.
  capture->on_hotkey(false);
  call("start_desktop_capture");
  capture->on_hotkey(false);
  // A press with a failing list is the marker: captures run in order, so once its error is here the
  // releases before it have been handled.
  lib->list = Outcome<std::vector<WindowEntry>>::fail("gone");
  capture->on_hotkey(true);
  // Presses are handled on another thread, so the test has to wait for the event before reading
  // the sink.
  ASSERT_TRUE(sink.wait_for(1));
  auto events = sink.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "desktop-capture-error");
  // The payload is a JSON string, hence the quotes inside the raw literal.
  EXPECT_EQ(events[0].second, R"("Could not list windows: gone")");
  EXPECT_EQ(lib->screenshots, 0);
}

TEST_F(DesktopCaptureRun, FailuresGiveTheirMessages) {
  const Frame on{10, 10, 50, 50};
  struct Case {
    const char* name;
    // Each row changes just the part that should fail; the loop below sets up a desktop that would
    // otherwise capture well.
    std::function<void(DesktopCaptureRun&)> arrange;
    const char* start_args;
    std::string message;
  } cases[] = {
      {"list fails", [](DesktopCaptureRun& f) { f.lib->list = Outcome<std::vector<WindowEntry>>::fail("no X"); }, "{}",
       "Could not list windows: no X"},
      {"locked window closed",
       [](DesktopCaptureRun& f) { f.lib->list = Outcome<std::vector<WindowEntry>>::ok({window(8, "B", "b", {0, 0, 5, 5})}); },
       R"({"windowId":7})", "That window was closed. Stop recording, reopen it, and start a new session."},
      {"own window in front",
       [on](DesktopCaptureRun& f) {
         // The other window is capturable but not in front. It must not be taken as a substitute,
         // because the user would then record a window they did not choose.
         f.lib->list = Outcome<std::vector<WindowEntry>>::ok(
             {window(1, "Quillory", "quillory", on, true, false, kOwnPid), window(2, "Other", "o", on, false)});
       },
       "{}", "Nothing to capture. Click the window you want to record so it is in front, then press the key again."},
      {"front window frame unreadable",
       [](DesktopCaptureRun& f) {
         // A window in front whose frame cannot be read gives the same message as having no
         // candidate, since there is no area to cut out.
         WindowEntry w = window(1, "A", "a", {}, true);
         w.frame.reset();
         f.lib->list = Outcome<std::vector<WindowEntry>>::ok({w});
       },
       "{}", "Nothing to capture. Click the window you want to record so it is in front, then press the key again."},
      {"no monitor", [](DesktopCaptureRun& f) { f.lib->monitor = Outcome<MonitorInfo>::fail("RandR is missing"); }, "{}",
       "Could not find the monitor for that window: RandR is missing"},
      {"screenshot fails", [](DesktopCaptureRun& f) { f.lib->shot = Outcome<RgbaImage>::fail("BadMatch"); }, "{}",
       "Could not capture the screen: BadMatch"},
      {"empty screenshot", [](DesktopCaptureRun& f) { f.lib->shot = Outcome<RgbaImage>::ok(RgbaImage{0, 10, {}}); }, "{}",
       "The screen captured as empty."},
      {"locked window minimised",
       [](DesktopCaptureRun& f) {
         f.lib->list = Outcome<std::vector<WindowEntry>>::ok({window(7, "B", "b", {-32000, -32000, 160, 28}, false, true)});
       },
       R"({"windowId":7})", "That window is off screen or has no visible area."},
      {"too large for WebP",
       [](DesktopCaptureRun& f) {
         // Screen, monitor and window all get the same size, so there is no scaling or clipping
         // and the full 16400 columns reach the encoder.
         f.lib->shot = Outcome<RgbaImage>::ok(solid(16400, 1, 1, 2, 3));
         f.lib->monitor = Outcome<MonitorInfo>::ok(MonitorInfo{0, 0, 16400u, 1u});
         f.lib->list = Outcome<std::vector<WindowEntry>>::ok({window(3, "W", "w", {0, 0, 16400, 1}, true)});
       },
       "{}", "Could not encode the capture: the image is 16400 x 1 pixels; WebP holds at most 16383 in each direction"},
      {"editor does not take it", [](DesktopCaptureRun& f) { f.sink.accept = false; }, "{}",
       "Could not deliver the capture to the editor: the page's event queue did not accept it"},
  };
  for (const auto& c : cases) {
    // Everything is set afresh because the row before has altered it. The session is not stopped
    // in between, so a start without a window id must also drop the previous lock; otherwise the
    // "own window in front" row would report window 7 as closed.
    lib->list = Outcome<std::vector<WindowEntry>>::ok({window(7, "Locked", "l", on), window(3, "Front", "f", on, true)});
    lib->monitor = Outcome<MonitorInfo>::ok(MonitorInfo{0, 0, 300u, 200u});
    lib->shot = Outcome<RgbaImage>::ok(solid(300, 200, 9, 9, 9));
    sink.accept = true;
    auto started = call("start_desktop_capture", c.start_args);
    ASSERT_TRUE(started.ok) << c.name << ": " << started.text;
    c.arrange(*this);  // after the start, which checks a locked window's id against the list
    EXPECT_EQ(capture->capture_step(), std::optional<std::string>(c.message)) << c.name;
    EXPECT_TRUE(state().active) << c.name;  // a failure does not end the session
  }
}

// A press while this program is in front fails, but the key came through, so it still works: the
// session and its key stay, and the next press with another window in front takes the step.
TEST_F(DesktopCaptureRun, FailedPressKeepsTheKeyForTheNextPress) {
  const Frame on{10, 10, 50, 50};
  lib->list = Outcome<std::vector<WindowEntry>>::ok(
      {window(1, "Quillory", "quillory", on, true, false, kOwnPid), window(3, "Calc", "calc", on, false)});
  ASSERT_TRUE(call("start_desktop_capture", R"({"hotkey":"F8"})").ok);
  capture->on_hotkey(true);
  ASSERT_TRUE(sink.wait_for(1));
  EXPECT_EQ(sink.snapshot().at(0).first, "desktop-capture-error");
  EXPECT_TRUE(state().active);
  EXPECT_EQ(keys->registered, std::set<std::string>{"F8"});

  // The same two windows with the front flag swapped, so nothing but the user's click separates
  // the failing press from the working one.
  lib->list = Outcome<std::vector<WindowEntry>>::ok(
      {window(1, "Quillory", "quillory", on, false, false, kOwnPid), window(3, "Calc", "calc", on, true)});
  capture->on_hotkey(true);
  ASSERT_TRUE(sink.wait_for(2));
  auto events = sink.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "capture-step-received");
  EXPECT_EQ(json::parse(events[1].second)["title"], "Calc");
  // The key is not claimed again between the presses; it has to have survived the failure.
  EXPECT_EQ(keys->registered, std::set<std::string>{"F8"});
}

TEST_F(DesktopCaptureRun, UnreadableMonitorFallsBackToTheImage) {
  // Monitor reads fail: its size is the image's and its origin 0, 0.
  lib->monitor = Outcome<MonitorInfo>::ok(MonitorInfo{});
  // The frame reaches 40 pixels past the 300 x 200 image on both sides, which leaves 10 x 10. The
  // window has no names at all, which keeps it out of the listing but not out of a capture.
  lib->list = Outcome<std::vector<WindowEntry>>::ok({window(3, "", "", {290, 190, 50, 50}, true)});
  ASSERT_EQ(arm_and_capture(), std::nullopt);
  json step = json::parse(sink.snapshot().at(0).second);
  EXPECT_EQ(step["viewport"].dump(), R"({"h":10,"w":10})");
  EXPECT_EQ(step["url"], "app://");
}

}  // namespace
