// RotateDizImageBy90: every element type and quarter turn over packed, gapped and bottom-up
// layouts in exact-size buffers, turn counts outside 0..3, a worked example, rotation in place
// and over shared pixels, failures, and cv::rotate as a second oracle.
#include <opencv2/core.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "transform_model.h"

namespace {

using namespace transform_test;

// The rotation only composes views with copy, transposition and flip, which their own tests
// take through every shape; these shapes cover odd, square, line and tiled images.
constexpr Size kRotateSizes[] = {{1, 1}, {1, 17}, {17, 1}, {7, 3}, {13, 7}, {16, 16}, {33, 31}, {127, 61}};

// Destination of the turned source: width and height exchanged for odd turns.
TestImage TurnedImage(const Size& source, int turns, int channels, int type, ImageLayout layout, uint32_t seed) {
  // The low bit also tells odd from even for negative counts, for example -3 & 1 = 1. A 13x7
  // source turned once gets a 7x13 destination.
  const bool odd = (turns & 1) != 0;
  return RandomImage(odd ? source.height : source.width, odd ? source.width : source.height, channels, type, layout,
                     seed);
}

// The parameter is the element type's number, which the tests pass on to every image they create.
class RotateByType : public testing::TestWithParam<int> {};

TEST_P(RotateByType, MovesEveryPixelAndNothingElse) {
  const int type = GetParam();
  uint32_t seed = 1;
  // Zero turns belong to the contract too: the call then has to act as a plain copy between the
  // two layouts.
  for (int turns = 0; turns < 4; ++turns)
    for (const int channels : {1, 3, 8})
      for (const Size size : kRotateSizes)
        for (const auto& [src_layout, dst_layout] : kLayoutPairs) {
          SCOPED_TRACE(testing::Message() << turns << " turns, " << channels << " channels, " << size.width << "x"
                                          << size.height << ", " << LayoutName(src_layout) << " -> "
                                          << LayoutName(dst_layout));
          TestImage src = RandomImage(size.width, size.height, channels, type, src_layout, seed++);
          TestImage dst = TurnedImage(size, turns, channels, type, dst_layout, seed++);
          // The map is built from the source's size even for odd turns, where the destination's
          // width is the source's height.
          ExpectMapped(dst, src, RotateMap(turns, size.width, size.height),
                       [&] { return RotateDizImageBy90(dst.get(), src.get(), turns); });
        }
}

// One header can serve as both images for odd turns only when width and height are equal, hence
// 17x17. The odd side also gives a centre pixel, (8, 8), which every turn leaves in place.
TEST_P(RotateByType, SquareInPlace) {
  const int type = GetParam();
  for (int turns = 0; turns < 4; ++turns) {
    SCOPED_TRACE(testing::Message() << turns << " turns");
    // With three one-bit channels a row takes 51 bits, so its seventh byte ends in 5 spare bits.
    TestImage image = RandomImage(17, 17, 3, type, ImageLayout::BottomUpGapped, 30 + turns);
    ExpectMapped(image, image, RotateMap(turns, 17, 17),
                 [&] { return RotateDizImageBy90(image.get(), image.get(), turns); });
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, RotateByType, testing::Range(0, 12), TypeParamName);

// Only the two low bits of the turn count matter, in two's complement.
TEST(RotateTurns, CountsModuloFour) {
  // Each pair is the count passed and the turn it must act as. In two's complement -3 ends in the
  // bits 01, so it acts as 1, and -1 ends in 11, so it acts as 3. The C++ remainder would not do
  // here: -3 % 4 is -3.
  const std::pair<int, int> counts[] = {{4, 0}, {5, 1}, {-3, 1}, {-2, 2}, {-1, 3}, {7, 3}, {-4, 0}, {1 << 30, 0}};
  uint32_t seed = 10;
  for (const auto& [turns, effective] : counts) {
    SCOPED_TRACE(testing::Message() << turns << " turns");
    // The sides differ, so a count taken for the wrong parity meets a destination of the wrong
    // shape.
    const Size size{13, 7};
    TestImage src = RandomImage(size.width, size.height, 1, TYP_INT16, ImageLayout::Packed, seed++);
    // The shape and the expected map come from the reduced count, while the call below receives
    // the original one.
    TestImage dst = TurnedImage(size, effective, 1, TYP_INT16, ImageLayout::Gapped, seed++);
    ExpectMapped(dst, src, RotateMap(effective, size.width, size.height),
                 [&] { return RotateDizImageBy90(dst.get(), src.get(), turns); });
  }
}

TEST(RotateWorked, ThirteenBySeven) {
  // Pixel (x, y) = 16y + x.
  std::vector<uint8_t> source(13 * 7);
  // As x stays below 16, the high hex digit of a value is its row and the low digit its column.
  // The largest value is 16 * 6 + 12 = 108, so nothing is lost in the cast to a byte.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) source[y * 13 + x] = static_cast<uint8_t>(16 * y + x);
  // Reused by both turns below; each turn covers all 91 pixels, so no clearing is needed between
  // them.
  std::vector<uint8_t> turned(7 * 13);
  DizImg src{}, dst{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&src, source.data(), 13, 7, 1, TYP_UINT8), NO_ERRORS);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, turned.data(), 7, 13, 1, TYP_UINT8), NO_ERRORS);

  // Clockwise: row 0 is column 0 read from the bottom row up.
  ASSERT_EQ(RotateDizImageBy90(&dst, &src, 1), NO_ERRORS);
  // Destination pixel (x, y) comes from source pixel (y, 6 - x). For (0, 0) that is (0, 6), with
  // the value 16 * 6 + 0 = 96.
  EXPECT_EQ(std::vector<uint8_t>(turned.begin(), turned.begin() + 7),
            (std::vector<uint8_t>{96, 80, 64, 48, 32, 16, 0}));
  // Counter-clockwise: row 0 is column 12 read from the top row down.
  ASSERT_EQ(RotateDizImageBy90(&dst, &src, 3), NO_ERRORS);
  // Here (x, y) comes from (12 - y, x): the row starts at (12, 0) = 12 and ends at (12, 6) = 96 +
  // 12 = 108.
  EXPECT_EQ(std::vector<uint8_t>(turned.begin(), turned.begin() + 7),
            (std::vector<uint8_t>{12, 28, 44, 60, 76, 92, 108}));
}

