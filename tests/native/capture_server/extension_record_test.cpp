/*
 * Exercises ExtensionRecord against a real temporary directory and a clock that the tests set by
 * hand. restore() loads the time saved in extension.json, note_contact() moves the time in memory
 * when the headers count as a contact and rewrites the file if the last write is old enough, and
 * seen_secs_ago() measures from the time in memory. Two times therefore run side by side:
 * last_seen() follows contacts and last_saved() follows successful writes. The tests drive them
 * apart with quick contacts, a clock set back and a write that fails.
 */
#include "extension_record.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace qly;
using namespace qly::testing_support;

namespace {

const std::string kToken = "0123456789abcdefghijABCDEFGHIJ!";
const std::vector<http::HeaderField> kPaired = {{"X-Quillory-Local", kToken}};
constexpr std::int64_t kDay = 86400;

// The fake clock stands at 1700000000, so the oldest time still accepted is 30 days or 2592000
// seconds earlier, 1697408000; one second older restores 0, as does one second in the future. The
// form counts as well as the value: 1.7e9 equals the present moment but is refused because it is
// not written as a whole number.
TEST(ExtensionRecord, RestoresOnlyARecentPastWholeNumber) {
  FakeClock clock;
  const std::int64_t now = clock.now;
  struct Case {
    std::string file;
    std::int64_t restored;
  } cases[] = {
      {"{\"lastSeen\":" + std::to_string(now - 29 * kDay) + "}", now - 29 * kDay},
      {"{\"lastSeen\":" + std::to_string(now - 30 * kDay) + "}", now - 30 * kDay},
      {" {\"other\":[1],\"lastSeen\":" + std::to_string(now) + "} \n", now},
      {"{\"lastSeen\":" + std::to_string(now - 30 * kDay - 1) + "}", 0},
      {"{\"lastSeen\":" + std::to_string(now - 31 * kDay) + "}", 0},
      {"{\"lastSeen\":" + std::to_string(now + 1) + "}", 0},
      {"{\"lastSeen\":0}", 0},
      {"{\"lastSeen\":-5}", 0},
      {"{\"lastSeen\":" + std::to_string(now - 10) + ".0}", 0},
      {"{\"lastSeen\":1.7e9}", 0},
      {"{\"lastSeen\":\"" + std::to_string(now - 10) + "\"}", 0},
      {"{\"lastSeen\":18446744073709551615}", 0},
      {"[" + std::to_string(now - 10) + "]", 0},
      {"{\"seen\":" + std::to_string(now - 10) + "}", 0},
      {"{\"lastSeen\":", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps one case's file from being restored by the next.
    TempDir dir;
    write_text(dir.path / "extension.json", c.file);
    ExtensionRecord record(dir.path, clock.fn());
    record.restore();
    EXPECT_EQ(record.last_seen(), c.restored) << c.file;
    // A restored time also counts as saved, so a restart does not by itself make the next contact
    // rewrite the file.
    EXPECT_EQ(record.last_saved(), c.restored) << c.file;
  }
}

TEST(ExtensionRecord, RestoreCreatesTheDataDirectory) {
  TempDir dir;
  FakeClock clock;
  // Neither "a" nor "b" exists yet, so restore() has to create the whole chain of directories, not
  // just the last one.
  ExtensionRecord record(dir.path / "a" / "b", clock.fn());
  record.restore();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "a" / "b"));
  // -1 stands for "not seen yet"; 0 would mean a contact in this very second.
  EXPECT_EQ(record.seen_secs_ago(), -1);

  // A file where the directory should be: no path, nothing restored, nothing thrown.
  write_text(dir.path / "file", "x");
  ExtensionRecord blocked(dir.path / "file" / "sub", clock.fn());
  EXPECT_EQ(blocked.seen_path(), std::nullopt);
  blocked.restore();
  blocked.note_contact(kPaired, kToken);
  EXPECT_EQ(blocked.last_saved(), 0);
}

