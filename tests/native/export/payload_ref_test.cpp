// Payloads kept natively between keep_payload and export_demo: the reference form beside the text
// form, the one-use rule, and that no payload outlives its use, its successor or its time.
#include "export/export_command.h"
#include "export/payload.h"
#include "export/payload_store.h"

#include "player/player_builder.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;
namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

json params(std::string payload) {
  return json{{"showChrome", false},   {"titlePageJson", "{}"},   {"completionStepJson", "{}"},
              {"checklistJson", "{}"}, {"navSettingsJson", "{}"}, {"navPosition", "bottom-center"},
              {"navBackText", "Back"}, {"navNextText", "Next"},   {"fontFamily", ""},
              {"payloadB64", std::move(payload)}};
}

const std::vector<std::string> kPartsA = {"{\"steps\":", "[", "{\"html\":\"<p>a</p>\"}", "]", ",\"assets\":", "{", "}", "}"};
const std::vector<std::string> kPartsB = {"{\"steps\":", "[", "]", ",\"assets\":", "{", "}", "}"};
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

class PayloadRef : public ::testing::Test {
 protected:
  steady_clock::time_point now = steady_clock::time_point{} + std::chrono::hours(1);  // paused; tests move it
  PayloadStore store{[this] { return now; }};
  Runtime rt{2, 2};
  Dispatcher d{rt};
  fs::path dir;

  void SetUp() override {
    register_export_command(d, store);
    std::string tmpl = (fs::temp_directory_path() / "qly-payload-ref-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  Answer call(const char* command, const json& args) {
    auto probe = std::make_shared<Probe>();
    auto answer = probe->p.get_future();
    EXPECT_TRUE(d.invoke(command, args.dump(), probe));
    return answer.get();
  }
  std::string keep(const std::vector<std::string>& parts) {
    const Answer a = call("keep_payload", {{"parts", parts}});
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_FALSE(a.as_text);
    return json::parse(a.text).get<std::string>();
  }
};

}  // namespace

// Both forms of the payload write the same page; a reference that is not held is refused clearly.
TEST_F(PayloadRef, ExportTakesThePayloadAsTextOrByReference) {
  const std::string b64A = gzip_base64(joined(kPartsA));
  const std::string b64B = gzip_base64(joined(kPartsB));
  struct Row {
    const char* name;
    std::function<json()> args;  // runs just before the call; may keep payloads first
    std::string message;         // empty: succeeds
    std::string payload;         // the payload the written page must carry
  };
  std::string used, superseded;
  const Row rows[] = {
      {"text form", [&] { return json{{"params", params(b64A)}}; }, "", b64A},
      {"reference form", [&] { return json{{"params", params("")}, {"payloadRef", keep(kPartsA)}}; }, "", b64A},
      {"null reference is the text form", [&] { return json{{"params", params(b64B)}, {"payloadRef", nullptr}}; }, "", b64B},
      {"unknown reference", [&] { return json{{"params", params("")}, {"payloadRef", "0123abcd"}}; }, kPayloadGone, ""},
      {"used reference",
       [&] {
         used = keep(kPartsA);
         EXPECT_TRUE(call("export_demo", {{"path", (dir / "first.html").string()}, {"params", params("")}, {"payloadRef", used}}).ok);
         return json{{"params", params("")}, {"payloadRef", used}};
       },
       kPayloadGone, ""},
      {"superseded reference",
       [&] {
         superseded = keep(kPartsA);
         keep(kPartsB);
         return json{{"params", params("")}, {"payloadRef", superseded}};
       },
       kPayloadGone, ""},
      {"expired reference",
       [&] {
         const std::string ref = keep(kPartsA);
         now += kPayloadTtl;
         return json{{"params", params("")}, {"payloadRef", ref}};
       },
       kPayloadGone, ""},
      {"reference within its time",
       [&] {
         const std::string ref = keep(kPartsB);
         now += kPayloadTtl - std::chrono::seconds(1);
         return json{{"params", params("")}, {"payloadRef", ref}};
       },
       "", b64B},
      {"both forms at once", [&] { return json{{"params", params(b64A)}, {"payloadRef", keep(kPartsA)}}; },
       "invalid args `payloadRef` for command `export_demo`: give either payloadRef or params.payloadB64, not both", ""},
      {"reference of the wrong type", [&] { return json{{"params", params("")}, {"payloadRef", 7}}; },
       "invalid args `payloadRef` for command `export_demo`: invalid type: integer `7`, expected a string", ""},
  };
  int n = 0;
  for (const auto& row : rows) {
    const fs::path target = dir / ("demo" + std::to_string(n++) + ".html");
    json args = row.args();
    args["path"] = target.string();
    const Answer a = call("export_demo", args);
    if (row.message.empty()) {
      ASSERT_TRUE(a.ok) << row.name << ": " << a.text;
      EXPECT_EQ(read_file(target), build_player_html(parse_player_params(params(row.payload)))) << row.name;
    } else {
      EXPECT_FALSE(a.ok) << row.name;
      EXPECT_EQ(a.text, row.message) << row.name;
      EXPECT_FALSE(fs::exists(target)) << row.name;
    }
  }
}

// What is held is freed by its use, by a newer payload and by time; never two at once.
TEST_F(PayloadRef, NoPayloadOutlivesItsUseItsSuccessorOrItsTime) {
  const std::size_t sizeA = gzip_base64(joined(kPartsA)).size();
  const std::size_t sizeB = gzip_base64(joined(kPartsB)).size();
  EXPECT_EQ(store.held_bytes(), 0u);

  const std::string a = keep(kPartsA);
  EXPECT_EQ(store.held_bytes(), sizeA);
  keep(kPartsB);
  EXPECT_EQ(store.held_bytes(), sizeB) << "the newer payload replaces the older";
  EXPECT_FALSE(store.take(a));

  const std::string b = keep(kPartsB);
  EXPECT_TRUE(store.take(b));
  EXPECT_EQ(store.held_bytes(), 0u) << "used";

  keep(kPartsA);
  now += kPayloadTtl - std::chrono::milliseconds(1);
  store.sweep();
  EXPECT_EQ(store.held_bytes(), sizeA) << "still within its time";
  now += std::chrono::milliseconds(1);
  store.sweep();
  EXPECT_EQ(store.held_bytes(), 0u) << "expired";
}

// The store's own timer frees an unused payload without any further call.
TEST(PayloadStoreTimer, FreesAnUnusedPayloadByItself) {
  PayloadStore store(steady_clock::now, std::chrono::milliseconds(20));
  const std::string ref = store.put(std::string(1000, 'A'));
  EXPECT_EQ(ref.size(), 32u);
  // Waits on what the timer does; the bound only keeps a broken timer from hanging the run.
  const auto give_up = steady_clock::now() + std::chrono::minutes(2);
  while (store.held_bytes() != 0 && steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(store.held_bytes(), 0u);
  EXPECT_FALSE(store.take(ref));
}
