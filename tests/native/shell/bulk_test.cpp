#include "shell/bulk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qly::shell;

namespace {

// Parts arrive in any order; the commit joins them in index order, and only a complete call runs.
TEST(BulkStore, CommitJoinsThePartsInOrderOnlyWhenAllArrived) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sent;  // indexes of the parts sent, in this order, of 3
    bool complete;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2}, true},
      {"out of order", {2, 0, 1}, true},
      {"one missing", {0, 2}, false},
      {"none", {}, false},
  };
  const std::string parts[] = {"{\"text\":\"caf\xc3", "\xa9 ", "\"}"};  // a character split across parts
  for (const auto& c : cases) {
    BulkStore store;
    for (std::size_t i : c.sent) EXPECT_EQ(store.add_part("a1", "cmd", i, 3, parts[i]), std::nullopt) << c.name;
    std::string out;
    EXPECT_EQ(store.commit("a1", "cmd", 3, out), c.complete) << c.name;
    EXPECT_EQ(out, c.complete ? "{\"text\":\"caf\xc3\xa9 \"}" : "The call's data did not all arrive") << c.name;
    EXPECT_EQ(store.pending(), 0u) << c.name;  // nothing of a call is kept after its commit
  }
}

// Parts that disagree with the call they name, and a commit of another command, never run the call.
TEST(BulkStore, PartsThatDisagreeDropTheCall) {
  struct Case {
    const char* name;
    std::string command;
    std::size_t index, count;
  };
  const Case cases[] = {
      {"the same part twice", "cmd", 0, 2},
      {"another count", "cmd", 1, 3},
      {"another command", "other", 1, 2},
  };
  for (const auto& c : cases) {
    BulkStore store;
    ASSERT_EQ(store.add_part("a1", "cmd", 0, 2, "x"), std::nullopt);
    EXPECT_EQ(store.add_part("a1", c.command, c.index, c.count, "y"), "Malformed call part") << c.name;
    ASSERT_EQ(store.add_part("a1", "cmd", 1, 2, "y"), std::nullopt) << c.name;  // starts a new call
    std::string out;
    EXPECT_FALSE(store.commit("a1", "cmd", 2, out)) << c.name;
  }
  BulkStore store;
  ASSERT_EQ(store.add_part("a1", "cmd", 0, 1, "x"), std::nullopt);
  std::string out;
  EXPECT_FALSE(store.commit("a1", "other", 1, out));
  EXPECT_EQ(store.pending(), 0u);
  for (auto [index, count] : {std::pair<std::size_t, std::size_t>{1, 1}, {0, 0}, {0, std::size_t{1} << 17}})
    EXPECT_EQ(store.add_part("a2", "cmd", index, count, "x"), "Malformed call part");
  EXPECT_EQ(store.add_part("", "cmd", 0, 1, "x"), "Malformed call part");
}

TEST(BulkStore, DropAndClearForgetUnfinishedCallsAndLimitsHold) {
  BulkStore store({2, 16, 1});
  ASSERT_EQ(store.add_part("a", "cmd", 0, 2, "x"), std::nullopt);
  ASSERT_EQ(store.add_part("b", "cmd", 0, 2, "x"), std::nullopt);
  EXPECT_EQ(store.add_part("c", "cmd", 0, 2, "x"), "Too many unfinished calls");
  store.drop("a");
  EXPECT_EQ(store.add_part("a", "cmd", 1, 2, "y"), "The call was abandoned");  // a part still on the way
  std::string out;
  EXPECT_FALSE(store.commit("a", "cmd", 2, out));
  EXPECT_EQ(out, "The call's data did not all arrive");
  ASSERT_EQ(store.add_part("c", "cmd", 0, 2, "x"), std::nullopt);  // the dropped call freed its place
  std::size_t n = 0;
  ASSERT_TRUE(store.keep_answer("abc", 2, n));
  EXPECT_FALSE(store.keep_answer("def", 2, n));  // one answer waiting at most
  store.clear();
  EXPECT_EQ(store.pending(), 0u);
  EXPECT_FALSE(store.commit("b", "cmd", 2, out));
}

// An answer is read in parts of the given size, each once, and let go after its last part.
TEST(BulkStore, AnswersAreReadInPartsEachOnce) {
  struct Case {
    std::string body;
    std::size_t part_size, parts;
  };
  const Case cases[] = {{"", 4, 1}, {"abc", 4, 1}, {"abcd", 4, 1}, {"abcde", 4, 2}, {"abcdefgh", 4, 2}, {"abcdefghi", 4, 3}};
  for (const auto& c : cases) {
    BulkStore store;
    std::size_t n = 0;
    auto id = store.keep_answer(c.body, c.part_size, n);
    ASSERT_TRUE(id) << c.body;
    EXPECT_EQ(n, c.parts) << c.body;
    std::string joined;
    for (std::size_t i = n; i-- > 0;) {  // any order
      auto s = store.read_answer(*id, i);
      ASSERT_TRUE(s) << c.body << " part " << i;
      joined.insert(0, s->body->substr(s->offset, s->size));
      EXPECT_EQ(store.read_answer(*id, i), std::nullopt) << "read twice";
    }
    EXPECT_EQ(joined, c.body);
    EXPECT_EQ(store.pending(), 0u) << c.body;
    EXPECT_EQ(store.read_answer(*id, n), std::nullopt);
  }
  BulkStore store;
  std::size_t n = 0;
  auto id = store.keep_answer("abcdef", 2, n);
  store.drop_answer(*id);
  EXPECT_EQ(store.read_answer(*id, 0), std::nullopt);
}

// An answer is handed over whole only while none of it has been read in parts.
TEST(BulkStore, AWholeAnswerIsOnlyOneNotYetReadInParts) {
  BulkStore store;
  std::size_t n = 0;
  auto fresh = store.keep_answer("abcdef", 2, n);
  auto started = store.keep_answer("ghijkl", 2, n);
  ASSERT_TRUE(fresh && started);
  ASSERT_TRUE(store.read_answer(*started, 1));
  auto whole = store.whole_answer(*fresh);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "abcdef");
  EXPECT_EQ(store.whole_answer(*started), nullptr);
  EXPECT_EQ(store.whole_answer("nope"), nullptr);
  store.drop_answer(*fresh);
  EXPECT_EQ(store.whole_answer(*fresh), nullptr);
  EXPECT_EQ(*whole, "abcdef") << "a body handed over outlives its entry";
}

}  // namespace
