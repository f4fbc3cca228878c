// The Gaussian foreground detector, the correlation-change detector built on it, and the
// correlation segmenter. Every step is an image operation on the detector's own working images,
// made once from the first frame.
#include <cstdint>
#include <numbers>

#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "nyrimgprc/unary.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/object-detectors.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

// A 1 x 1 real image over a float of the caller.
DizImg Cell(float& value) {
  DizImg image{};
  WrapScalarWithDizImage(&image, &value, TYP_REAL32);
  return image;
}

// img = max(low, img) element by element with low as the first operand: where the comparison
// fails (a NaN element) low is kept. Written out because the image library's maximum does not
// broadcast a 1 x 1 first source.
void RaiseTo(const DizImg* img, float low) {
  const int64_t count = int64_t{img->width} * img->channels;
  for (int y = 0; y < img->height; ++y) {
    float* row = detail::Row<float>(img, y);
    for (int64_t i = 0; i < count; ++i) row[i] = row[i] > low ? row[i] : low;
  }
}

int MakeLike(Scoped_DizImg& image, const DizImg* frame) {
  return CloneDizImagePrototype(image.get(), frame, AO_ALLOCATE);
}

}  // namespace

UnimodalGaussianForegroundDetector::UnimodalGaussianForegroundDetector() {
  meanFilter.alpha = 1.0;
  squareMeanFilter.alpha = 1.0;
}

int UnimodalGaussianForegroundDetector::init(double alpha, double floor) {
  if (!(alpha >= 0) || !(floor >= 0)) return BAD_ARGS;
  if (initialized) return INTERNAL_ERROR;
  floor_ = floor;
  meanFilter.alpha = alpha;
  squareMeanFilter.alpha = alpha;
  return NO_ERRORS;
}

int UnimodalGaussianForegroundDetector::initFrames(const DizImg* frame) {
  if (initialized) return INTERNAL_ERROR;
  for (Scoped_DizImg* image : {&value, &deviation, &stdDev, &square})
    if (const int status = MakeLike(*image, frame)) return status;
  initialized = true;
  return NO_ERRORS;
}

int UnimodalGaussianForegroundDetector::pushFrame(const DizImg* frame, double time) {
  if (const int status = detail::ValidStatus(frame)) return status;
  if (!detail::IsReal(frame)) return NOT_IMPLEMENTED;
  if (!initialized)
    if (const int status = initFrames(frame)) return status;
  if (const int status = meanFilter.pushFrame(frame, time)) return status;
  const DizImg* mean = meanFilter.getValue();
  if (const int status = MergeImage(square.get(), frame, frame, BIOP_MUL); status < 0) return status;
  if (const int status = squareMeanFilter.pushFrame(square.get(), time)) return status;
  const DizImg* squareMean = squareMeanFilter.getValue();
  if (const int status = MergeImage(deviation.get(), mean, mean, BIOP_MUL); status < 0) return status;
  if (const int status = MergeImage(stdDev.get(), squareMean, deviation.get(), BIOP_DIF); status < 0) return status;
  if (const int status = OperateImageUnary(stdDev.get(), stdDev.get(), UNOP_SQRT, 0); status < 0) return status;
  // The floor first: a NaN deviation (S - M M rounded below 0) becomes the floor.
  RaiseTo(stdDev.get(), static_cast<float>(floor_));
  if (const int status = MergeImage(deviation.get(), frame, mean, BIOP_ADF); status < 0) return status;
  if (const int status = MergeImage(value.get(), deviation.get(), stdDev.get(), BIOP_DIV); status < 0) return status;
  return NO_ERRORS;
}

int UnimodalGaussImgCorObjDetector::pushFrame(const DizImg* frame, double time) {
  if (const int status = detail::ValidStatus(frame)) return status;
  if (const int status = corDetector.pushFrame(frame, time, true)) return status;
  // The running averages blend with one weight, and the image library does not compute that form
  // against a 1 x 1 frame (it reads one as a broadcast value); two equal elements keep the
  // correlation an image of its own, and every element of the result is the same.
  correlationCells[0] = correlationCells[1] = corDetector.correlation;
  DizImg cells{};
  if (const int status = WrapSolidBufferWithDizImage(&cells, correlationCells, 2, 1, 1, TYP_REAL32, 0)) return status;
  return gauss.pushFrame(&cells, time);
}

float UnimodalGaussImgCorObjDetector::getValue() const {
  const DizImg* value = gauss.getValue();
  if (value->data == nullptr || detail::IsEmpty(value)) return 0.0f;
  return static_cast<float>(imagePixelAs<double>(value, 0, 0, 0));
}

CorBgFgSegmenter::CorBgFgSegmenter() { bgFilter.alpha = 1.0; }

int CorBgFgSegmenter::init(int wingX, int wingY, double alpha) {
  wingX_ = wingX;
  wingY_ = wingY;
  bgFilter.alpha = alpha;
  return NO_ERRORS;
}

int CorBgFgSegmenter::initFrames(const DizImg* frame) {
  if (const int status = detail::ValidStatus(frame)) return status;
  if (initialized) return INTERNAL_ERROR;
  for (Scoped_DizImg* image : {&correlation, &similarity, &spread})
    if (const int status = MakeLike(*image, frame)) return status;
  initialized = true;
  return NO_ERRORS;
}

int CorBgFgSegmenter::pushFrame(const DizImg* frame, double time) {
  if (const int status = detail::ValidStatus(frame)) return status;
  if (!initialized)
    if (const int status = initFrames(frame)) return status;
  if (const int status = bgFilter.pushFrame(frame, time)) return status;
  const DizImg* background = bgFilter.getValue();
  if (const int status = correlateImages(correlation.get(), spread.get(), frame, background, wingX_, wingY_))
    return status;
  const double area = (2.0 * wingX_ + 1) * (2.0 * wingY_ + 1);
  if (const int status = LinTransformImage(spread.get(), spread.get(), area / 5, 0); status < 0) return status;
  // Rounding can carry a correlation just past +-1, where the arc cosine has no value.
  float one = 1.0f, minusOne = -1.0f;
  const DizImg oneImage = Cell(one), minusOneImage = Cell(minusOne);
  if (const int status = MergeImage(correlation.get(), correlation.get(), &oneImage, BIOP_MIN); status < 0) return status;
  if (const int status = MergeImage(correlation.get(), correlation.get(), &minusOneImage, BIOP_MAX); status < 0)
    return status;
  if (const int status = acosImage(similarity.get(), correlation.get())) return status;
  const float slope = static_cast<float>(-4.0 / std::numbers::pi);
  if (const int status = LinTransformImage(similarity.get(), similarity.get(), slope, 1.0); status < 0) return status;
  // Zero first: a NaN similarity (a flat window) becomes 0.
  RaiseTo(similarity.get(), 0.0f);
  if (const int status = DilateImage(similarity.get(), similarity.get(), wingX_, wingY_, BO_REPEAT); status < 0)
    return status;
  return NO_ERRORS;
}

}  // namespace ruvo
