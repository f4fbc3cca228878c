// FillDizImage and ZeroFillDizImage: byte and bit patterns over every type and row layout.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// RowOf bit i takes pattern bit i % pattern_bits; bytes outside the rows and the spare bits of a
// partial last byte keep their values.
std::vector<uint8_t> ExpectedFill(TestImage& image, const std::vector<uint8_t>& pattern, int64_t pattern_bits) {
  // The model begins with the image's current bytes, so it has to be computed before the fill.
  std::vector<uint8_t> expected = image.bytes();
  const int64_t bits = RowBitsOf(*image.get());
  for (int y = 0; y < image.get()->height; ++y) {
    uint8_t* row = expected.data() + (RowOf(*image.get(), y) - image.bytes().data());
    for (int64_t bit = 0; bit < bits; ++bit) {
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      // The bit index restarts with each row, and so does the pattern. With a 24-bit pattern and
      // 40-bit rows, bit 24 takes pattern bit 0 again, the row ends after pattern bit 15, and the
      // next row begins at pattern bit 0.
      const bool set = GetBit(pattern.data(), bit % pattern_bits);
      row[bit / 8] = static_cast<uint8_t>(set ? row[bit / 8] | mask : row[bit / 8] & ~mask);
    }
  }
  return expected;
}

class FillEveryType : public testing::TestWithParam<int> {};

