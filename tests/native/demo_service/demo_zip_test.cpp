// The upload archive, the status texts and the account file, without a network.
#include "fake_service.h"
#include "test_support.h"

#include "demo_service/account_credentials.h"
#include "demo_service/demo_zip.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

using namespace dstest;
namespace ds = qly::demo_service;

namespace {

TEST(DemoZip, OnlyTextWithAVisibleCharacterIsATranscript) {
  struct Row {
    std::string text;
    bool visible;
  } rows[] = {
      {"", false},
      {" \t\n\v\f\r", false},
      {"\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000", false},
      {"\u200b", true},  // zero width space has no White_Space property
      {"\u180e", true},
      {"  x  ", true},
      {"\u3000#", true},
      {"\xff", true},  // not UTF-8: kept rather than dropped
  };
  for (const auto& row : rows) EXPECT_EQ(ds::has_visible_text(row.text), row.visible) << json(row.text).dump();
}

TEST(DemoZip, DosTimeIsUtcInTwoSecondStepsWithinItsRange) {
  // timegm reads the fields as UTC whatever TZ says; tm counts years from 1900 and months from 0.
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    return timegm(&tm);
  };
  // Packs the fields as a zip header holds them. For 2024-02-29 the date is 44 << 9 | 2 << 5 | 29
  // = 22621; 23:59:58 gives 23 << 11 | 59 << 5 | 29 = 49021. Seconds are halved, so 58 and 59
  // share a value.
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return std::pair<unsigned, unsigned>(((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s / 2));
  };
  // Times before 1980 or after 2107 do not fit the seven-bit year and are expected to fall back to
  // the first moment of 1980.
  struct Row {
    std::time_t t;
    std::pair<unsigned, unsigned> want;  // date, time
  } rows[] = {
      {at(2024, 2, 29, 23, 59, 59), dos(2024, 2, 29, 23, 59, 58)},
      {at(2024, 7, 1, 0, 0, 1), dos(2024, 7, 1, 0, 0, 0)},
      {at(1980, 1, 1, 0, 0, 0), dos(1980, 1, 1, 0, 0, 0)},
      {at(2107, 12, 31, 23, 59, 59), dos(2107, 12, 31, 23, 59, 58)},
      {at(1979, 12, 31, 23, 59, 59), dos(1980, 1, 1, 0, 0, 0)},
      {at(2108, 1, 1, 0, 0, 0), dos(1980, 1, 1, 0, 0, 0)},
      {0, dos(1980, 1, 1, 0, 0, 0)},
  };
  // This zone is off UTC by a fraction of an hour, so local time would change the minutes as well
  // as the hours. tzset makes the C library take up the new value.
  setenv("TZ", "America/St_Johns", 1);  // a local-time conversion would show
  tzset();
  for (const auto& row : rows) {
    auto got = ds::dos_time_utc(row.t);
    EXPECT_EQ(got.date, row.want.first) << row.t;
    EXPECT_EQ(got.time, row.want.second) << row.t;
  }
  unsetenv("TZ");
  tzset();
}

// Raw deflate of the text at `level`, as a zip entry holds it.
std::string deflate_raw(const std::string& text, int level) {
  z_stream z{};
  // Negative window bits leave out the zlib header and trailer, as zip entries require. The memory
  // level and strategy also shape the output, so they must match those of the archive writer for
  // the byte comparison to hold.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so the single Z_FINISH call can write everything; the
  // string is then cut to the bytes produced.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DemoZip, EntriesAreDeflatedAtLevelSixAndReadBackExactly) {
  std::string page;
  // The multiplication scatters the numbers (0, 919, 838, ...), so the lines repeat without being
  // identical and give the compression levels something to differ on.
  for (int i = 0; i < 4000; ++i) page += "<div class=\"step\" data-i=\"" + std::to_string(i * 7919 % 1000) + "\">é</div>\n";
  std::string transcript = " # Demo\n\nStep one\n";
  // An odd second, which the two-second DOS field has to round down.
  std::time_t when = 1'700'000'001;
  std::string zip = ds::build_demo_zip(page, transcript, when);

  auto entries = fake::unzip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("index.html"), page));
  EXPECT_EQ(entries[1], std::make_pair(std::string("llms.txt"), transcript));

  auto headers = fake::zip_headers(zip);
  auto dos = ds::dos_time_utc(when);
  for (const auto& h : headers) {
    EXPECT_EQ(h.method, 8);
    EXPECT_EQ(h.time, dos.time);
    EXPECT_EQ(h.date, dos.date);
  }
  // The page's compressed bytes sit right after its local header; they match level 6, not 1 or 9.
  uint16_t name_len = uint8_t(zip[26]) | (uint8_t(zip[27]) << 8), extra_len = uint8_t(zip[28]) | (uint8_t(zip[29]) << 8);
  // The size is read from the local header itself, low byte first, so the comparison needs the
  // writer to fill it in there. The top byte is widened before the shift, which could otherwise
  // overflow a signed int.
  uint32_t csize = uint8_t(zip[18]) | (uint8_t(zip[19]) << 8) | (uint8_t(zip[20]) << 16) | (uint32_t(uint8_t(zip[21])) << 24);
  // The fixed part of a local header is 30 bytes; name and extra field follow, then the data.
  std::string stored = zip.substr(30 + name_len + extra_len, csize);
  EXPECT_EQ(stored, deflate_raw(page, 6));
  // Shows that the page can tell levels apart; if both gave the same bytes, the match above would
  // prove little.
  EXPECT_NE(deflate_raw(page, 6), deflate_raw(page, 1));

  // Without a transcript there is no second entry at all, while an empty page still gets its own.
  EXPECT_EQ(fake::unzip(ds::build_demo_zip("", std::nullopt, when)),
            (std::vector<std::pair<std::string, std::string>>{{"index.html", ""}}));
}

