/*
 * Checks the bridge between the page and the native side: which calls go to the application's
 * dispatcher, which to the window host and which are refused, and how events travel back to the
 * page. A recording host stands in for the window, and probes capture the single answer of each
 * call. Calls reach their target only once the bridge is open, and events reach the page only
 * while it has a listener for them; until then both are held. The event tests at the end use
 * PageEvents alone, without a bridge.
 */
#include "shell/bridge.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;
using namespace qly::shell;

namespace {


using Delivered = std::vector<std::pair<std::string, std::string>>;

// Records what reaches the window instead of showing anything, so tests can tell a call that got
// through from one that was only answered.
struct FakeHost : PluginHost {
  std::vector<DialogRequest> dialogs;
  Delivered delivered;
  int drags = 0, toggles = 0, closes = 0;
  // Answers at once with a fixed path, whatever was asked, so a dialog call finishes without a
  // user and the request can be examined afterwards.
  void show_file_dialog(const DialogRequest& req, Reply reply) override {
    dialogs.push_back(req);
    reply.ok(json("/home/u/demo.qly"));
  }
  void start_dragging() override { drags++; }
  void toggle_maximize() override { toggles++; }
  void close_window() override { closes++; }
  // Follows from the toggle count: an odd number of toggles means maximized, so one toggle gives
  // true and a second gives false again.
  bool is_maximized() override { return toggles % 2 == 1; }
  std::string title() override { return "Quillory"; }
  void emit_to_page(const std::string& e, std::string payload) override { delivered.emplace_back(e, std::move(payload)); }
};

// The window thread of these tests is the calling thread: posted tasks run at once.
void attach_inline(PageEvents& events, FakeHost& host) {
  // Returning true reports the task as taken. As it has already run by then, an event with a
  // listener is in host.delivered when emit returns, and tests can check it without waiting.
  events.attach([](std::function<void()> task) { task(); return true; },
                [&host](const std::string& e, std::string p) { host.emit_to_page(e, std::move(p)); });
}

// The bridge comes after the dispatcher, host and events because it is built on all three; it is
// also destroyed before them.
struct BridgeTest : ::testing::Test {
  Runtime rt{2, 2};
  Dispatcher d{rt};
  FakeHost host;
  PageEvents events;
  Bridge bridge{d, host, events};
  // Counts runs of the two application command bodies, so a test can show that a call never
  // reached them. It is atomic so that a body may run on another thread than the test's.
  std::atomic<int> body_runs{0};

  void SetUp() override {
    attach_inline(events, host);
    // The count goes up only after path has been read, so arguments that are rejected leave it
    // unchanged.
    d.add_sync("sync_cmd", [this](const Args& a, Reply& r) {
      auto path = a.required<std::string>("path");
      body_runs++;
      r.ok(json(path));
    });
    // Echoes the argument text untouched, which lets the routing test see that the bridge passes
    // arguments on without rewriting them.
    d.add_async("async_cmd", [this](const Args& a, Reply& r) {
      body_runs++;
      r.ok_raw(a.raw());
    });
    // Without this, calls would be held and the wait in call would run out.
    bridge.open();
  }

  // Sends one call and returns its answer. The five second wait names the command that got stuck,
  // and the count catches a reply given twice, which the future alone would not show.
  Answer call(const std::string& cmd, const std::string& args = "{}") {
    auto probe = std::make_shared<Probe>();
    auto fut = probe->p.get_future();
    bridge.invoke(cmd, args, probe);
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready) << cmd;
    Answer a = fut.get();
    EXPECT_EQ(probe->answers.load(), 1) << cmd;
    return a;
  }
};

}  // namespace

