// The simple detector (see simple-detector.h).
#include "object-detection/simple-detector.h"

#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

namespace vesko {

SimpleDetector::SimpleDetector() : LadderDetector(1) {}

SimpleDetector::SimpleDetector(const qx::yajl::Node& node, const std::string& directory) : SimpleDetector() {
  if (!readClassifier(node, directory)) return;
  readMargins(node);
  xStep_ = node["xStep"].Double();
  yStep_ = node["yStep"].Double();
  if (xStep_ < 0.0 || yStep_ < 0.0) return;
  ladder_.minScale = node["minScale"].Double(1.0);
  ladder_.maxScale = node["maxScale"].Double(1.0);
  ladder_.stpScale = node["stpScale"].Double(1.1);
  ladder_.multiplicative = node["multiplicativeStpScale"].Boolean(true);
  readClustering(node);
  readThreadsAndCheck(node);
}

DetectionList SimpleDetector::detect(const DizImg* image, bool parallel) {
  if (pool_.get() == nullptr || classifier_ == nullptr || image == nullptr) return {};
  VESKO_DETECTION_CHECK("AssureDizImageIsValid(image)", AssureDizImageIsValid(image));
  const WindowGeometry g = geometry();
  const int xStep = GridStep(g.w * xStep_);
  const int yStep = GridStep(g.h * yStep_);
  const int width = image->width;
  const int height = image->height;
  const std::vector<double> scales = ScaleLadder(ladder_, width, height, xStep, yStep);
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

      std::vector<ObjectCandidate>& candidates = set.candidates;
      FillGrid(candidates, g, scaledImageWd, scaledImageHt, xStep, yStep);
      if (candidates.empty()) return;
      if (!set.classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)) {
        VESKO_DETECTION_CHECK("classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)", BAD_STATE);
      }
      // The accepted windows in their order, as a stable partition would put them first.
      AppendAccepted(candidates, g, scale, found[i]);
    };
    scanScale();
  }
  return finish(found, width, height);
}

void SimpleDetector::writeSteps(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueDouble("xStep", xStep_);
  emitter.EmitValueDouble("yStep", yStep_);
}

}  // namespace vesko
