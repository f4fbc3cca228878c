// The multi detector (see multi-detector.h).
#include "object-detection/multi-detector.h"

#include <memory>

#include "object-detection/clustering.h"
#include "object-detection/merge-included.h"

namespace vesko {
namespace {

// Runs several detectors on one image and joins what they find. The detector owns its parts and
// hands its image pool to each of them, so every change of pool must be followed by handing it out
// again. Detections are gathered in the order of the parts, clustered, and then, if the model asks
// for it, merged where one contains another.
struct DetectorDeleter {
  void operator()(Detector* detector) const { Detector::destroy(detector); }
};
using OwnedDetector = std::unique_ptr<Detector, DetectorDeleter>;

}  // namespace

MultiDetector::MultiDetector() = default;

MultiDetector::MultiDetector(const qx::yajl::Node& node, const std::string& directory) {
  // Comes first because append hands the current pool to each part as it is read.
  pool_.renew();
  try {
    const qx::yajl::Node list = node["detectorList"];
    if (list.IsArray()) {
      for (size_t i = 0; i < list.Length(); ++i) {
        const qx::yajl::Node element = list[i];
        Detector* part = element.IsString() ? Detector::create(element.String(), directory)
                                            : Detector::create(element, directory);
        // A part that could not be made is skipped, since append needs a real detector.
        if (part != nullptr) append(part);
      }
    }
    mergeIncluded_ = node["mergeIncluded"].Boolean(true);
    overlap_ = node["overlap"].Double(0.5);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the parts read so far are
    // destroyed here.
    for (Detector*& part : parts_) Detector::destroy(part);
    throw;
  }
}

MultiDetector::~MultiDetector() {
  for (Detector*& part : parts_) Detector::destroy(part);
}

// Takes ownership from the first line: if handing over the pool or growing the list throws, the
// part is destroyed. It is released only once the list holds it.
void MultiDetector::append(Detector* part) {
  OwnedDetector owned(part);
  owned->setImagePool(pool_.get());
  parts_.push_back(owned.get());
  owned.release();
}

void MultiDetector::handPoolToParts() {
  for (Detector* part : parts_) part->setImagePool(pool_.get());
}

DetectionList MultiDetector::detect(const DizImg* image, bool parallel) {
  DetectionList gathered;
  for (Detector* part : parts_) {
    // The parts run one after another; the parallel flag is only passed on to each.
    const DetectionList found = part->detect(image, parallel);
    gathered.insert(gathered.end(), found.begin(), found.end());
  }
  // Clusters over the detections of all parts together, so finds from different parts can join.
  // Merging comes second because it adds up the cluster counts.
  DetectionList clusters = cluster<int>(gathered, overlap_);
  if (mergeIncluded_) return mergeIncluded<int>(clusters);
  return clusters;
}

Detector* MultiDetector::clone() const {
  auto copy = std::make_unique<MultiDetector>();
  // The pool is set up before the parts are added, so that append gives them the copy's pool and
  // not that of the original.
  copy->pool_.copyStateOf(pool_);
  for (const Detector* part : parts_) {
    Detector* partCopy = part->clone();
    if (partCopy != nullptr) copy->append(partCopy);
  }
  copy->mergeIncluded_ = mergeIncluded_;
  copy->overlap_ = overlap_;
  return copy.release();
}

void MultiDetector::setImagePool(ImagePool* pool) {
  // The parts are told only when borrow reports true.
  if (pool_.borrow(pool)) handPoolToParts();
}

void MultiDetector::resetImagePool() {
  pool_.renew();
  // Without this the parts would go on using the pool pointer they were given before the renewal.
  handPoolToParts();
}

int MultiDetector::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueBoolean("mergeIncluded", mergeIncluded_);
  emitter.EmitValueDouble("overlap", overlap_);
  emitter.EmitKey("detectorList");
  qx::yajl::Emitter::ArrayScope array(emitter);
  for (const Detector* part : parts_) {
    // A part's failure ends the writing, leaving what was already emitted in place.
    if (const int status = part->serialize(emitter); status < 0) return status;
  }
  return 0;
}

}  // namespace vesko
