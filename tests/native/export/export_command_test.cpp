/*
 * Runs the export_demo command through a dispatcher against real files in a temporary folder. Each
 * test sends JSON arguments, waits for the answer, then compares its text, the bytes on disk and
 * the folder listing. Together they require an export to replace the target completely or leave
 * the earlier file untouched, with no temporary file left in either case.
 */
#include "core/text_store.h"
#include "export/payload_store.h"
#include "export/export_command.h"

#include "player/player_builder.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;
namespace fs = std::filesystem;

namespace {


struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "qly-export-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// caller goes on.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

json params(std::string payload = "H4sIAAAAAAAAA6uuBQBDv6ajAgAAAA==") {
  return json{{"showChrome", false},     {"titlePageJson", "{}"}, {"completionStepJson", "{}"},
              {"checklistJson", "{}"},   {"navSettingsJson", "{}"}, {"navPosition", "bottom-center"},
              {"navBackText", "Back"},   {"navNextText", "Next"}, {"fontFamily", ""},
              {"payloadB64", std::move(payload)}};
}

class ExportDemo : public ::testing::Test {
 protected:
  Runtime rt{2, 2};
  Dispatcher d{rt};
  TempDir dir;
  PayloadStore payloads;
  TextStore texts{"/nonexistent"};
  void SetUp() override { register_export_command(d, payloads, texts); }

  // Blocks until the command answers through the probe, so tests can inspect the file as soon as
  // this returns.
  Answer call(const json& args) {
    auto probe = std::make_shared<Probe>();
    auto answer = probe->p.get_future();
    EXPECT_TRUE(d.invoke("export_demo", args.dump(), probe));
    return answer.get();
  }
  // The files in the folder, so a leftover temporary file shows.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST_F(ExportDemo, WritesThePageAndReplacesAnEarlierFileWhole) {
  const fs::path target = dir.path / "demo.html";
  // Five million x characters make leftovers easy to spot: if old content survived in the page,
  // the search below for 101 in a row would find it.
  write_file(target, std::string(5'000'000, 'x'));
  ::chmod(target.c_str(), 0640);

  const Answer a = call({{"path", target.string()}, {"params", params()}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  const std::string page = read_file(target);
  PlayerParams p = parse_player_params(params());
  EXPECT_EQ(page, build_player_html(p));
  EXPECT_EQ(page.find('x' + std::string(100, 'x')), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The replacement must keep the earlier file's permissions; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(), std::vector<std::string>{"demo.html"});

  // An empty payload is still a page (it shows the player's own failure text when opened).
  const Answer empty = call({{"path", (dir.path / "empty.html").string()}, {"params", params("")}});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_NE(read_file(dir.path / "empty.html").find("<template id=\"demoPayload\"></template>"), std::string::npos);
}

TEST_F(ExportDemo, FailuresGiveTheirMessagesAndKeepTheEarlierFile) {
  const fs::path target = dir.path / "demo.html";
  write_file(target, "earlier export");
  const std::string missing_dir = (dir.path / "no-such-folder" / "demo.html").string();
  // Messages are compared whole, so a change in wording fails the test.
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {{{"params", params()}},
       "invalid args `path` for command `export_demo`: command export_demo missing required key path"},
      {{{"path", 7}, {"params", params()}}, "invalid args `path` for command `export_demo`: invalid type: integer `7`, expected a string"},
      {{{"path", target.string()}}, "invalid args `params` for command `export_demo`: command export_demo missing required key params"},
      {{{"path", target.string()}, {"params", "{}"}},
       "invalid args `params` for command `export_demo`: invalid type: string \"{}\", expected struct PlayerParams"},
      {{{"path", target.string()}, {"params", params("H4sI\nAAAA")}}, "The demo payload was not valid base64."},
      {{{"path", missing_dir}, {"params", params()}}, "Could not write file: No such file or directory"},
      {{{"path", dir.path.string()}, {"params", params()}}, "Could not write file: Is a directory"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.args);
    EXPECT_FALSE(a.ok) << c.args.dump().substr(0, 200);
    EXPECT_EQ(a.text, c.message);
  }
  // A failed export must not create the missing parent folder.
  EXPECT_FALSE(fs::exists(dir.path / "no-such-folder"));
  EXPECT_EQ(read_file(target), "earlier export");
  EXPECT_EQ(listing(), std::vector<std::string>{"demo.html"});
}

TEST_F(ExportDemo, AWriteCutShortLeavesTheEarlierFileIntact) {
  const fs::path target = dir.path / "demo.html";
  write_file(target, "earlier export");
  // A file size limit makes the write fail part way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, exceeding the limit makes the write fail with "File too large" instead
  // of killing the process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again afterwards. It applies to the whole
  // process and is therefore restored before the checks.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 100,000 is a multiple of four, so the payload is well-formed base64 and the failure comes from
  // the write: the page far exceeds 4096 bytes.
  const Answer a = call({{"path", target.string()}, {"params", params(std::string(100'000, 'A'))}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not write file: File too large");
  EXPECT_EQ(read_file(target), "earlier export");
  // The partly written output must be gone too.
  EXPECT_EQ(listing(), std::vector<std::string>{"demo.html"});
}
