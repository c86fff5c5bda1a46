/*
 * Runs commands through Dispatcher::invoke() and compares the text that comes back word for word.
 * The fixture registers a few small commands, call() sends one and waits for its answer through a
 * Probe, and body_runs shows whether a handler got past reading its arguments. A handler answers
 * through its Reply, or throws and has the exception turned into a rejection. Further tests add
 * commands of their own to look at threads, blocking tasks and a handler that does not answer.
 */
#include "core/dispatcher.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;

namespace {


struct Fixture : ::testing::Test {
  // The runtime is declared before the dispatcher that refers to it, so it is built first and
  // destroyed last.
  Runtime rt{2, 2};
  Dispatcher d{rt};
  // Atomic because the handler added with add_async raises it on another thread.
  std::atomic<int> body_runs{0};

  void SetUp() override {
    // Mirrors the shapes of the real table: required strings, an optional u32, a byte array.
    d.add_sync("echo_path", [this](const Args& a, Reply& r) {
      // Arguments are read one after another and the first failure throws, so the order of these
      // lines decides which error the caller sees: {"json":5} reports the missing path and not the
      // wrong type of json.
      auto path = a.required<std::string>("path");
      auto json_text = a.required<std::string>("json");
      // Counted after the last argument has been read, so a refused call leaves the counter
      // unchanged.
      body_runs++;
      // Keys come out sorted by name, which is why the expected text has json before path.
      r.ok(json{{"path", path}, {"json", json_text}});
    });
    d.add_sync("start", [this](const Args& a, Reply& r) {
      auto window = a.optional<uint32_t>("windowId");
      auto hotkey = a.optional<std::string>("hotkey");
      body_runs++;
      // An absent option is answered as an explicit null, so the reply has both keys in either
      // case.
      r.ok(json{{"window", window ? json(*window) : json()}, {"hotkey", hotkey ? json(*hotkey) : json()}});
    });
    d.add_async("bytes", [this](const Args& a, Reply& r) {
      auto v = a.required<json>("bytes");
      for (auto& b : v) {
        // The type is tested first, because get<int64_t>() on a string or an object would throw a
        // different error from the one expected here.
        if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
          throw ArgError(a.error("bytes", "invalid value: " + describe_json_value(b) + ", expected u8"));
      }
      body_runs++;
      r.ok(json(v.size()));
    });
    d.add_sync("fails", [](const Args&, Reply&) { throw CommandError("Could not do it: because"); });
  }

