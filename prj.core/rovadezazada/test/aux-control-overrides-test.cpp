// Overrides set on one thread (the network adapter's) while another (the frame thread) takes
// them as pass exits do: every override that was set is taken exactly once. The setter waits
// until the previous override was taken, so a take that read a value and cleared a newer one
// would lose it and end with fewer takes; run under ThreadSanitizer by test/run-tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mxlog/mxlog.h"
#include "rovadezazada/aux-control-decoder.h"

namespace {

constexpr int kRounds = 100000;
constexpr char kDirections[] = {'f', 'b'};

TEST(AuxControlOverrides, EverySetIsTakenOnceAcrossThreads) {
  mxlog::setLogPriority(mxlog::INFO);  // the decoder's DEBUG lines would only slow the rounds
  tro::AuxControlDecoder decoder;
  std::atomic<bool> setterDone{false};
  std::vector<int> vtypesTaken;
  std::vector<int> directionsTaken;
  vtypesTaken.reserve(kRounds);
  directionsTaken.reserve(kRounds);

  std::thread frameThread([&] {
    for (;;) {
      const bool lastLook = setterDone.load();
      const int vtype = decoder.takeVtypeOverride();
      if (vtype != tro::kVtypeOverrideNone) vtypesTaken.push_back(vtype);
      const int direction = decoder.takeDirectionOverride();
      if (direction != tro::kDirectionOverrideNone) directionsTaken.push_back(direction);
      if (lastLook) break;
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    while (decoder.vtypeOverride.load() != tro::kVtypeOverrideNone ||
           decoder.directionOverride.load() != tro::kDirectionOverrideNone)
      std::this_thread::yield();
    decoder.decodeControlChar(static_cast<char>('0' + round % 9));
    decoder.decodeControlChar(kDirections[round % 2]);
  }
  setterDone = true;
  frameThread.join();
  mxlog::setLogPriority(mxlog::TRACE);

  ASSERT_EQ(vtypesTaken.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(directionsTaken.size(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(vtypesTaken[round], round % 9) << round;
    ASSERT_EQ(directionsTaken[round], round % 2 == 0 ? 1 : -1) << round;
  }
  EXPECT_EQ(decoder.vtypeOverride.load(), tro::kVtypeOverrideNone);
  EXPECT_EQ(decoder.directionOverride.load(), tro::kDirectionOverrideNone);
}

}  // namespace
