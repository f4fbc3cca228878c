// PseudoLaplacianFilterImage: two Gauss smoothings of the source into temporaries of its own
// prototype, then their difference into the destination. The temporaries are released on every
// path; a source that is missing is refused by the first smoothing before anything else.
#include "nyrimgprc/laplacian.h"

#include "nyrimgprc/src/core/guarded-image.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"

namespace {

// A header like src's with pixels, or an empty one when there is no source to describe.
auto TemporaryLike(const DizImg* src) {
  return [src](DizImg* target) {
    return src == nullptr ? NO_ERRORS : CloneDizImagePrototype(target, src, AO_ALLOCATE);
  };
}

}  // namespace

extern "C" int PseudoLaplacianFilterImage(DizImg* dst, const DizImg* src, double minuendSigma, double subtrahendSigma,
                                          int border, const void* borderValue) {
  using nyrimgprc::FirstFailure;
  using nyrimgprc::GuardedImage;
  GuardedImage minuend(TemporaryLike(src)), subtrahend(TemporaryLike(src));
  if (const int status = FirstFailure({&minuend, &subtrahend})) return status;
  if (const int status = GaussFilterImage(minuend.get(), src, minuendSigma, minuendSigma, border, borderValue);
      status < 0)
    return status;
  if (const int status =
          GaussFilterImage(subtrahend.get(), src, subtrahendSigma, subtrahendSigma, border, borderValue);
      status < 0)
    return status;
  const int status = MergeImage(dst, minuend.get(), subtrahend.get(), BIOP_DIF);
  return status < 0 ? status : NO_ERRORS;
}
