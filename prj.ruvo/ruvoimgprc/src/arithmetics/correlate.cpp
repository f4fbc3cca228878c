// correlateImages: the local Pearson correlation of two real images in a box window with repeated
// edges, from box means of the images and of their products:
//   var_a = box(a a) - box(a)^2, var_b = box(b b) - box(b)^2, cov = box(a b) - box(a) box(b),
//   norm = sqrt(var_a var_b), dst = cov / norm.
// Every step is an image operation in single precision (products and differences by MergeImage,
// the box by AverFilterImage, the root by OperateImageUnary); the division follows IEEE, so a
// flat window (norm 0) gives NaN or an infinity. The five intermediates come from scratch memory
// and are taken before norm or dst is written; a or b may be norm or dst.
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/unary.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_correlateImages("gsw_correlateImages", __FILE__, __LINE__, "correlateImages");

// box(x y) - box(x) box(y) into out; scratch is a work image.
int BoxMoment(DizImg* out, DizImg* scratch, const DizImg* x, const DizImg* y, const DizImg* meanX,
              const DizImg* meanY, int wingX, int wingY) {
  if (const int status = MergeImage(out, x, y, BIOP_MUL); status < 0) return status;
  if (const int status = AverFilterImage(out, out, wingX, wingY, BO_REPEAT); status < 0) return status;
  if (const int status = MergeImage(scratch, meanX, meanY, BIOP_MUL); status < 0) return status;
  if (const int status = MergeImage(out, out, scratch, BIOP_DIF); status < 0) return status;
  return NO_ERRORS;
}

}  // namespace

int correlateImages(const DizImg* dst, const DizImg* norm, const DizImg* a, const DizImg* b, int wingX, int wingY) {
  DizStopwatchControl timing(gsw_correlateImages);
  for (const DizImg* img : {dst, norm, a, b})
    if (const int status = detail::ValidStatus(img)) return status;
  for (const DizImg* other : {dst, b, norm})
    if (const int status = detail::AsStatus(CompareDizImagePrototypes(a, other))) return status;
  if (!detail::IsReal(dst)) return NOT_IMPLEMENTED;
  if (detail::IsEmpty(dst)) return NO_ERRORS;

  diz::ScratchImage meanA(diz::ScratchCloneOf(dst)), meanB(diz::ScratchCloneOf(dst)),
      varA(diz::ScratchCloneOf(dst)), varB(diz::ScratchCloneOf(dst)), work(diz::ScratchCloneOf(dst));
  if (const int status = diz::FirstScratchFailure(meanA, meanB, varA, varB, work)) return status;

  if (const int status = AverFilterImage(meanA.get(), a, wingX, wingY, BO_REPEAT); status < 0) return status;
  if (const int status = AverFilterImage(meanB.get(), b, wingX, wingY, BO_REPEAT); status < 0) return status;
  if (const int status = BoxMoment(varA.get(), work.get(), a, a, meanA.get(), meanA.get(), wingX, wingY))
    return status;
  if (const int status = BoxMoment(varB.get(), work.get(), b, b, meanB.get(), meanB.get(), wingX, wingY))
    return status;
  // The covariance goes into `work`; meanB, read for the last time, holds the product of the means.
  if (const int status = BoxMoment(work.get(), meanB.get(), a, b, meanA.get(), meanB.get(), wingX, wingY))
    return status;
  if (const int status = MergeImage(varA.get(), varA.get(), varB.get(), BIOP_MUL); status < 0) return status;
  if (const int status = OperateImageUnary(detail::Writable(norm), varA.get(), UNOP_SQRT, 0); status < 0)
    return status;
  if (const int status = MergeImage(detail::Writable(dst), work.get(), norm, BIOP_DIV); status < 0) return status;
  return NO_ERRORS;
}

}  // namespace ruvo
