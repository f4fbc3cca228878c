// tro::passdetector::VBandedCorObjectSensor ("banded"): cuts the own setting "roi" into "num-bands"
// (20) vertical bands side by side, each as tall as the region, with a correlation sensor and an
// object flag per band. Band k spans x = roi.x + W k / N to roi.x + W (k + 1) / N (64-bit, truncated),
// so the bands tile the region and their widths differ by at most one; a zero-width band reads no
// pixels and keeps correlation 1.
//
// A band is flagged at 1 - c >= "cor-threshold-hi" (0.3) and freed at 1 - c < "cor-threshold-lo"
// (0.2); its background rate is written on every step by the flag it had before it: `corAlpha`
// ("cor-alpha", 0.001) for a flagged band, `objCorAlpha` ("obj-cor-alpha", 0) for a free one. These
// four keys are read from "core" of the root configuration. As a correlation detector the object
// flag is set while any band is flagged, and the motion signal and quality indicator are the band
// means.
//
// Published below "bands.<k>" of the own data subtree: "roi" once by init, "has-object" (1 / 0) and
// "motion-signal" (17 significant digits) by init, reset and the own per-frame entry. "num-bands"
// negative or above 4096 makes init answer -31 (each band owns a sensor and keys); a region without
// pixels builds no band. Stopwatches "gsw_passdetector_VBandedCorObjectSensor", "..._UBD" and
// "..._OBD". Logger "VBandedCorObjectSensor".
#pragma once

#include "pass-detector/cor-object-detector.h"

#include <string>
#include <vector>

namespace tro::passdetector {

class VBandedCorObjectSensor : public CorObjectDetector {
 public:
  static constexpr int kMaxBands = 4096;

  int init(const tbf::PSubsystemServices& ss) override;
  // The base's reset, then the publication (nothing before a successful init). Band flags stay.
  void reset() override;
  using CorObjectDetector::pushFrame;
  // The own per-frame entry: -4 before init, the validity check's negative status, -4 when the
  // base's step fails; else publishes and answers 0.
  virtual int pushFrame(int frameNo, const DizImg* frame, bool updateBgModel);

  void updateBandsData();
  void outputBandsData(int frameNo);

  const ruvo::TRect<int>& getRoi() const { return roi; }
  int getNumBands() const { return numBands; }
  const std::vector<std::string>& getBandNames() const { return bandNames; }
  bool isBandFlagged(std::size_t band) const { return bandHasObject.at(band); }

  // Band k of n over a region of the given width: its offset and width.
  static ruvo::TRect<int> bandRect(const ruvo::TRect<int>& region, int k, int n);

 protected:
  int initSensors(const mxprops::PTree::ConstRef& props) override;
  void determineObjectPresence() override;

 private:
  ruvo::TRect<int> roi{};
  int numBands = 0;
  std::vector<std::string> bandNames;
  std::vector<bool> bandHasObject;
};

}  // namespace tro::passdetector
