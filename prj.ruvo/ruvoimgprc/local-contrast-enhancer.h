// LocalContrastEnhancer: stretches the contrast of a one-channel 8-bit frame locally. Each pixel
// is placed between the smoothed local minimum E and the smoothed local maximum D of its
// neighbourhood: with I = frame / 255 (TYP_REAL32), E and D the erosion and dilation of I over
// (2 morphWingX + 1) x (2 morphWingY + 1) with repeated edges, each then box-averaged over
// (2 averWingX + 1) x (2 averWingY + 1) with repeated edges, the output is
// saturate(255 x (I - E) / (D - E)) in bytes, the ratio in single precision.
//
// Smoothing lets I fall below E or above D near edges: the output saturates at 0 or 255. Where
// D equals E (a flat neighbourhood) the ratio is what IEEE division gives, and the conversion
// to bytes makes NaN 0 and +infinity 255: a uniform frame comes out all 0.
//
// The first frame (or initFrames) fixes the size; all working images are allocated then and
// reused, so a frame costs no allocation. One owner, one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace ruvo {

class LocalContrastEnhancer : private boost::noncopyable {
 public:
  // Stores the wings (negative wings make every push fail with the morphology's -1); returns 0.
  int init(int morphWingX, int morphWingY, int averWingX, int averWingY);
  // The image check's negative code or -1; -4 when already initialised. Allocates the working
  // images for the image's size (an image-library status on failure).
  int initFrames(const DizImg* img);
  // img: one-channel TYP_UINT8 of the first image's size (else -1). 0, or the negative status
  // of the first failing step (later steps do not run).
  int pushFrame(const DizImg* img);
  // The enhanced frame (one-channel TYP_UINT8), valid until the next push; an empty header
  // before the first successful push.
  const DizImg* getValue() const { return toBytes.getValue(); }

 private:
  ImgConverter8uTo32f toReal;
  ImgConverter32fTo8u toBytes;
  Scoped_DizImg eroded;
  Scoped_DizImg dilated;
  Scoped_DizImg ratio;
  int morphWingX = 0, morphWingY = 0, averWingX = 0, averWingY = 0;
  bool initialized = false;
};

}  // namespace ruvo
