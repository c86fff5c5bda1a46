// Desktop capture against a real X server (an Xvfb per test) with real X clients in other processes.
// gtest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>

#include "desktop_capture/desktop_capture_service.h"
#include "fakes.h"
#include "platform/x11/display.h"
#include "x_server.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <webp/decode.h>

#include <unistd.h>

using namespace qly;
using namespace qly::desktop;
using namespace qly::desktop::testing;

namespace {

// Takes the text between the quotes of the src attribute, so the html must contain one. Base64 has
// no quote character, so the next quote is the end of the URL.
std::string image_url_of(const json& step) {
  std::string html = step["html"];
  auto start = html.find("src=\"") + 5;
  return html.substr(start, html.find('"', start) - start);
}

// Every pixel of the decoded full image is this colour, and the image has this size.
void expect_solid(const json& step, int w, int h, uint32_t rgb) {
  // The fatal checks end this helper alone, and the calling test goes on.
  int dw = 0, dh = 0;
  auto px = decode_webp_data_url(image_url_of(step), dw, dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  // Counting gives one failure with a total instead of one for each wrong pixel. The colour is
  // 0xRRGGBB, so 0x808000 asks for 128, 128, 0 and full opacity.
  size_t wrong = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    wrong += px[i] != ((rgb >> 16) & 255) || px[i + 1] != ((rgb >> 8) & 255) || px[i + 2] != (rgb & 255) || px[i + 3] != 255;
  EXPECT_EQ(wrong, 0u);
}

struct DesktopCaptureX11 : ::testing::Test {
  // Members are built in this order, and the client needs the server's display name. They are
  // destroyed in reverse, so the client goes before the server does.
  Xvfb xvfb;
  XClient client{QLY_TEST_X_CLIENT, xvfb.display()};
  RecordingSink sink;
  Runtime rt{1, 1};
  Dispatcher d{rt};
  std::unique_ptr<DesktopCapture> capture;
  Display* probe = nullptr;  // this test's own connection: XTest presses and rival grabs

  void SetUp() override {
    // The real process id is passed so that windows made by this test can be told from those of
    // the client process.
    capture = std::make_unique<DesktopCapture>(sink, static_cast<uint32_t>(getpid()));
    attach_x11(*capture, xvfb.display().c_str());
    add_desktop_capture_commands(d, *capture);
    std::string err;
    probe = x11::open_display(xvfb.display().c_str(), &err);
    ASSERT_NE(probe, nullptr) << err;
  }
  void TearDown() override {
    // The capture and its X connection go first, while the server is still running; the members,
    // server included, are destroyed after TearDown.
    capture.reset();
    x11::close_display(probe);
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    auto p = std::make_shared<SyncProbe>();
    EXPECT_TRUE(d.invoke(name, args, p));
    return p->a;
  }
  json step_event(size_t i) {
    auto events = sink.snapshot();
    EXPECT_GT(events.size(), i);
    // The check above does not stop the test, so this keeps the index in range and returns a null
    // value instead.
    if (events.size() <= i) return json();
    EXPECT_EQ(events[i].first, "capture-step-received") << events[i].second;
    return json::parse(events[i].second);
  }
  // XTest events pass through the server like real key strokes, so they trigger key grabs of other
  // clients. XSync waits until the server has processed them, not until the capture has reacted;
  // callers wait on the sink for that.
  void press(KeySym key) {
    KeyCode code = XKeysymToKeycode(probe, key);
    XTestFakeKeyEvent(probe, code, True, CurrentTime);
    XTestFakeKeyEvent(probe, code, False, CurrentTime);
    XSync(probe, False);
  }
  // Whether another client could grab the key on the root window right now.
  bool free_for_others(KeySym key) {
    KeyCode code = XKeysymToKeycode(probe, key);
    // A refused grab arrives as an asynchronous X error, and Xlib's default handler would end the
    // process. The trap catches it, and its sync forces the round trip after which the outcome is
    // known.
    x11::ErrorTrap trap(probe);
    XGrabKey(probe, code, 0, DefaultRootWindow(probe), False, GrabModeAsync, GrabModeAsync);
    bool ok = trap.sync() == 0;
    // A successful trial grab is given back at once, or it would itself block the key for the
    // capture. Modifier 0 means that the key is tried without modifiers.
    if (ok) XUngrabKey(probe, code, 0, DefaultRootWindow(probe));
    XSync(probe, False);
    return ok;
  }
};

TEST_F(DesktopCaptureX11, WindowsAreListedWithNamesAndCaptured) {
  unsigned long red = client.window("Alpha \xE2\x9C\x93", 40, 30, 200, 120, 0xFF0000);
  unsigned long blue = client.window("Caf\xE9", 400, 100, 160, 90, 0x0000FF, /*latin1=*/true);
  unsigned long green = client.window("Bad\xFF\xFEName", 700, 300, 50, 40, 0x00FF00);

  auto listed = call("list_capture_windows");
  ASSERT_TRUE(listed.ok) << listed.text;
  // The ordered type keeps the keys as inserted, which the comparison with the raw text needs; the
  // plain json type would sort them.
  ordered_json want = ordered_json::array();
  auto row = [](unsigned long id, const std::string& title, unsigned w, unsigned h) {
    return ordered_json{{"id", id}, {"title", title}, {"app_name", "qly_test_x_client"}, {"width", w}, {"height", h}};
  };
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced by its own U+FFFD. The title of
  // the blue window is Latin-1, where the byte 0xE9 is an accented e, and is converted instead.
  want.push_back(row(green, "Bad\xEF\xBF\xBD\xEF\xBF\xBDName", 50, 40));  // front to back: last mapped first
  want.push_back(row(blue, "Caf\xC3\xA9", 160, 90));
  want.push_back(row(red, "Alpha \xE2\x9C\x93", 200, 120));
  EXPECT_EQ(listed.text, want.dump());

  // The window in front (here: the one with the keyboard focus).
  ASSERT_EQ(client.ask("focus " + std::to_string(red)), "ok");
  ASSERT_TRUE(call("start_desktop_capture").ok);
  ASSERT_EQ(capture->capture_step(), std::nullopt);
  json step = step_event(0);
  expect_solid(step, 200, 120, 0xFF0000);
  EXPECT_EQ(step["title"], "Alpha \xE2\x9C\x93");
  EXPECT_EQ(step["url"], "app://qly_test_x_client");
  EXPECT_EQ(step["viewport"].dump(), R"({"h":120,"w":200})");
  int tw = 0, th = 0;
  auto thumb = decode_webp_data_url(step["thumbnail"], tw, th);
  EXPECT_EQ(tw, 72);
  // 120 x 72 / 200 = 43.2, with the fraction dropped.
  EXPECT_EQ(th, 43);
  ASSERT_FALSE(thumb.empty());
  EXPECT_NEAR(thumb[0], 255, 8);  // lossy, but still red
  EXPECT_NEAR(thumb[2], 0, 8);

  // A locked window is captured whatever is in front.
  ASSERT_TRUE(call("start_desktop_capture", R"({"windowId":)" + std::to_string(blue) + "}").ok);
  ASSERT_EQ(capture->capture_step(), std::nullopt);
  // The focus is still on the red window, so a blue image shows that the lock wins over the front
  // window.
  expect_solid(step_event(1), 160, 90, 0x0000FF);
}

TEST_F(DesktopCaptureX11, OwnWindowsAreLeftOut) {
  unsigned long other = client.window("Other", 10, 10, 100, 100, 0x336699);
  // A window of this very process, in front and focused.
  Window ours = XCreateSimpleWindow(probe, DefaultRootWindow(probe), 0, 0, 300, 300, 0, 0, 0xFFFFFF);
  // Only a name is set, no property with a process id, so the owner has to be found without the
  // window's help.
  XStoreName(probe, ours, "Quillory");
  XMapWindow(probe, ours);
  XSetInputFocus(probe, ours, RevertToNone, CurrentTime);
  // Without this the list request, which uses another connection, could reach the server before
  // the window exists.
  XSync(probe, False);

  auto listed = json::parse(call("list_capture_windows").text);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], other);
  ASSERT_TRUE(call("start_desktop_capture").ok);
  // The window called Other is visible and capturable, yet it does not replace the focused window
  // of this program.
  EXPECT_EQ(capture->capture_step(),
            std::optional<std::string>("Nothing to capture. Click the window you want to record so it is in front, then press the key again."));
}

