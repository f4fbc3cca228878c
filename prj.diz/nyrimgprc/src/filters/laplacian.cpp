// PseudoLaplacianFilterImage: two Gauss smoothings of the source into scratch temporaries of its
// own prototype, then their difference into the destination. A source that is missing is
// refused by the first smoothing before anything else; both temporaries are had before dst is
// written.
#include "nyrimgprc/laplacian.h"

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"

extern "C" int PseudoLaplacianFilterImage(DizImg* dst, const DizImg* src, double minuendSigma, double subtrahendSigma,
                                          int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall([&]() -> int {
    diz::ScratchImage minuend, subtrahend;
    if (src != nullptr) {
      if (const int status = minuend.AllocateLike(src)) return status;
      if (const int status = subtrahend.AllocateLike(src)) return status;
    }
    if (const int status = GaussFilterImage(minuend.get(), src, minuendSigma, minuendSigma, border, borderValue);
        status < 0)
      return status;
    if (const int status =
            GaussFilterImage(subtrahend.get(), src, subtrahendSigma, subtrahendSigma, border, borderValue);
        status < 0)
      return status;
    const int status = MergeImage(dst, minuend.get(), subtrahend.get(), BIOP_DIF);
    return status < 0 ? status : NO_ERRORS;
  });
}