TEST(ExtensionRecord, WritesAtMostHourlyAndFollowsEveryContact) {
  TempDir dir;
  FakeClock clock;
  const std::int64_t t0 = clock.now;
  const auto file = dir.path / "extension.json";
  // The saved time is ten days old, recent enough to restore and far more than an hour past, so
  // the first real contact must write.
  write_text(file, "{\"lastSeen\":" + std::to_string(t0 - 10 * kDay) + ",\"extra\":true}");
  ExtensionRecord record(dir.path, clock.fn());
  record.restore();
  EXPECT_EQ(record.seen_secs_ago(), 10 * kDay);

  record.note_contact({{"Origin", "https://example.com"}, {"X-Quillory-Local", "wrong"}}, kToken);
  EXPECT_EQ(record.last_seen(), t0 - 10 * kDay);  // no contact

  record.note_contact(kPaired, kToken);
  // The file is replaced as a whole, which is why the "extra" key from the earlier content is
  // gone.
  EXPECT_EQ(read_text(file), "{\"lastSeen\":" + std::to_string(t0) + "}");
  EXPECT_EQ(record.seen_secs_ago(), 0);

  clock.now = t0 + 10;
  record.note_contact({{"Origin", "chrome-extension://id"}}, kToken);
  EXPECT_EQ(record.last_seen(), t0 + 10);
  // Ten seconds after the last write the new time stays in memory only, and the file still holds
  // t0.
  EXPECT_EQ(read_text(file), "{\"lastSeen\":" + std::to_string(t0) + "}");

  clock.now = t0 - 100;  // clock set back: the time follows, the file waits
  record.note_contact(kPaired, kToken);
  EXPECT_EQ(record.last_seen(), t0 - 100);
  // The saved time stays at t0 although the contact is earlier, so the hour still runs from t0 and
  // the contact at t0 + 3600 is the first one due for a write.
  EXPECT_EQ(record.last_saved(), t0);
  EXPECT_EQ(record.seen_secs_ago(), 0);

  // Exactly 3600 seconds after the last write is enough; the limit is inclusive.
  clock.now = t0 + 3600;
  record.note_contact(kPaired, kToken);
  EXPECT_EQ(read_text(file), "{\"lastSeen\":" + std::to_string(t0 + 3600) + "}");
  EXPECT_EQ(record.last_saved(), t0 + 3600);

  clock.now = t0 + 3700;
  EXPECT_EQ(record.seen_secs_ago(), 100);
}

TEST(ExtensionRecord, AFailedWriteIsRetriedOnTheNextContact) {
  TempDir dir;
  FakeClock clock;
  const std::int64_t t0 = clock.now;
  const auto file = dir.path / "extension.json";
  std::filesystem::create_directory(file);  // cannot be opened for writing
  ExtensionRecord record(dir.path, clock.fn());
  record.note_contact(kPaired, kToken);
  EXPECT_EQ(record.last_seen(), t0);
  EXPECT_EQ(record.last_saved(), 0);

  std::filesystem::remove(file);
  clock.now = t0 + 10;
  record.note_contact(kPaired, kToken);
  // Only ten seconds have passed since the failed attempt, so the hourly wait must run from the
  // last successful write and not from the last try.
  EXPECT_EQ(record.last_saved(), t0 + 10);
  EXPECT_EQ(read_text(file), "{\"lastSeen\":" + std::to_string(t0 + 10) + "}");
}

TEST(ExtensionRecord, TheFolderAndTheRecordAreTheUsersAlone) {
  using P = std::filesystem::perms;
  struct Case {
    const char* what;
    bool folder_exists;
    bool file_exists;
  } cases[] = {
      {"a new folder and record", false, false},
      {"a folder and a record others could read", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto data = dir.path / "share" / "app";
    if (c.folder_exists) {
      std::filesystem::create_directories(data);
      std::filesystem::permissions(data, P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
    }
    if (c.file_exists) {
      // A time of 1 is far older than 30 days and restores as 0, so the contact below is due for a
      // write in this case too.
      write_text(data / "extension.json", "{\"lastSeen\":1}");
      std::filesystem::permissions(data / "extension.json", P::owner_read | P::owner_write | P::group_read | P::others_read);
    }
    FakeClock clock;
    ExtensionRecord record(data, clock.fn());
    record.restore();
    record.note_contact(kPaired, kToken);
    EXPECT_EQ(record.last_saved(), clock.now);
    // Folder and file must end up as 0700 and 0600 even where they began as 0755 and 0644, so
    // setting the mode at creation alone would fail the second case.
    EXPECT_EQ(std::filesystem::status(data).permissions(), P::owner_all);
    EXPECT_EQ(std::filesystem::status(data / "extension.json").permissions(), P::owner_read | P::owner_write);
    EXPECT_EQ(read_text(data / "extension.json"), "{\"lastSeen\":" + std::to_string(clock.now) + "}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1) << "nothing beside the record";
  }
}

}  // namespace
