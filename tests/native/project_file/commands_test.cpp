/*
 * Drives the project file commands through a real dispatcher with raw JSON argument text, the way
 * a caller outside would, and checks the exact answers. The fixture registers the commands on a
 * text store over a temporary folder; call sends one command and waits for its answer, so the
 * steps of a test run strictly one after another. What a save leaves on disk is then read back
 * through the load and decode commands or the codec itself. The tests after the fixture's own
 * cover a save cut short in a forked child process and the JSON string writer.
 */
#include "core/dispatcher.h"
#include "core/settings.h"
#include "project_file/project_file.h"
#include "project_file/project_file_commands.h"
#include "core/json_text.h"
#include "test_support.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;
using namespace qly::test;

namespace {


// Waits with no time limit: the probe stays alive in this frame, so a command that never answers
// hangs the test instead of failing it.
Answer call(Dispatcher& d, const std::string& name, std::string args) {
  auto probe = std::make_shared<Probe>();
  auto fut = probe->p.get_future();
  EXPECT_TRUE(d.invoke(name, std::move(args), probe));
  return fut.get();
}

// Quotes and escapes a string so it can be spliced into argument text written by hand; paths and
// texts go through here because a bare quote or backslash would end the literal early.
std::string as_json(const std::string& s) { return json(s).dump(); }

// Spells bytes as a JSON array of decimal numbers, the form decode_qly_bytes takes: the bytes 1
// and 255 give [1,255], and no bytes give [].
std::string byte_array(const Bytes& b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(b[i]);
  }
  return s + "]";
}

// Declaration order matters: the dispatcher is built on the runtime and the store on the folder's
// path. Destruction runs the other way, so the store is gone before TempDir removes the folder.
struct ProjectFileCommands : ::testing::Test {
  Runtime rt{2, 2};
  Dispatcher d{rt};
  TempDir dir;
  TextStore texts{dir.path};
  void SetUp() override { register_project_file_commands(d, texts); }
};

TEST_F(ProjectFileCommands, UnreadableArgumentsAreRejectedBeforeAnyWork) {
  const std::string path = as_json((dir / "x.qly").string());
  // How the dispatcher names a whole array or object in its reasons.
  const std::string seq = describe_json_value(json::array()), map = describe_json_value(json::object());
  // Some rows pin a choice between two complaints. With only "json":5 given, the missing path is
  // reported, not the wrong type; in [-1,300] the first bad element is named. Null counts as a
  // missing key at the top level but as a wrong type inside the byte array, and an object wrapped
  // in an array is not searched for its keys.
  struct Case {
    const char* cmd;
    std::string args;
    std::string reason;  // after "invalid args `key` for command `cmd`: "
    const char* key;  // none: the reason is the whole answer
  } cases[] = {
      {"save_qly_file", "{}", "command save_qly_file missing required key path", "path"},
      {"save_qly_file", R"({"json":5})", "command save_qly_file missing required key path", "path"},
      {"save_qly_file", "{\"path\":" + path + "}", "command save_qly_file missing required key json", "json"},
      {"save_qly_file", "{\"path\":" + path + ",\"json\":null}", "command save_qly_file missing required key json", "json"},
      {"save_qly_file", R"({"path":5,"json":"{}"})", "invalid type: integer `5`, expected a string", "path"},
      {"save_qly_file", "{\"path\":" + path + R"(,"json":{"steps":[]}})", "invalid type: " + map + ", expected a string", "json"},
      {"save_qly_file", "not json", "arguments were not valid JSON", nullptr},
      {"load_qly_file", "{}", "command load_qly_file missing required key path", "path"},
      {"load_qly_file", R"({"path":["a"]})", "invalid type: " + seq + ", expected a string", "path"},
      {"decode_qly_bytes", "{}", "command decode_qly_bytes missing required key bytes", "bytes"},
      {"decode_qly_bytes", R"({"bytes":null})", "command decode_qly_bytes missing required key bytes", "bytes"},
      {"decode_qly_bytes", R"([{"bytes":[1]}])", "command decode_qly_bytes missing required key bytes", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[81,76,89,80)", "arguments were not valid JSON", nullptr},
      {"decode_qly_bytes", R"({"bytes":[0,256]})", "invalid value: integer `256`, expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[-1,300]})", "invalid value: integer `-1`, expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[1,"a"]})", "invalid type: string \"a\", expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[true]})", "invalid type: boolean `true`, expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[null]})", "invalid type: null, expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":[[1]]})", "invalid type: " + seq + ", expected u8", "bytes"},
      {"decode_qly_bytes", R"({"bytes":"QLYP"})", "invalid type: string \"QLYP\", expected a sequence", "bytes"},
      {"decode_qly_bytes", R"({"bytes":{"0":81}})", "invalid type: " + map + ", expected a sequence", "bytes"},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    // For a row with a key, such as path for load_qly_file, the answer must read "invalid args
    // `path` for command `load_qly_file`: " and then the reason. Text that does not parse has no
    // key to blame, so its reason stands alone.
    EXPECT_EQ(a.text, c.key ? "invalid args `" + std::string(c.key) + "` for command `" + c.cmd + "`: " + c.reason : c.reason)
        << c.args;
  }
  EXPECT_EQ(dir.entries(), 0u) << "a rejected save wrote something";
}

