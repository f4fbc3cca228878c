// The fixed mask: 255 everywhere but the configured hole, mapped into the first frame's image
// through its source rectangle. The mask is made once; later frames only get it back.
#include <climits>
#include <cmath>

#include "background-modeler/background-modeler.h"
#include "mxlog/mxlog.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro::bgm {

namespace {

constexpr char kLogger[] = "background-modeler";

// A coordinate that the region view refuses.
constexpr int kRefusedCoordinate = -1;

// One mapped coordinate, truncated; kRefusedCoordinate when it does not fit an int.
int Mapped(double value) {
  const double truncated = std::trunc(value);
  return truncated >= INT_MIN && truncated <= INT_MAX ? static_cast<int>(truncated) : kRefusedCoordinate;
}

// Clears the mapped hole of the mask.
int CutHole(DizImg& fgi, const ruvo::TRect<int>& hole) {
  DizImg holeRoi{};
  const uint8_t bg = 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&holeRoi, &fgi, hole.x, hole.y, hole.width, hole.height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FillDizImage(&holeRoi, &bg));
  return 0;
}

}  // namespace

int ExcludedRectBackgroundModeler::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  hole = services().getMyConfig().get<ruvo::TRect<int>>("hole");
  initialized = true;
  return 0;
}

int ExcludedRectBackgroundModeler::pushFrame(const tbf::PFramePart& fp) {
  if (!fp) return BAD_ARGS;
  if (indicator) return 0;
  const DizImg* img = *fp;
  if (const int fits = AssureDizImageFits(img, TYP_UINT8, 1)) return fits < 0 ? fits : BAD_ARGS;
  const ruvo::TRect<int>& source = fp->getSourceRect();
  // The hole is mapped by image size over source size.
  if (source.width == 0 || source.height == 0) return BAD_ARGS;

  // The holder frees the mask on every path unless the indicator below takes it over.
  Scoped_DizImg fgiHolder;
  DizImg& fgi = *fgiHolder.get();
  const uint8_t fg = 255;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(&fgi, *fp));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FillDizImage(&fgi, &fg));
  const double scaleX = static_cast<double>(img->width) / source.width;
  const double scaleY = static_cast<double>(img->height) / source.height;
  const ruvo::TRect<int> mapped{Mapped((static_cast<double>(hole.x) - source.x) * scaleX),
                                Mapped((static_cast<double>(hole.y) - source.y) * scaleY),
                                Mapped(hole.width * scaleX), Mapped(hole.height * scaleY)};
  if (CutHole(fgi, mapped) < 0) return INTERNAL_ERROR;
  tbf::PFramePart made = tbf::FramePart::createByOwning(fgi, fp->getFrameNo(), fp->getSourceRect());
  if (!made) {
    MXLOG(mxlog::CRITICAL, kLogger, "Unable to make the indicator frame part (frame %d)", fp->getFrameNo());
    return INTERNAL_ERROR;
  }
  indicator = std::move(made);
  return 0;
}

}  // namespace tro::bgm
