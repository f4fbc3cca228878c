// tro::WheelModule: the per-frame wheel stage of the recognition pipeline. While a pass is open it
// runs the wheel detectors on the wheel band of each corrected frame, optionally follows wheels from
// frame to frame with a wheel tracker, marks wheels outside the moving foreground as rejected and
// publishes one immutable wheel pack per frame.
//
// Settings (the pipeline's "core" subtree; absent or unparsable keys take the default):
//   "simulate-permanent-pass"            false  every pushed frame opens the pass
//   "wheel-tracker-enabled"              false  scale the band ("wheel-tracker-frame-scaler.scale")
//                                               and track on it
//   "use-corr-wheel-tracker"             false  correlation tracker instead of the symmetric one
//                                               ("corr-wheel-tracker" / "symm-wheel-tracker")
//   "use-first-frame-corr-wheel-tracker" true   correlation against the first frame, else the previous
// The detectors read their keys from the same subtree.
//
// Packs: the detections (as the detectors typed them) followed by the tracked wheels (type 5, back
// in frame pixels, ascending tracker id). Only detections of type 0 or 4 are offered to the tracker;
// a new wheel starts from a cluster of more than "min-cluster-size" detections. With a foreground
// indicator that has pixels, every wheel whose centre falls on a zero byte of it, or outside it, is
// rejected; an indicator whose source rectangle is empty is not used (one WARNING per pass).
//
// Statuses: 0; kStatusBadArgument null frame; kStatusFailed repeated or failed init, or a failed
// detector, band view, scaler or tracker step. A closed pass (0) and every failure keep the
// previous pack published. Stopwatches "gsw_FindWheels" (the whole pushFrame) and
// "gsw_FindWheelsTracker" (scaling and tracking). Logger "WheelModule". Frame thread only; no
// locks.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "qelvpsubsystems/iwheel-module.h"
#include "qelvpsubsystems/wheel-tracker.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/iwheel-detectors.h"

namespace tro {

inline constexpr const char* kWheelModuleLogger = "WheelModule";

class WheelModule : public tbf::AbstractSubsystem, public IWheelModule {
 public:
  enum class TrackerKind { Symmetric, FirstFrameCorrelation, PreviousFrameCorrelation };
  // Types of the wheels the tracker takes in, and of the tracked wheels in a pack.
  static constexpr int kTrackableType0 = 0;
  static constexpr int kTrackableType4 = 4;
  static constexpr int kTrackedType = 5;

  // The module owns its detectors; they must be given.
  explicit WheelModule(PWheelDetectors detectors);
  ~WheelModule() override = default;

  int init(const tbf::PSubsystemServices& services) override;
  void openPass() override;
  void closePass() override;
  void reset() override;
  int pushFrame(const DizImg* normalizedFrame, int frameNo, const tbf::PFramePart& foregroundIndicator) override;
  // The detectors' set-up for frames like `frame`, then, when the tracker is on, its scaler's size
  // and its images for that frame's wheel band. The detectors' negative status, or the tracker's
  // (what failed is set up by the first vehicle frame).
  int prepare(const DizImg* frame) override;
  // The detectors' part of a later frame's work, done now; closePass and reset forget it.
  int detectAhead(const tbf::PFramePart& frame) override { return detectors_->detectAhead(frame); }
  void dropAhead() override { detectors_->dropAhead(); }
  PWheelPack getWheels() const override { return pack_; }
  const std::vector<ruvo::TRect<int>>& getZones() override;

  // Appends the pack's wheels of type 0 or 4 to the wheel list, in pack order.
  void fillWheelList(const PWheelPack& pack);
  // Merges the wheel list into the tracked wheels and starts wheels from large enough clusters.
  void addWheelsIntoTracker();

  const std::list<Wheel>& wheelList() const { return wheelList_; }
  const std::shared_ptr<WheelTracker>& tracker() const { return tracker_; }
  const std::shared_ptr<FrameScaler>& trackerFrameScaler() const { return trackerScaler_; }
  bool passOpen() const { return passOpen_; }

 protected:
  // The tracker of the configured kind, before its init.
  virtual std::shared_ptr<WheelTracker> createTracker(TrackerKind kind);

 private:
  void endPass();
  int trackFrame(const DizImg& band, int frameNo, WheelPack& pack);
  void rejectOutsideForeground(const tbf::FramePart& indicator, WheelPack& pack);

  bool passOpen_ = false;
  bool permanentPass_ = false;
  PWheelDetectors detectors_;
  std::shared_ptr<WheelTracker> tracker_;
  std::shared_ptr<FrameScaler> trackerScaler_;
  std::vector<ruvo::TRect<int>> zones_;
  bool zonesTaken_ = false;
  ruvo::TRect<int> region_{};
  std::list<Wheel> wheelList_;
  PWheelPack pack_;
  bool emptyIndicatorWarned_ = false;
};

}  // namespace tro
