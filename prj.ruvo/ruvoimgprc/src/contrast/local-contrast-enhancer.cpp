// The enhancer's steps run on the library's operations; only the ratio is a pass of its own, so
// that (I - E) / (D - E) is one read of three images and one write per pixel.
#include "ruvoimgprc/local-contrast-enhancer.h"

#include "nyrimgprc/filter.h"
#include "nyrimgprc/morphology.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

int Done(int status) { return status < 0 ? status : NO_ERRORS; }

// Allocates `image` like `prototype`, releasing what an earlier failed attempt left.
int MakeLike(Scoped_DizImg& image, const DizImg* prototype) {
  if (const int status = image.release(); status < 0) return status;
  return Done(CloneDizImagePrototype(image.get(), prototype, AO_ALLOCATE));
}

// ratio = (i - e) / (d - e), element by element in single precision.
void RatioImage(const DizImg* ratio, const DizImg* i, const DizImg* e, const DizImg* d) {
  for (int y = 0; y < ratio->height; ++y) {
    float* out = detail::Row<float>(ratio, y);
    const float* pi = detail::Row<const float>(i, y);
    const float* pe = detail::Row<const float>(e, y);
    const float* pd = detail::Row<const float>(d, y);
    for (int x = 0; x < ratio->width; ++x) out[x] = (pi[x] - pe[x]) / (pd[x] - pe[x]);
  }
}

}  // namespace

int LocalContrastEnhancer::init(int morphWingX_, int morphWingY_, int averWingX_, int averWingY_) {
  morphWingX = morphWingX_;
  morphWingY = morphWingY_;
  averWingX = averWingX_;
  averWingY = averWingY_;
  return NO_ERRORS;
}

int LocalContrastEnhancer::initFrames(const DizImg* img) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (initialized) return INTERNAL_ERROR;
  if (const int status = toReal.pushFrame(img)) return status;
  const DizImg* converted = toReal.getValue();
  if (const int status = MakeLike(eroded, converted)) return status;
  if (const int status = MakeLike(dilated, converted)) return status;
  if (const int status = MakeLike(ratio, converted)) return status;
  initialized = true;
  return NO_ERRORS;
}

int LocalContrastEnhancer::pushFrame(const DizImg* img) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (!initialized)
    if (const int status = initFrames(img)) return status;
  if (const int status = toReal.pushFrame(img)) return status;
  const DizImg* converted = toReal.getValue();
  if (const int status = ErodeImage(eroded, converted, morphWingX, morphWingY, BO_REPEAT); status < 0) return status;
  if (const int status = DilateImage(dilated, converted, morphWingX, morphWingY, BO_REPEAT); status < 0) return status;
  if (const int status = AverFilterImage(eroded, eroded, averWingX, averWingY, BO_REPEAT); status < 0) return status;
  if (const int status = AverFilterImage(dilated, dilated, averWingX, averWingY, BO_REPEAT); status < 0) return status;
  RatioImage(ratio, converted, eroded, dilated);
  return toBytes.pushFrame(ratio);
}

}  // namespace ruvo
