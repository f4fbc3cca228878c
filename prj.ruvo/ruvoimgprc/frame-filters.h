// Frame filters: small stateful image operators that own a result image and update it from every
// frame pushed into them (conversion, grey/colour, resizing, smoothing, running maximum, mean,
// exponential averages, an approximated running median, a Roberts-cross gradient).
//
// Every push first checks the frame with AssureDizImageIsValid (a negative answer is returned as
// it is, another non-zero one gives -1). "Matches" means CompareDizImagePrototypes answers 0 (a
// negative answer is returned, another non-zero one gives -1). The result image is allocated from
// the first frame a filter sees; an image operation's negative status is returned. A failed push
// leaves flags and times as they were before the failing step; the result may hold a partial
// update. Each filter belongs to one owner and is used on that owner's thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace ruvo {

class FrameFilter : private boost::noncopyable {
 public:
  virtual ~FrameFilter() = default;
  virtual int pushFrame(const DizImg* frame) = 0;
  // The current result; an empty header until the first successful push.
  virtual const DizImg* getValue() const = 0;
};

// The element-wise maximum of the frames since the start or the last reset (any frame kind;
// later frames must match the first).
class ImgMaxFilter : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }
  // The next frame is copied instead of merged; the result image is kept.
  void reset() { initialized = false; }

 private:
  bool initialized = false;
  Scoped_DizImg value;
};

// One-channel bytes to TYP_REAL32 in 0 .. 1 (scale 1/255).
class ImgConverter8uTo32f : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }

 private:
  Scoped_DizImg value;
};

// One-channel TYP_REAL32 to bytes (scale 255, rounded half away from zero and saturated).
class ImgConverter32fTo8u : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }

 private:
  Scoped_DizImg value;
};

// A one-channel frame into the three channels of the result.
class ImgGrey2RGB : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }

 private:
  Scoped_DizImg value;
};

// grey (one channel, frame's width, height and element type, allocated) = the mean of each
// pixel's channels of frame, as ImgRGB2Grey gives it; the image operation's status.
int RGB2GreyImage(DizImg* grey, const DizImg* frame);

// The mean of each pixel's channels (the row of samples resampled to the frame's width).
class ImgRGB2Grey : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }

 private:
  Scoped_DizImg value;
};

// A one-channel real frame divided by its maximum; a frame whose maximum is 0 is copied.
class ImgAutoContrastByMax : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }
  // Frees the result: FreeDizImage's status.
  int reset() { return value.release(); }

 private:
  Scoped_DizImg value;
};

// Gaussian smoothing of every frame; the owner sets the sigmas and the border option.
class ImgGaussFilter : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }

 private:
  Scoped_DizImg value;

 public:
  double sigmaX = 0;
  double sigmaY = 0;
  int borderOption = BO_REPEAT;
};

// Resamples every frame into (trunc(width * factor + 0.5), trunc(height * factor + 0.5)) of the
// first frame after init; later frames of another size are resampled into that size (with factor
// 1.0 they are copied and must match).
class ImgScaler : public FrameFilter {
 public:
  int pushFrame(const DizImg* frame) override;
  const DizImg* getValue() const override { return value.get(); }
  // -1 (the old factor kept) for a factor that is not a positive finite number.
  int init(double newFactor);
  // Allocates the result for the frame; -4 when already done, -1 when the size does not fit.
  int initFrames(const DizImg* frame);
  // Back to factor 1.0 without a result image.
  int reset();

 private:
  Scoped_DizImg value;
  double factor = 1.0;
  bool initialized = false;
};

// Exponential running average over time: value = w value + (1 - w) frame with
// w = (1 - alpha)^(time - lastTime). A non-finite w gives -1 and changes nothing.
class ImgExpFilter {
 public:
  int pushFrame(const DizImg* frame, double time);
  const DizImg* getValue() const { return value.get(); }
  // The next frame starts the average again: frees the result, FreeDizImage's status.
  int reset();

  double alpha = 0;

 private:
  double lastTime = 0;
  bool initialized = false;
  Scoped_DizImg value;
};

// Running background whose learning weight adapts to how long updates were suspended: an update
// blends with weight = (1 - beta) weight + beta alpha; a frame without update leaves the image and
// moves weight towards 1 at the rate betaObject. A non-finite weight gives -1 and changes nothing.
class AdaptiveImgExpFilter {
 public:
  int pushFrame(const DizImg* frame, bool update);
  const DizImg* getValue() const { return value.get(); }
  // Frees the result and starts again: FreeDizImage's status.
  int reset();

 private:
  double weight = 1.0;

 public:
  double beta = 0;
  double alpha = 0;
  double betaObject = 0;

 private:
  bool initialized = false;
  Scoped_DizImg value;
};

// The mean of the frames since the start, each weighted by the time since the one before. A frame
// at the start time keeps the value (weight 1); a non-finite weight gives -1 and changes nothing.
class ImgMeanFilter {
 public:
  int pushFrame(const DizImg* frame, double time);
  const DizImg* getValue() const { return value.get(); }
  // The next frame starts the mean again; the image is kept and overwritten.
  void reset() { initialized = false; }

 private:
  double lastTime = 0;
  double startTime = 0;
  bool initialized = false;
  Scoped_DizImg value;
};

// Approximated running median of one-channel real frames: the estimate moves towards each frame
// by at most step per whole period elapsed. period <= 0 gives -1.
class ImgAMeFilter {
 public:
  int pushFrame(const DizImg* frame, double time);
  const DizImg* getValue() const { return value.get(); }
  // Frees every image: the next frame starts again. The first failing release's status.
  int reset();

  double step = 0;
  double period = 1;

 private:
  double lastTime = 0;
  Scoped_DizImg value;
  Scoped_DizImg diff;
  // One row each of +step and -step, used cyclically for every row of the frame.
  Scoped_DizImg upper;
  Scoped_DizImg lower;
};

// The two diagonal differences of each 2 x 2 neighbourhood (saturating for unsigned types), in
// channels 0 and 1 of a result one pixel narrower and lower than the frame. Frames under 2 x 2
// give -1.
class ImgRobertsCross {
 public:
  int pushFrame(const DizImg* frame);
  const DizImg* getValue() const { return value.get(); }

 private:
  Scoped_DizImg diagonal;
  Scoped_DizImg antiDiagonal;
  Scoped_DizImg value;
};

}  // namespace ruvo
