// The merge filters (each row or column merged with the next one by a MergeImage code, the last
// one repeating its predecessor) and the gradient-smoothing filters built on them. Rows and
// columns are taken as views, so nothing is copied but the last line. A frame with a single row
// (vertical) or column (horizontal) is refused: it has no pair to merge and its last line would
// be copied from line -1.
#include "nyrimgprc/merge.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/src/arithmetics/frame-filters-common.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_ImgVGradSmoothFilter("gsw_ImgVGradSmoothFilter", __FILE__, __LINE__, "ImgVGradSmoothFilter::pushFrame");
DizStopwatch gsw_ImgHGradSmoothFilter("gsw_ImgHGradSmoothFilter", __FILE__, __LINE__, "ImgHGradSmoothFilter::pushFrame");

// Merges line i with line i + 1 into line i of value, along rows (vertical) or columns.
int MergeLines(Scoped_DizImg& value, const DizImg* src, int op, bool vertical) {
  if (const int status = detail::FrameStatus(src)) return status;
  if ((vertical ? src->height : src->width) < 2) return BAD_ARGS;
  if (const int status = detail::AllocateLike(value, src)) return status;
  if (const int status = detail::MatchStatus(src, value)) return status;
  const int w = src->width, h = src->height;
  const int dx = vertical ? 0 : 1, dy = vertical ? 1 : 0;
  DizImg top{}, upper{}, lower{}, last{}, beforeLast{};
  if (const int status = GetDizImageRegion(&top, value.get(), 0, 0, w - dx, h - dy, 0)) return status;
  if (const int status = GetDizImageRegion(&upper, src, 0, 0, w - dx, h - dy, 0)) return status;
  if (const int status = GetDizImageRegion(&lower, src, dx, dy, w - dx, h - dy, 0)) return status;
  if (const int status = MergeImage(&top, &upper, &lower, op); status < 0) return status;
  const int lineW = vertical ? w : 1, lineH = vertical ? 1 : h;
  if (const int status = GetDizImageRegion(&last, value.get(), (w - 1) * dx, (h - 1) * dy, lineW, lineH, 0))
    return status;
  if (const int status = GetDizImageRegion(&beforeLast, value.get(), (w - 2) * dx, (h - 2) * dy, lineW, lineH, 0))
    return status;
  return CopyDizImage(&last, &beforeLast);
}

template <class MergeFilter>
int SmoothGradient(Scoped_DizImg& value, MergeFilter& merge, ImgGaussFilter& gauss, const DizImg* src) {
  if (const int status = detail::FrameStatus(src)) return status;
  if (src->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  if (const int status = detail::AllocateLike(value, src)) return status;
  if (const int status = merge.pushFrame(src)) return status;
  if (const int status = gauss.pushFrame(merge.getValue())) return status;
  float zero = 0;
  DizImg zeroImage{};
  WrapScalarWithDizImage(&zeroImage, &zero, TYP_REAL32);
  if (const int status = MergeImage(value.get(), gauss.getValue(), &zeroImage, BIOP_ADF); status < 0) return status;
  return NO_ERRORS;
}

}  // namespace

int ImgVMergeFilter::pushFrame(const DizImg* src) { return MergeLines(value, src, op, true); }

int ImgHMergeFilter::pushFrame(const DizImg* src) { return MergeLines(value, src, op, false); }

int ImgVGradSmoothFilter::pushFrame(const DizImg* src) {
  DizStopwatchControl timing(gsw_ImgVGradSmoothFilter);
  return SmoothGradient(value, merge, gauss, src);
}

int ImgHGradSmoothFilter::pushFrame(const DizImg* src) {
  DizStopwatchControl timing(gsw_ImgHGradSmoothFilter);
  return SmoothGradient(value, merge, gauss, src);
}

}  // namespace ruvo
