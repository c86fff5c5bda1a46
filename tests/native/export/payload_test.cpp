#include "core/text_store.h"
#include "export/payload_store.h"
#include "export/export_command.h"
#include "export/payload.h"
#include "gzip_reader.h"
#include "probe.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <random>

using namespace qly;
using qly::tests::Answer;
using qly::tests::Probe;

namespace {


class CompressPayload : public ::testing::Test {
 protected:
  Runtime rt{2, 2};
  Dispatcher d{rt};
  PayloadStore payloads;
  TextStore texts{"/nonexistent"};
  void SetUp() override { register_export_command(d, payloads, texts); }

  Answer call(const std::string& args, bool* as_text = nullptr) {
    auto probe = std::make_shared<Probe>();
    auto answer = probe->p.get_future();
    EXPECT_TRUE(d.invoke("compress_payload", args, probe));
    Answer a = answer.get();
    if (as_text) *as_text = a.as_text;
    return a;
  }
};

}  // namespace

// The parts, joined, come back as one gzip member in padded base64 on one line; the answer is a text.
TEST_F(CompressPayload, AnswersTheJoinedPartsAsGzipInBase64) {
  std::mt19937 rng(7);
  std::string noise;
  for (int i = 0; i < 300'000; ++i) noise.push_back(static_cast<char>('a' + rng() % 26));
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"empty demo", {"{\"steps\":", "[", "]", ",\"assets\":", "{", "}", "}"}},
      {"no parts", {}},
      {"non-ASCII and a closing script tag",
       {"{\"steps\":[{\"html\":\"<p>Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xac \xe4\xb8\xad</p><\\/script>\",",
        "\"raw\":\"</script>\\\"q\\\" \\\\ \\n\"}],\"assets\":{}}"}},
      {"lengths 1 and 2 past a group of three", {"ab"}},
      {"one", {"a"}},
      {"past one deflate block", {"{\"steps\":[\"", noise, "\"],\"assets\":{}}"}},
  };
  // Standard alphabet, padded to a multiple of four, "=" only at the end, no line breaks.
  auto base64_line = [](const std::string& b) {
    if (b.size() % 4) return false;
    const std::size_t pad = b.find('=') == std::string::npos ? b.size() : b.find('=');
    if (b.size() - pad > 2 || b.find_first_not_of('=', pad) != std::string::npos) return false;
    return b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") >= pad;
  };
  for (const auto& c : cases) {
    json args = {{"parts", c.parts}};
    bool as_text = false;
    const Answer a = call(args.dump(), &as_text);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    EXPECT_TRUE(as_text) << c.name;
    EXPECT_TRUE(base64_line(a.text)) << c.name;
    const std::string gz = unbase64(a.text);
    ASSERT_GE(gz.size(), 18u) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    std::size_t trailing = 99;
    std::string joined;
    for (const auto& p : c.parts) joined += p;
    EXPECT_EQ(gunzip(gz, &trailing), joined) << c.name;
    EXPECT_EQ(trailing, 0u) << c.name;
  }
}

// Slices compressed apart are joined into one member that any gzip reader takes whole, whatever the
// cut: one byte, inside a character, at a block's end.
TEST(GzipBase64, SlicesJoinIntoOneMember) {
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 400'000) {
    text += "{\"html\":\"<div class=\\\"row\\\">caf\xc3\xa9 \xf0\x9f\x8e\xac</div>\",\"n\":";
    for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>(' ' + rng() % 90));
    text += "},";
  }
  for (std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{65536}, text.size()}) {
    const std::string input = slice < 10 ? text.substr(0, 5000) : text;
    std::size_t trailing = 99;
    EXPECT_EQ(gunzip(unbase64(gzip_base64(input, slice)), &trailing), input) << "slice " << slice;
    EXPECT_EQ(trailing, 0u);
  }
}

// A text written piece by piece compresses to the very member the whole text does, whatever the
// pieces' cuts against the slices': inside a piece, on its edge, an empty piece, an empty text.
TEST(GzipBase64, StreamedPiecesGiveTheSameMember) {
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "<p class=\"r" + std::to_string(rng() % 97) + "\">caf\xc3\xa9</p>";
  struct Case {
    const char* name;
    std::size_t slice;
    std::vector<std::size_t> cuts;  // piece lengths in turn, the last repeated to the end
  } cases[] = {
      {"pieces shorter than a slice", 1000, {7, 0, 300}},
      {"pieces longer than a slice", 1000, {4500}},
      {"pieces ending on slice edges", 1000, {1000}},
      {"one-byte slices", 1, {3, 1}},
      {"one slice", 1 << 20, {12345}},
  };
  for (const auto& c : cases) {
    StreamingGzip gz(c.slice);
    std::size_t at = 0;
    for (std::size_t k = 0; at < text.size(); ++k) {
      const std::size_t n = std::min(c.cuts[std::min(k, c.cuts.size() - 1)], text.size() - at);
      gz.write(std::string_view(text).substr(at, n));
      at += n;
    }
    EXPECT_EQ(gz.finish(), gzip_base64(text, c.slice)) << c.name;
  }
  StreamingGzip empty;
  EXPECT_EQ(empty.finish(), gzip_base64(std::string_view())) << "empty text";
}

TEST_F(CompressPayload, UnreadableArgumentsAreRefused) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"{}", "invalid args `parts` for command `compress_payload`: command compress_payload missing required key parts"},
      {R"({"parts":"{}"})", "invalid args `parts` for command `compress_payload`: invalid type: string \"{}\", expected a sequence"},
      {R"({"parts":["{",5]})", "invalid args `parts` for command `compress_payload`: invalid type: integer `5`, expected a string"},
      {R"({"parts":["{"])", "arguments were not valid JSON"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.message) << c.args;
  }
}
