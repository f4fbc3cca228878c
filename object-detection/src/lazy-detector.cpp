// The lazy detector (see lazy-detector.h).
#include "object-detection/lazy-detector.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

namespace vesko {
namespace {

double NotNegative(double value) { return std::max(value, 0.0); }

void AppendAccepted(const std::vector<ObjectCandidate>& candidates, const WindowGeometry& g, double scale,
                    std::vector<Rect<int>>& rects) {
  for (const ObjectCandidate& c : candidates) {
    if (ObjectCandidate::IsActive(c)) rects.push_back(g.map(c.x, c.y, scale));
  }
}

}  // namespace

LazyDetector::LazyDetector() = default;

LazyDetector::LazyDetector(const qx::yajl::Node& node, const std::string& directory) {
  classifier_.reset(Classifier::create(node["classifier"], directory));
  if (classifier_ == nullptr) return;
  classifier_->prepare(pool_.get());
  leftMargin_ = node["leftMargin"].Double(0.0);
  rightMargin_ = node["rightMargin"].Double(0.0);
  topMargin_ = node["topMargin"].Double(0.0);
  bottomMargin_ = node["bottomMargin"].Double(0.0);
  xRawStep_ = NotNegative(node["xRawStep"].Double());
  yRawStep_ = NotNegative(node["yRawStep"].Double());
  xStep_ = NotNegative(node["xStep"].Double(0.0));
  yStep_ = NotNegative(node["yStep"].Double(0.0));
  ladder_.minScale = node["minScale"].Double();
  ladder_.maxScale = node["maxScale"].Double();
  ladder_.stpScale = node["stpScale"].Double();
  ladder_.multiplicative = node["multiplicativeStpScale"].Boolean(true);
  mergeIncluded_ = node["mergeIncluded"].Boolean(true);
  overlap_ = node["overlap"].Double(0.5);
  // Read for their type only: these keys have no effect.
  node["xGaussSigma"].Double(0.0);
  node["yGaussSigma"].Double(0.0);
  node["useWeightedClusterisation"].Boolean(false);
  node["threshold"].Double(0.0);
  numThreads_ = std::max(1, node["numThreads"].Int(1));
  CheckLadder(ladder_, node);
}

DetectionList LazyDetector::detect(const DizImg* image, bool parallel) {
  if (pool_.get() == nullptr || classifier_ == nullptr || image == nullptr) return {};
  VESKO_DETECTION_CHECK("AssureDizImageIsValid(image)", AssureDizImageIsValid(image));
  const WindowGeometry g = FractionalGeometry(*classifier_, leftMargin_, rightMargin_, topMargin_, bottomMargin_);
  const int xRaw = GridStep(g.w * xRawStep_);
  const int yRaw = GridStep(g.h * yRawStep_);
  const int xStep = GridStep(g.w * xStep_);
  const int yStep = GridStep(g.h * yStep_);
  const int hx = xRaw / 2;
  const int hy = yRaw / 2;
  const int width = image->width;
  const int height = image->height;
  const std::vector<double> scales = ScaleLadder(ladder_, width, height, xRaw, yRaw);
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

      std::vector<ObjectCandidate>& coarse = set.candidates;
      coarse.clear();
      coarse.reserve(static_cast<size_t>(scaledImageWd / xRaw) * static_cast<size_t>(scaledImageHt / yRaw));
      for (int cy = g.hh; cy < scaledImageHt - g.hh; cy += yRaw) {
        for (int cx = g.hw; cx < scaledImageWd - g.hw; cx += xRaw) {
          ObjectCandidate candidate;
          candidate.x = static_cast<int16_t>(cx);
          candidate.y = static_cast<int16_t>(cy);
          coarse.push_back(candidate);
        }
      }
      if (coarse.empty()) return;
      if (!set.classifier->evaluateFast(coarse.begin(), coarse.end(), kReplaceScore)) {
        VESKO_DETECTION_CHECK("classifier->evaluateFast(coarse.begin(), coarse.end(), kReplaceScore)", BAD_STATE);
      }
      AppendAccepted(coarse, g, scale, found[i]);

      // Fine centres whose whole window lies in the scaled image.
      const int lastX = scaledImageWd - g.w + g.hw;
      const int lastY = scaledImageHt - g.h + g.hh;
      std::vector<ObjectCandidate>& fine = set.fine;
      fine.clear();
      for (const ObjectCandidate& c : coarse) {
        if (!ObjectCandidate::IsActive(c)) continue;
        for (int dy = -hy; dy <= hy; dy += yStep) {
          const int y = c.y + dy;
          if (y < g.hh || y > lastY) continue;
          for (int dx = -hx; dx <= hx; dx += xStep) {
            const int x = c.x + dx;
            if (x < g.hw || x > lastX) continue;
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

  std::vector<Rect<int>> rects;
  size_t total = 0;
  for (const auto& list : found) total += list.size();
  rects.reserve(total);
  for (const auto& list : found) rects.insert(rects.end(), list.begin(), list.end());
  DetectionList answer = FinishDetection(rects, overlap_, mergeIncluded_);
  ClipToImage(answer, width, height);
  return answer;
}

Detector* LazyDetector::clone() const {
  auto copy = std::make_unique<LazyDetector>();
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
  copy->xRawStep_ = xRawStep_;
  copy->yRawStep_ = yRawStep_;
  copy->xStep_ = xStep_;
  copy->yStep_ = yStep_;
  copy->mergeIncluded_ = mergeIncluded_;
  copy->overlap_ = overlap_;
  copy->numThreads_ = numThreads_;
  return copy.release();
}

void LazyDetector::setImagePool(ImagePool* pool) {
  if (!pool_.borrow(pool)) return;
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

void LazyDetector::resetImagePool() {
  pool_.renew();
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

int LazyDetector::serialize(qx::yajl::Emitter& emitter) const {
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
  emitter.EmitValueDouble("xRawStep", xRawStep_);
  emitter.EmitValueDouble("yRawStep", yRawStep_);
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
