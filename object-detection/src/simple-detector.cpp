// The simple detector (see simple-detector.h).
#include "object-detection/simple-detector.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

namespace vesko {

SimpleDetector::SimpleDetector() = default;

SimpleDetector::SimpleDetector(const qx::yajl::Node& node, const std::string& directory) {
  classifier_.reset(Classifier::create(node["classifier"], directory));
  if (classifier_ == nullptr) return;
  classifier_->prepare(pool_.get());
  leftMargin_ = node["leftMargin"].Double(0.0);
  rightMargin_ = node["rightMargin"].Double(0.0);
  topMargin_ = node["topMargin"].Double(0.0);
  bottomMargin_ = node["bottomMargin"].Double(0.0);
  xStep_ = node["xStep"].Double();
  yStep_ = node["yStep"].Double();
  if (xStep_ < 0.0 || yStep_ < 0.0) return;
  ladder_.minScale = node["minScale"].Double(1.0);
  ladder_.maxScale = node["maxScale"].Double(1.0);
  ladder_.stpScale = node["stpScale"].Double(1.1);
  ladder_.multiplicative = node["multiplicativeStpScale"].Boolean(true);
  mergeIncluded_ = node["mergeIncluded"].Boolean(true);
  overlap_ = node["overlap"].Double(0.5);
  numThreads_ = std::max(1, node["numThreads"].Int(1));
  CheckLadder(ladder_, node);
}

DetectionList SimpleDetector::detect(const DizImg* image, bool parallel) {
  if (pool_.get() == nullptr || classifier_ == nullptr || image == nullptr) return {};
  VESKO_DETECTION_CHECK("AssureDizImageIsValid(image)", AssureDizImageIsValid(image));
  const WindowGeometry g = FractionalGeometry(*classifier_, leftMargin_, rightMargin_, topMargin_, bottomMargin_);
  const int xStep = GridStep(g.w * xStep_);
  const int yStep = GridStep(g.h * yStep_);
  const int width = image->width;
  const int height = image->height;
  const std::vector<double> scales = ScaleLadder(ladder_, width, height, xStep, yStep);
  const size_t setCount = parallel ? std::min(scales.size(), static_cast<size_t>(numThreads_)) : 1;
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
      candidates.clear();
      candidates.reserve(static_cast<size_t>(scaledImageWd / xStep) * static_cast<size_t>(scaledImageHt / yStep));
      for (int cy = g.hh; cy < scaledImageHt - g.hh; cy += yStep) {
        for (int cx = g.hw; cx < scaledImageWd - g.hw; cx += xStep) {
          ObjectCandidate candidate;
          candidate.x = static_cast<int16_t>(cx);
          candidate.y = static_cast<int16_t>(cy);
          candidates.push_back(candidate);
        }
      }
      if (candidates.empty()) return;
      if (!set.classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)) {
        VESKO_DETECTION_CHECK("classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)", BAD_STATE);
      }
      // The accepted windows in their order, as a stable partition would put them first.
      for (const ObjectCandidate& c : candidates) {
        if (ObjectCandidate::IsActive(c)) found[i].push_back(g.map(c.x, c.y, scale));
      }
    };
    scanScale();
  }

  std::vector<Rect<int>> rects;
  size_t total = 0;
  for (const auto& list : found) total += list.size();
  rects.reserve(total);
  for (const auto& list : found) rects.insert(rects.end(), list.begin(), list.end());
  DetectionList answer = FinishDetection(rects, overlap_, mergeIncluded_);
  ClipToImage(answer, width, height);
  return answer;
}

Detector* SimpleDetector::clone() const {
  auto copy = std::make_unique<SimpleDetector>();
  copy->pool_.copyStateOf(pool_);
  if (classifier_ != nullptr) {
    copy->classifier_.reset(classifier_->clone());
    if (copy->classifier_ != nullptr) copy->classifier_->prepare(copy->pool_.get());
  }
  copy->ladder_ = ladder_;
  copy->leftMargin_ = leftMargin_;
  copy->rightMargin_ = rightMargin_;
  copy->topMargin_ = topMargin_;
  copy->bottomMargin_ = bottomMargin_;
  copy->xStep_ = xStep_;
  copy->yStep_ = yStep_;
  copy->mergeIncluded_ = mergeIncluded_;
  copy->overlap_ = overlap_;
  copy->numThreads_ = numThreads_;
  return copy.release();
}

void SimpleDetector::setImagePool(ImagePool* pool) {
  if (!pool_.borrow(pool)) return;
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

void SimpleDetector::resetImagePool() {
  pool_.renew();
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

int SimpleDetector::serialize(qx::yajl::Emitter& emitter) const {
  if (classifier_ == nullptr) {
    WriteWithoutClassifier(emitter, type());
    return 0;
  }
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueDouble("leftMargin", leftMargin_);
  emitter.EmitValueDouble("rightMargin", rightMargin_);
  emitter.EmitValueDouble("topMargin", topMargin_);
  emitter.EmitValueDouble("bottomMargin", bottomMargin_);
  emitter.EmitValueDouble("xStep", xStep_);
  emitter.EmitValueDouble("yStep", yStep_);
  emitter.EmitValueDouble("minScale", ladder_.minScale);
  emitter.EmitValueDouble("maxScale", ladder_.maxScale);
  emitter.EmitValueDouble("stpScale", ladder_.stpScale);
  emitter.EmitValueBoolean("mergeIncluded", mergeIncluded_);
  emitter.EmitValueDouble("overlap", overlap_);
  emitter.EmitValueBoolean("multiplicativeStpScale", ladder_.multiplicative);
  emitter.EmitValueInt("numThreads", numThreads_);
  emitter.EmitKey("classifier");
  const int status = classifier_->serialize(emitter);
  return status < 0 ? status : 0;
}

}  // namespace vesko
