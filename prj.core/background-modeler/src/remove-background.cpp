// removeBackground: the minimum of the source and its 0/255 indicator resampled to the source's
// size, so foreground pixels keep their value and background pixels become 0. The resampled
// indicator lives in scratch memory.
#include "background-modeler/background-modeler.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"

namespace tro::bgm {

namespace {

constexpr char kLogger[] = "background-modeler";

int AsStatus(int answer) { return answer < 0 ? answer : (answer != 0 ? BAD_ARGS : NO_ERRORS); }

int RemoveBackground(DizImg* dst, const DizImg* src, const DizImg* foregroundIndicator) {
  for (const DizImg* image : {static_cast<const DizImg*>(dst), src, foregroundIndicator})
    if (const int status = AsStatus(AssureDizImageIsValid(image))) return status;
  if (CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (AssureDizImageFits(src, TYP_UINT8, 1) != 0) return NOT_IMPLEMENTED;
  if (dst->width == 0 || dst->height == 0) return 0;
  diz::ScratchImage scratch(diz::ScratchCloneOf(dst));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, scratch.status());
  DizImg* fgScaled = scratch.get();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(fgScaled, foregroundIndicator, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(dst, src, fgScaled, BIOP_MIN));
  return 0;
}

}  // namespace

int removeBackground(const DizImg* dst, const DizImg* src, const DizImg* foregroundIndicator) {
  // The header is the caller's and stays as it is; only its pixels are written.
  return RemoveBackground(const_cast<DizImg*>(dst), src, foregroundIndicator);
}

}  // namespace tro::bgm
