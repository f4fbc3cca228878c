// FrameScaler: resizes every frame by one configured factor and keeps the result until the next.
//
// - Setting (own configuration): "scale" (double, default 1.0; a text that does not convert keeps
//   the default). `init` fails with INTERNAL_ERROR for a factor of 0 or less after the guarded line
//   "scaler.init(scale)", and with INTERNAL_ERROR when called twice.
// - pushFrame: the first frame fixes the result's size, trunc(width x scale + 0.5) by
//   trunc(height x scale + 0.5), with the frame's channels and element type; every frame is then
//   resampled by pixel area (ScaleImage, QO_PIXEL) or copied when the factor is exactly 1.0.
//   A null or invalid frame gives BAD_ARGS; so does a frame whose width or height differs from the
//   first one's (a silently different factor would misplace every wheel found on it). The caller's
//   frame is never written.
// - One thread; no locks. Timed by the stopwatch "gsw_FrameScaler", one activation per call.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"

class FrameScaler : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame);
  // Fixes the size as a first frame like `frame` would, without reading its pixels; the result
  // then has that size and no meaningful pixels until the first frame. 0, BAD_ARGS for a null or
  // invalid frame, INTERNAL_ERROR once a size is fixed.
  int prepare(const DizImg* frame);

  // The last result; no pixels before the first frame.
  const DizImg* result() const { return scaler.getValue(); }
  double factor() const { return scale_; }

 private:
  ruvo::ImgScaler scaler;
  double scale_ = 1.0;
  int firstWidth = -1, firstHeight = -1;
};