// Each result is compared with the bit-by-bit model over the whole buffer, gaps included.
TEST_P(FillEveryType, OnePixelAndLongerPatternsOverEveryLayout) {
  const int type = GetParam();
  for (bool bottom_up : {false, true}) {
    for (int gap : {0, 5}) {
      for (int channels : {1, 3, 4, 7}) {
        for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 33, 127}) {
          // Size 0 stands for one pixel. Size 3 does not divide many of the row lengths, and 1000
          // bytes exceeds the shorter rows, where only the front of the pattern is used.
          for (int value_size : {0, 1, 3, 4, 8, 1000}) {
            SCOPED_TRACE(testing::Message() << width << "x3x" << channels << " gap " << gap << (bottom_up ? " bottom-up" : "")
                                            << " value size " << value_size);
            TestImage image(width, 3, channels, type, tro_test::Layout{gap, bottom_up, 0, 0, 0x96});
            FillRandomBytes(*image.get(), static_cast<uint32_t>(width + channels * 7));
            // With size 0 the call gets no length, so the buffer must hold a whole pixel by
            // itself; seven channels of 8 bytes, for instance, take 56 of the 64 bytes.
            std::vector<uint8_t> value(value_size == 0 ? 64 : value_size);
            FillRandomBytes(value, static_cast<uint32_t>(value_size * 3 + width));
            // The pattern is measured in bits because a pixel need not fill whole bytes: three
            // one-bit channels repeat every 3 bits, across byte boundaries.
            const int64_t pixel_bits = int64_t{channels} * GetDizTypeBits(type);
            const int64_t pattern_bits = value_size != 0 ? value_size * 8 : pixel_bits;
            const std::vector<uint8_t> expected = ExpectedFill(image, value, pattern_bits);
            ASSERT_EQ(FillDizImage(image.get(), value.data(), value_size), 0);
            ASSERT_EQ(image.bytes(), expected);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DizImgFill, FillEveryType, testing::ValuesIn(kAllTypes),
                         [](const testing::TestParamInfo<int>& param_info) { return TypeName(param_info.param); });

TEST(DizImgFill, StatusesAndTheirOrder) {
  LibraryImage image(4, 4, 1, TYP_UINT8);
  ASSERT_EQ(image.status(), 0);
  const uint8_t value[8] = {};
  // Four one-byte pixels do not fit a stride of 2, so the description is invalid.
  DizImg invalid = With(*image, &DizImg::stride, 2);
  DizImg negative_type = With(*image, &DizImg::element_type, -2);
  // The memory kind is the same 7 that gives -3 on the non-empty image below, yet the expected
  // status is 0: an empty image is accepted before its memory kind matters.
  DizImg empty{0, 4, 0, 1, TYP_UINT8, 7, nullptr, nullptr};
  DizImg foreign = With(*image, &DizImg::memory_kind, 7);
  uint8_t bytes[16] = {};
  DizImg unknown{2, 2, 4, 1, 12, 0, bytes, nullptr};
  EXPECT_EQ(FillDizImage(nullptr, value), -1);
  EXPECT_EQ(FillDizImage(&invalid, nullptr), -1);
  // Both arguments are faulty, and -2 rather than -1 shows that the image's type is reported
  // before the null value.
  EXPECT_EQ(FillDizImage(&negative_type, nullptr), -2);
  EXPECT_EQ(FillDizImage(image.get(), nullptr), -1);
  EXPECT_EQ(FillDizImage(image.get(), value, -1), -1);
  EXPECT_EQ(FillDizImage(&empty, value), 0);
  EXPECT_EQ(FillDizImage(&foreign, value), -3);
  EXPECT_EQ(FillDizImage(&unknown, value), -3);
  EXPECT_EQ(ZeroFillDizImage(&empty), 0);
  EXPECT_EQ(ZeroFillDizImage(nullptr), -1);
}

TEST(DizImgFill, WorkedExamples) {
  // Three channels, one pixel value: every pixel; value size 1: every byte the first byte.
  LibraryImage colour(5, 3, 3, TYP_UINT8);
  ASSERT_EQ(colour.status(), 0);
  const uint8_t rgb[3] = {10, 20, 30};
  ASSERT_EQ(FillDizImage(colour.get(), rgb), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(RowOf(*colour, y)[3 * x + c], rgb[c]);
  // With size 1 the 20 and 30 are ignored, and all 15 bytes of a row become 10.
  ASSERT_EQ(FillDizImage(colour.get(), rgb, 1), 0);
  for (int y = 0; y < 3; ++y)
    for (int k = 0; k < 15; ++k) EXPECT_EQ(RowOf(*colour, y)[k], 10);

  // Two-byte pixels from a four-byte value, on a view that starts at an odd address.
  std::vector<uint8_t> buffer(2 * 21 + 1, 0);
  DizImg words{};
  // Seven by three two-byte pixels take 42 bytes; the extra byte in front gives the odd offset and
  // shows whether anything is written before the view.
  ASSERT_EQ(WrapSolidBufferWithDizImage(&words, buffer.data() + 1, 7, 3, 1, TYP_UINT16), 0);
  // A row has 14 bytes, so the pattern fits three and a half times: the last pixel gets 1, 2 and
  // the next row starts again with 1 instead of going on with 3.
  const uint8_t pair[4] = {1, 2, 3, 4};
  ASSERT_EQ(FillDizImage(&words, pair, 4), 0);
  EXPECT_EQ(buffer[0], 0);
  for (int y = 0; y < 3; ++y)
    for (int k = 0; k < 14; ++k) EXPECT_EQ(RowOf(words, y)[k], pair[k % 4]);

  // One-bit rows of width 10: all bits from 0x80, none from 0x00; the six spare bits stay.
  LibraryImage bits(10, 3, 1, TYP_UINT1);
  ASSERT_EQ(bits.status(), 0);
  for (int y = 0; y < 3; ++y) {
    RowOf(*bits, y)[0] = 0x00;
    // 0x15 is 00 followed by 010101: the two bits in use are clear and the six spare ones are
    // mixed. Filling with ones must give 11 010101, which is 0xD5, and filling with zeros must
    // bring 0x15 back.
    RowOf(*bits, y)[1] = 0x15;
  }
  // A pixel is a single bit here, taken from the top of the byte, so 0x80 means one.
  const uint8_t one = 0x80;
  const uint8_t zero = 0x00;
  ASSERT_EQ(FillDizImage(bits.get(), &one), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(RowOf(*bits, y)[0], 0xFF);
    EXPECT_EQ(RowOf(*bits, y)[1], 0xD5);
  }
  ASSERT_EQ(FillDizImage(bits.get(), &zero), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(RowOf(*bits, y)[0], 0x00);
    EXPECT_EQ(RowOf(*bits, y)[1], 0x15);
  }
}

// The expected image is filled from a separate copy of the value, the tested one from a pointer
// into its own rows. Both start with equal rows, so they differ if the fill reads value bytes it
// has already overwritten.
TEST(DizImgFill, ValueInsideTheImageIsTakenAsItWasBefore) {
  for (int type : {TYP_UINT8, TYP_REAL64, TYP_UINT1}) {
    SCOPED_TRACE(TypeName(type));
    LibraryImage image(9, 4, 3, type);
    ASSERT_EQ(image.status(), 0);
    FillRandomBytes(*image, 4);
    // The value is the last pixel of the last row (for bits: the last row's leading bits).
    const int64_t pixel_bits = 3 * GetDizTypeBits(type);
    const uint8_t* last_row = RowOf(*image, 3);
    // Pixel 8 is the last of nine; its offset is computed in bits and then turned into bytes,
    // giving 24 for one-byte elements and 192 for eight-byte ones.
    const uint8_t* value = type == TYP_UINT1 ? last_row : last_row + (8 * pixel_bits) / 8;
    // The size rounds up to whole bytes: three one-bit channels need 1 byte, three one-byte
    // channels need 3.
    const std::vector<uint8_t> value_before(value, value + (pixel_bits + 7) / 8);
    LibraryImage expected(9, 4, 3, type);
    ASSERT_EQ(expected.status(), 0);
    // Whole row bytes, so that the spare bits of a partial last byte agree too.
    const auto copy_rows = [&] {
      for (int y = 0; y < 4; ++y) std::memcpy(RowOf(*expected, y), RowOf(*image, y), RowBytesOf(*image));
    };
    copy_rows();
    ASSERT_EQ(FillDizImage(expected.get(), value_before.data()), 0);
    ASSERT_EQ(FillDizImage(image.get(), value), 0);
    EXPECT_EQ(CompareDizImages(image.get(), expected.get()), 0);

    // Also when the value overlaps row 0, which is written first.
    FillRandomBytes(*image, 5);
    // The rows must be copied again after the refill, or the two images would start from different
    // contents.
    copy_rows();
    const std::vector<uint8_t> row_value(RowOf(*image, 0) + 1, RowOf(*image, 0) + 6);
    ASSERT_EQ(FillDizImage(expected.get(), row_value.data(), 5), 0);
    // The value starts one byte into the row being written. Row byte 5 must receive the old byte
    // 1, which by then already holds the old byte 2 if the fill reads the value in place.
    ASSERT_EQ(FillDizImage(image.get(), RowOf(*image, 0) + 1, 5), 0);
    EXPECT_EQ(CompareDizImages(image.get(), expected.get()), 0);
  }
}

TEST(DizImgFill, ZeroFillClearsEveryRowBit) {
  TestImage image(13, 5, 1, TYP_UINT1, tro_test::Layout{2, true, 0, 0, 0xFF});
  // All 16 bits of each row are set first, so clearing the 13 in use must leave 00000111, or 0x07,
  // in the second byte.
  for (int y = 0; y < 5; ++y) std::memset(RowOf(*image.get(), y), 0xFF, 2);
  ASSERT_EQ(ZeroFillDizImage(image.get()), 0);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(RowOf(*image.get(), y)[0], 0x00);
    EXPECT_EQ(RowOf(*image.get(), y)[1], 0x07);
  }
}

TEST(DizImgFill, AgreesWithOpenCVSetTo) {
  struct Case {
    int cv_type;
    int type;
    int channels;
    cv::Scalar value;
  };
  // The values include -0.0 and 5e-324, the smallest positive double, which survive only if the
  // bytes are copied unchanged.
  const Case cases[] = {{CV_8UC1, TYP_UINT8, 1, cv::Scalar(200)},
                        {CV_8UC3, TYP_UINT8, 3, cv::Scalar(1, 2, 3)},
                        {CV_16SC2, TYP_INT16, 2, cv::Scalar(-300, 7)},
                        {CV_32FC1, TYP_REAL32, 1, cv::Scalar(-0.375)},
                        {CV_32FC3, TYP_REAL32, 3, cv::Scalar(1.5, -2.25, 1e-3)},
                        {CV_64FC4, TYP_REAL64, 4, cv::Scalar(1e300, -0.0, 3.0, 5e-324)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cv_type);
    cv::Mat frame(61, 127, c.cv_type, cv::Scalar::all(9));
    cv::Mat theirs = frame.clone();
    // The region shares the frame's memory and keeps its step, so each row of the view is followed
    // by frame bytes that must not change.
    cv::Mat region = frame(cv::Rect(3, 5, 101, 50));
    theirs(cv::Rect(3, 5, 101, 50)).setTo(c.value);
    // A one-pixel Mat lets OpenCV convert the scalar into the element type's bytes, which
    // FillDizImage takes as its pattern.
    cv::Mat pixel(1, 1, c.cv_type, c.value);
    DizImg ours{};
    ASSERT_EQ(WrapAlignedBufferWithDizImage(&ours, region.data, region.cols, region.rows, c.channels, c.type,
                                            static_cast<int>(region.step)),
              0);
    ASSERT_EQ(FillDizImage(&ours, pixel.data), 0);
    // Comparing bytes tells -0.0 from 0.0, which a numeric comparison would not. One memcmp can
    // span the whole frame because both Mats own freshly allocated, continuous storage.
    EXPECT_EQ(std::memcmp(frame.data, theirs.data, frame.total() * frame.elemSize()), 0);
  }
}

}  // namespace
