// tro::passdetector::AlignedHorLinesSensor (kind "aligned"): a zone centred on the shield's right
// edge, from a quantile of the shield's height down towards the bottom of the wheel region. In a
// scaled, transposed copy of the zone (horizontal lines of the scene run down its rows) it marks
// the points of greatest vertical intensity change, chains them into tracks whose direction and
// strength change little from row to row, and counts the pixels of the long tracks. On frames
// without loop, shield cover or correlation object it learns where tracks pass (a decaying score
// and the last direction per pixel); points that agree with that memory in place and direction
// are left out before the tracks are built. The link is visible when the smoothed count reaches
// "object-pts-count-threshold" once the memory has learnt from more than
// "min-frames-count-to-definetness" frames.
//
// Zone: y = max(trunc(shield y + shield height (1 - "shield-bottom-intersect-quantile")),
// "core.wheel-roi-y-top"), x = max(0, shield right - "aligned-link-roi-width" / 2); the right and
// bottom limits, min(x + width, "core.corrected-frame-width" - 1) and min(y + height,
// "core.wheel-roi-y-bottom"), are inclusive (121 x 181 with the defaults). The shield is the hull
// of the configured vertices; a missing root key raises PropsError out of init.
//
// Statuses: init 0; kFailedStep when called twice; kBadConfiguration (after an ERROR naming the
// key) for a "scale" that is not a positive number, a zone or scaled zone without pixels, or an
// "edges-count-alpha" outside [0, 1]. pushFrame 0; kBadConfiguration before init; kFailedStep after
// a failed step (a frame that is not one-channel 8-bit, a zone outside the frame). Stopwatch
// "gsw_HorLinesSensor". Frame thread only.
//
// The work images depend on the zone alone (the frames are one-channel 8-bit): prepare() makes
// them ahead of the first frame (the pass detector assembly calls it at init), so that no frame of
// a live camera waits for them; without it the first frame makes them, with the same results.
#pragma once

#include "pass-detector/hor-edges-detector.h"
#include "ruvoimgprc/scoped-dizimg.h"

#include <vector>

namespace tro::passdetector {

class AlignedHorLinesSensor : public HorEdgesDetector {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  // Uses only frame, loopHasObject, shieldCovered and corHasObject.
  int pushFrame(const DizImg* frame, int frameNo, bool pass, bool loopHasObject, bool shieldCovered,
                bool corHasObject, int pdrState) override;
  // The link falls at once; the next frame clears the memory. Images and the smoothed count stay.
  void reset() override;
  // After init: the work images for the one-channel 8-bit frames pushFrame takes. 0;
  // kBadConfiguration before init; kFailedStep after a failed allocation (the first frame then
  // makes them).
  int prepare() override;
  bool isLinkVisible() const override { return linkVisible; }
  ruvo::TRect<int> getControlZone() const override { return horLinesSensorRoi; }
  // How many times the work images were made since construction.
  int getFrameSetUps() const { return frameSetUps; }

  int getSmoothedEdgesCount() const { return smoothedEdgesCount; }
  int getEdgesCount() const { return cEdgesCount; }
  int getBgMemoryLength() const { return bgMemoryLength; }
  int getMinEdgeLength() const { return minEdgeLenght; }
  // The work images of the latest frame, transposed zone size; null before the first frame, also
  // when they were prepared.
  const DizImg* getMask() const { return framesSeen ? maskT.get() : nullptr; }
  const DizImg* getFilteredMask() const { return framesSeen ? maskTFiltered.get() : nullptr; }
  const DizImg* getTracks() const { return framesSeen ? tracksT.get() : nullptr; }
  const DizImg* getDx() const { return framesSeen ? pDxT.get() : nullptr; }
  const DizImg* getDy() const { return framesSeen ? pDyT.get() : nullptr; }
  const DizImg* getGradientModule() const { return framesSeen ? modGradT.get() : nullptr; }
  const DizImg* getGradientDirection() const { return framesSeen ? dirGradT.get() : nullptr; }
  const DizImg* getMemoryScore() const { return framesSeen ? bgMaskT.get() : nullptr; }
  const DizImg* getMemoryDirection() const { return framesSeen ? bgDirGradT.get() : nullptr; }

 private:
  int initRoi();
  int initFrames(const DizImg* frame);
  void releaseFrames();
  int getHorLocalExtems(DizImg* dst, const DizImg* dx, float threshold);
  void setDirections();
  int deleteStaticEdgePoints(DizImg* filteredMask);
  int getVerticalTracks(DizImg* dst, const DizImg* modGrad, const DizImg* dirGrad, const DizImg* mask,
                        int minLength, float strengthTolerance, float angleTolerance);
  void putEdges(float alpha);

  ruvo::TRect<int> horLinesSensorRoi{};
  int scaledRoiWidth = 0;
  int scaledRoiHeight = 0;
  int minEdgeLenght = 0;

  double gaussSigmaX = 0;
  double gaussSigmaY = 0;
  float edgeStrenghtThreshold = 0;
  float edgeAngleTolerance = 0;
  float edgeStrenghTolerance = 0;
  float bgMaskValueThreshold = 0;
  float angleUntoleranceThreshold = 0;
  float bgMaskAlpha = 0;
  float fgMaskAlpha = 0;
  float bgMastkInitvalue = 0;
  int hasObjectThreshold = 0;
  int bgMemoryMinLength = 0;
  double scale = 0;
  double edgesCountAlpha = 0;

  Scoped_DizImg scaledRoi;
  Scoped_DizImg scaledRoiT;
  Scoped_DizImg floatScaledRoiT;
  Scoped_DizImg pDxT;
  Scoped_DizImg pDyT;
  Scoped_DizImg modGradT;
  Scoped_DizImg dirGradT;
  Scoped_DizImg maskT;
  Scoped_DizImg maskTFiltered;
  Scoped_DizImg tracksT;
  Scoped_DizImg bgMaskT;
  Scoped_DizImg bgDirGradT;
  // The track labels of getVerticalTracks, kept between frames.
  Scoped_DizImg trackLabelsT;
  std::vector<int> trackLengths;

  int bgMemoryLength = 0;
  int smoothedEdgesCount = 0;
  int cEdgesCount = 0;
  // The work images exist; framesSeen: a frame went through them.
  bool framesInitialised = false;
  bool framesSeen = false;
  int frameSetUps = 0;
  bool resetPending = false;
  bool linkVisible = false;
};

// Brings an angle difference into (-pi, pi] by adding or subtracting 2 pi.
float wrapAngle(float delta);

}  // namespace tro::passdetector
