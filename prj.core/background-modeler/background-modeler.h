// Background modelers: the stream of corrected frame parts becomes a foreground indicator, a
// frame part whose one-channel 8-bit image holds 255 for foreground and 0 for background, with the
// frame number and the source rectangle of the frame part it was computed from. The image may be
// smaller than the source rectangle; a consumer maps corrected-frame coordinates into it through
// the source rectangle. An empty pointer means that no indicator exists yet.
//
// A modeler is driven by one thread and takes no locks; its indicator is immutable and may be
// kept beyond the next push. Failed calls inside a push are logged at CRITICAL under the logger
// name "background-modeler" and the push returns -4, keeping the previous indicator.
#pragma once

#include <memory>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/ruvo-geometry.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"

namespace tro::bgm {

class IBackgroundModeler {
 public:
  IBackgroundModeler() = default;
  IBackgroundModeler(const IBackgroundModeler&) = delete;
  IBackgroundModeler& operator=(const IBackgroundModeler&) = delete;
  virtual ~IBackgroundModeler() = default;

  // Forgets what was learnt.
  virtual void reset() = 0;
  // Learns from one frame part and updates the indicator: 0 or a negative status.
  virtual int pushFrame(const tbf::PFramePart& fp) = 0;
  virtual tbf::PFramePart getForegroundIndicator() const = 0;
};

using PBackgroundModeler = std::shared_ptr<IBackgroundModeler>;

// A shrinking front for another modeler: every frame is reduced by `scale` (box means) before
// the inner modeler sees it, so the inner model works on scale^2 of the pixels. The indicator is
// the inner modeler's: of the shrunken size, with the full-size frame part's source rectangle.
// A scale that gives no usable size (<= 0, NaN, too large) fails the push with -4 before the inner
// modeler is reached. Timed by "gsw_bgm_ScaledBackgroundModeler".
class ScaledBackgroundModeler : public IBackgroundModeler {
 public:
  ScaledBackgroundModeler(double scale, PBackgroundModeler bgm);

  void reset() override;
  // -1 for an empty frame part or an image that is not one-channel 8-bit (the check's own
  // negative status for an invalid one); -4 after a logged failure.
  int pushFrame(const tbf::PFramePart& fp) override;
  tbf::PFramePart getForegroundIndicator() const override;

 private:
  double scale;
  PBackgroundModeler bgm;
};

// A fixed mask: foreground everywhere but one rectangle ("hole", corrected-frame coordinates, the
// setting of that name in the modeler's configuration). The mask is built from the first frame
// that succeeds and returned for every later frame whatever its size; reset keeps it.
class ExcludedRectBackgroundModeler : public IBackgroundModeler, public tbf::AbstractSubsystem {
 public:
  // -4 (logged) when already initialised; a missing or malformed "hole" raises mxprops::PropsError.
  int init(const tbf::PSubsystemServices& ss) override;

  void reset() override {}
  // -1 for an empty frame part, an image that is not one-channel 8-bit or a source rectangle of
  // zero width or height (the hole is mapped through it); -4 after a logged failure, among them a
  // hole that does not lie inside the frame's image.
  int pushFrame(const tbf::PFramePart& fp) override;
  tbf::PFramePart getForegroundIndicator() const override { return indicator; }

 private:
  ruvo::TRect<int> hole{};
  tbf::PFramePart indicator;
};

// dst = src where the indicator (resampled to dst's size) is foreground, 0 where it is background:
// the minimum of src and the 0/255 indicator. The three images valid (the check's negative status,
// else -1), dst and src of one prototype (-1), src one-channel 8-bit (-3); -4 after a logged
// failure of the resampling or the minimum.
int removeBackground(const DizImg* dst, const DizImg* src, const DizImg* foregroundIndicator);

}  // namespace tro::bgm