TEST_F(DesktopCaptureX11, PartlyOffScreenMinimisedAndClosedWindows) {
  unsigned long edge = client.window("Edge", -50, 700, 200, 200, 0x00FFFF);  // screen is 1280 x 800
  ASSERT_TRUE(call("start_desktop_capture", R"({"windowId":)" + std::to_string(edge) + "}").ok);
  ASSERT_EQ(capture->capture_step(), std::nullopt);
  // Columns -50 to 150 leave 150 on the screen, and rows 700 to 900 leave 100 above the lower edge
  // at 800.
  expect_solid(step_event(0), 150, 100, 0x00FFFF);

  // Minimised: no longer listed, and a capture locked to it finds it off screen rather than
  // capturing whatever lies where it was.
  ASSERT_EQ(client.ask("iconify " + std::to_string(edge)), "ok");
  EXPECT_EQ(call("list_capture_windows").text, "[]");
  EXPECT_EQ(capture->capture_step(), std::optional<std::string>("That window is off screen or has no visible area."));

  ASSERT_EQ(client.ask("destroy " + std::to_string(edge)), "ok");
  // The session is still armed after the failed capture, so no new start is needed. A lock whose
  // id is gone gets a different message from one whose window exists but cannot be seen.
  EXPECT_EQ(capture->capture_step(),
            std::optional<std::string>("That window was closed. Stop recording, reopen it, and start a new session."));
}

