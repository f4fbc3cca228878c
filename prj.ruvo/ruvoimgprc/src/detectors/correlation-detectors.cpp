// The whole-frame correlation detectors: against the running background (whose spread gives the
// contrast) and against the previous frame.
#include <cmath>

#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/object-detectors.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

// The background filter takes the converted frame before the correlation, so the frame is compared
// with the background as this push leaves it. correlation and contrast are set after the last step
// that can fail, so a failed push keeps the previous results.
int ImgCorObjDetector::pushFrame(const DizImg* frame, double /*time*/, bool updateBgModel) {
  if (const int status = converter.pushFrame(frame)) return status;
  if (const int status = bgFilter.pushFrame(converter.getValue(), updateBgModel)) return status;
  float corr = 0, spreadBackground = 0;
  if (const int status = correlateImages32f(bgFilter.getValue(), converter.getValue(), &corr, &spreadBackground))
    return status;
  correlation = corr;
  // The spread is a squared quantity: its root over 256 gives the contrast, so a spread of 4096
  // gives 64 / 256 = 0.25.
  contrast = std::sqrt(spreadBackground) / 256.0f;
  return NO_ERRORS;
}

int InterframeCorObjDetector::pushFrame(const DizImg* frame) {
  // Without a stored frame the first one is its own predecessor, so it is correlated with a copy
  // of itself.
  if (!previous.hasPixels()) {
    if (const int status = converter.pushFrame(frame)) return status;
    if (const int status = CloneDizImagePrototype(previous.get(), converter.getValue(), AO_ALLOCATE)) return status;
    if (const int status = CopyDizImage(previous.get(), converter.getValue())) return status;
  }
  if (const int status = converter.pushFrame(frame)) return status;
  float corr = 0;
  if (const int status = correlateImages32f(previous.get(), converter.getValue(), &corr)) return status;
  correlation = corr;
  // Replaced last: a failed conversion or correlation leaves the older frame as the reference.
  return CopyDizImage(previous.get(), converter.getValue());
}

int InterframeCorObjDetector::reset() {
  correlation = 1.0f;
  return previous.release();
}

}  // namespace ruvo
