/*
 * Wraps a scaler whose factor comes from the configuration and holds the stream to one frame size.
 * That size is fixed by prepare or by the first successful pushFrame, and later frames must match
 * it.
 */
#include "wheel-detectors/frame-scaler.h"

#include "mxlog/mxlog.h"
#include "stopwatch/dizstopwatch.h"

namespace {

DizStopwatch gsw_FrameScaler("gsw_FrameScaler", __FILE__, __LINE__, "FrameScaler::pushFrame");

}  // namespace

int FrameScaler::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const double scale = services().getMyConfig().get<double>("scale", 1.0);
  QEL_LOGGED_GUARDED_CALL(scaler.init(scale));
  scale_ = scale;
  initialized = true;
  return 0;
}

int FrameScaler::pushFrame(const DizImg* frame) {
  DizStopwatchControl timing(gsw_FrameScaler);
  if (frame == nullptr) return BAD_ARGS;
  if (firstWidth >= 0 && (frame->width != firstWidth || frame->height != firstHeight)) return BAD_ARGS;
  const int status = scaler.pushFrame(frame);
  if (status == 0 && firstWidth < 0) {
    firstWidth = frame->width;
    firstHeight = frame->height;
  }
  return status;
}

int FrameScaler::prepare(const DizImg* frame) {
  if (frame == nullptr) return BAD_ARGS;
  // A size is already fixed here, so preparing is refused: it has to come before the first
  // accepted frame.
  if (firstWidth >= 0) return INTERNAL_ERROR;
  const int status = scaler.initFrames(frame);
  if (status < 0) return status;
  firstWidth = frame->width;
  firstHeight = frame->height;
  return 0;
}