TEST(StatusLine, RegisteredReasonPhrasesOrUnknown) {
  struct Row {
    long code;
    const char* text;
  } rows[] = {{200, "200 OK"},
              {201, "201 Created"},
              {302, "302 Found"},
              {404, "404 Not Found"},
              {413, "413 Content Too Large"},
              {429, "429 Too Many Requests"},
              {500, "500 Internal Server Error"},
              {503, "503 Service Unavailable"},
              {299, "299 <unknown status code>"},
              {599, "599 <unknown status code>"}};
  for (const auto& row : rows) EXPECT_EQ(ds::status_line(row.code), row.text);
}

// Gives each test a folder named after the process and the test, so parallel runs do not share an
// account file.
struct AccountFile : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("qly-account-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path write(const std::string& text) {
    auto p = dir / "account.json";
    // The stream is a temporary: it closes at the end of this statement, so the text is on disk
    // before the permissions change.
    std::ofstream(p, std::ios::binary) << text;
    // Set explicitly because the umask would otherwise decide, and a file that others can read is
    // refused.
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return p;
  }
};

TEST_F(AccountFile, TheCommandAnswersTheThreeTextsOrNull) {
  qly::Runtime rt{1, 1};
  qly::Dispatcher d{rt};
  ds::Options opts;
  opts.account_file = dir / "account.json";
  ds::register_commands(d, opts);

  // No file exists yet, which counts as no account and not as an error. The commands stay
  // registered while the file changes below, and each call must reflect its present state.
  auto got = call(d, "account_credentials", json::object());
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "null");

  // The members come in another order and with an extra one; the answer has a fixed order and
  // drops `other`.
  write(R"({"deviceId":"D-3","fingerprint":"F-2","licenseKey":"L-1","other":1})");
  got = call(d, "account_credentials", json::object());
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, R"({"licenseKey":"L-1","fingerprint":"F-2","deviceId":"D-3"})");

  const std::string secret = "SECRET-LICENSE-5521";
  // The bad files lack a member, hold a number where text belongs, break the JSON syntax, or have
  // an array at the top. Each contains the marker, so an error that quoted its input would be
  // caught.
  for (std::string bad : {R"({"licenseKey":")" + secret + R"(","fingerprint":"F"})",
                          R"({"licenseKey":")" + secret + R"(","fingerprint":"F","deviceId":7})",
                          R"({"licenseKey":")" + secret + R"(" "fingerprint")", "[\"" + secret + "\"]"}) {
    write(bad);
    got = call(d, "account_credentials", json::object());
    EXPECT_FALSE(got.ok) << bad;
    EXPECT_EQ(got.text.rfind("Could not read the account settings: ", 0), 0u) << got.text;
    EXPECT_EQ(got.text.find(secret), std::string::npos) << got.text;
  }

  std::filesystem::remove(dir / "account.json");
  // A directory in the file's place exists but cannot be read as a file, so the answer must be an
  // error and not null.
  std::filesystem::create_directory(dir / "account.json");
  got = call(d, "account_credentials", json::object());
  EXPECT_FALSE(got.ok);
}

TEST_F(AccountFile, AFileOthersCanReadIsRefusedWithTheFix) {
  const auto file = write(R"({"licenseKey":"L-1","fingerprint":"F-2","deviceId":"D-3"})");
  struct Case {
    std::filesystem::perms mode;
    bool used;
  };
  using P = std::filesystem::perms;
  // Read permission for the group or for others is enough on its own to refuse the file; the
  // owner's write permission makes no difference.
  const Case cases[] = {
      {P::owner_read | P::owner_write, true},
      {P::owner_read, true},
      {P::owner_read | P::owner_write | P::group_read, false},
      {P::owner_read | P::owner_write | P::others_read, false},
      {P::owner_read | P::owner_write | P::group_read | P::others_read, false},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(file, c.mode);
    // Names the failing row by its mode in decimal: 0600 shows as 384.
    SCOPED_TRACE(static_cast<int>(c.mode));
    if (c.used) {
      auto got = ds::read_account_credentials(file);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->license_key, "L-1");
      continue;
    }
    try {
      ds::read_account_credentials(file);
      ADD_FAILURE() << "a file others can read was used";
    } catch (const qly::CommandError& e) {
      const std::string text = e.what();
      // `rfind` with position 0 matches only at the start, so this checks the beginning of the
      // message.
      EXPECT_EQ(text.rfind("Could not read the account settings: account.json can be read by other users", 0), 0u) << text;
      EXPECT_NE(text.find("chmod 600 '" + file.string() + "'"), std::string::npos) << text;
      EXPECT_EQ(text.find("L-1"), std::string::npos) << text;
    }
  }
}

}  // namespace
