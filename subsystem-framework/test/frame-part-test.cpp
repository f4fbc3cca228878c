/*
 * Checks that images and frame parts own their pixels, keep every attribute and refuse unusable
 * input with an empty pointer. Pixels supplies source images with a position-dependent pattern,
 * FrameState a full set of attributes, and the Expect helpers compare a finished part with both.
 * The tests go from the copy creators through the taking over of pixels to a table of regions
 * given in camera-frame coordinates.
 */
#include "subsystem-framework/frame-part.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace pt = boost::posix_time;
using ruvo::TRect;

// Frame parts are shared read-only and made only by their creators.
static_assert(std::is_const_v<tbf::PFramePart::element_type>);
static_assert(std::is_const_v<tbf::PImage::element_type>);
// Both default constructors are non-public, so the trait is false here although the creators can
// still build the objects.
static_assert(!std::is_default_constructible_v<tbf::FramePart>);
static_assert(!std::is_default_constructible_v<tbf::Image>);
static_assert(std::is_convertible_v<const tbf::FramePart&, const DizImg*>);

// An allocated 8-bit image whose pixel (x, y, c) holds a value derived from its position.
class Pixels {
public:
  Pixels(int width, int height, int channels, int stride = 0) {
    image_.width = width;
    image_.height = height;
    image_.channels = channels;
    image_.element_type = TYP_UINT8;
    image_.stride = stride;
    EXPECT_EQ(AllocDizImage(&image_, 16), NO_ERRORS);
    // Neighbouring elements differ by 7 along a row and by 13 down a column, so a region shifted
    // by one pixel does not match. Values wrap at 256: element 20 of row 10 is 140 + 130 = 270,
    // stored as 14.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * channels; ++x) at(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
  }
  ~Pixels() { FreeDizImage(&image_); }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  DizImg& image() { return image_; }
  // The element index counts channels too: channel c of pixel x is x * channels + c. The row
  // offset is signed because the stride may be negative; with stride -48, row 4 starts 192 bytes
  // before data.
  uint8_t& at(int element, int y) { return image_.data[static_cast<ptrdiff_t>(y) * image_.stride + element]; }

private:
  DizImg image_{};
};

// Expects `copy` to hold the region (x, y, width, height) of `source` in pixels of its own.
void ExpectRegionCopy(const DizImg* copy, DizImg& source, int x, int y, int width, int height) {
  ASSERT_NE(copy, nullptr);
  DizImg region{};
  // This is the same region call that createRoi uses, but with coordinates the test worked out by
  // itself. A failure therefore points to the mapping or the copying.
  ASSERT_EQ(GetDizImageRegion(&region, &source, x, y, width, height), NO_ERRORS);
  EXPECT_EQ(CompareDizImages(copy, &region), 0);
  // An empty region need not have pixels, and two null pointers would compare equal.
  if (width > 0 && height > 0) {
    EXPECT_NE(copy->data, region.data);
  }
}

// Every optional attribute is filled, and the two height points differ (120 against 88), so an
// attribute that is dropped or swapped with its neighbour shows up in ExpectState.
struct FrameState {
  std::optional<bool> inductionLoop = true;
  std::optional<tro::BiPassDetectorSensors> passSensors =
      tro::BiPassDetectorSensors{tro::PassDetectorSensors{true, false, true, false, true}, std::nullopt};
  std::optional<HeightMeterPoint> heightMeterPoint = HeightMeterPoint{41, 120, false, true};
  std::optional<HeightMeterPoint> shieldPoint = HeightMeterPoint{41, 88, true, false};
  std::optional<CameraControllerState> cameraState = CameraControllerState{12, 1, 350.5, 2.8, true, "auto"};
  Json::Value metadata;
  pt::ptime captureTime = pt::ptime(boost::gregorian::date(2024, 3, 9), pt::time_duration(14, 5, 7, 123456));

  FrameState() { metadata["camera"] = "lane-2"; }
};