TEST_F(DesktopCaptureX11, WindowManagerPropertiesAreFollowed) {
  unsigned long a = client.window("A", 100, 100, 200, 100, 0xFF0000);
  unsigned long b = client.window("B", 400, 100, 100, 100, 0x0000FF);
  unsigned long c = client.window("C", 600, 300, 50, 50, 0x00FF00);
  auto id = [](unsigned long w) { return std::to_string(w); };
  // From here the client also plays the window manager, and the commands below set what a manager
  // would announce.
  ASSERT_EQ(client.ask("wm"), "ok");
  // The manager's stacking (bottom to top: b, c, a) wins over the server's (a, b, c).
  ASSERT_EQ(client.ask("stacking " + id(b) + " " + id(c) + " " + id(a)), "ok");
  ASSERT_EQ(client.ask("extents " + id(a) + " 4 4 20 4"), "ok");  // decorations around a
  ASSERT_EQ(client.ask("hide " + id(c)), "ok");                    // minimised

  auto listed = json::parse(call("list_capture_windows").text);
  // The hidden window c is left out, and the rest are listed front to back, the reverse of the
  // announced stacking.
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], a);
  // The frame includes the decorations: 200 + 4 + 4 = 208 wide and 100 + 20 + 4 = 124 high.
  EXPECT_EQ(listed[0]["width"], 208);
  EXPECT_EQ(listed[0]["height"], 124);
  EXPECT_EQ(listed[1]["id"], b);

  // Window a is on top, but b is announced as active, and the active one is what counts as being
  // in front.
  ASSERT_EQ(client.ask("active " + id(b)), "ok");
  ASSERT_TRUE(call("start_desktop_capture").ok);
  ASSERT_EQ(capture->capture_step(), std::nullopt);
  expect_solid(step_event(0), 100, 100, 0x0000FF);

  ASSERT_EQ(client.ask("active " + id(a)), "ok");
  ASSERT_EQ(capture->capture_step(), std::nullopt);
  json step = step_event(1);
  EXPECT_EQ(step["viewport"].dump(), R"({"h":124,"w":208})");
  int w = 0, h = 0;
  auto px = decode_webp_data_url(image_url_of(step), w, h);
  ASSERT_EQ(w, 208);
  // The client area begins 20 rows down and 4 columns in, so row 70 and column 104 are its middle.
  // The decoration area is not checked.
  const uint8_t* inside = &px[(size_t(20 + 50) * 208 + 4 + 100) * 4];  // within the client area
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);

  ASSERT_TRUE(call("start_desktop_capture", R"({"windowId":)" + id(c) + "}").ok);  // a minimised window can be locked
  EXPECT_EQ(capture->capture_step(), std::optional<std::string>("That window is off screen or has no visible area."));
}

TEST_F(DesktopCaptureX11, KeyPressGivesExactlyOneStep) {
  unsigned long win = client.window("Target", 100, 100, 320, 240, 0x808000);
  // The request is in lower case, while the answer gives the label from the table.
  ASSERT_EQ(call("start_desktop_capture", R"({"windowId":)" + std::to_string(win) + R"(,"hotkey":"f8"})").text, R"("F8")");
  press(XK_F8);
  ASSERT_TRUE(sink.wait_for(1));
  // Marker: once the window is gone, a press reports it closed. Presses are handled in order, so when
  // that error is here, everything the first press and its release caused is here too.
  ASSERT_EQ(client.ask("destroy " + std::to_string(win)), "ok");
  press(XK_F8);
  ASSERT_TRUE(sink.wait_for(2));
  auto events = sink.snapshot();
  // Exactly two events also rules out a second step caused by the key's release.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "capture-step-received");
  expect_solid(json::parse(events[0].second), 320, 240, 0x808000);
  EXPECT_EQ(events[1].first, "desktop-capture-error");
  EXPECT_EQ(events[1].second, R"("That window was closed. Stop recording, reopen it, and start a new session.")");
}

