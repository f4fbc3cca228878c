// The image steps of the old direction analyzer, each on the images it is handed. Failures are
// logged as guarded calls under the analyzer's logger and answer -4; the plain checks answer -1.
//
// Speeds are histogram bins: bin b stands for b x speedRoundStep pixels per frame of the scaled
// frame; a histogram is one TYP_REAL32 row whose index i is bin minSpeed + i.
#pragma once

#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"

namespace tro::diranalyzer::steps {

inline constexpr const char* kLogger = "OldDirectionAnalyzer";

struct SpeedBins {
  std::int32_t minSpeed = 0;
  std::int32_t maxSpeed = 0;
};

// pDst = curFrame - prevFrame; three REAL32 images of one size and channel count.
int calcDtImg(DizImg* pDst, const DizImg* prevFrame, const DizImg* curFrame);
// The histogram of g x dt over columns 1 .. width - 2 (g = (dstHist width - 1) / 2), truncated
// towards zero in single precision and centred at index g.
int calcHist(DizImg* dstHist, const DizImg* pDt);
// (m - g) / g of the first highest bin m, in single precision.
int findHistMax(float& shft, const DizImg* dtHist);
// Subtracts the most frequent temporal difference (the global brightness change) from pDt.
int shiftDtImg(DizImg* pDt, DizImg* dtHist, DizImg* difDtImg);
// pDst[x] = (S[x + 1] - S[x]) x 0.5 with S = prevFrame + curFrame; the last column keeps S.
int calcDxImg(DizImg* pDst, const DizImg* prevFrame, const DizImg* curFrame);
// pDst (INT32) = round(-(dtImg / dxImg) / speedRoundStep); a quotient that is not finite or
// beyond int32 gives INT32_MIN, outside every speed range.
int calcVImg(DizImg* pDst, const DizImg* dtImg, const DizImg* dxImg, DizImg* divXtImg, double speedRoundStep);
// Adds |dt| at bin v for every pixel of columns 0 .. width - 2 whose v is in range and whose
// |dx| is at least dxThreshold.
int calcHistogram(DizImg* histImg, const DizImg* dx, const DizImg* dt, const DizImg* v, SpeedBins bins,
                  double dxThreshold);
// Cancels what both directions support equally: bin b and its mirror lose their smaller value.
int filterHistogram(DizImg* hist);
// Adds p.score x c.score at the bin of every displacement c.x - p.x between the accepted wheels
// of two packs, truncated towards zero; absent packs give an empty histogram.
int calcWheelsHistogram(const PWheelPack& prev, const PWheelPack& curr, DizImg* wheelsHistogram, SpeedBins bins,
                        double frameScale, double speedRoundStep);
// The highest local maximum above threshold, the zero bin and both end bins excluded; ties go to
// the lower speed. (0, 0) when there is none.
int calcLocalMaxSpeed(const DizImg* hist, SpeedBins bins, double threshold, std::int32_t& speed, float& weight);
// The mean of the rows of img into the one-row resLine.
int calcAverageImgByLines(DizImg* resLine, const DizImg* img);
// +1, -1 or 0: which side of the middle bin holds more.
int calcMedianSpeed(const DizImg* hist, std::int32_t& speed);
// How much more the side of sign holds than the other, five middle bins left out; 0 for sign 0.
double getConfidence(const DizImg* hist, std::int32_t sign);

}  // namespace tro::diranalyzer::steps