// The source rectangle is not compared here, because it depends on the creator; the tests check it
// themselves where it matters.
void ExpectState(const tbf::FramePart& part, int frameNo, const FrameState& state) {
  EXPECT_EQ(part.getFrameNo(), frameNo);
  EXPECT_EQ(part.getInductionLoop(), state.inductionLoop);
  EXPECT_EQ(part.getPassSensors(), state.passSensors);
  EXPECT_EQ(part.getHeightMeterPoint(), state.heightMeterPoint);
  EXPECT_EQ(part.getShieldPoint(), state.shieldPoint);
  EXPECT_EQ(part.getCameraControllerState(), state.cameraState);
  EXPECT_EQ(part.getMetadata(), state.metadata);
  EXPECT_EQ(part.getCaptureTime(), state.captureTime);
}

tbf::PFramePart FullPart(DizImg& image, int frameNo, const TRect<int>& rect, const FrameState& state) {
  return tbf::FramePart::createByCopy(&image, frameNo, rect, state.inductionLoop, state.passSensors,
                                      state.heightMeterPoint, state.shieldPoint, state.cameraState, state.metadata,
                                      state.captureTime);
}

// ---- Copy creators ----------------------------------------------------------------------------

TEST(FrameImage, CopyOwnsItsPixelsAndReadsAnyLayout) {
  // A row holds 9 x 3 = 27 bytes, so a stride of 48 leaves 21 bytes between rows that the copy
  // must not mistake for pixels.
  Pixels pixels(9, 5, 3, -48);  // bottom-up rows with a gap
  const auto image = tbf::Image::createByCopy(&pixels.image());
  ExpectRegionCopy(*image, pixels.image(), 0, 0, 9, 5);
  // This element held 0 when the copy was made, so a copy sharing the pixels would now show 255.
  pixels.at(0, 0) = 255;
  EXPECT_NE(static_cast<const DizImg*>(*image)->data[0], 255);
}

TEST(FrameImage, InvalidSourcesGiveEmptyPointers) {
  Pixels pixels(4, 4, 1);
  // Each bad header is a copy of the valid one with a single field changed. They all borrow the
  // pixels of the Pixels object, which alone frees them.
  DizImg negative = pixels.image();
  negative.width = -1;
  DizImg noPixels = pixels.image();
  noPixels.data = nullptr;
  DizImg otherMemory = pixels.image();
  otherMemory.memory_kind = 1;
  for (const DizImg* source : std::vector<const DizImg*>{nullptr, &negative, &noPixels, &otherMemory}) {
    EXPECT_EQ(tbf::Image::createByCopy(source), nullptr);
    EXPECT_EQ(tbf::FramePart::createByCopy(source, 1, {0, 0, 4, 4}), nullptr);
  }
}

TEST(FramePart, LongCopyKeepsEveryAttribute) {
  Pixels pixels(16, 8, 1);
  const FrameState state;
  const auto part = FullPart(pixels.image(), 41, {0, 0, 16, 8}, state);
  ASSERT_NE(part, nullptr);
  ExpectRegionCopy(*part, pixels.image(), 0, 0, 16, 8);
  EXPECT_EQ(part->getSourceRect(), (TRect<int>{0, 0, 16, 8}));
  ExpectState(*part, 41, state);
}

TEST(FramePart, ShortFormHasEmptyStateAndTheTimeOfCreation) {
  Pixels pixels(5, 3, 1);
  const pt::ptime before = pt::microsec_clock::local_time();
  // The default capture time is evaluated anew at each call that omits it, so it must fall between
  // the two clock readings.
  const auto part = tbf::FramePart::createByCopy(&pixels.image(), 7, {10, 20, 50, 30});
  const pt::ptime after = pt::microsec_clock::local_time();
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->getFrameNo(), 7);
  EXPECT_EQ(part->getSourceRect(), (TRect<int>{10, 20, 50, 30}));
  EXPECT_FALSE(part->getInductionLoop());
  EXPECT_FALSE(part->getPassSensors());
  EXPECT_FALSE(part->getHeightMeterPoint());
  EXPECT_FALSE(part->getShieldPoint());
  EXPECT_FALSE(part->getCameraControllerState());
  EXPECT_TRUE(part->getMetadata().isObject());
  EXPECT_TRUE(part->getMetadata().empty());
  EXPECT_LE(before, part->getCaptureTime());
  EXPECT_LE(part->getCaptureTime(), after);
}