TEST_F(BridgeTest, RoutesAppCommandsPluginCommandsAndRefusals) {
  struct Case {
    const char* cmd;
    const char* args;
    Answer expected;
  };
  // Names without the plugin prefix go to the dispatcher and must match in case, so Sync_cmd is
  // not found. Prefixed names need a grant: an ungranted command of a known plug-in and one of an
  // unknown plug-in get the same refusal. A granted command still has its arguments checked, as
  // listen without an event shows.
  const Case cases[] = {
      // the application's own commands: not looked up in the permission table
      {"sync_cmd", R"({"path":"/a b"})", {true, R"("/a b")"}},
      {"async_cmd", R"({"x":[1,2]})", {true, R"({"x":[1,2]})"}},
      {"sync_cmd", "{}", {false, "invalid args `path` for command `sync_cmd`: command sync_cmd missing required key path"}},
      {"missing_cmd", "{}", {false, "Command missing_cmd not found"}},
      {"Sync_cmd", "{}", {false, "Command Sync_cmd not found"}},
      // granted plug-in commands
      {"plugin:window|title", "{}", {true, R"("Quillory")"}},
      {"plugin:app|name", "{}", {true, R"("Quillory")"}},
      {"plugin:app|identifier", "{}", {true, R"("com.quillory.app")"}},
      {"plugin:menu|new", "{}", {true, "null"}},
      {"plugin:tray|set_visible", R"({"visible":true})", {true, "null"}},
      {"plugin:event|unlisten", R"({"event":"x","eventId":99})", {true, "null"}},
      {"plugin:event|listen", "{}", {false, "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"}},
      // refused plug-in commands
      {"plugin:fs|read_file", R"({"path":"/etc/passwd"})", {false, "Command plugin:fs|read_file not allowed by ACL"}},
      {"plugin:global-shortcut|register", R"({"shortcuts":["F9"]})", {false, "Command plugin:global-shortcut|register not allowed by ACL"}},
      {"plugin:dialog|message", "{}", {false, "Command plugin:dialog|message not allowed by ACL"}},
      {"plugin:window|close", "{}", {false, "Command plugin:window|close not allowed by ACL"}},
      {"plugin:unknown|thing", "{}", {false, "Command plugin:unknown|thing not allowed by ACL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.expected) << c.cmd << " " << c.args;
  // None of these calls may open a dialog, in particular not the refused plugin:dialog|message.
  EXPECT_TRUE(host.dialogs.empty());
}

TEST_F(BridgeTest, WindowCommandsReachTheHost) {
  EXPECT_EQ(call("plugin:window|start_dragging"), (Answer{true, "null"}));
  EXPECT_EQ(host.drags, 1);
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), (Answer{true, "null"}));
  // True because of the single toggle just before it, so this also shows that the toggle arrived
  // first.
  EXPECT_EQ(call("plugin:window|is_maximized"), (Answer{true, "true"}));
  EXPECT_EQ(host.toggles, 1);
  // The page's answer to the shell's close request goes to the window, not to the application.
  EXPECT_EQ(call("close_window"), (Answer{true, "null"}));
  // No command called close_window is registered with the dispatcher, so a bridge that passed it
  // on would have got a not found answer and left this at 0.
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, DialogOptionsReachTheHostParsed) {
  auto a = call("plugin:dialog|save",
                R"({"options":{"defaultPath":"My demo.qly","filters":[{"name":"Quillory demo","extensions":["qly"]},)"
                R"({"name":"Any","extensions":["*"]},{"name":"Web","extensions":[".HTML","json"]}]}})");
  EXPECT_EQ(a, (Answer{true, R"("/home/u/demo.qly")"}));
  // Stops the test here if no request arrived, since indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(host.dialogs.size(), 1u);
  const auto& r = host.dialogs[0];
  EXPECT_TRUE(r.save);
  EXPECT_FALSE(r.multiple);
  EXPECT_EQ(r.default_path, "My demo.qly");
  ASSERT_EQ(r.filters.size(), 3u);
  EXPECT_EQ(r.filters[0].name, "Quillory demo");
  // Each extension becomes a lower case and an upper case pattern, in that order, so files match
  // in either spelling. A leading dot and the given case do not matter: .HTML below gives *.html
  // and *.HTML. The wildcard stays a single *.
  EXPECT_EQ(r.filters[0].patterns, (std::vector<std::string>{"*.qly", "*.QLY"}));
  EXPECT_EQ(r.filters[1].patterns, (std::vector<std::string>{"*"}));
  EXPECT_EQ(r.filters[2].patterns, (std::vector<std::string>{"*.html", "*.HTML", "*.json", "*.JSON"}));

  call("plugin:dialog|open", R"({"options":{"multiple":false,"filters":[{"name":"Demo","extensions":["qly","json"]}]}})");
  // Options may be left out altogether; the request then has no filters and no default path, which
  // is distinct from an empty path.
  call("plugin:dialog|open", "{}");
  ASSERT_EQ(host.dialogs.size(), 3u);
  EXPECT_FALSE(host.dialogs[1].save);
  EXPECT_EQ(host.dialogs[1].filters[0].patterns, (std::vector<std::string>{"*.qly", "*.QLY", "*.json", "*.JSON"}));
  EXPECT_TRUE(host.dialogs[2].filters.empty());
  EXPECT_FALSE(host.dialogs[2].default_path);
}

TEST_F(BridgeTest, MistypedDialogOptionsAreRejectedBeforeAnyDialog) {
  // A string where a boolean belongs must not be taken as true. The answer blames options as a
  // whole, and only its beginning is fixed here, not the detail after the colon.
  auto a = call("plugin:dialog|open", R"({"options":{"multiple":"yes"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("invalid args `options` for command `plugin:dialog|open`: ", 0), 0u) << a.text;
  EXPECT_FALSE(call("plugin:dialog|save", R"({"options":{"filters":"qly"}})").ok);
  EXPECT_TRUE(host.dialogs.empty());
}

TEST(BridgeGate, CallsBeforeOpenAreHeldAndDeliveredInOrder) {
  Runtime rt{1, 1};
  Dispatcher d{rt};
  FakeHost host;
  PageEvents events;
  Bridge bridge{d, host, events};
  std::vector<std::string> order;
  d.add_sync("record", [&](const Args& a, Reply& r) {
    // Kept in the order the bodies run, which is what the test is about: the held calls must not
    // overtake each other.
    order.push_back(a.required<std::string>("n"));
    r.ok_null();
  });
  auto p1 = std::make_shared<Probe>(), p2 = std::make_shared<Probe>(), p3 = std::make_shared<Probe>();
  bridge.invoke("record", R"({"n":"1"})", p1);
  // A call that will be refused sits between two that will run. Its refusal is held back too, so
  // the page gets no answer at all before the bridge opens.
  bridge.invoke("plugin:fs|read_file", "{}", p2);
  bridge.invoke("record", R"({"n":"2"})", p3);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(p1->answers + p2->answers + p3->answers, 0);
  bridge.open();
  // Read straight after open with no wait, so the held calls must have run by the time open
  // returns.
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p1->answers + p2->answers + p3->answers, 3);
  EXPECT_EQ(p2->p.get_future().get(), (Answer{false, "Command plugin:fs|read_file not allowed by ACL"}));
}

TEST_F(BridgeTest, EventsReachTheirListenersAsTheTextSentUntilUnlistenedOrPageChange) {
  auto id1 = call("plugin:event|listen", R"({"event":"capture-step-received"})");
  auto id2 = call("plugin:event|listen", R"({"event":"capture-step-received"})");
  ASSERT_TRUE(id1.ok);
  // Two listeners for one event need ids of their own, or removing the first would take the second
  // with it.
  EXPECT_NE(id1.text, id2.text);

  // In this raw literal the backslashes are part of the payload. Parsing and writing it again
  // could turn the escaped slash into a plain one or the escape into the character itself, so an
  // exact match shows that the text was passed through. It also arrives once, although two
  // listeners are registered.
  const std::string step = R"({"__proto__":{"x":1},"html":"<\/script>\u2028"})";
  EXPECT_TRUE(events.emit("capture-step-received", step));
  EXPECT_EQ(host.delivered, (Delivered{{"capture-step-received", step}})) << "handed over unchanged, as text";

  // The id is spliced in without quotes because listen answers with a bare JSON number.
  call("plugin:event|unlisten", R"({"event":"capture-step-received","eventId":)" + id1.text + "}");
  events.emit("capture-step-received", "1");
  EXPECT_EQ(host.delivered.size(), 2u);  // the second listener remains
  call("plugin:event|unlisten", R"({"event":"capture-step-received","eventId":)" + id2.text + "}");
  events.emit("capture-step-received", "2");
  call("plugin:event|listen", R"({"event":"e"})");
  bridge.page_changed();
  events.emit("e", "3");
  EXPECT_EQ(host.delivered.size(), 2u) << "no listener: held, not delivered";
  // The held ones are payload 2, sent after the last unlisten, and payload 3, sent after the page
  // change had dropped the listener for e.
  EXPECT_EQ(events.held(), 2u);

  // The page's own emit takes the same road.
  call("plugin:event|listen", R"({"event":"page-made"})");
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"page-made","payload":{"b":[1,"x"]}})"), (Answer{true, "null"}));
  EXPECT_EQ(host.delivered.back(), (std::pair<std::string, std::string>{"page-made", R"({"b":[1,"x"]})"}));
}

