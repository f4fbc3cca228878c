// The frame-drop simulators: which frames each kind admits, and reading interval files (regular
// files only, up to the first text that is not an integer).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/frame-drop-simulators.h"
#include "test-support/temp-dir.h"

namespace {

using Intervals = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Sets the list directly, so the table below needs no file. The returned unique_ptr converts to
// the shared_ptr<const IFrameDropSimulator> that a table row holds.
std::unique_ptr<tro::InvervalFrameDropSimulator> WithIntervals(Intervals intervals) {
  auto simulator = std::make_unique<tro::InvervalFrameDropSimulator>();
  simulator->intervals = std::move(intervals);
  return simulator;
}

// Frames -3 to 21, one character each: '.' admitted, 'x' refused.
std::string RefusedFrames(const tro::IFrameDropSimulator& simulator) {
  std::string pattern;
  // The character index is frame + 3, so index 13 stands for frame 10. Starting below zero also
  // covers the remainder of negative numbers.
  for (int frame = -3; frame <= 21; ++frame) pattern += simulator.frameAllowed(frame) ? '.' : 'x';
  return pattern;
}

// A frame counts by its successor: with k = 3 the drop kind refuses -1, 2, 5 and so on, where
// frame + 1 is a multiple of 3, and the keep kind admits exactly those. A k of zero or less admits
// every frame in both kinds. Intervals are half-open: (10, 20) refuses 10 to 19, (5, 5) and the
// reversed (8, 3) refuse nothing, and the overlapping (-2, 1) and (0, 2) together refuse -2 to 1.
TEST(FrameDropSimulators, AdmittedFramesOfEveryKind) {
  struct Case {
    const char* what;
    std::shared_ptr<const tro::IFrameDropSimulator> simulator;
    const char* refused;
  } const cases[] = {
      //                                                                       -3 -1 1  3  5  7  9  11 13 15 17 19 21
      {"none", std::make_shared<tro::NoFrameDropSimulator>(),                  "........................."},
      {"drop k = 3", std::make_shared<tro::EveryKThFrameDropSimulator>(3),    "..x..x..x..x..x..x..x..x."},
      {"drop k = 1", std::make_shared<tro::EveryKThFrameDropSimulator>(1),    "xxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"drop k = 0", std::make_shared<tro::EveryKThFrameDropSimulator>(0),    "........................."},
      {"drop k = -2", std::make_shared<tro::EveryKThFrameDropSimulator>(-2),  "........................."},
      {"keep k = 3", std::make_shared<tro::ExceptKThFrameDropSimulator>(3),   "xx.xx.xx.xx.xx.xx.xx.xx.x"},
      {"keep k = 1", std::make_shared<tro::ExceptKThFrameDropSimulator>(1),   "........................."},
      {"keep k = 0", std::make_shared<tro::ExceptKThFrameDropSimulator>(0),   "........................."},
      {"keep k = -2", std::make_shared<tro::ExceptKThFrameDropSimulator>(-2), "........................."},
      {"(10, 20)", WithIntervals({{10, 20}}),                                  ".............xxxxxxxxxx.."},
      {"(5, 5)", WithIntervals({{5, 5}}),                                      "........................."},
      {"(8, 3) (-2, 1) (0, 2)", WithIntervals({{8, 3}, {-2, 1}, {0, 2}}),     ".xxxx...................."},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusedFrames(*c.simulator), c.refused) << c.what;
}

// INT_MAX + 1 does not fit an int, so the successor has to be computed in a wider type; signed
// overflow would be undefined behaviour.
TEST(FrameDropSimulators, TheLastFrameNumberHasASuccessor) {
  EXPECT_FALSE(tro::EveryKThFrameDropSimulator(2).frameAllowed(INT_MAX));  // 2^31 is even
  EXPECT_TRUE(tro::ExceptKThFrameDropSimulator(2).frameAllowed(INT_MAX));
  // 2^31 leaves 2 when divided by 3, so the frame is admitted.
  EXPECT_TRUE(tro::EveryKThFrameDropSimulator(3).frameAllowed(INT_MAX));
  EXPECT_FALSE(tro::EveryKThFrameDropSimulator(INT_MAX).frameAllowed(INT_MAX - 1));
  EXPECT_TRUE(tro::EveryKThFrameDropSimulator(7).frameAllowed(INT_MIN));
}

// Numbers are taken in pairs, and a last one without a partner is dropped. In "1 2 3x 4 5" the 3
// is read, but the x ends the reading before its partner. A number too large for 32 bits ends it
// too, keeping the pairs before it.
TEST(FrameDropSimulators, IntervalFiles) {
  const tro_test::TempDir dir;
  struct Case {
    const char* content;
    Intervals expected;
  } const cases[] = {
      {"10 20 30", {{10, 20}}},
      {"10 20\n30 40\n", {{10, 20}, {30, 40}}},
      {"  -5\t7\n\n 1 2 x 3 4", {{-5, 7}, {1, 2}}},
      {"1 2 3x 4 5", {{1, 2}}},
      {"1 2 99999999999 4", {{1, 2}}},
      {"", {}},
      {"junk", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    tro::InvervalFrameDropSimulator simulator;
    // A list set beforehand shows that a load replaces it, even with nothing when the file is
    // empty or junk.
    simulator.intervals = {{100, 200}};
    EXPECT_EQ(simulator.loadFromFile(dir.write("intervals.txt", c.content)), 0);
    EXPECT_EQ(simulator.intervals, c.expected);
  }
}

TEST(FrameDropSimulators, UnreadableOrIrregularIntervalFilesKeepTheList) {
  const tro_test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  // With no writer, a plain blocking open of this FIFO for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = dir.write("unreadable.txt", "1 2");
  ::chmod(unreadable.c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads it all the same
  // /dev/null can be opened and reads as empty, so only the check for a regular file keeps it from
  // clearing the list.
  for (const std::string& path :
       {dir.file("missing.txt"), dir.file(""), fifo, std::string("/dev/null"), std::string(""), unreadable}) {
    if (path == unreadable && root) continue;
    SCOPED_TRACE(path);
    tro::InvervalFrameDropSimulator simulator;
    simulator.intervals = {{100, 200}};
    EXPECT_EQ(simulator.loadFromFile(path), tro::kStatusFileNotOpened);
    EXPECT_EQ(simulator.intervals, (Intervals{{100, 200}}));
  }
}

}  // namespace