TEST_F(DesktopCaptureX11, ModifiedKeyAndCapsLockStillFire) {
  unsigned long win = client.window("Target", 0, 0, 64, 64, 0x102030);
  ASSERT_EQ(call("start_desktop_capture", R"({"windowId":)" + std::to_string(win) + R"(,"hotkey":"Ctrl+Shift+S"})").text,
            R"("Ctrl+Shift+S")");
  KeyCode ctrl = XKeysymToKeycode(probe, XK_Control_L), shift = XKeysymToKeycode(probe, XK_Shift_L);
  KeyCode caps = XKeysymToKeycode(probe, XK_Caps_Lock);
  // The modifiers go down before the letter and come up after it, so that they are in effect when
  // S is pressed.
  auto ctrl_shift_s = [&] {
    XTestFakeKeyEvent(probe, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(probe, shift, True, CurrentTime);
    press(XK_s);
    XTestFakeKeyEvent(probe, shift, False, CurrentTime);
    XTestFakeKeyEvent(probe, ctrl, False, CurrentTime);
    XSync(probe, False);
  };
  press(XK_s);  // without the modifiers: nothing
  // X matches a grab against the exact modifier state, and Caps Lock is part of that state. A grab
  // for Ctrl+Shift alone would stay silent here, so the lock variants have to be covered as well.
  XTestFakeKeyEvent(probe, caps, True, CurrentTime);  // Caps Lock on
  XTestFakeKeyEvent(probe, caps, False, CurrentTime);
  ctrl_shift_s();
  ASSERT_TRUE(sink.wait_for(1));
  ASSERT_EQ(client.ask("destroy " + std::to_string(win)), "ok");
  ctrl_shift_s();
  ASSERT_TRUE(sink.wait_for(2));
  auto events = sink.snapshot();
  // A plain S that fired at the start would show up as a third event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "capture-step-received");
  EXPECT_EQ(events[1].first, "desktop-capture-error");
}

TEST_F(DesktopCaptureX11, KeyGrabbedByAnotherClientCannotBeClaimed) {
  // The grab comes from a different connection than the capture's, which the server treats as
  // another client, so it refuses the same key to the capture.
  XGrabKey(probe, XKeysymToKeycode(probe, XK_F6), 0, DefaultRootWindow(probe), False, GrabModeAsync, GrabModeAsync);
  XSync(probe, False);
  auto a = call("start_desktop_capture", R"({"hotkey":"F6"})");
  EXPECT_FALSE(a.ok);
  const std::string lead = "Could not claim F6. Another program may already be using it, so pick a different key. (";
  // The start of the message is fixed and the reason in brackets comes from X, so of that part
  // just the error name and the closing bracket are checked.
  EXPECT_EQ(a.text.rfind(lead, 0), 0u) << a.text;
  EXPECT_NE(a.text.find("BadAccess"), std::string::npos) << a.text;
  EXPECT_EQ(a.text.back(), ')');
  EXPECT_EQ(call("stop_desktop_capture").text, "null");
  // The failed claim left nothing behind: another key can still be had.
  EXPECT_EQ(call("start_desktop_capture", R"({"hotkey":"F8"})").text, R"("F8")");
}

TEST_F(DesktopCaptureX11, TwoStartsLeaveOneGrab) {
  ASSERT_EQ(call("start_desktop_capture", R"({"hotkey":"F8"})").text, R"("F8")");
  ASSERT_EQ(call("start_desktop_capture", R"({"hotkey":"F9"})").text, R"("F9")");
  // Asking the server from a second connection shows the actual grabs, which the capture's own
  // records could misstate.
  EXPECT_TRUE(free_for_others(XK_F8));
  EXPECT_FALSE(free_for_others(XK_F9));
  EXPECT_EQ(call("stop_desktop_capture").text, "null");
  EXPECT_TRUE(free_for_others(XK_F9));
}

TEST(DesktopCaptureNoDisplay, CommandsSayWhy) {
  RecordingSink sink;
  DesktopCapture capture(sink, static_cast<uint32_t>(getpid()));
  // Attaching does not report the failure itself; it surfaces in the commands that need the
  // display.
  attach_x11(capture, ":65000");  // nothing listens there
  Runtime rt{1, 1};
  Dispatcher d{rt};
  add_desktop_capture_commands(d, capture);
  auto call = [&](const std::string& name, const std::string& args) {
    auto p = std::make_shared<SyncProbe>();
    d.invoke(name, args, p);
    return p->a;
  };
  const std::string why = "no X11 display is available: cannot open the X display \":65000\"";
  EXPECT_EQ(call("list_capture_windows", "{}").text, "Could not list windows: " + why);
  EXPECT_EQ(call("start_desktop_capture", "{}").text,
            "Could not claim F9. Another program may already be using it, so pick a different key. (" + why + ")");
  // Availability does not depend on the connection, and stopping needs no display either, so
  // neither turns into an error here.
  EXPECT_EQ(call("desktop_capture_available", "{}").text, "true");
  EXPECT_EQ(call("stop_desktop_capture", "{}").text, "null");
}

}  // namespace