// Nobody listens while the page loads or reloads: an event is held for the first listener instead of
// being accepted and dropped; when the hold is full the sender is told.
TEST(PageEventsTest, AnEventWithoutAListenerIsHeldForTheFirstOneWithinBounds) {
  FakeHost host;
  // The byte bound counts payloads, not event names. The first two take 7 and 3 bytes, so the 10
  // bytes of "too long" would make 20 and are refused, while the single byte of 2 makes 11 and
  // fits. One more byte would still be within 12, but it would be a fourth event.
  PageEvents events({.events = 3, .bytes = 12});
  EXPECT_TRUE(events.emit("capture-step-received", "{\"n\":1}")) << "before the window exists";
  attach_inline(events, host);
  EXPECT_TRUE(events.emit("desktop-capture-error", "\"e\""));
  EXPECT_FALSE(events.emit("capture-step-received", "\"too long\"")) << "over the byte bound";
  EXPECT_TRUE(events.emit("capture-step-received", "2"));
  EXPECT_FALSE(events.emit("capture-step-received", "3")) << "over the count bound";
  EXPECT_TRUE(host.delivered.empty());

  events.listen("capture-step-received");
  // The refused payloads are absent and the others come in the order they were sent, although an
  // event with another name was held between them.
  EXPECT_EQ(host.delivered, (Delivered{{"capture-step-received", "{\"n\":1}"}, {"capture-step-received", "2"}}));
  EXPECT_EQ(events.held(), 1u) << "another event's stay held";
  EXPECT_TRUE(events.emit("capture-step-received", "4"));
  EXPECT_EQ(host.delivered.back().second, "4");
  events.listen("desktop-capture-error");
  EXPECT_EQ(host.delivered.back(), (std::pair<std::string, std::string>{"desktop-capture-error", "\"e\""}));
  EXPECT_EQ(events.held(), 0u);
}

