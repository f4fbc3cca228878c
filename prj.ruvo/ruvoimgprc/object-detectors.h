// Detectors that tell whether something stands before a learnt background: by the correlation of
// the whole frame with the background or with the previous frame, by each pixel's distance from
// its running mean in running standard deviations, and by the local correlation with the
// background turned into a similarity.
//
// Every push returns 0 or the first failing step's negative status; a failed push may leave a
// filter already updated with the frame. Each detector takes the prototype of its first frame and
// keeps it; it belongs to one owner and one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace ruvo {

// The correlation of one-channel 8-bit frames (scaled to 0 .. 1) with their running background.
// On its first frame the background filter takes the frame itself. Until then `correlation` is
// 1.0 and `contrast` 0.0.
class ImgCorObjDetector : private boost::noncopyable {
 public:
  // The time does not enter the computation; updateBgModel switches the background update.
  int pushFrame(const DizImg* frame, double time, bool updateBgModel);

  float correlation = 1.0f;
  // sqrt(the background's sum of squared deviations from its mean) / 256.
  float contrast = 0.0f;
  ImgConverter8uTo32f converter;
  // The owner sets its parameters; its value image is the background.
  AdaptiveImgExpFilter bgFilter;
};

// The correlation of each 8-bit frame with the one before; the first frame after the start or a
// reset is correlated with itself.
class InterframeCorObjDetector : private boost::noncopyable {
 public:
  int pushFrame(const DizImg* frame);
  // Forgets the previous frame; correlation is 1.0 until the next push. FreeDizImage's status.
  int reset();

  float correlation = 1.0f;
  ImgConverter8uTo32f converter;

 private:
  Scoped_DizImg previous;
};

// value = |frame - M| / max(floor, sqrt(S - M M)) for one-channel real frames, M and S the running
// means (rate alpha) of the frame and of its square. The floor is the first operand of the
// maximum, so a NaN deviation (S - M M rounded below 0) becomes the floor.
class UnimodalGaussianForegroundDetector : private boost::noncopyable {
 public:
  UnimodalGaussianForegroundDetector();
  // -1 for a negative (or NaN) alpha or floor, -4 once the working images exist; else stores them.
  int init(double alpha, double floor);
  // Makes the working images with the frame's prototype; -4 when they exist already.
  int initFrames(const DizImg* frame);
  // -3 for a frame that is not TYP_REAL32 with one channel; the first frame calls initFrames.
  int pushFrame(const DizImg* frame, double time);
  // The result image; an empty header before the first frame.
  const DizImg* getValue() const { return value.get(); }

 private:
  double floor_ = 0;
  bool initialized = false;
  Scoped_DizImg value;
  Scoped_DizImg deviation;
  Scoped_DizImg stdDev;
  Scoped_DizImg square;
  ImgExpFilter meanFilter;
  ImgExpFilter squareMeanFilter;
};

// How far the correlation of each frame with its background lies from the correlation's running
// mean, in running standard deviations. The owner initialises `gauss`.
class UnimodalGaussImgCorObjDetector : private boost::noncopyable {
 public:
  int pushFrame(const DizImg* frame, double time);
  // The Gaussian detector's one value; 0 before the first push.
  float getValue() const;

  ImgCorObjDetector corDetector;
  UnimodalGaussianForegroundDetector gauss;

 private:
  float correlationCells[2] = {};
};

// The local correlation of each frame with its running background in a (2 wingX + 1) x
// (2 wingY + 1) window, as a similarity 1 - (4 / pi) arccos(corr) cut at 0 and dilated over the
// window. Correlations are clamped into [-1, 1] before the arc cosine, and a NaN similarity (a
// flat window) becomes 0.
class CorBgFgSegmenter : private boost::noncopyable {
 public:
  CorBgFgSegmenter();
  // Stores the window half sizes and the background rate; 0.
  int init(int wingX, int wingY, double alpha);
  // Makes the working images with the frame's prototype; -4 when they exist already.
  int initFrames(const DizImg* frame);
  int pushFrame(const DizImg* frame, double time);
  // The similarity image; an empty header before the first frame.
  const DizImg* getValue() const { return similarity.get(); }
  // The product of the local standard deviations, times the window's area / 5.
  const DizImg* getSpread() const { return spread.get(); }

 private:
  Scoped_DizImg correlation;
  Scoped_DizImg spread;
  Scoped_DizImg similarity;
  ImgExpFilter bgFilter;
  int wingX_ = 0;
  int wingY_ = 0;
  bool initialized = false;
};

}  // namespace ruvo
