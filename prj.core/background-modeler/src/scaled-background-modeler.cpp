// The shrinking front: box-mean reduction by `scale` (ScaleImage with QO_PIXEL), then the inner
// modeler gets a frame part that owns the reduced image and carries the full-size frame part's
// frame number and source rectangle.
#include <climits>
#include <cmath>
#include <utility>

#include "background-modeler/background-modeler.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::bgm {

namespace {

DizStopwatch gsw_bgm_ScaledBackgroundModeler("gsw_bgm_ScaledBackgroundModeler", __FILE__, __LINE__,
                                             "tro::bgm::ScaledBackgroundModeler::pushFrame");

constexpr char kLogger[] = "background-modeler";

// A size that the prototype refuses.
constexpr int kRefusedSize = -1;

// trunc(size * scale + 0.5), or kRefusedSize when that is not a usable size.
int ScaledSize(int size, double scale) {
  const double scaled = std::trunc(size * scale + 0.5);
  // NaN fails both comparisons.
  return scaled >= 1 && scaled <= INT_MAX ? static_cast<int>(scaled) : kRefusedSize;
}

}  // namespace

ScaledBackgroundModeler::ScaledBackgroundModeler(double scale_, PBackgroundModeler bgm_)
    : scale(scale_), bgm(std::move(bgm_)) {}

void ScaledBackgroundModeler::reset() { bgm->reset(); }

tbf::PFramePart ScaledBackgroundModeler::getForegroundIndicator() const { return bgm->getForegroundIndicator(); }

int ScaledBackgroundModeler::pushFrame(const tbf::PFramePart& fp) {
  DizStopwatchControl timing(gsw_bgm_ScaledBackgroundModeler);
  if (!fp) return BAD_ARGS;
  const DizImg* img = *fp;
  if (const int fits = AssureDizImageFits(img, TYP_UINT8, 1)) return fits < 0 ? fits : BAD_ARGS;
  const int w = ScaledSize(img->width, scale);
  const int h = ScaledSize(img->height, scale);
  // The holder frees, on every path, whatever the frame part below does not take over (the frame
  // part empties the header it takes).
  Scoped_DizImg scaledHolder;
  DizImg& imgScaled = *scaledHolder.get();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(&imgScaled, img, w, h));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(&imgScaled, img, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(
      kLogger, bgm->pushFrame(tbf::FramePart::createByOwning(imgScaled, fp->getFrameNo(), fp->getSourceRect())));
  return 0;
}

}  // namespace tro::bgm