TEST(FramePart, CopyLikeTakesTheImageGivenAndTheOtherAttributesOfLike) {
  Pixels original(8, 6, 1);
  // Size and channel count both differ from the original, so pixels taken from like by mistake
  // could not pass the comparison.
  Pixels derived(4, 3, 2);
  const FrameState state;
  const auto like = FullPart(original.image(), 41, {0, 0, 8, 6}, state);
  const auto part = tbf::FramePart::createByCopy(&derived.image(), like);
  ASSERT_NE(part, nullptr);
  ExpectRegionCopy(*part, derived.image(), 0, 0, 4, 3);
  EXPECT_EQ(part->getSourceRect(), like->getSourceRect());
  ExpectState(*part, 41, state);

  EXPECT_EQ(tbf::FramePart::createByCopy(&derived.image(), tbf::PFramePart{}), nullptr);
  DizImg invalid = derived.image();
  invalid.height = -2;
  EXPECT_EQ(tbf::FramePart::createByCopy(&invalid, like), nullptr);
}

// ---- Taking over pixels -------------------------------------------------------------------------

TEST(FramePart, OwningTakesTheHeaderAndClearsTheCallers) {
  DizImg image{};
  ASSERT_EQ(NewDizImagePrototype(&image, 6, 4, 1, TYP_UINT8), NO_ERRORS);
  ASSERT_EQ(FillDizImage(&image, "\x2a", 1), NO_ERRORS);
  // Copies the header only, pixel pointer included. Comparing it with the part's header afterwards
  // proves that the pixels were handed over and not duplicated.
  const DizImg before = image;
  const FrameState state;
  const auto part = tbf::FramePart::createByOwning(image, 41, {0, 0, 12, 8}, state.inductionLoop, state.passSensors,
                                                   state.heightMeterPoint, state.shieldPoint, state.cameraState,
                                                   state.metadata, state.captureTime);
  ASSERT_NE(part, nullptr);
  const DizImg zero{};
  EXPECT_EQ(std::memcmp(&image, &zero, sizeof image), 0);
  EXPECT_EQ(FreeDizImage(&image), NO_ERRORS);  // nothing left to free
  const DizImg* owned = *part;
  EXPECT_EQ(std::memcmp(owned, &before, sizeof before), 0);
  // Row 3, element 5 of the 6 x 4 single-channel image; reading it shows that the pixels are still
  // allocated after the caller's header was freed.
  EXPECT_EQ(owned->data[3 * owned->stride + 5], 0x2a);  // the last pixel
  ExpectState(*part, 41, state);
}

TEST(FramePart, OwningWithoutPixelsLeavesTheHeader) {
  DizImg image{};
  // Gives a header with its dimensions set but no pixels, the one condition createByOwning
  // refuses.
  ASSERT_EQ(NewDizImagePrototype(&image, 6, 4, 1, TYP_UINT8, 0, AO_EMPTY), NO_ERRORS);
  const DizImg before = image;
  EXPECT_EQ(tbf::FramePart::createByOwning(image, 1, {0, 0, 6, 4}), nullptr);
  EXPECT_EQ(std::memcmp(&image, &before, sizeof image), 0);
}

// ---- Regions in camera-frame coordinates ------------------------------------------------------------

struct RoiCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  int imageWidth, imageHeight;
  TRect<int> source;
  TRect<int> requested;
  bool made;
  TRect<int> region;  // in image pixels, when made
};

class FramePartRoi : public testing::TestWithParam<RoiCase> {};