  Answer call(const std::string& name, const std::string& args, bool expect_found = true) {
    auto probe = std::make_shared<Probe>();
    auto fut = probe->p.get_future();
    // An unknown name gives false and no answer through the probe, so waiting on the future would
    // block forever; call() returns before that and builds the message itself.
    bool found = d.invoke(name, args, probe);
    EXPECT_EQ(found, expect_found);
    if (!found) return {false, Dispatcher::not_found_message(name)};
    auto a = fut.get();
    // Checked after the wait, this catches a command that has answered more than once by then.
    EXPECT_EQ(probe->answers.load(), 1);
    return a;
  }
};

TEST_F(Fixture, NamesMatchExactly) {
  for (const char* name : {"Echo_path", "echo_path ", " echo_path", "echo", "ECHO_PATH", ""}) {
    auto probe = std::make_shared<Probe>();
    EXPECT_FALSE(d.invoke(name, "{}", probe)) << name;
    EXPECT_EQ(probe->answers.load(), 0);
  }
  EXPECT_EQ(Dispatcher::not_found_message("Echo_path"), "Command Echo_path not found");
}

// A null for a required argument reads as missing, and for an optional one as absent. The u32
// limit lies between 4294967295, which passes, and 4294967296, an invalid value; 1.5 is an invalid
// type instead. Text that is not JSON is refused before any argument is looked at, an empty string
// included.
TEST_F(Fixture, ArgumentsAreReadInTableOrder) {
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    const char* text;
  } cases[] = {
      {"echo_path", R"({"path":"a","json":"b"})", true, R"({"json":"b","path":"a"})"},
      {"echo_path", R"({"path":"a","json":"b","extra":[1,2]})", true, R"({"json":"b","path":"a"})"},
      {"echo_path", R"({})", false,
       "invalid args `path` for command `echo_path`: command echo_path missing required key path"},
      {"echo_path", R"({"json":5})", false,
       "invalid args `path` for command `echo_path`: command echo_path missing required key path"},
      {"echo_path", R"({"path":"a","json":5})", false,
       "invalid args `json` for command `echo_path`: invalid type: integer `5`, expected a string"},
      {"echo_path", R"({"path":null,"json":"b"})", false,
       "invalid args `path` for command `echo_path`: command echo_path missing required key path"},
      {"start", R"({})", true, R"({"hotkey":null,"window":null})"},
      {"start", R"({"windowId":null,"hotkey":null})", true, R"({"hotkey":null,"window":null})"},
      {"start", R"({"windowId":4294967295,"hotkey":"F9"})", true, R"({"hotkey":"F9","window":4294967295})"},
      {"start", R"({"windowId":-1})", false,
       "invalid args `windowId` for command `start`: invalid value: integer `-1`, expected u32"},
      {"start", R"({"windowId":4294967296})", false,
       "invalid args `windowId` for command `start`: invalid value: integer `4294967296`, expected u32"},
      {"start", R"({"windowId":1.5})", false,
       "invalid args `windowId` for command `start`: invalid type: floating point `1.5`, expected u32"},
      {"start", R"({"windowId":"7"})", false,
       "invalid args `windowId` for command `start`: invalid type: string \"7\", expected u32"},
      {"start", R"({"windowId":1,"hotkey":true})", false,
       "invalid args `hotkey` for command `start`: invalid type: boolean `true`, expected a string"},
      {"fails", R"({})", false, "Could not do it: because"},
      {"echo_path", "not json", false, "arguments were not valid JSON"},
      {"echo_path", R"({"path":"a","json":"b")", false, "arguments were not valid JSON"},
      {"start", "", false, "arguments were not valid JSON"},
      // Half an emoji, as JSON.stringify writes it, reads as U+FFFD; whole pairs and escaped backslashes stay.
      {"echo_path", R"({"path":"a\ud800b","json":"\udc00\ud83c\udfac\\ud800"})", true,
       "{\"json\":\"\xEF\xBF\xBD\xF0\x9F\x8E\xAC\\\\ud800\",\"path\":\"a\xEF\xBF\xBD" "b\"}"},
      {"bytes", R"({"bytes":[0,255,7]})", true, "3"},
      {"bytes", R"({"bytes":[0,256]})", false,
       "invalid args `bytes` for command `bytes`: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    int before = body_runs;
    auto a = call(c.cmd, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a.text, c.text) << c.cmd << " " << c.args;
    // A handler must not take effect when one of its arguments is refused.
    if (!c.ok) EXPECT_EQ(body_runs, before) << "body ran for " << c.args;
  }
}

TEST_F(Fixture, SyncAnswersInsideTheCallAsyncOffThread) {
  auto probe = std::make_shared<Probe>();
  auto fut = probe->p.get_future();
  ASSERT_TRUE(d.invoke("start", "{}", probe));
  EXPECT_EQ(probe->answers.load(), 1);  // already answered when invoke returns

  std::thread::id caller = std::this_thread::get_id(), ran_on;
  std::promise<void> release;
  // Shared, so that the handler can hold its own copy of the future.
  auto released = release.get_future().share();
  d.add_async("slow", [&, released](const Args&, Reply& r) {
    ran_on = std::this_thread::get_id();
    released.wait();
    r.ok(json("slow"));
  });
  d.add_async("quick", [](const Args&, Reply& r) { r.ok(json("quick")); });
  auto slow = std::make_shared<Probe>();
  auto quick = std::make_shared<Probe>();
  auto slow_f = slow->p.get_future();
  auto quick_f = quick->p.get_future();
  ASSERT_TRUE(d.invoke("slow", "{}", slow));
  // Needs a second free thread in the runtime: with a single one, quick would queue behind slow,
  // and the wait for its answer below would not end.
  ASSERT_TRUE(d.invoke("quick", "{}", quick));
  // The later call answers first while the earlier one still waits: answers come in completion order.
  EXPECT_EQ(quick_f.get().text, "\"quick\"");
  EXPECT_EQ(slow->answers.load(), 0);
  // Has to come before slow_f.get(), since slow answers only after the release.
  release.set_value();
  EXPECT_EQ(slow_f.get().text, "\"slow\"");
  // Read only after slow has answered, when ran_on has been written.
  EXPECT_NE(ran_on, caller);
}

TEST_F(Fixture, BlockingTaskFailuresAreLabelled) {
  d.add_async("save", [this](const Args&, Reply& r) {
    // The Reply moves into the blocking task, so the handler can return while the answer is still
    // to come.
    rt.blocking_answer(std::move(r), "Save", []() -> std::string { throw std::runtime_error("disk on fire"); });
  });
  // A CommandError carries a message meant for the user and passes unchanged; another exception,
  // as in "save", gets the label and "task failed to run" in front.
  d.add_async("save_msg", [this](const Args&, Reply& r) {
    rt.blocking_answer(std::move(r), "Save", []() -> std::string { throw CommandError("Could not write file: x"); });
  });
  // Returns without answering. The caller must still get a rejection, or call() would wait
  // forever.
  d.add_async("forgot", [](const Args&, Reply&) {});
  EXPECT_EQ(call("save", "{}").text, "Save task failed to run: disk on fire");
  EXPECT_EQ(call("save_msg", "{}").text, "Could not write file: x");
  auto forgot = call("forgot", "{}");
  EXPECT_FALSE(forgot.ok);
}

// Valid JSON that is not an object counts as an empty one, so the error names the first missing
// key, and a command with only optional arguments succeeds.
TEST_F(Fixture, NonObjectArgumentsReadAsEmpty) {
  EXPECT_EQ(call("echo_path", "[1,2]").text,
            "invalid args `path` for command `echo_path`: command echo_path missing required key path");
  EXPECT_EQ(call("start", "7").text, R"({"hotkey":null,"window":null})");
}

}  // namespace
