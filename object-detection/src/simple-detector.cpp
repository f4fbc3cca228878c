// The simple detector (see simple-detector.h).
#include "object-detection/simple-detector.h"

#include <vector>


namespace vesko {

// Detects objects with one classifier over a ladder of scales. Settings come from JSON, the
// classifier first, since reading stops when there is none. Detection turns the fractional steps
// into grid steps, builds the ladder for the image size, leases worker sets, scans the scales and
// hands the rectangles to the shared finish.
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
  // Comes after the ladder fields, because it also checks the ladder they fill.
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
  // Zero arises in a parallel call whose ladder is empty; a serial call asks for one set.
  if (setCount == 0) return {};
  WorkerSets::Lease lease = workers_.take(*classifier_, setCount);
  // Declared after the lease, so it is destroyed first and still finds the lease alive.
  const LeaseGuard guard(workers_, lease);

  return finish(ScanScales(image, scales, lease, g, xStep, yStep), width, height);
}

void SimpleDetector::writeSteps(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueDouble("xStep", xStep_);
  emitter.EmitValueDouble("yStep", yStep_);
}

}  // namespace vesko