// A packed 13 x 7 image turned into a 7 x 13 header over the very same bytes.
TEST(RotateShared, OddTurnsOverTheSameBytes) {
  // The two shapes share every byte but not their row starts, so writing directly would overwrite
  // source pixels that are still to be read.
  for (const int turns : {1, 3}) {
    SCOPED_TRACE(testing::Message() << turns << " turns");
    for (const int type : {TYP_UINT1, TYP_UINT8, TYP_REAL64}) {
      SCOPED_TRACE(tro_test::TypeName(type));
      // 13 one-bit pixels do not fill whole bytes; 8 channels make the two shapes the same size.
      const int channels = type == TYP_UINT1 ? 8 : 1;
      // With one-bit pixels and one channel, 7 rows of 2 bytes would make 14 bytes against 13 rows
      // of 1 byte. Eight channels give one byte per pixel and 91 bytes both ways.
      TestImage image = RandomImage(13, 7, channels, type, ImageLayout::Packed, 40);
      // Offset 0 with the exact row length as stride makes the second header packed, so it ends on
      // the same byte as the first.
      DizImg turned = Place(image.canvas(), 7, 13, channels, type, 0,
                            static_cast<int>(BytesPerLine(7, channels, type)));
      // Canvas and header are passed separately because the turned header has no canvas of its
      // own; the same canvas stands for both sides.
      ExpectMapped(image.canvas(), turned, image.canvas(), *image.get(), RotateMap(turns, 13, 7),
                   [&] { return RotateDizImageBy90(&turned, image.get(), turns); });
    }
  }
}

// ---- Failures ----------------------------------------------------------------------------------

struct RotateFailureCase {
  const char* name;
  // Part of the case because the turn count decides which operation runs, and each one has to
  // report bad arguments itself.
  int turns;
  void (*tweak)(DizImg& dst, DizImg& src);
  bool null_destination, null_source;
  int expected;
};

void NoTweak(DizImg&, DizImg&) {}
// A 6x0 source would turn into 0x6, or stay 6x0 for a half turn. The 0x0 destination matches
// neither, yet INTERNAL_ERROR is expected, so emptiness has to be noticed before the shapes are
// compared.
void EmptySource(DizImg& dst, DizImg& src) {
  src.height = 0;
  dst.width = dst.height = 0;
}
// For three turns this leaves a 6x0 source and a 0x6 destination, whose sizes are correctly
// exchanged. The refusal therefore comes from emptiness alone.
void EmptyDestination(DizImg& dst, DizImg& src) {
  dst.width = 0;
  src.height = 0;
}
// The source uses -6 and the destination -7, so the status returned tells which header it was
// taken from.
void SourceTypeMinusSix(DizImg&, DizImg& src) { src.element_type = -6; }
void DestinationTypeMinusSeven(DizImg& dst, DizImg&) { dst.element_type = -7; }
void DestinationTwoChannels(DizImg& dst, DizImg&) { dst.channels = 2; }

class RotateFailure : public testing::TestWithParam<RotateFailureCase> {};

