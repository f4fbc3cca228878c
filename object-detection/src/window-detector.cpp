// What the sliding-window detectors hold alike (see window-detector.h).
#include "object-detection/window-detector.h"

#include <algorithm>

namespace vesko {

// Holds what the window detectors share: a classifier, the image pool it reads from, and the
// clustering settings. The classifier must be prepared for the pool in use, so loading, copying
// and switching pools each end by preparing it again. The ladder variant adds fractional margins,
// a scale ladder and a thread count, and joins the rectangles found per scale into one answer.
WindowDetector::WindowDetector(const WindowDetector& other)
    : Detector(), mergeIncluded_(other.mergeIncluded_), overlap_(other.overlap_) {
  // Comes before the classifier is cloned, since the clone is prepared for this object's pool and
  // not for the one it was copied from.
  pool_.copyStateOf(other.pool_);
  if (other.classifier_ != nullptr) {
    classifier_.reset(other.classifier_->clone());
    if (classifier_ != nullptr) classifier_->prepare(pool_.get());
  }
}

bool WindowDetector::readClassifier(const qx::yajl::Node& node, const std::string& directory) {
  classifier_.reset(Classifier::create(node["classifier"], directory));
  // A false return tells the derived constructor to stop reading settings.
  if (classifier_ == nullptr) return false;
  classifier_->prepare(pool_.get());
  return true;
}

void WindowDetector::readClustering(const qx::yajl::Node& node) {
  mergeIncluded_ = node["mergeIncluded"].Boolean(true);
  overlap_ = node["overlap"].Double(0.5);
}

void WindowDetector::writeClustering(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueBoolean("mergeIncluded", mergeIncluded_);
  emitter.EmitValueDouble("overlap", overlap_);
}

void WindowDetector::setImagePool(ImagePool* pool) {
  // When the pool is not taken over, the classifier keeps its present preparation.
  if (!pool_.borrow(pool)) return;
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

void WindowDetector::resetImagePool() {
  pool_.renew();
  // Renewing changes the pool, so the classifier has to be prepared for the new state before the
  // next scan.
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

int WindowDetector::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  // Settings are left out as well: a derived writer may need the classifier's window size to
  // compute them.
  if (classifier_ == nullptr) {
    emitter.EmitValueNull("classifier");
    return 0;
  }
  writeSettings(emitter);
  emitter.EmitKey("classifier");
  const int status = classifier_->serialize(emitter);
  return status < 0 ? status : 0;
}

LadderDetector::LadderDetector(const LadderDetector& other)
    : WindowDetector(other),
      ladder_(other.ladder_),
      leftMargin_(other.leftMargin_),
      rightMargin_(other.rightMargin_),
      topMargin_(other.topMargin_),
      bottomMargin_(other.bottomMargin_),
      numThreads_(other.numThreads_) {}

void LadderDetector::readMargins(const qx::yajl::Node& node) {
  leftMargin_ = node["leftMargin"].Double(0.0);
  rightMargin_ = node["rightMargin"].Double(0.0);
  topMargin_ = node["topMargin"].Double(0.0);
  bottomMargin_ = node["bottomMargin"].Double(0.0);
}

void LadderDetector::readThreadsAndCheck(const qx::yajl::Node& node) {
  // Zero or a negative count becomes 1. The ladder must already be read when this runs, because it
  // is checked next.
  numThreads_ = std::max(1, node["numThreads"].Int(1));
  CheckLadder(ladder_, node);
}

void LadderDetector::writeSettings(qx::yajl::Emitter& emitter) const {
  emitter.EmitValueDouble("leftMargin", leftMargin_);
  emitter.EmitValueDouble("rightMargin", rightMargin_);
  emitter.EmitValueDouble("topMargin", topMargin_);
  emitter.EmitValueDouble("bottomMargin", bottomMargin_);
  writeSteps(emitter);
  emitter.EmitValueDouble("minScale", ladder_.minScale);
  emitter.EmitValueDouble("maxScale", ladder_.maxScale);
  emitter.EmitValueDouble("stpScale", ladder_.stpScale);
  writeClustering(emitter);
  emitter.EmitValueBoolean("multiplicativeStpScale", ladder_.multiplicative);
  emitter.EmitValueInt("numThreads", numThreads_);
}

// Needs a classifier, whose window the fractional margins refer to.
WindowGeometry LadderDetector::geometry() const {
  return FractionalGeometry(*classifier_, leftMargin_, rightMargin_, topMargin_, bottomMargin_);
}

size_t LadderDetector::workerSetCount(size_t scales, bool parallel) const {
  // Never more sets than scales: 3 scales with 4 threads give 3 sets, 5 scales give 4. A parallel
  // call without scales gives 0.
  return parallel ? std::min(scales, static_cast<size_t>(numThreads_)) : 1;
}

DetectionList LadderDetector::finish(const std::vector<std::vector<Rect<int>>>& found, int width, int height) const {
  std::vector<Rect<int>> rects;
  size_t total = 0;
  for (const auto& list : found) total += list.size();
  rects.reserve(total);
  for (const auto& list : found) rects.insert(rects.end(), list.begin(), list.end());
  DetectionList answer = FinishDetection(rects, overlap_, mergeIncluded_);
  // Clipping comes last, so overlaps are judged on the full rectangles, including parts beyond the
  // image border.
  ClipToImage(answer, width, height);
  return answer;
}

}  // namespace vesko
