// The frame filters over time: exponential and adaptive exponential averages, the time-weighted
// mean and the approximated running median. Blend weights go to BlendImage as 1 x 1 images
// wrapped around a float on the stack; a weight that is not finite would spread NaN over the
// whole state, so it is refused before the image is touched.
#include <climits>
#include <cmath>

#include "nyrimgprc/blend.h"
#include "nyrimgprc/merge.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/src/arithmetics/frame-filters-common.h"

namespace ruvo {

using detail::AllocateLike;
using detail::FrameStatus;
using detail::MatchStatus;
using detail::ScalarWeight;

namespace {

// Non-negative results become NO_ERRORS, so the filters can treat every non-zero status as a
// failure.
int Done(int status) { return status < 0 ? status : NO_ERRORS; }

// The first frame of an average: the result becomes a copy of it.
int StartWith(Scoped_DizImg& value, const DizImg* frame) {
  if (const int status = value.release()) return status;
  if (const int status = CloneDizImagePrototype(value.get(), frame, AO_ALLOCATE)) return status;
  return Done(CopyDizImage(value.get(), frame));
}

}  // namespace

int ImgExpFilter::pushFrame(const DizImg* frame, double time) {
  if (const int status = FrameStatus(frame)) return status;
  if (!initialized) {
    if (const int status = StartWith(value, frame)) return status;
    lastTime = time;
    initialized = true;
    return NO_ERRORS;
  }
  if (const int status = MatchStatus(frame, value)) return status;
  // The old average keeps (1 - alpha)^dt and the frame gets the rest: with alpha 0.1 and 2 time
  // units since the last frame, 0.81 against 0.19.
  const ScalarWeight w(static_cast<float>(std::pow(1.0 - alpha, time - lastTime)));
  // An alpha above 1 with a fractional time step gives NaN, and alpha 1 with a time that runs
  // backwards gives infinity. Returning here leaves both value and lastTime as they were.
  if (!std::isfinite(w.weight)) return BAD_ARGS;
  lastTime = time;
  return Done(BlendImage(value.get(), value.get(), frame, &w.image));
}

int ImgExpFilter::reset() {
  initialized = false;
  return value.release();
}

int AdaptiveImgExpFilter::pushFrame(const DizImg* frame, bool update) {
  if (const int status = FrameStatus(frame)) return status;
  if (!initialized) {
    if (const int status = StartWith(value, frame)) return status;
    initialized = true;
    weight = 1.0;
    return NO_ERRORS;
  }
  if (const int status = MatchStatus(frame, value)) return status;
  // Without an update the image stays as it is and only the weight drifts towards 1, so the next
  // blended frame counts for more: weight 0.2 with betaObject 0.5 becomes 0.6.
  if (!update) {
    weight = (1.0 - betaObject) * weight + betaObject * 1.0;
    return NO_ERRORS;
  }
  // The weight decays from 1 towards alpha: with alpha 0.1 and beta 0.5 it goes 1, 0.55, 0.325. It
  // is stored only once found finite, because each later weight is computed from it.
  const double next = (1.0 - beta) * weight + beta * alpha;
  const ScalarWeight w(static_cast<float>(next));
  if (!std::isfinite(w.weight)) return BAD_ARGS;
  weight = next;
  // The operands are swapped compared with ImgExpFilter: here the weight is the share of the new
  // frame, not of the old average.
  return Done(BlendImage(value.get(), frame, value.get(), &w.image));
}

int AdaptiveImgExpFilter::reset() {
  initialized = false;
  return value.release();
}

// Each later frame counts for the time since the one before it. Frames at times 0, 2 and 3 get
// past / total of 0 / 2 and then 2 / 3, so the second replaces the first and the third adds one
// third.
int ImgMeanFilter::pushFrame(const DizImg* frame, double time) {
  if (const int status = FrameStatus(frame)) return status;
  if (const int status = AllocateLike(value, frame)) return status;
  if (const int status = MatchStatus(frame, value)) return status;
  if (!initialized) {
    if (const int status = CopyDizImage(value.get(), frame); status < 0) return status;
    lastTime = startTime = time;
    initialized = true;
    return NO_ERRORS;
  }
  const double past = lastTime - startTime;
  const double total = (time - lastTime) + past;
  // No time since the start: the frames so far keep their whole weight (not 0 / 0).
  const ScalarWeight w(total == 0.0 && past == 0.0 ? 1.0f : static_cast<float>(past / total));
  // A time that returns to the start after some has passed makes total zero and the weight
  // infinite.
  if (!std::isfinite(w.weight)) return BAD_ARGS;
  if (const int status = BlendImage(value.get(), value.get(), frame, &w.image); status < 0) return status;
  lastTime = time;
  return NO_ERRORS;
}

// Moves each pixel towards the frame by at most step per whole period elapsed. There is no
// initialized flag: a value without pixels marks the first frame.
int ImgAMeFilter::pushFrame(const DizImg* frame, double time) {
  if (const int status = FrameStatus(frame)) return status;
  if (frame->element_type != TYP_REAL32 || frame->channels != 1) return NOT_IMPLEMENTED;
  // Written as a negation so that a NaN period is refused too.
  if (!(period > 0)) return BAD_ARGS;
  if (!value.hasPixels()) {
    if (const int status = StartWith(value, frame)) return status;
    if (const int status = AllocateLike(diff, frame)) return status;
    const float up = static_cast<float>(step);
    const float down = -up;
    upper.release();
    lower.release();
    if (const int status = CloneResizedDizImagePrototype(upper.get(), frame, frame->width, 1, AO_ALLOCATE))
      return status;
    if (const int status = CloneResizedDizImagePrototype(lower.get(), frame, frame->width, 1, AO_ALLOCATE))
      return status;
    if (const int status = FillDizImage(upper.get(), &up, sizeof up); status < 0) return status;
    if (const int status = FillDizImage(lower.get(), &down, sizeof down); status < 0) return status;
    lastTime = time;
    return NO_ERRORS;
  }
  if (const int status = MatchStatus(frame, value)) return status;
  double periods = std::trunc((time - lastTime) / period);
  lastTime = time;
  // A NaN would pass the test below and reach the integer conversion, which is undefined for it.
  if (std::isnan(periods)) periods = 0;
  if (periods <= 0) return NO_ERRORS;
  const int n = periods >= INT_MAX ? INT_MAX : static_cast<int>(periods);

  if (const int status = MergeImage(diff.get(), frame, value.get(), BIOP_DIF); status < 0) return status;
  if (n == 1) {
    // Clamps the difference to [-step, step]: with step 0.5, a difference of 3 becomes 0.5, while
    // 0.2 stays and brings the pixel to the frame.
    if (const int status = MergeImage(diff.get(), diff.get(), upper.get(), BIOP_MIN); status < 0) return status;
    if (const int status = MergeImage(diff.get(), diff.get(), lower.get(), BIOP_MAX); status < 0) return status;
  } else {
    // n steps at once: the bounds are constants, given as 1 x 1 operands.
    float bound = static_cast<float>(n * step);
    DizImg boundImage{};
    if (const int status = WrapScalarWithDizImage(&boundImage, &bound, TYP_REAL32)) return status;
    if (const int status = MergeImage(diff.get(), diff.get(), &boundImage, BIOP_MIN); status < 0) return status;
    // boundImage wraps the address of bound, so negating the variable also changes the operand of
    // the next merge.
    bound = -bound;
    if (const int status = MergeImage(diff.get(), diff.get(), &boundImage, BIOP_MAX); status < 0) return status;
  }
  return Done(MergeImage(value.get(), value.get(), diff.get(), BIOP_ADD));
}

// Releases all four images even if one fails, and reports the first failure.
int ImgAMeFilter::reset() {
  int status = NO_ERRORS;
  for (Scoped_DizImg* image : {&value, &diff, &upper, &lower}) {
    const int released = image->release();
    if (status == NO_ERRORS) status = released;
  }
  return status;
}

}  // namespace ruvo