TEST_F(ProjectFileCommands, SaveLoadAndDecodeGiveBackTheSavedText) {
  const auto path = (dir / "demo.qly").string();
  // The empty text, one that is not JSON and mixes escapes, control characters and multi-byte
  // characters, and one of at least 3 MiB. The saved text is opaque to these commands, so it must
  // come back byte for byte even when it is no valid project.
  const std::string texts[] = {
      "",
      "{not valid JSON \"a\": \u00e9\u65e5\U0001F3AC \\ \" \t\r\n\x7f",
      project_like_text(3 << 20),
  };
  for (const auto& text : texts) {
    auto saved = call(d, "save_qly_file", "{\"path\":" + as_json(path) + ",\"json\":" + as_json(text) + "}");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");

    // The extra object holds a key that is also called path, with a number in it. Only the
    // top-level path may count; taking the nested one would end in a type error.
    auto loaded = call(d, "load_qly_file", "{\"path\":" + as_json(path) + ",\"extra\":{\"path\":1}}");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_TRUE(loaded.as_text) << "answered as the text itself";
    EXPECT_EQ(loaded.text, text);

    // The same trap for bytes: the nested array comes first and holds 300, which does not fit a
    // u8, so reading it by mistake would fail the call.
    auto decoded = call(d, "decode_qly_bytes",
                        "{\"other\":{\"bytes\":[300]},\"bytes\":" + byte_array(read_bytes(path)) + "}");
    ASSERT_TRUE(decoded.ok) << decoded.text;
    EXPECT_TRUE(decoded.as_text);
    EXPECT_EQ(decoded.text, text);
  }
  // The three rounds saved to one path, so a single entry shows that each save replaced the last
  // one and left no helper file beside it.
  EXPECT_EQ(dir.entries(), 1u);
}