// Source 6 x 4, destination 4 x 6 for odd turns and 6 x 4 for even ones.
TEST_P(RotateFailure, AnswersTheStatusAndWritesNothing) {
  const RotateFailureCase c = GetParam();
  TestImage src = RandomImage(6, 4, 1, TYP_UINT8, ImageLayout::Packed, 1);
  // The destination is gapped, so the canvas compared below also has bytes between the rows.
  TestImage dst = TurnedImage({6, 4}, c.turns, 1, TYP_UINT8, ImageLayout::Gapped, 2);
  c.tweak(*dst.get(), *src.get());
  // Taken after the tweak and right before the call, so a difference can come from nothing but the
  // call.
  const std::vector<uint8_t> before = dst.canvas().Snapshot();
  EXPECT_EQ(RotateDizImageBy90(c.null_destination ? nullptr : dst.get(), c.null_source ? nullptr : src.get(),
                               c.turns),
            c.expected);
  EXPECT_EQ(dst.canvas().Snapshot(), before);
}

// Empty images are refused with INTERNAL_ERROR at one, two and three turns, unlike in a
// transposition, where an empty image is NO_ERRORS. The counter-clockwise cases check an invalid
// header on either side, so neither side's code may be lost on the way through the composed steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotateFailure,
    testing::Values(RotateFailureCase{"CopyNullSource", 0, NoTweak, false, true, BAD_ARGS},
                    RotateFailureCase{"CopyPrototypesDiffer", 0, DestinationTwoChannels, false, false, BAD_ARGS},
                    RotateFailureCase{"ClockwiseNullSource", 1, NoTweak, false, true, BAD_ARGS},
                    RotateFailureCase{"ClockwiseInvalidSource", 1, SourceTypeMinusSix, false, false, -6},
                    RotateFailureCase{"ClockwiseEmptySource", 1, EmptySource, false, false, INTERNAL_ERROR},
                    RotateFailureCase{"ClockwiseNullDestination", 1, NoTweak, true, false, BAD_ARGS},
                    RotateFailureCase{"ClockwisePrototypesDiffer", 1, DestinationTwoChannels, false, false, BAD_ARGS},
                    RotateFailureCase{"HalfTurnNullSource", 2, NoTweak, false, true, BAD_ARGS},
                    RotateFailureCase{"HalfTurnEmptySource", 2, EmptySource, false, false, INTERNAL_ERROR},
                    RotateFailureCase{"HalfTurnInvalidDestination", 2, DestinationTypeMinusSeven, false, false, -7},
                    RotateFailureCase{"CounterClockwiseNullDestination", 3, NoTweak, true, false, BAD_ARGS},
                    RotateFailureCase{"CounterClockwiseInvalidDestination", 3, DestinationTypeMinusSeven, false, false, -7},
                    RotateFailureCase{"CounterClockwiseEmptyDestination", 3, EmptyDestination, false, false,
                                INTERNAL_ERROR},
                    RotateFailureCase{"CounterClockwiseInvalidSource", 3, SourceTypeMinusSix, false, false, -6},
                    RotateFailureCase{"CounterClockwiseNullSource", 3, NoTweak, false, true, BAD_ARGS}),
    CaseName<RotateFailureCase>);

// ---- OpenCV as a second oracle -----------------------------------------------------------------

TEST(RotateVersusOpenCv, SameBytesAsCvRotate) {
  // Turns count clockwise, so three of them equal one counter-clockwise turn. Zero is absent
  // because cv::rotate has no code for it.
  const std::pair<int, int> turns_and_codes[] = {
      {1, cv::ROTATE_90_CLOCKWISE}, {2, cv::ROTATE_180}, {3, cv::ROTATE_90_COUNTERCLOCKWISE}};
  uint64_t seed = 1;
  for (const auto& [turns, cv_code] : turns_and_codes)
    for (const int cv_type : kCvTypes)
      for (const Size size : kCvSizes) {
        SCOPED_TRACE(testing::Message() << turns << " turns, cv type " << cv_type << ", " << size.width << "x"
                                        << size.height);
        cv::Mat src = RandomBytesMat(size.height, size.width, cv_type, seed++);
        cv::Mat theirs;
        cv::rotate(src, theirs, cv_code);
        // Takes its size from OpenCV's result, which already has width and height exchanged for
        // the quarter turns.
        cv::Mat ours(theirs.size(), cv_type, cv::Scalar::all(0));
        DizImg s = WrapMat(src), d = WrapMat(ours);
        ASSERT_EQ(RotateDizImageBy90(&d, &s, turns), NO_ERRORS);
        // Limits the comparison to the pixel bytes of each row, so padding between rows plays no
        // part.
        for (int y = 0; y < ours.rows; ++y)
          ASSERT_EQ(0, std::memcmp(ours.ptr(y), theirs.ptr(y), ours.cols * ours.elemSize())) << "row " << y;
      }
}

}  // namespace
