// tro::wi::WheelIntegrator: collects the wheel candidates of every frame of a pass with their
// frame numbers and, at the exit, filters them, paints them into the x-t image and lets the
// composite track search decide the axle count, the speed and the logic branch. Each integration
// leaves a narrative, the x-t images and the puddle log with the output service, raises alerts
// for interesting cases and publishes its values under the integrator's data subtree.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "qelvpsubsystems/iwheel-integrator.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/image.h"
#include "wheel-integrator/composite-search.h"
#include "wheel-integrator/wheel-tracks.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

class WheelIntegrator : public tbf::AbstractSubsystem, public IWheelIntegrator {
 public:
  WheelIntegrator() = default;
  ~WheelIntegrator() override;

  int init(const tbf::PSubsystemServices& services) override;
  int setFrameGeometry(const DizImg* frame) override;
  // Leaves the interval as it was (and answers -1 through passIntervalStatus) unless frameIn < frameOut.
  void setPassInterval(int frameIn, int frameOut) override;
  int pushWheels(const PWheelPack& pack, int frameNo) override;
  int getResult(WheelIntegratorResult& result) override;
  void reset() override;
  void resetPassData() override;
  // x is a corrected-frame column; the tracks' columns are x-t columns of the last integration.
  std::vector<int> findFirstWheelFrameWithX(int x) const override;
  const WheelTrackInfoVector& getWheelTracks() const override { return tracks_.tracks; }
  const DizImg* getXTImage() const override;

  // 0, or -1 when the last setPassInterval was refused.
  int passIntervalStatus() const { return passIntervalStatus_; }
  int integrateWheels(WheelIntegratorResult& result, bool ignoreRejectionFlag);
  int puddleLogger(const tbf::PImage& rawXTImage, tbf::PImage& puddleLogImage);

  const PassInfo& passInfo() const { return passInfo_; }
  std::size_t accumulatedWheels() const { return wheels_.size(); }
  std::int32_t passCount() const { return passCount_; }
  const WheelIntegratorSettings& settings() const { return settings_; }
  // The puddle log, kept for the life of the integrator.
  const DizImg& puddleLog() const { return puddleLog_; }
  // The track searches the integrations run; the real ones unless a test scripts them.
  void setTrackSearches(const TrackSearches& searches) { searches_ = searches; }

 private:
  // The steps of integrateWheels, on what one integration carries between them.
  struct Integration;
  // The answer of a pass that ends before its wheels are filtered (no frame geometry, no wheels, a
  // too narrow x-t image, too many frames); none when the integration goes on.
  std::optional<int> endBeforeFilters(Integration& run);
  // The puddle log, sized by the first pass's x-t width.
  int allocatePuddleLog(std::int64_t xtWidth);
  // The Hough filter over many wheels when enabled, the median filter otherwise.
  int filterPassWheels(Integration& run);
  // The raw x-t image of the filtered wheels, its puddle-log row and the smoothed image.
  int prepareXTImages(Integration& run);
  // The composite track search through the pass's intersection column.
  void searchTracks(Integration& run);
  // Lines closer than a wheel to a stronger one are one axle.
  void dropDoubledLines(Integration& run);
  // The narrative to the output service; the alerts its search raised.
  void reportIntegration(Integration& run);

  std::vector<WheelWithTime> wheels_;
  // The earliest frame pushed since the last reset, wheels or none (INT32_MAX: none yet).
  std::int32_t firstFrame_ = std::numeric_limits<std::int32_t>::max();
  WheelTracks tracks_;
  tro::WheelDetectionInfo detectionInfo_{};
  PassInfo passInfo_;
  WheelIntegratorSettings settings_;
  std::int32_t intersectionX_ = 0;
  bool hasRejectedWheels_ = false;
  tbf::PImage rawXTImage_;
  DizImg puddleLog_{};
  std::int32_t passCount_ = 0;
  int passIntervalStatus_ = 0;
  TrackSearches searches_ = TrackSearches::real();
};

}  // namespace tro::wi
