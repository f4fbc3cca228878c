/*
 * Keeps the state of one pass that the concrete analyzers build on, and derives answers from it.
 * The speed list feeds the instability ratio and the test for an interrupted pass, while the
 * current histogram feeds the ranked speed candidates. These queries change nothing, so they can
 * be asked between frames, but reset() has to run before the next pass.
 */
#include "direction-analyzer/direction-analyzer-impl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "direction-analyzer/img-utils.h"

namespace tro::diranalyzer {

const char* directionText(std::int32_t direction) {
  switch (direction) {
    case UNKNOWN:
      return "UNKNOWN";
    case BACKWARD:
      return "BACKWARD";
    case FORWARD:
      return "FORWARD";
    default:
      return "ERROR";
  }
}

DirectionAnalyzerImpl::DirectionAnalyzerImpl() {
  passInfo.passLength = std::numeric_limits<double>::quiet_NaN();
}

Direction DirectionAnalyzerImpl::calcDirection(int speed) const {
  if (speed > 0) return FORWARD;
  if (speed < 0) return BACKWARD;
  return UNKNOWN;
}

// The first speed has no predecessor, so the + 1 in the divisor stands for it. Speeds 4, -2, 0, 3
// give one change over 2 + 1: the 0 is skipped, and 3 after 0 is no change because their product
// is not negative.
double DirectionAnalyzerImpl::calcDirectionInstability() const {
  const std::size_t n = speeds.size();
  if (n <= 1) return 0.0;
  int moving = 0;
  int changes = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (speeds[i] == 0.0f) continue;
    ++moving;  // NaN too: it is not a still frame
    if (speeds[i] * speeds[i - 1] < 0.0f) ++changes;
  }
  return static_cast<double>(changes) / (moving + 1);
}

bool DirectionAnalyzerImpl::passInterrupted() const {
  const std::int64_t n = static_cast<std::int64_t>(speeds.size());
  const std::int64_t still = minStaticFramesCountToPassInterrupt;
  if (n == 0) return still <= 0;
  std::int64_t zeros = 0;
  while (zeros < n && speeds[static_cast<std::size_t>(n - 1 - zeros)] == 0.0f) ++zeros;
  if (zeros < still) return false;
  if (zeros == n) return true;
  // The average is taken over signed speeds just before the still tail, so a jitter of 9 and -9
  // cancels out and does not count as real motion.
  const std::int64_t moving = n - zeros;
  const std::int64_t taken = std::min<std::int64_t>(std::max(minMoveFramesCountToPassInterrupt, 1), moving);
  double sum = 0.0;
  for (std::int64_t i = moving - taken; i < moving; ++i) sum += speeds[static_cast<std::size_t>(i)];
  const double average = sum / static_cast<double>(taken);
  return std::fabs(average) >= minSpeedDiffToPassInterrupt;
}

std::vector<DirectionAnalyzerImpl::SpeedCandidate> DirectionAnalyzerImpl::getCurrSpeedDistribution(
    const int& count) const {
  std::vector<SpeedCandidate> candidates;
  // After the first frame of a pass nothing has been correlated yet, and reset() leaves the
  // histogram of the pass before in place.
  if (frameCount <= 1 || count <= 0) return candidates;
  const DizImg* hist = currHistogram.get();
  if (hist->data == nullptr || hist->element_type != TYP_REAL32) return candidates;
  const auto* h = reinterpret_cast<const float*>(hist->data);
  // A plateau yields one candidate, at its right end. The two outermost bins lack a neighbour and
  // are left out.
  for (int i = 1; i + 1 < hist->width; ++i)
    if (h[i] > h[i + 1] && h[i] >= h[i - 1]) candidates.emplace_back(h[i], round(rescaleSpeed(i + minSpeed)));
  std::sort(candidates.begin(), candidates.end(), [](const SpeedCandidate& a, const SpeedCandidate& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  if (candidates.size() > static_cast<std::size_t>(count)) candidates.resize(static_cast<std::size_t>(count));
  return candidates;
}

void DirectionAnalyzerImpl::reset() {
  frameCount = 0;
  speeds.clear();
  weights.clear();
  passInfo = DirectionAnalyzerInfo{};
  currOffset = 0.0f;
  currWeight = 0.0f;
  currLocalMax = -1;
}

int DirectionAnalyzerImpl::createRoi(DizImg* dst, const DizImg* frame) const {
  return GetDizImageRegion(dst, frame, roi.x, roi.y, roi.width, roi.height, 0);
}

DirectionAnalyzerImpl::Roi DirectionAnalyzerImpl::readRoi(const mxprops::PTree::ConstRef& myConfig,
                                                          const Roi& defaultRoi) {
  const boost::optional<std::string> value = myConfig.getOptional<std::string>("roi");
  if (!value) return defaultRoi;
  std::istringstream text(*value);
  Roi read;
  // All four numbers or none: "10 20 300" and "10 20 300 40 x" both fall back to the default.
  if (!(text >> read.x >> read.y >> read.width >> read.height)) return defaultRoi;
  text >> std::ws;
  if (!text.eof()) return defaultRoi;
  return read;
}

}  // namespace tro::diranalyzer
