// createPFramePart: a private copy of the image over its whole region, the states as given and
// the capture time of the moment the part is built.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <vector>

#include "videosources-test-support.h"
#include "videosources/frame-part-builder.h"

namespace {

using vs_test::OwnedImage;

// Runs the copying overload once for each entry of kImageShapes, so sizes, channel counts and
// element types are all covered by the same checks.
class FramePartBuilder : public testing::TestWithParam<vs_test::ImageShape> {};

TEST_P(FramePartBuilder, CopiesTheWholeImageWithTheStatesAsGiven) {
  const vs_test::ImageShape& c = GetParam();
  OwnedImage image(c.width, c.height, c.channels, c.type, 3);
  const std::optional<bool> loop = true;
  // The height meter is set while the shield point, of the same type, is empty, so swapping these
  // two arguments would fail the checks below.
  const std::optional<tro::BiPassDetectorSensors> sensors =
      tro::BiPassDetectorSensors{tro::PassDetectorSensors{true, true, false, false, true}, std::nullopt};
  const std::optional<HeightMeterPoint> heightMeter = HeightMeterPoint{41, 120, false, true};
  const std::optional<HeightMeterPoint> shield = std::nullopt;
  const std::optional<CameraControllerState> camera = CameraControllerState{12, 1, 350.5, 2.8, true, "auto"};
  Json::Value metadata(Json::objectValue);
  metadata["last-vehicle"]["class"] = 4;

  // The clock is read before and after the call, and the part's capture time must lie between the
  // two readings. Both bounds are inclusive, because the readings may fall in the same
  // microsecond.
  const auto before = boost::posix_time::microsec_clock::local_time();
  const tbf::PFramePart part = createPFramePart(image.get(), 77, loop, sensors, heightMeter, shield, camera, metadata);
  const auto after = boost::posix_time::microsec_clock::local_time();
  ASSERT_NE(part, nullptr);

  EXPECT_EQ(part->getSourceRect(), (ruvo::TRect<int>{0, 0, c.width, c.height}));
  EXPECT_EQ(part->getFrameNo(), 77);
  EXPECT_EQ(part->getInductionLoop(), loop);
  EXPECT_EQ(part->getPassSensors(), sensors);
  EXPECT_EQ(part->getHeightMeterPoint(), heightMeter);
  EXPECT_EQ(part->getShieldPoint(), shield);
  EXPECT_EQ(part->getCameraControllerState(), camera);
  EXPECT_EQ(part->getMetadata(), metadata);
  EXPECT_LE(before, part->getCaptureTime());
  EXPECT_LE(part->getCaptureTime(), after);

  const DizImg* copy = *part;
  EXPECT_EQ(CompareDizImages(copy, image.get()), 0);
  // Equal content alone would also hold for a shared buffer; different addresses show that the
  // part has its own pixels.
  EXPECT_NE(copy->data, image.get()->data);

  // Later changes of the caller's image and metadata do not reach the part.
  std::vector<uint8_t> firstRow(copy->data, copy->data + GetDizImageBytesPerLine(copy));
  // Clears the source after the first row of the copy was saved, so a part still reading the
  // caller's pixels would differ from the saved row.
  ASSERT_EQ(ZeroFillDizImage(image.get()), NO_ERRORS);
  metadata["last-vehicle"]["class"] = 9;
  EXPECT_EQ(std::memcmp(copy->data, firstRow.data(), firstRow.size()), 0);
  EXPECT_EQ(part->getMetadata()["last-vehicle"]["class"], 4);
}

INSTANTIATE_TEST_SUITE_P(Images, FramePartBuilder, testing::ValuesIn(vs_test::kImageShapes), vs_test::imageShapeName);

// Covers the overload that takes the image by reference: it moves the pixel block into the part,
// where the pointer overload copies it.
TEST(FramePartBuilderTakingOver, ThePartTakesThePixelsAndTheImageIsCleared) {
  DizImg image{};
  ASSERT_EQ(NewDizImagePrototype(&image, 31, 7, 1, TYP_UINT8), NO_ERRORS);
  // Each row gets its own value, 10 + y, so a wrong stride or row order shows up. Rows are
  // addressed through the stride, which may exceed the width.
  for (int y = 0; y < image.height; ++y) std::memset(image.data + y * image.stride, 10 + y, image.width);
  // A shallow copy that only remembers the block's address and the dimensions; it never owns the
  // pixels.
  const DizImg before = image;
  Json::Value metadata(Json::objectValue);
  metadata["run"] = "offline";
  const tbf::PFramePart part = createPFramePart(image, 5, true, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, metadata);
  ASSERT_NE(part, nullptr);
  const DizImg* taken = *part;
  EXPECT_EQ(taken->data, before.data);
  EXPECT_EQ(taken->width, 31);
  // The last pixel of the last row: row 6 was filled with 10 + 6 = 16.
  EXPECT_EQ(taken->data[6 * taken->stride + 30], 16);
  // The cleared pointer leaves the part as the only owner, so the test does not release the image
  // itself.
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(part->getSourceRect(), (ruvo::TRect<int>{0, 0, 31, 7}));
  EXPECT_EQ(part->getFrameNo(), 5);
  EXPECT_EQ(part->getInductionLoop(), std::optional<bool>(true));
  EXPECT_EQ(part->getMetadata(), metadata);

  // Keeps the valid dimensions and drops only the pixels, so the empty result must come from the
  // null data pointer.
  DizImg withoutPixels = before;
  withoutPixels.data = nullptr;
  EXPECT_EQ(createPFramePart(withoutPixels, 5, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             metadata),
            nullptr);
}

TEST(FramePartBuilderInvalid, AnInvalidImageGivesAnEmptyPart) {
  OwnedImage valid(8, 4);
  // The broken images are shallow copies sharing the pixels of valid, which stays their owner.
  // Each spoils a single field, so every check is tested alone.
  DizImg negativeWidth = *valid.get();
  negativeWidth.width = -8;
  DizImg withoutPixels = *valid.get();
  withoutPixels.data = nullptr;
  DizImg shortStride = *valid.get();
  // A row of 8 pixels needs at least 8 bytes, so a stride of 4 would make rows overlap.
  shortStride.stride = 4;
  const Json::Value metadata(Json::objectValue);
  for (const DizImg* image : {static_cast<const DizImg*>(nullptr), static_cast<const DizImg*>(&negativeWidth),
                              static_cast<const DizImg*>(&withoutPixels), static_cast<const DizImg*>(&shortStride)}) {
    EXPECT_EQ(createPFramePart(image, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, metadata),
              nullptr);
  }
}

}  // namespace
