// Payloads kept natively between keep_payload and export_demo: the reference form beside the text
// form, the one-use rule, and that no payload outlives its use, its successor or its time.
#include "core/text_store.h"
#include "export/export_command.h"
#include "export/payload.h"
#include "export/payload_store.h"

#include "player/player_builder.h"
#include "gzip_reader.h"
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
std::size_t piece_size(const std::vector<std::string>& parts) { return deflate_piece(joined(parts)).bytes.size(); }

class PayloadRef : public ::testing::Test {
 protected:
  steady_clock::time_point now = steady_clock::time_point{} + std::chrono::hours(1);  // paused; tests move it
  PayloadStore store{[this] { return now; }};
  TextStore texts{"/nonexistent"};
  Runtime rt{2, 2};
  Dispatcher d{rt};
  fs::path dir;

  void SetUp() override {
    register_export_command(d, store, texts);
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
  // A reference answered by `command`, or "" when it failed.
  std::string ref_from(const char* command, const json& args) {
    const Answer a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.text;
    EXPECT_FALSE(a.as_text);
    return a.ok ? json::parse(a.text).get<std::string>() : "";
  }
  std::string keep(const std::vector<std::string>& parts) { return ref_from("keep_payload", {{"parts", parts}}); }
  std::string piece(const std::vector<std::string>& parts) { return ref_from("keep_payload_piece", {{"parts", parts}}); }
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
  // A demo document with its page by reference (a literal token keeps the asset table out of it).
  std::string page = "<p>@@A2@@ </script> \u00e9</p>";
  while (page.size() < kTextRefMin) page += page;
  const json demo = {{"steps", {{{"json", R"({"html":0,"tip":"</script>"})"}, {"html", {{"ref", texts.put(page)}}}}}}};
  std::string escaped_page = json(page).dump();
  for (std::size_t at; (at = escaped_page.find("</script>")) != std::string::npos;) escaped_page.replace(at, 9, "<\\/script>");
  const std::string b64Demo = gzip_base64(R"({"steps":[{"html":)" + escaped_page + R"(,"tip":"<\/script>"}],"assets":{}})");
  const Row rows[] = {
      {"demo document form", [&] { return json{{"params", params("")}, {"payloadRef", ref_from("keep_payload", {{"demo", demo}})}}; },
       "", b64Demo},
      {"demo document form with the signature",
       [&] {
         const Answer a = call("keep_payload", {{"demo", demo}, {"signature", true}});
         EXPECT_TRUE(a.ok) << a.text;
         const json answer = json::parse(a.text);
         EXPECT_TRUE(answer["h1"].is_number_unsigned() && answer["h2"].is_number_unsigned()) << a.text;
         return json{{"params", params("")}, {"payloadRef", answer["ref"]}};
       },
       "", b64Demo},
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

// Pieces joined in the order named make the payload of their texts joined, whatever their sizes;
// the pieces are used up by the join.
TEST_F(PayloadRef, PiecesJoinInTheOrderNamed) {
  std::string big;
  for (int i = 0; i < 40'000; ++i) big += "{\"html\":\"<p class=\\\"r" + std::to_string(i * 7919 % 1000) + "\\\">caf\xc3\xa9</p>\"},";
  const std::vector<std::vector<std::string>> pieces = {{"{\"steps\":", "["}, {}, {big, "{}"}, {"]", ",\"assets\":{}}"}};
  std::vector<std::string> refs;
  std::string text;
  for (const auto& p : pieces) {
    refs.push_back(piece(p));
    text += joined(p);
  }
  EXPECT_GT(store.held_bytes(), 0u);
  // One member that reads back as the texts joined, and nothing after it.
  auto reads_as = [](const std::string& b64, const std::string& want) {
    std::size_t trailing = 99;
    return gunzip(unbase64(b64), &trailing) == want && trailing == 0;
  };
  const std::string ref = ref_from("join_payload", {{"pieces", refs}});
  const auto payload = store.take(ref);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(reads_as(*payload, text));
  EXPECT_EQ(store.held_bytes(), 0u);
  const Answer again = call("join_payload", {{"pieces", refs}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, kPayloadGone);

  // Named in another order, they make that order's text.
  std::vector<std::string> reordered;
  std::string other;
  for (int i : {3, 0, 2}) {
    reordered.push_back(piece(pieces[i]));
    other += joined(pieces[i]);
  }
  const std::string ref2 = ref_from("join_payload", {{"pieces", reordered}});
  const auto payload2 = store.take(ref2);
  ASSERT_TRUE(payload2);
  EXPECT_TRUE(reads_as(*payload2, other));
}

// A join naming a piece that is not held fails and frees the others; pieces expire, and a newer
// payload frees those left over.
TEST_F(PayloadRef, PiecesAreFreedWhenNotJoined) {
  const std::size_t payloadB = gzip_base64(joined(kPartsB)).size();
  struct Row {
    const char* name;
    std::function<json()> pieces;  // may keep pieces first
    std::string message;
    std::size_t left;  // bytes held after the failed join
  };
  const Row rows[] = {
      {"an unknown piece", [&] { return json{piece(kPartsA), "feed"}; }, kPayloadGone, 0},
      {"an expired piece",
       [&] {
         json list{piece(kPartsA)};
         now += kPayloadTtl;
         list.push_back(piece(kPartsB));
         return list;
       },
       kPayloadGone, 0},
      {"a piece left over before a newer payload",
       [&] {
         json list{piece(kPartsA)};
         keep(kPartsB);
         return list;
       },
       kPayloadGone, payloadB},
      {"a piece left over before a newer join",
       [&] {
         json list{piece(kPartsA)};
         ref_from("join_payload", {{"pieces", {piece(kPartsB)}}});
         return list;
       },
       kPayloadGone, payloadB},
      {"not a list", [&] { return json("abc"); },
       "invalid args `pieces` for command `join_payload`: invalid type: string \"abc\", expected a sequence", 0},
      {"not references", [&] { return json{1}; },
       "invalid args `pieces` for command `join_payload`: invalid type: integer `1`, expected a string", 0},
  };
  for (const auto& row : rows) {
    store.clear();
    const Answer a = call("join_payload", {{"pieces", row.pieces()}});
    EXPECT_FALSE(a.ok) << row.name;
    EXPECT_EQ(a.text, row.message) << row.name;
    EXPECT_EQ(store.held_bytes(), row.left) << row.name;
  }

  // Unjoined pieces expire one by one.
  store.clear();
  piece(kPartsA);
  now += std::chrono::seconds(1);
  piece(kPartsB);
  now += kPayloadTtl - std::chrono::seconds(1);
  store.sweep();
  EXPECT_EQ(store.held_bytes(), 0u + piece_size(kPartsB)) << "the older piece expired, the newer did not";
  now += std::chrono::seconds(1);
  store.sweep();
  EXPECT_EQ(store.held_bytes(), 0u);
}
