// The induction-loop reader: the edge cases as one table of files and queries, and the two
// neighbour searches as tables.
#include "vehiclelog/induction-loop-reader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/temp-dir.h"

namespace {

// One file and the queries put to a single reader after loading it. The order of the queries
// matters, since a row may step back to an earlier frame.
struct LoopCase {
  const char* name;
  const char* content;  // nullptr: no file
  int status;
  // Queries in this order, with the expected answer.
  std::vector<std::pair<int, bool>> queries;
};

// A record holds from its own frame until the next: with 100 1 and 180 0, frame 179 is occupied
// and 180 free. Before the first record the answer is the opposite of that record's state, so 10 0
// makes frame 9 occupied. Bad input ends the reading with status 0 and keeps the earlier pairs;
// only the missing file has another status.
const std::vector<LoopCase> kLoopCases = {
    {"two lines with line feed", "100 1\n180 0\n", 0,
     {{0, false}, {99, false}, {100, true}, {179, true}, {180, false}, {100000, false}}},
    {"two lines without last line feed", "100 1\n180 0", 0,
     {{0, false}, {99, false}, {100, true}, {179, true}, {180, false}, {100000, false}}},
    {"empty file", "", 0, {{-5, false}, {0, false}, {1000, false}}},
    {"query going back restarts the scan", "100 1\n180 0\n", 0, {{200, false}, {50, false}, {150, true}}},
    {"first state free: before it occupied", "10 0\n20 1\n", 0, {{9, true}, {10, false}, {20, true}}},
    {"any white space between numbers", "  100\t1\r\n\n 180    0  ", 0, {{100, true}, {181, false}}},
    {"damaged pair ends the reading, records before stay", "100 1\n150 x\n180 0\n", 0, {{99, false}, {500, true}}},
    {"number outside int ends the reading", "100 1\n99999999999 0\n", 0, {{200, true}}},
    {"torn last pair ignored", "100 1\n18", 0, {{200, true}}},
    {"equal frames: the last wins", "100 1\n100 0\n", 0, {{100, false}, {101, false}}},
    {"negative frames", "-1 1\n5 0\n", 0, {{-2, false}, {-1, true}, {4, true}, {5, false}}},
    {"missing file", nullptr, tro::InductionLoopReader::kCannotOpen, {{0, false}}},
};

class LoopReaderCases : public testing::TestWithParam<size_t> {};

TEST_P(LoopReaderCases, AnswersEveryQuery) {
  const LoopCase& c = kLoopCases[GetParam()];
  SCOPED_TRACE(c.name);
  tro_test::TempDir dir;
  const std::string path = c.content ? dir.write("loop.log", c.content) : dir.file("none.log");
  tro::InductionLoopReader reader;
  // Fatal on a mismatch, because the answers below mean nothing after an unexpected status.
  ASSERT_EQ(reader.load(path), c.status);
  for (const auto& [frame, expected] : c.queries) EXPECT_EQ(reader.getInductionLoopValue(frame), expected) << frame;
}

// The parameter is an index into the table, so a new row runs without a change here.
INSTANTIATE_TEST_SUITE_P(Table, LoopReaderCases, testing::Range<size_t>(0, kLoopCases.size()));

// Both searches exclude the queried frame itself: at 100 the previous is -1 and the next is 250.
// Free records are passed over, so from 250 on there is no next one although 300 follows. -1
// stands for nothing found, also in a reader that never loaded a file.
TEST(LoopReader, NeighbourSearches) {
  tro_test::TempDir dir;
  tro::InductionLoopReader reader;
  ASSERT_EQ(reader.load(dir.write("loop.log", "100 1\n180 0\n250 1\n300 0\n")), 0);
  // frame, previous occupied record before it, next occupied record after it
  const std::vector<std::tuple<int, int, int>> rows = {
      {0, -1, 100},   {100, -1, 250}, {101, 100, 250}, {180, 100, 250},
      {250, 100, -1}, {251, 250, -1}, {10000, 250, -1},
  };
  for (const auto& [frame, prev, next] : rows) {
    EXPECT_EQ(reader.getPrevLoopOnTime(frame), prev) << frame;
    EXPECT_EQ(reader.getNextLoopOnTime(frame), next) << frame;
  }
  tro::InductionLoopReader empty;
  EXPECT_EQ(empty.getPrevLoopOnTime(5), -1);
  EXPECT_EQ(empty.getNextLoopOnTime(5), -1);
}

// The search at 1000 goes between two state queries, and the query at 190 must still find the free
// state that began at 180.
TEST(LoopReader, NeighbourSearchesLeaveTheCursor) {
  tro_test::TempDir dir;
  tro::InductionLoopReader reader;
  ASSERT_EQ(reader.load(dir.write("loop.log", "100 1\n180 0\n")), 0);
  EXPECT_TRUE(reader.getInductionLoopValue(150));
  EXPECT_EQ(reader.getPrevLoopOnTime(1000), 100);
  EXPECT_FALSE(reader.getInductionLoopValue(190));
}

}  // namespace