TEST_P(FramePartRoi, MapsTheRectangleIntoTheImage) {
  const RoiCase c = GetParam();
  Pixels pixels(c.imageWidth, c.imageHeight, 3);
  const FrameState state;
  const auto part = FullPart(pixels.image(), 41, c.source, state);
  // Creation does not look at the source rectangle, so even the cases with a zero-sized one get a
  // part here; the refusal is left to createRoi.
  ASSERT_NE(part, nullptr);
  const auto roi = part->createRoi(c.requested);
  if (!c.made) {
    EXPECT_EQ(roi, nullptr);
    return;
  }
  ASSERT_NE(roi, nullptr);
  ExpectRegionCopy(*roi, pixels.image(), c.region.x, c.region.y, c.region.width, c.region.height);
  // The result carries the requested rectangle even where truncation made the region cover
  // slightly less.
  EXPECT_EQ(roi->getSourceRect(), c.requested);
  ExpectState(*roi, 41, state);
}

// In HalfScale the factor is 320 / 640 = 0.5, which takes 100, 40, 50, 20 to 50, 20, 25, 10.
// ReachesPastTheRight fails because 60 + 5 = 65 exceeds the width 64. In CoordinatesBeyondInt the
// difference 4294967294 times the scale 64 is far outside int, so createRoi gives up before it
// asks for a region.
INSTANTIATE_TEST_SUITE_P(
    Table, FramePartRoi,
    testing::Values(RoiCase{"OwnRectangleIsAFullCopy", 64, 48, {100, 50, 64, 48}, {100, 50, 64, 48}, true,
                            {0, 0, 64, 48}},
                    RoiCase{"HalfScale", 320, 240, {0, 0, 640, 480}, {100, 40, 50, 20}, true, {50, 20, 25, 10}},
                    RoiCase{"OffsetSource", 40, 30, {200, 100, 40, 30}, {210, 105, 20, 10}, true, {10, 5, 20, 10}},
                    // 5 x (100 / 300) = 1.67 truncates to 1; (7 - 0) x 1/3 = 2.33 to 2.
                    RoiCase{"ThirdScaleTruncates", 100, 100, {0, 0, 300, 300}, {7, 9, 5, 6}, true, {2, 3, 1, 2}},
                    // (-1) x 1/2 truncates toward zero, to 0.
                    RoiCase{"NegativeFractionTruncatesTowardZero", 20, 20, {0, 0, 40, 40}, {-1, 0, 4, 4}, true,
                            {0, 0, 2, 2}},
                    RoiCase{"ReachesPastTheRight", 64, 48, {0, 0, 64, 48}, {60, 0, 5, 4}, false, {}},
                    RoiCase{"StartsAboveTheImage", 64, 48, {0, 0, 64, 48}, {0, -2, 5, 4}, false, {}},
                    RoiCase{"NegativeSize", 64, 48, {0, 0, 64, 48}, {5, 5, -3, 4}, false, {}},
                    RoiCase{"ZeroWidthSource", 64, 48, {0, 0, 0, 48}, {0, 0, 5, 4}, false, {}},
                    RoiCase{"ZeroHeightSource", 64, 48, {0, 0, 64, 0}, {0, 0, 5, 4}, false, {}},
                    RoiCase{"CoordinatesBeyondInt", 64, 48, {-2147483647, 0, 1, 48}, {2147483647, 0, 1, 1}, false,
                            {}}),
    [](const testing::TestParamInfo<RoiCase>& param) { return std::string(param.param.name); });

TEST(FramePart, RoiOfAPartWithoutPixelsIsEmpty) {
  Pixels pixels(4, 4, 1);
  DizImg empty = pixels.image();
  // A width of 0 is still a valid image, unlike a negative one, so the copy succeeds but has no
  // pixels. The source rectangle is sound, which leaves the missing pixels as the reason for the
  // refusal.
  empty.width = 0;
  const auto part = tbf::FramePart::createByCopy(&empty, 3, {0, 0, 4, 4});
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(static_cast<const DizImg*>(*part)->data, nullptr);
  EXPECT_EQ(part->createRoi({0, 0, 1, 1}), nullptr);
}

}  // namespace
