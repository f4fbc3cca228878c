// The lazy detector (see lazy-detector.h).
#include "object-detection/lazy-detector.h"

#include <algorithm>
#include <vector>

namespace vesko {
namespace {

double NotNegative(double value) { return std::max(value, 0.0); }

}  // namespace

LazyDetector::LazyDetector() : LadderDetector(4) {}

LazyDetector::LazyDetector(const qx::yajl::Node& node, const std::string& directory) : LazyDetector() {
  if (!readClassifier(node, directory)) return;
  readMargins(node);
  xRawStep_ = NotNegative(node["xRawStep"].Double());
  yRawStep_ = NotNegative(node["yRawStep"].Double());
  xStep_ = NotNegative(node["xStep"].Double(0.0));
  yStep_ = NotNegative(node["yStep"].Double(0.0));
  ladder_.minScale = node["minScale"].Double();
  ladder_.maxScale = node["maxScale"].Double();
  ladder_.stpScale = node["stpScale"].Double();
  ladder_.multiplicative = node["multiplicativeStpScale"].Boolean(true);
  readClustering(node);
  // Read for their type only: these keys have no effect.
  node["xGaussSigma"].Double(0.0);
  node["yGaussSigma"].Double(0.0);
  node["useWeightedClusterisation"].Boolean(false);
  node["threshold"].Double(0.0);
  readThreadsAndCheck(node);
}

DetectionList LazyDetector::detect(const DizImg* image, bool parallel) {
  if (pool_.get() == nullptr || classifier_ == nullptr || image == nullptr) return {};
  VESKO_DETECTION_CHECK("AssureDizImageIsValid(image)", AssureDizImageIsValid(image));
  const WindowGeometry g = geometry();
  const int xRaw = GridStep(g.w * xRawStep_);
  const int yRaw = GridStep(g.h * yRawStep_);
  const int xStep = GridStep(g.w * xStep_);
  const int yStep = GridStep(g.h * yStep_);
  const int hx = xRaw / 2;
  const int hy = yRaw / 2;
  const WindowReach reads = classifier_->reach();
  const int width = image->width;
  const int height = image->height;
  const std::vector<double> scales = ScaleLadder(ladder_, width, height, xRaw, yRaw);
  const size_t setCount = workerSetCount(scales.size(), parallel);
  if (setCount == 0) return {};
  WorkerSets::Lease lease = workers_.take(*classifier_, setCount);
  const LeaseGuard guard(workers_, lease);

  // Around each accepted centre of the coarse grid, the fine centres within half a raw step.
  const FinePass finePass = [&](const ScaleScan& at) {
    // Fine centres run up to the last centre, which the coarse grid never reaches. There a
    // window whose features read W/2 pixels right of its centre (or H/2 below), as those over
    // an odd window's whole width do, would read one column (row) past the scaled image: a
    // fine window is judged only where every read of the classifier stays inside it.
    const int lastX = at.width - g.hw;
    const int lastY = at.height - g.hh;
    std::vector<ObjectCandidate>& fine = at.set.fine;
    fine.clear();
    for (const ObjectCandidate& c : at.set.candidates) {
      if (!ObjectCandidate::IsActive(c)) continue;
      for (int dy = -hy; dy <= hy; dy += yStep) {
        const int y = c.y + dy;
        if (y < g.hh || y > lastY) continue;
        for (int dx = -hx; dx <= hx; dx += xStep) {
          const int x = c.x + dx;
          if (x < g.hw || x > lastX || !reads.fits(x, y, at.width, at.height)) continue;
          ObjectCandidate candidate;
          candidate.x = static_cast<int16_t>(x);
          candidate.y = static_cast<int16_t>(y);
          fine.push_back(candidate);
        }
      }
    }
    if (fine.empty()) return;
    if (!at.set.classifier->evaluateFast(fine.begin(), fine.end(), kReplaceScore)) {
      VESKO_DETECTION_CHECK("classifier->evaluateFast(fine.begin(), fine.end(), kReplaceScore)", BAD_STATE);
    }
    AppendAccepted(fine, g, at.scale, at.found);
  };
  return finish(ScanScales(image, scales, lease, g, xRaw, yRaw, finePass), width, height);
}

void LazyDetector::writeSteps(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueDouble("xRawStep", xRawStep_);
  emitter.EmitValueDouble("yRawStep", yRawStep_);
  emitter.EmitValueDouble("xStep", xStep_);
  emitter.EmitValueDouble("yStep", yStep_);
}

}  // namespace vesko
