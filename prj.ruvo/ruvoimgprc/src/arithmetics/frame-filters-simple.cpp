// The frame filters without time: running maximum, the 8-bit/real converters, grey/colour,
// auto contrast, Gaussian smoothing and the scaler.
#include <climits>
#include <cmath>

#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/frame-filters-common.h"

namespace ruvo {

using detail::AllocateLike;
using detail::AsStatus;
using detail::FrameStatus;
using detail::MatchStatus;

namespace {

// An image operation's status: negative passes, any other answer is success.
int Done(int status) { return status < 0 ? status : NO_ERRORS; }

// A one-channel frame of `type`, against a result of its width, height and channels.
int ConvertibleStatus(const DizImg* frame, int type, Scoped_DizImg& value, int resultType) {
  if (const int status = FrameStatus(frame)) return status;
  if (const int status = AsStatus(AssureDizImageFits(frame, type, 1))) return status;
  // The result is allocated once, from the first accepted frame, and reused by later pushes.
  if (!value.hasPixels())
    if (const int status = CloneRetypifiedDizImagePrototype(value.get(), frame, resultType, AO_ALLOCATE))
      return status;
  // Only width, height and channels are compared, since the element types differ on purpose. The
  // check matters from the second frame on, when a frame of another size is refused.
  return AsStatus(CompareDizImage3DSizes(value.get(), frame));
}

}  // namespace

// Keeps the largest value seen at each element: the first frame is copied, each later one is
// merged into the result in place. The copy has its own flag because allocated pixels alone do not
// mean a frame was stored; if the copy fails, the next push copies again instead of merging with
// unset pixels.
int ImgMaxFilter::pushFrame(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  if (const int status = AllocateLike(value, frame)) return status;
  if (const int status = MatchStatus(frame, value)) return status;
  if (initialized) return Done(MergeImage(value.get(), value.get(), frame, BIOP_MAX));
  if (const int status = CopyDizImage(value.get(), frame); status < 0) return status;
  initialized = true;
  return NO_ERRORS;
}

int ImgConverter8uTo32f::pushFrame(const DizImg* frame) {
  if (const int status = ConvertibleStatus(frame, TYP_UINT8, value, TYP_REAL32)) return status;
  // Maps 0 .. 255 to 0 .. 1, so 51 becomes 0.2.
  return Done(LinTransformImage(value.get(), frame, 1.0 / 255.0, 0.0));
}

int ImgConverter32fTo8u::pushFrame(const DizImg* frame) {
  if (const int status = ConvertibleStatus(frame, TYP_REAL32, value, TYP_UINT8)) return status;
  return Done(LinTransformImage(value.get(), frame, 255.0, 0.0));
}

int ImgGrey2RGB::pushFrame(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  if (frame->channels != 1) return BAD_ARGS;
  if (!value.hasPixels())
    if (const int status = CloneDimensionedDizImagePrototype(value.get(), frame, 3, AO_ALLOCATE)) return status;
  static constexpr int kTo[] = {0, 1, 2};
  static constexpr int kFrom[] = {0, 0, 0};
  // Source channel 0 goes to all three result channels, which makes them equal.
  return Done(CopyDizImageChannels(value.get(), frame, kTo, kFrom, 3));
}

int RGB2GreyImage(DizImg* grey, const DizImg* frame) {
  // The product is taken in 64 bits, so it cannot overflow before the range test.
  const int64_t samples = int64_t{frame->width} * frame->channels;
  if (samples > INT_MAX) return BAD_ARGS;
  // The samples of a row side by side, same rows and stride: shrinking that row to the frame's
  // width averages each pixel's channels.
  DizImg samplesView = *frame;
  // A frame 640 pixels wide with 3 channels is seen as 1920 one-channel samples; scaled to 640,
  // each result pixel covers the 3 samples of one source pixel. Channels weigh equally. The view
  // shares the frame's pixels and only its header is changed.
  samplesView.width = static_cast<int32_t>(samples);
  samplesView.channels = 1;
  return ScaleImage(grey, &samplesView, QO_PIXEL);
}

int ImgRGB2Grey::pushFrame(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  // Tested here as well so that a frame too wide is refused before the result is allocated.
  if (int64_t{frame->width} * frame->channels > INT_MAX) return BAD_ARGS;
  if (!value.hasPixels())
    if (const int status = CloneDimensionedDizImagePrototype(value.get(), frame, 1, AO_ALLOCATE)) return status;
  return Done(RGB2GreyImage(value.get(), frame));
}

int ImgAutoContrastByMax::pushFrame(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  float maximum = 0;
  // Also refuses frames that are not one-channel TYP_REAL32, before anything is allocated.
  if (const int status = DizImg_FindMax(frame, nullptr, nullptr, &maximum)) return status;
  if (const int status = AllocateLike(value, frame)) return status;
  // 1 / 0 would turn every element into an infinity or NaN: a black frame stays as it is.
  if (maximum == 0.0f) return Done(CopyDizImage(value.get(), frame));
  // A maximum of 0.5 gives the factor 2, so 0.25 becomes 0.5 and the brightest element 1.
  return Done(LinTransformImage(value.get(), frame, 1.0 / maximum, 0.0));
}

int ImgGaussFilter::pushFrame(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  if (const int status = AllocateLike(value, frame)) return status;
  if (const int status = MatchStatus(frame, value)) return status;
  return Done(GaussFilterImage(value.get(), frame, sigmaX, sigmaY, borderOption, nullptr));
}

int ImgScaler::init(double newFactor) {
  // Written as a negation so that NaN, which compares false, is refused too.
  if (!(newFactor > 0) || !std::isfinite(newFactor)) return BAD_ARGS;
  factor = newFactor;
  return NO_ERRORS;
}

int ImgScaler::initFrames(const DizImg* frame) {
  if (const int status = FrameStatus(frame)) return status;
  if (initialized) return INTERNAL_ERROR;
  // Rounds to the nearest size, halves up: width 5 at factor 0.5 gives trunc(3.0) = 3.
  const double width = std::trunc(frame->width * factor + 0.5);
  const double height = std::trunc(frame->height * factor + 0.5);
  // Compared as doubles, because casting a value beyond int's range is undefined.
  if (!(width <= INT_MAX && height <= INT_MAX)) return BAD_ARGS;
  value.release();
  if (const int status = CloneResizedDizImagePrototype(value.get(), frame, static_cast<int>(width),
                                                       static_cast<int>(height), AO_ALLOCATE))
    return status;
  // Set only after the allocation succeeded, so a failed attempt is repeated by the next push.
  initialized = true;
  return NO_ERRORS;
}

int ImgScaler::pushFrame(const DizImg* frame) {
  if (!initialized)
    if (const int status = initFrames(frame)) return status;
  if (const int status = FrameStatus(frame)) return status;
  if (factor == 1.0) return Done(CopyDizImage(value.get(), frame));
  return Done(ScaleImage(value.get(), frame, QO_PIXEL));
}

// The factor returns to 1.0 as well, so init must be called again before the next frame if scaling
// is wanted.
int ImgScaler::reset() {
  initialized = false;
  factor = 1.0;
  return value.release();
}

}  // namespace ruvo
