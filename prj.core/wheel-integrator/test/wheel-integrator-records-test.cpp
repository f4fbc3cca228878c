// The integrator's records: the result's initial values and field order, the logic branch table
// with its names and short codes, and the wheel bottom row.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>

#include "rerazud-services/wheel-integrator-records.h"

namespace {

using namespace tro::wi;

// Default-constructed records are read for their initial values, and offsetof comparisons fix the
// relative order of their fields without tying them to byte positions. Type checks sit in
// static_asserts, so a changed field type stops the build before a test runs. The later tests
// compute the wheel bottom row at the ends of the 32-bit range and look up branch names and codes,
// including values outside the table. The tests share no state and may run in any order.
TEST(WheelIntegratorResultRecord, StartsAtThePreparedValues) {
  const WheelIntegratorResult result;
  EXPECT_EQ(result.wheelCount, -1);
  EXPECT_EQ(result.yWheelsPx, -1);
  EXPECT_EQ(result.speedPxPerFrame, 0.0);
  EXPECT_EQ(result.axleDistancePx, -1.0);
  EXPECT_EQ(result.logicBranch, WI_BRANCH_UNK);
  EXPECT_FALSE(result.lineSelfIntersection);
  EXPECT_FALSE(result.directionError);
  EXPECT_TRUE(result.narrativeName.empty());
  EXPECT_TRUE(result.rawXTImageName.empty());
  EXPECT_EQ(result.tracks, nullptr);
}

TEST(WheelIntegratorResultRecord, FieldsInTheirOrderAndTypes) {
  static_assert(std::is_same_v<decltype(WheelIntegratorResult::wheelCount), std::int32_t>);
  static_assert(std::is_same_v<decltype(WheelIntegratorResult::speedPxPerFrame), double>);
  static_assert(std::is_same_v<decltype(WheelIntegratorResult::axleDistancePx), double>);
  static_assert(std::is_same_v<decltype(WheelIntegratorResult::logicBranch), std::int32_t>);
  static_assert(std::is_same_v<decltype(WheelIntegratorResult::tracks), const WheelTracks*>);
  // The array lists the fields in the required order, so moving a field in the struct means moving
  // it here too. The loop below compares neighbours, which is enough to prove the whole order.
  const std::size_t offsets[] = {
      offsetof(WheelIntegratorResult, wheelCount),     offsetof(WheelIntegratorResult, yWheelsPx),
      offsetof(WheelIntegratorResult, speedPxPerFrame), offsetof(WheelIntegratorResult, axleDistancePx),
      offsetof(WheelIntegratorResult, logicBranch),    offsetof(WheelIntegratorResult, lineSelfIntersection),
      offsetof(WheelIntegratorResult, directionError), offsetof(WheelIntegratorResult, narrativeName),
      offsetof(WheelIntegratorResult, rawXTImageName), offsetof(WheelIntegratorResult, tracks)};
  for (std::size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
}

// The order is checked on chosen pairs of fields, not on the full list, and the initial values on
// three fields of PassInfo.
TEST(WheelIntegratorRecords, PassAndWheelRecordsInTheirOrder) {
  const PassInfo pass;
  EXPECT_EQ(pass.frameWidth, -1);
  EXPECT_EQ(pass.frameIn, 0);
  EXPECT_EQ(pass.frameOut, 0);
  EXPECT_LT(offsetof(PassInfo, frameWidth), offsetof(PassInfo, frameIn));
  EXPECT_LT(offsetof(PassInfo, frameOut), offsetof(PassInfo, xMin));
  EXPECT_LT(offsetof(PassInfo, xMax), offsetof(PassInfo, tMin));
  EXPECT_LT(offsetof(PassInfo, tMin), offsetof(PassInfo, tMax));
  EXPECT_LT(offsetof(WheelWithTime, frame), offsetof(WheelWithTime, x));
  EXPECT_LT(offsetof(WheelWithTime, size), offsetof(WheelWithTime, score));
  EXPECT_LT(offsetof(WheelWithTime, rejected), offsetof(WheelWithTime, type));
}

// The size is halved before it is added to y: 10 and -5 give 10 + (-2) = 8, where rounding down
// would give 7. Adding first and halving last would differ too: -3 and 3 give -3 + 1 = -2, not -6
// + 3 = -3 halved to -1.
TEST(WheelIntegratorRecords, BottomRowTruncatesTowardZero) {
  struct Case {
    std::int32_t y, size;
    std::int64_t bottom;
  };
  // With kMax for both values the sum is about 1.5 times the 32-bit limit, so the addition has to
  // be done in 64 bits.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // A detector's coordinates may be anything: the sum leaves the 32-bit range without wrapping.
  for (const Case c : {Case{100, 41, 120}, Case{100, 40, 120}, Case{10, -5, 8}, Case{-3, 3, -2},
                       Case{kMax, kMax, std::int64_t{kMax} + kMax / 2}, Case{kMin, kMin, std::int64_t{kMin} + kMin / 2}}) {
    WheelWithTime wheel;
    wheel.y = c.y;
    wheel.size = c.size;
    EXPECT_EQ(wheel.bottom(), c.bottom) << c.y << " " << c.size;
  }
}

static_assert(logicBranchShortCode(WI_BRANCH_RFH)[0] == 'R', "the codes are known at compile time");

TEST(LogicBranch, NamesAndShortCodes) {
  struct Row {
    std::int32_t value;
    const char* name;
    const char* code;
  };
  const Row table[] = {
      {WI_BRANCH_UNK, "WI_BRANCH_UNK", "UNK"},
      {WI_BRANCH_FHT, "WI_BRANCH_FHT", "FHT"},
      {WI_BRANCH_ST, "WI_BRANCH_ST", "ST"},
      {WI_BRANCH_XTWIDTH_ELIMINATION, "WI_BRANCH_XTWIDTH_ELIMINATION", "XWE"},
      {WI_BRANCH_CC, "WI_BRANCH_CC", "CC"},
      {WI_BRANCH_F, "WI_BRANCH_F", "F"},
      {WI_BRANCH_RFH, "WI_BRANCH_RFH", "RFH"},
      {WI_BRANCH_NOWHEELS, "WI_BRANCH_NOWHEELS", "NWH"},
      {WI_BRANCH_CRR, "WI_BRANCH_CRR", "CRR"},
      {-1, "?", "?"},
      {9, "?", "?"},
      {INT32_MIN, "?", "?"},
  };
  // Counts through the known branches in table order, so the constants must be exactly 0 to 8
  // without gaps. The rows -1, 9 and INT32_MIN skip this count and must answer "?" for both texts.
  std::int32_t expectedValue = 0;
  for (const Row& row : table) {
    if (row.value >= 0 && row.value <= 8) {
      EXPECT_EQ(row.value, expectedValue++);
    }
    EXPECT_STREQ(logicBranchName(row.value), row.name) << row.value;
    EXPECT_STREQ(logicBranchShortCode(row.value), row.code) << row.value;
  }
}

}  // namespace