// A save from a demo document with one text by reference, the opened project's references to its
// large texts, and the texts forgotten when the demo is replaced. The token in the css keeps the
// asset table out of it, so the text written is known here.
TEST_F(ProjectFileCommands, DemoDocumentsTakeReferencesAndOpenedProjectsHandThemOut) {
  const auto path = (dir / "demo.qly").string();
  // This unit is 16 bytes in UTF-8, and doubling it keeps the length a multiple of 16, which the
  // length check further down relies on. The loop stops at the first size that reaches
  // kTextRefMin, so the page is large enough to get a reference on opening.
  std::string page = "<p>\u00e9\U0001F3AC \"</p>\n";
  while (page.size() < kTextRefMin) page += page;
  const std::string ref = texts.put(page);
  ASSERT_FALSE(ref.empty());
  // Each step carries its JSON with 0 standing where a text belongs, and the texts separately:
  // html by reference, css inline. The second step has no separate texts, so its own html value of
  // 7 has to survive as it is.
  const json demo = {{"steps", {{{"json", R"({"id":1,"html":0,"css":0,"n":null})"}, {"html", {{"ref", ref}}}, {"css", "@@A1@@"}},
                                {{"json", R"({"html":7})"}}}},
                     {"rest", R"({"projectName":"n"})"}};
  // Compared as exact text, so order counts too: html and css land where their 0 stood, between id
  // and n, and the members of rest follow the steps array.
  const std::string want = R"({"steps":[{"id":1,"html":)" + json(page).dump() + R"(,"css":"@@A1@@","n":null},{"html":7}],"projectName":"n"})";
  auto saved = call(d, "save_qly_file", json{{"path", path}, {"demo", demo}}.dump());
  ASSERT_TRUE(saved.ok) << saved.text;

  EXPECT_EQ(call(d, "project_text_refs", "{}").text, "null") << "nothing opened yet";
  // Both ways of opening must prepare references, one from a path and one from bytes. Each pass
  // uses up its own answer, so the second cannot pass on what the first left behind.
  for (const char* cmd : {"load_qly_file", "decode_qly_bytes"}) {
    auto opened = std::string(cmd) == "load_qly_file"
                      ? call(d, cmd, json{{"path", path}}.dump())
                      : call(d, cmd, "{\"bytes\":" + byte_array(read_bytes(path)) + "}");
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, want);
    auto refs = call(d, "project_text_refs", "{}");
    ASSERT_TRUE(refs.ok) << refs.text;
    const json answer = json::parse(refs.text);
    ASSERT_EQ(answer["steps"].size(), 2u) << refs.text;
    // The answer keeps one entry per step, even an empty one, so that positions match the
    // project's steps; html is the number 7 here, not a text.
    EXPECT_EQ(answer["steps"][1], json::object());
    EXPECT_FALSE(answer["steps"][0].contains("css")) << "short texts get no reference";
    std::string back;
    // Reads the text back through the fixture's store, which shows that the reference handed out
    // is one that a later save could use.
    EXPECT_TRUE(texts.append(answer["steps"][0]["html"].get<std::string>(), back));
    EXPECT_EQ(back, page) << cmd;
    EXPECT_EQ(answer["steps"][0]["htmlLength"], page.size() / 16 * 13);  // 16 bytes make 13 UTF-16 units
    EXPECT_EQ(call(d, "project_text_refs", "{}").text, "null") << "one use";
  }

  auto forgot = call(d, "forget_demo_texts", "{}");
  ASSERT_TRUE(forgot.ok);
  // The same request succeeded above; the only difference is that the store has let go of the page
  // its reference names.
  auto again = call(d, "save_qly_file", json{{"path", path}, {"demo", demo}}.dump());
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.text.find("is no longer held"), std::string::npos) << again.text;
  // The reference in this demo is dead as well, yet the missing path is the complaint that must
  // come out.
  auto no_path = call(d, "save_qly_file", json{{"demo", demo}}.dump());
  EXPECT_FALSE(no_path.ok);
  EXPECT_NE(no_path.text.find("missing required key path"), std::string::npos) << no_path.text;
  EXPECT_EQ(call(d, "load_qly_file", json{{"path", path}}.dump()).text, want) << "the failed save left the file";
}

TEST_F(ProjectFileCommands, FailuresAnswerTheCodecsMessages) {
  // Well formed but sealed under another key, so it gets past the header checks and fails only
  // when the content is authenticated.
  Bytes other_key = encode_project_file("{}", test_key(9));
  struct Case {
    const char* cmd;
    std::string args;
    std::string message;
  } cases[] = {
      {"load_qly_file", "{\"path\":" + as_json((dir / "absent.qly").string()) + "}",
       "Could not read file: No such file or directory"},
      {"load_qly_file", "{\"path\":" + as_json(dir.path.string()) + "}", "Could not read file: Is a directory"},
      {"save_qly_file", "{\"path\":" + as_json((dir / "no/folder.qly").string()) + ",\"json\":\"{}\"}",
       "Could not write file: No such file or directory"},
      {"decode_qly_bytes", R"({"bytes":[]})", "That doesn't look like a Quillory project file."},
      {"decode_qly_bytes", R"({"bytes":[81,76,89,80,2,0,0,0,0,0,0,0,0,0,0,0,0]})",
       "This project file was saved by an incompatible version of Quillory (format v2)."},
      {"decode_qly_bytes", "{\"bytes\":" + byte_array(other_key) + "}",
       "Could not open this project file. It may be corrupted, or not a genuine Quillory project."},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.message) << c.args;
    // A failed open has no texts to hand out, and asking for them does not wait for any.
    if (std::string(c.cmd) != "save_qly_file") EXPECT_EQ(call(d, "project_text_refs", "{}").text, "null") << c.args;
  }
}

