/*
 * Builds frame parts in two steps: a new, still mutable object receives pixels and attributes, and
 * only then leaves as a pointer to const. The copying creators obtain the pixels first and give up
 * with an empty pointer when that fails, so attributes are set only on a part that has its image.
 * The owning creator works the other way round and moves the pixels last. createRoi maps a
 * camera-frame rectangle to image pixels and copies that region.
 */
#include "subsystem-framework/frame-part.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tbf {

namespace {

// One mapped coordinate, truncated toward zero; empty when it does not fit an int.
std::optional<int> TruncatedCoordinate(double value) {
  // Truncation comes before the range test, so 2147483647.5 still fits as 2147483647. The test
  // itself is needed because converting an out-of-range double to int is undefined.
  const double truncated = std::trunc(value);
  // NaN fails both comparisons.
  if (!(truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(truncated);
}

}  // namespace

void FramePart::setAttributes(int frameNo, const ruvo::TRect<int>& sourceRect, std::optional<bool>&& inductionLoop,
                              std::optional<tro::BiPassDetectorSensors>&& passSensors,
                              std::optional<HeightMeterPoint>&& heightMeterPoint,
                              std::optional<HeightMeterPoint>&& shieldPoint,
                              std::optional<CameraControllerState>&& cameraControllerState,
                              const Json::Value& metadata, const boost::posix_time::ptime& captureTime) {
  frameNo_ = frameNo;
  sourceRect_ = sourceRect;
  captureTime_ = captureTime;
  inductionLoop_ = std::move(inductionLoop);
  passSensors_ = std::move(passSensors);
  heightMeterPoint_ = std::move(heightMeterPoint);
  shieldPoint_ = std::move(shieldPoint);
  cameraControllerState_ = std::move(cameraControllerState);
  metadata_ = metadata;
}

// The source rectangle is left to the callers because they differ: the copy modelled on another
// part keeps that part's rectangle, while createRoi stores the requested one. A new attribute must
// be added here as well as in setAttributes, or derived parts lose it silently.
void FramePart::copyFrameAttributes(const FramePart& other) {
  frameNo_ = other.frameNo_;
  captureTime_ = other.captureTime_;
  inductionLoop_ = other.inductionLoop_;
  passSensors_ = other.passSensors_;
  heightMeterPoint_ = other.heightMeterPoint_;
  shieldPoint_ = other.shieldPoint_;
  cameraControllerState_ = other.cameraControllerState_;
  metadata_ = other.metadata_;
}

PFramePart FramePart::createByCopy(const DizImg* image, int frameNo, const ruvo::TRect<int>& sourceRect,
                                   std::optional<bool> inductionLoop,
                                   std::optional<tro::BiPassDetectorSensors> passSensors,
                                   std::optional<HeightMeterPoint> heightMeterPoint,
                                   std::optional<HeightMeterPoint> shieldPoint,
                                   std::optional<CameraControllerState> cameraControllerState,
                                   const Json::Value& metadata, const boost::posix_time::ptime& captureTime) {
  const std::shared_ptr<FramePart> part = createByCopyImpl<FramePart>(image);
  if (!part) return {};
  part->setAttributes(frameNo, sourceRect, std::move(inductionLoop), std::move(passSensors),
                      std::move(heightMeterPoint), std::move(shieldPoint), std::move(cameraControllerState), metadata,
                      captureTime);
  return part;
}

PFramePart FramePart::createByOwning(DizImg& image, int frameNo, const ruvo::TRect<int>& sourceRect,
                                     std::optional<bool> inductionLoop,
                                     std::optional<tro::BiPassDetectorSensors> passSensors,
                                     std::optional<HeightMeterPoint> heightMeterPoint,
                                     std::optional<HeightMeterPoint> shieldPoint,
                                     std::optional<CameraControllerState> cameraControllerState,
                                     const Json::Value& metadata, const boost::posix_time::ptime& captureTime) {
  if (image.data == nullptr) return {};
  // The attributes are set before the header moves, so a throwing copy of the metadata leaves
  // the caller owning its pixels.
  const std::shared_ptr<FramePart> part(new FramePart());
  part->setAttributes(frameNo, sourceRect, std::move(inductionLoop), std::move(passSensors),
                      std::move(heightMeterPoint), std::move(shieldPoint), std::move(cameraControllerState), metadata,
                      captureTime);
  // Both headers name the same pixels until the next line clears the caller's; leaving that out
  // would have the pixels freed by two owners.
  part->image_ = image;
  image = DizImg{};
  return part;
}

PFramePart FramePart::createByCopy(const DizImg* image, const PFramePart& like) {
  if (!like) return {};
  const std::shared_ptr<FramePart> part = createByCopyImpl<FramePart>(image);
  if (!part) return {};
  part->copyFrameAttributes(*like);
  // The image may differ in size from the one in like. A 4 x 3 image with an 8 x 6 rectangle
  // simply gets the scale 0.5 in a later createRoi.
  part->sourceRect_ = like->sourceRect_;
  return part;
}

PFramePart FramePart::createRoi(const ruvo::TRect<int>& rectangle) const {
  // A part may lack pixels, because the copy creators accept an image of width 0.
  if (image_.data == nullptr) return {};
  // An empty (or inverted) source rectangle has no scale; refused before dividing by it.
  if (sourceRect_.width <= 0 || sourceRect_.height <= 0) return {};
  const double scaleX = static_cast<double>(image_.width) / sourceRect_.width;
  const double scaleY = static_cast<double>(image_.height) / sourceRect_.height;
  // In double, so that differences of extreme coordinates cannot overflow.
  const auto x = TruncatedCoordinate((static_cast<double>(rectangle.x) - sourceRect_.x) * scaleX);
  const auto y = TruncatedCoordinate((static_cast<double>(rectangle.y) - sourceRect_.y) * scaleY);
  // Sizes are scaled on their own, not as the difference of mapped edges. At scale 1/3, x 7 and
  // width 5 give 2 and 1, so the region ends at 3, although the right edge 12 would map to 4.
  const auto width = TruncatedCoordinate(rectangle.width * scaleX);
  const auto height = TruncatedCoordinate(rectangle.height * scaleY);
  // These test whether a value is present, not whether it is zero; a coordinate of 0 passes.
  if (!x || !y || !width || !height) return {};

  DizImg region{};
  if (GetDizImageRegion(&region, &image_, *x, *y, *width, *height, 0) != NO_ERRORS) return {};
  const std::shared_ptr<FramePart> part = createByCopyImpl<FramePart>(&region);
  if (!part) return {};
  part->copyFrameAttributes(*this);
  // The rectangle is stored as requested, without the truncation. If 5 camera pixels became 1
  // image pixel, a further createRoi on the result works with the scale 0.2 instead of 1/3.
  part->sourceRect_ = rectangle;
  return part;
}

}  // namespace tbf
