/*
 * Checks that a text store hands out short references for large texts and gives back exact bytes,
 * wherever the text is held. Each test makes its own store, puts generated texts, then reads them
 * back through `held`, which also checks that `append` adds to its output. Small memory budgets
 * push texts out to a file, and the folder is checked to look empty meanwhile. The last tests take
 * the file away and let several threads share one store.
 */
#include "core/text_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qly {
namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path;
  Dir() {
    std::string tmpl = (fs::temp_directory_path() / "qly-ts-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the writable buffer of `tmpl`.
    path = mkdtemp(tmpl.data());
  }
  ~Dir() { fs::remove_all(path); }
  bool empty() const { return fs::is_empty(path); }
};

// A text of `n` bytes that differs from its neighbours, with multi-byte characters in it.
std::string text(std::size_t n, char seed) {
  // Both replacements swap in as many bytes as they remove, so the size stays `n`; `n` must be at
  // least 8.
  std::string s(n, seed);
  s.replace(0, 4, "\xF0\x9F\x98\x80");  // one astral character: 2 UTF-16 units
  s.replace(8, 2, "\xC3\xA9");
  return s;
}

std::string held(const TextStore& store, const std::string& ref) {
  // The leading mark shows that `append` adds to the string: had it overwritten it, `substr(1)`
  // would cut a byte of the text and the comparison would fail.
  std::string out = "<";
  EXPECT_TRUE(store.append(ref, out)) << ref;
  return out.substr(1);
}

TEST(TextStore, KeepsLargeTextsUnderFreshReferencesUntilCleared) {
  Dir dir;
  TextStore store(dir.path);
  EXPECT_EQ(store.put(std::string(kTextRefMin - 1, 'x')), "");
  const std::string a = text(kTextRefMin, 'a'), b = text(kTextRefMin + 5, 'b');
  const std::string ra = store.put(a), rb = store.put(b);
  EXPECT_EQ(ra, "t0");
  EXPECT_EQ(rb, "t1");
  EXPECT_EQ(held(store, ra), a);
  EXPECT_EQ(held(store, rb), b);
  EXPECT_EQ(store.utf16_length(ra), a.size() - 2 - 1);  // 4 bytes make 2 units, 2 bytes make 1

  for (const char* bad : {"", "t", "tz", "t2", "x0", "t0 "}) {
    std::string out = "keep";
    EXPECT_FALSE(store.append(bad, out)) << bad;
    EXPECT_EQ(out, "keep");
  }

  store.clear();
  std::string out;
  EXPECT_FALSE(store.append(ra, out));
  EXPECT_EQ(store.put(a), "t2");  // never reused
  EXPECT_TRUE(dir.empty());
}

TEST(TextStore, TextsBeyondTheBudgetComeBackFromAFileNobodyCanSee) {
  Dir dir;
  // The first two texts total 2 * kTextRefMin + 37 bytes and fit; the second and third total 111
  // over and do not.
  TextStore store(dir.path, 2 * kTextRefMin + 100);
  std::vector<std::string> texts;
  std::vector<std::string> refs;
  for (int i = 0; i < 6; ++i) {
    texts.push_back(text(kTextRefMin + 37 * i, static_cast<char>('a' + i)));
    refs.push_back(store.put(texts.back()));
    ASSERT_FALSE(refs.back().empty());
  }
  EXPECT_LE(store.memory_bytes(), 2 * kTextRefMin + 100);
  for (int i = 5; i >= 0; --i) EXPECT_EQ(held(store, refs[i]), texts[i]) << i;
  // One text larger than the whole budget goes straight to the file.
  const std::string huge = text(3 * kTextRefMin, 'h');
  const std::string rh = store.put(huge);
  EXPECT_EQ(held(store, rh), huge);
  EXPECT_TRUE(dir.empty());

  store.clear();
  const std::string again = text(kTextRefMin * 2, 'z');
  const std::string rz = store.put(again);
  // Together the two texts need 4 * kTextRefMin, about twice the budget, so the store must work
  // past its memory again after `clear`.
  store.put(text(kTextRefMin * 2, 'y'));
  EXPECT_EQ(held(store, rz), again);
}

TEST(TextStore, TextsThatCanBeKeptNowhereAreNotKept) {
  TextStore store("/nonexistent-qly-folder", kTextRefMin);
  const std::string first = store.put(text(kTextRefMin, 'a'));
  EXPECT_EQ(held(store, first), text(kTextRefMin, 'a'));
  // The second pushes the first out, and there is no file to hold it.
  const std::string second = store.put(text(kTextRefMin, 'b'));
  std::string out;
  EXPECT_FALSE(store.append(first, out));
  EXPECT_EQ(held(store, second), text(kTextRefMin, 'b'));
  EXPECT_EQ(store.put(text(kTextRefMin + 1, 'c')), "");
}

TEST(TextStore, PutsAndReadsFromSeveralThreads) {
  Dir dir;
  TextStore store(dir.path, 4 * kTextRefMin);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string s = text(kTextRefMin + i, static_cast<char>('a' + t));
        const std::string r = store.put(s);
        std::string out;
        if (!store.append(r, out) || out != s) ++bad[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qly
