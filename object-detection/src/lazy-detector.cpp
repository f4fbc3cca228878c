// The lazy detector (see lazy-detector.h).
#include "object-detection/lazy-detector.h"

#include <algorithm>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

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

  std::vector<std::vector<Rect<int>>> found(scales.size());
  for (size_t i = 0; i < scales.size(); ++i) {
    // One scale with worker set i mod setCount; it writes only found[i].
    const auto scanScale = [&]() {
      WorkerSet& set = *lease[i % setCount];
      const double scale = scales[i];
      const int scaledImageWd = RoundHalfAway(width / scale);
      const int scaledImageHt = RoundHalfAway(height / scale);
      diz::ScratchImage scaledImage([&](DizImg* target) {
        return CloneResizedDizImagePrototype(target, image, scaledImageWd, scaledImageHt, AO_EMPTY);
      });
      VESKO_DETECTION_CHECK("CloneResizedDizImagePrototype(&scaledImage, image, scaledImageWd, scaledImageHt)", scaledImage.status());
      VESKO_DETECTION_CHECK("ScaleImage(&scaledImage, image, QO_PIXEL)", ScaleImage(scaledImage.get(), image, QO_PIXEL));
      VESKO_DETECTION_CHECK("pool->update(&scaledImage)", set.pool->update(scaledImage.get()));

      std::vector<ObjectCandidate>& coarse = set.candidates;
      FillGrid(coarse, g, scaledImageWd, scaledImageHt, xRaw, yRaw);
      if (coarse.empty()) return;
      if (!set.classifier->evaluateFast(coarse.begin(), coarse.end(), kReplaceScore)) {
        VESKO_DETECTION_CHECK("classifier->evaluateFast(coarse.begin(), coarse.end(), kReplaceScore)", BAD_STATE);
      }
      AppendAccepted(coarse, g, scale, found[i]);

      // Fine centres run up to the last centre, which the coarse grid never reaches. There a
      // window whose features read W/2 pixels right of its centre (or H/2 below), as those over
      // an odd window's whole width do, would read one column (row) past the scaled image: a
      // fine window is judged only where every read of the classifier stays inside it.
      const int lastX = scaledImageWd - g.hw;
      const int lastY = scaledImageHt - g.hh;
      std::vector<ObjectCandidate>& fine = set.fine;
      fine.clear();
      for (const ObjectCandidate& c : coarse) {
        if (!ObjectCandidate::IsActive(c)) continue;
        for (int dy = -hy; dy <= hy; dy += yStep) {
          const int y = c.y + dy;
          if (y < g.hh || y > lastY) continue;
          for (int dx = -hx; dx <= hx; dx += xStep) {
            const int x = c.x + dx;
            if (x < g.hw || x > lastX || !reads.fits(x, y, scaledImageWd, scaledImageHt)) continue;
            ObjectCandidate candidate;
            candidate.x = static_cast<int16_t>(x);
            candidate.y = static_cast<int16_t>(y);
            fine.push_back(candidate);
          }
        }
      }
      if (fine.empty()) return;
      if (!set.classifier->evaluateFast(fine.begin(), fine.end(), kReplaceScore)) {
        VESKO_DETECTION_CHECK("classifier->evaluateFast(fine.begin(), fine.end(), kReplaceScore)", BAD_STATE);
      }
      AppendAccepted(fine, g, scale, found[i]);
    };
    scanScale();
  }

  return finish(found, width, height);
}

void LazyDetector::writeSteps(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueDouble("xRawStep", xRawStep_);
  emitter.EmitValueDouble("yRawStep", yRawStep_);
  emitter.EmitValueDouble("xStep", xStep_);
  emitter.EmitValueDouble("yStep", yStep_);
}

}  // namespace vesko
