// tro::diranalyzer::DirectionAnalyzer: the one object through which the pipeline measures a
// pass's direction, speed and length (its IDirectionAnalyzer). It owns the analyzers, forwards every vehicle frame to the
// configured one, answers its pass summary and interruption signal, and can save a picture of the
// whole vehicle averaged over the pass, motion-compensated with the old analyzer's offsets.
//
// Settings (own subtree): "type" "OLD" ("OLD", "NEW" or "CORR", exact; any other text leaves it
// unset, with a WARNING naming it), "save-old-diranalyzer-images" false, "scale-avg-img" 0.25
// (with saving on: finite and above 0, else init fails with -31 after an ERROR naming the key).
// The analyzers' settings are their own subtrees "new-direction-analyzer" and
// "old-direction-analyzer".
//
//   type   saving  analyzers   frames go to        summary and interruption from
//   OLD    either  old         old                 old
//   NEW    off     new         new                 new
//   NEW    on      new, old    old, then new       new
//   CORR   off     none        none                nobody: the empty record, false
//   CORR   on      old         old                 nobody
//   other  off     none        none                nobody
//   other  on      old         old                 nobody
// "CORR" has no analyzer: init says so in a WARNING. The empty record has both directions UNKNOWN,
// every number 0 and a NaN passLength.
//
// Averaged image (saving on): every frame's region between the 40-column margins, as 0 .. 1
// floats, is placed along the lane by the old analyzer's current offset; the enter frame restarts
// it, the exit frame saves it, scaled by "scale-avg-img" and as 8 bits, under "avg_olg" through
// the output service (none registered, or a scaled size under 1x1: nothing saved, still 0). When
// the image refuses a frame (a pass longer than its row limit), one WARNING says so and the image
// is left alone, neither extended nor saved, until the next enter; an exit with no frame in it
// saves nothing.
//
// pushFrame answers 0 at once without an analyzer (the frame is not looked at), -1 for an invalid
// frame, or -4 after a failing step logged at CRITICAL under "DirectionAnalyzer" (a failure after
// the analyzer took the frame leaves the analyzer's result in place). One thread (the pipeline's
// frame thread), no locks; the saved image is shared and never changed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "direction-analyzer/average-image.h"
#include "direction-analyzer/direction-analyzer-impl.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::diranalyzer {

class DirectionAnalyzer : public tbf::AbstractSubsystem, public IDirectionAnalyzer {
 public:
  enum class Type { UNSET, NEW, OLD, CORR };

  DirectionAnalyzer() = default;
  DirectionAnalyzer(const DirectionAnalyzer&) = delete;
  DirectionAnalyzer& operator=(const DirectionAnalyzer&) = delete;

  int init(const tbf::PSubsystemServices& ss) override;
  // Empties the averaged image (with saving on), then resets the new analyzer and the old one.
  void reset() override;
  int pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) override;
  DirectionAnalyzerInfo getPassInfo() const override;
  bool passInterrupted() const override;

 protected:
  int createAnalyzers();
  int pushAveraged(VPControl control);
  // Scales img (one-channel floats 0 .. 1) and hands it as 8 bits to the output service.
  int saveAvgImg(const DizImg* img, const std::string& name);
  const DirectionAnalyzerImpl* answering() const;

  std::shared_ptr<DirectionAnalyzerImpl> newDirAnalyzer;
  std::shared_ptr<DirectionAnalyzerImpl> oldDirAnalyzer;
  std::shared_ptr<DirectionAnalyzerImpl> corrDirAnalyzer;
  bool saveOldDirAnalyzerImages = false;
  ruvo::ImgConverter8uTo32f bgConverter;
  Type type = Type::UNSET;
  std::int32_t leftMargin = 0;
  std::int32_t rightMargin = 0;
  AverageImage oldAvgImg;
  double saveAvgImgScale = 0.25;

 private:
  bool avgImgRefused_ = false;  // until the next enter (or reset)
};

}  // namespace tro::diranalyzer