TEST(PageEventsTest, EmitFromAnyThreadIsDeliveredOnTheWindowThreadOrHeldWhenThePageWentAway) {
  FakeHost host;
  PageEvents events;
  std::mutex mu;
  std::vector<std::function<void()>> queue;
  // Posted tasks are only stored, so the test decides when the window thread, here the test's own,
  // gets to run them.
  events.attach(
      [&](std::function<void()> task) {
        std::lock_guard lk(mu);
        queue.push_back(std::move(task));
        return true;
      },
      [&](const std::string& e, std::string p) { host.emit_to_page(e, std::move(p)); });
  events.listen("capture-step-received");
  std::thread([&] {
    EXPECT_TRUE(events.emit("capture-step-received", R"({"n":1})"));
    EXPECT_TRUE(events.emit("capture-step-received", R"({"n":2})"));
  }).join();
  // Read without the lock, which is fine because the sending thread has been joined.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_TRUE(host.delivered.empty()) << "nothing runs off the window thread";
  queue[0]();
  EXPECT_EQ(host.delivered, (Delivered{{"capture-step-received", R"({"n":1})"}}));

  // The page reloads before the second delivery runs: it waits for the new page's listener.
  events.page_changed();
  // The task was posted while a listener existed, so the check for one has to be made again when
  // it runs; otherwise the payload would go to a page that is not listening.
  queue[1]();
  EXPECT_EQ(host.delivered.size(), 1u);
  events.listen("capture-step-received");
  // Arrives without another queued task being run: listen hands over held events itself.
  EXPECT_EQ(host.delivered.back().second, R"({"n":2})");
}
