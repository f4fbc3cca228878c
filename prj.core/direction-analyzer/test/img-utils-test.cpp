/*
 * Checks the rounding function, the image comparison and the image rounding that the direction
 * analyzer builds on. The first test rounds single numbers; the last one expects the same rule for
 * each element of an image. Between them, the comparison is called with its flags switched one at
 * a time, then in its longer forms, where the logged text tells which pair failed. Two answers
 * matter throughout: -1 for an argument refused directly, and -4 when a logged inner check failed,
 * with one critical message carrying that check's own -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "da-test-support.h"
#include "direction-analyzer/img-utils.h"
#include "test-support/log-capture.h"

namespace {

using tro::diranalyzer::checkEqualSizeDizImg;
using tro::diranalyzer::roundImg;

struct RoundCase {
  double x;
  std::int32_t expected;
};

// Ties move away from zero, so 2.5 gives 3 and -7.5 gives -8. What counts for the range is the
// rounded value: 2147483647.4 still fits as 2147483647, while 2147483647.5 would become 2147483648
// and gives the minimum instead. For -2147483648.0 the minimum is also the exact result, so that
// answer alone does not tell a caller that the input was out of range.
TEST(DirAnalyzerRound, HalvesAwayFromZeroAndOutOfRangeToInt32Min) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const RoundCase cases[] = {
      {2.5, 3},          {-2.5, -3},       {0.4, 0},          {-0.4, 0},           {0.5, 1},
      {-0.5, -1},        {0.0, 0},         {-0.0, 0},         {1.49999, 1},        {-7.5, -8},
      {2147483647.0, 2147483647},          {2147483647.4, 2147483647},             {-2147483647.0, -2147483647},
      {2147483647.5, kMin},                {-2147483648.0, kMin},                  {1e12, kMin},
      {-1e12, kMin},     {std::numeric_limits<double>::infinity(), kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(tro::diranalyzer::round(c.x), c.expected) << c.x;
}

// The three flags switch on the comparison of type, size and channels, in that order. Each partner
// image differs from the first in just one property, so each pair of calls shows the difference
// ignored with its flag off and refused with it on.
TEST(DirAnalyzerChecks, TwoImageFormComparesOnlyFlaggedProperties) {
  da_test::Owned<float> real(8, 4, 1, TYP_REAL32);
  da_test::Owned<std::int32_t> whole(8, 4, 1, TYP_INT32);
  da_test::Owned<float> wider(9, 4, 1, TYP_REAL32);
  da_test::Owned<float> twoChannels(8, 4, 2, TYP_REAL32);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &whole, false, true, true), 0);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &whole, true, true, true), -1);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &wider, true, false, true), 0);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &wider, false, true, false), -1);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &twoChannels, true, true, false), 0);
  EXPECT_EQ(checkEqualSizeDizImg(&real, &twoChannels, false, false, true), -1);
  // Null and a negative width are refused even with all three flags off, so these checks do not
  // depend on what is being compared.
  EXPECT_EQ(checkEqualSizeDizImg(&real, nullptr, false, false, false), -1);
  DizImg broken = real.header;
  broken.width = -1;
  EXPECT_EQ(checkEqualSizeDizImg(&broken, &real, false, false, false), -1);
}

TEST(DirAnalyzerChecks, ThreeAndFourImageFormsLogTheFirstFailingPair) {
  da_test::Owned<float> a(8, 4, 1, TYP_REAL32);
  da_test::Owned<float> same(8, 4, 1, TYP_REAL32);
  da_test::Owned<float> other(7, 4, 1, TYP_REAL32);
  struct Case {
    const DizImg* second;
    const DizImg* third;
    const DizImg* fourth;  // null: the three-image form
    const char* text;      // empty: no failure
  };
  // Image 1 is compared with the others in argument order and the first mismatch ends the check:
  // with three wrong partners only the img1, img2 pair is logged.
  const Case cases[] = {
      {&same, &same, nullptr, ""},
      {&other, &same, nullptr, "checkEqualSizeDizImg(img1, img2, type, size, channels)"},
      {&same, &other, nullptr, "checkEqualSizeDizImg(img1, img3, type, size, channels)"},
      {&same, &same, &same, ""},
      {&other, &other, &other, "checkEqualSizeDizImg(img1, img2, type, size, channels)"},
      {&same, &other, &same, "checkEqualSizeDizImg(img1, img3, type, size, channels)"},
      {&same, &same, &other, "checkEqualSizeDizImg(img1, img4, type, size, channels)"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the message count below to a single call.
    tro_test::ScopedLogCapture log("?");
    const int status = c.fourth ? checkEqualSizeDizImg(&a, c.second, c.third, c.fourth, true, true, true)
                                : checkEqualSizeDizImg(&a, c.second, c.third, true, true, true);
    const auto messages = log.messages(mxlog::CRITICAL);
    if (std::string(c.text).empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(messages.empty());
    } else {
      // The caller gets -4, while the -1 of the failing comparison survives only in the logged
      // text.
      EXPECT_EQ(status, -4) << c.text;
      ASSERT_EQ(messages.size(), 1u) << c.text;
      EXPECT_EQ(messages[0], std::string("QEL_LOGGED_GUARDED_CALL(") + c.text + ") => -1");
    }
  }
}

TEST(DirAnalyzerChecks, RoundImgRefusesOtherTypesAndSizes) {
  da_test::Owned<std::int32_t> dst(4, 3, 1, TYP_INT32);
  da_test::Owned<float> src(4, 3, 1, TYP_REAL32);
  da_test::Owned<float> realDst(4, 3, 1, TYP_REAL32);
  da_test::Owned<std::int32_t> intSrc(4, 3, 1, TYP_INT32);
  da_test::Owned<float> narrow(3, 3, 1, TYP_REAL32);
  da_test::Owned<float> threeChannels(4, 3, 3, TYP_REAL32);
  tro_test::ScopedLogCapture log("?");
  // Wrong element types and null images give -1 without a log entry. The emptiness check has to
  // stand before the size and channel cases, which do log.
  EXPECT_EQ(roundImg(&realDst, &src), -1);
  EXPECT_EQ(roundImg(&dst, &intSrc), -1);
  EXPECT_EQ(roundImg(nullptr, &src), -1);
  EXPECT_EQ(roundImg(&dst, nullptr), -1);
  EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
  EXPECT_EQ(roundImg(&dst, &narrow), -4);
  EXPECT_EQ(roundImg(&dst, &threeChannels), -4);
  const auto messages = log.messages(mxlog::CRITICAL);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "QEL_LOGGED_GUARDED_CALL(checkEqualSizeDizImg(pDst, pSrc, false, true, true)) => -1");
}

TEST(DirAnalyzerChecks, RoundImgRoundsEveryElementOfEveryRow) {
  // Three channels and a source whose rows have a gap: each row's first width x channels elements.
  constexpr int kWidth = 3, kHeight = 2, kChannels = 3;
  // Each row uses 9 of its 16 floats, and the stride is 64 bytes. The filler 99 would turn up in
  // the results if rows were read as if packed.
  std::vector<float> storage(static_cast<std::size_t>(kHeight) * 16, 99.0f);
  DizImg src{kWidth, kHeight, 16 * 4, kChannels, TYP_REAL32, 0, reinterpret_cast<std::uint8_t*>(storage.data()),
             nullptr};
  const float values[] = {2.5f, -2.5f, 0.4f, -0.4f, 7.49f, -7.5f, 1e10f, NAN, -INFINITY};
  // The second row is the first plus 1, which makes different ties: -2.5 becomes -1.5 and rounds
  // to -2, and -7.5 becomes -6.5 and rounds to -7.
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < kWidth * kChannels; ++i) storage[static_cast<std::size_t>(y) * 16 + i] = values[i] + y;
  // The fill value 12345 appears in neither expected row, so an element left unwritten fails the
  // comparison.
  da_test::Owned<std::int32_t> dst(kWidth, kHeight, kChannels, TYP_INT32, 12345);
  ASSERT_EQ(roundImg(&dst, &src), 0);
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int32_t row0[] = {3, -3, 0, 0, 7, -8, kMin, kMin, kMin};
  const std::int32_t row1[] = {4, -2, 1, 1, 8, -7, kMin, kMin, kMin};
  for (int i = 0; i < kWidth * kChannels; ++i) {
    EXPECT_EQ(dst.pixels[static_cast<std::size_t>(i)], row0[i]) << i;
    EXPECT_EQ(dst.pixels[static_cast<std::size_t>(kWidth * kChannels + i)], row1[i]) << i;
  }
}

}  // namespace