TEST_F(ProjectFileCommands, NoWriteAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  using std::filesystem::perms;
  // Returns only the message, since both saves below are expected to fail and are told apart by
  // their wording.
  auto save = [&](const std::filesystem::path& p) {
    return call(d, "save_qly_file", "{\"path\":" + as_json(p.string()) + ",\"json\":\"new\"}").text;
  };
  // A read-only file in a writable folder: refused, not replaced behind its back.
  const auto locked = dir / "locked.qly";
  // Written through the codec directly, while the file can still be written, so the old content
  // does not depend on the command under test.
  write_project_file(locked, "{old}", settings::project_file_key());
  std::filesystem::permissions(locked, perms::owner_read);
  EXPECT_EQ(save(locked), "Could not write file: Permission denied");
  EXPECT_EQ(decode_project_file(read_bytes(locked), settings::project_file_key()), "{old}");

  // Read and execute still let the folder be listed and entered, but no entry can be created in
  // it.
  std::filesystem::permissions(dir.path, perms::owner_read | perms::owner_exec);
  auto in_locked_folder = save(dir / "demo.qly");
  // Access is given back before the check, so that TempDir can empty the folder whatever the
  // outcome. The answer was kept in a variable for that reason.
  std::filesystem::permissions(dir.path, perms::owner_all);
  // Finding the text at position 0 means the answer starts with it; what follows the folder's name
  // is left open.
  EXPECT_EQ(in_locked_folder.rfind("Could not write file: Permission denied (no new file can be made in the folder \"" +
                                        dir.path.string() + "\"", 0), 0u) << in_locked_folder;
}

// A save that runs out of room part way (here: a file size limit, as a full disk would) must leave
// the project that was there before untouched. Run in a child so the limit stays there.
TEST(ProjectFileSave, FailingPartWayKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir / "demo.qly";
  write_project_file(path, "{the old project}", settings::project_file_key());
  const Bytes before = read_bytes(path);

  std::mt19937 rng(7);
  std::string big(1 << 20, ' ');
  // Picks from 90 characters, '!' to 'z', which is about 6.5 bits each. A mebibyte therefore
  // cannot shrink much below 850,000 bytes, far more than the 262,144 the child may write. With
  // compressible text the save could fit and the test would prove nothing.
  for (auto& c : big) c = static_cast<char>('!' + rng() % 90);  // barely compressible
  std::string args = "{\"path\":" + as_json(path.string()) + ",\"json\":" + as_json(big) + "}";

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Going past the limit raises SIGXFSZ, which ends a process by default. With the signal
    // ignored, the write fails with an error instead, and that is the path to be tested.
    struct rlimit rl {256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::signal(SIGXFSZ, SIG_IGN);
    // Built only after the fork, because threads of the parent do not exist in the child.
    Runtime rt{1, 1};
    Dispatcher d{rt};
    TextStore texts{"/nonexistent"};
    register_project_file_commands(d, texts);
    auto a = call(d, "save_qly_file", args);
    // The child reports through the pipe, as a failed expectation here would not reach the
    // parent's results. It leaves with _exit, so the destructor of the inherited TempDir does not
    // delete the folder the parent is about to inspect.
    std::string out = (a.ok ? "ok:" : "err:") + a.text;
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  // Ends when the last write end is closed, which is why the parent closes its own copy first;
  // otherwise read would wait forever.
  for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(answer, "err:Could not write file: File too large");
  // The raw bytes are compared, not just the decoded text, so even a rewrite with the same content
  // would have to be identical to pass.
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_EQ(decode_project_file(read_bytes(path), settings::project_file_key()), "{the old project}");
  EXPECT_EQ(dir.entries(), 1u) << "the temporary file was left behind";
}

TEST(ProjectFileReply, JsonStringLiteralMatchesTheJsonWriter) {
  std::string all;
  // Covers the whole ASCII range, with NUL and the other control characters, where escaping rules
  // differ from one character to the next. push_back keeps the NUL, which a C string literal would
  // end at.
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "é日🎬\\\"";
  for (const std::string& s : {std::string(), all, std::string("plain")})
    EXPECT_EQ(json_string_literal(s), json(s).dump());
}

}  // namespace
