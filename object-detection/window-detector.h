// What the sliding-window detectors (simple, lazy, y-scaled) hold alike.
//
// WindowDetector: the classifier, prepared with the detector's pool (pool handling as in
// simple-detector.h), and the clustering settings "mergeIncluded" and "overlap". A copy (clone)
// takes the pool state first, then a copy of the classifier prepared with the copy's pool, and
// starts with no worker sets. The written form is {"type", the kind's own keys, "classifier"}, or
// {"type", "classifier": null} for a detector without classifier, which reads back to the same
// detector.
//
// LadderDetector: the scale ladder, margins as fractions of the window, "numThreads" and the
// worker sets of the detectors that scan the whole image at each scale of the ladder. Its keys are
// written as the margins, the kind's steps, the ladder, "mergeIncluded", "overlap",
// "multiplicativeStpScale" and "numThreads".
#ifndef OBJECT_DETECTION_WINDOW_DETECTOR_H
#define OBJECT_DETECTION_WINDOW_DETECTOR_H

#include <iosfwd>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"
#include "object-detection/classifier.h"
#include "object-detection/detector-scan.h"
#include "object-detection/detector.h"
#include "object-detection/member-list.h"

namespace vesko {

class WindowDetector : public Detector {
 public:
  WindowDetector& operator=(const WindowDetector&) = delete;

  void setImagePool(ImagePool* pool) override;
  void resetImagePool() override;
  int serialize(std::ostream& stream) const override { return SerializeToStream(*this, stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;

  ImagePool* imagePool() const { return pool_.get(); }
  bool ownsImagePool() const { return pool_.owns(); }
  const Classifier* classifier() const { return classifier_.get(); }

 protected:
  explicit WindowDetector(bool mergeIncluded) : mergeIncluded_(mergeIncluded) {}
  WindowDetector(const WindowDetector& other);

  // Makes the classifier of node["classifier"] and prepares it; false when the factory makes none.
  bool readClassifier(const qx::yajl::Node& node, const std::string& directory);
  // Reads "mergeIncluded" (true) and "overlap" (0.5).
  void readClustering(const qx::yajl::Node& node);
  void writeClustering(qx::yajl::Emitter& emitter) const;
  // The keys between "type" and "classifier".
  virtual void writeSettings(qx::yajl::Emitter& emitter) const = 0;

  // Declared before the pool, so that the pool goes first when the detector ends.
  OwnedClassifier classifier_;
  PoolSlot pool_{true};
  bool mergeIncluded_;
  double overlap_ = 0.5;
};

class LadderDetector : public WindowDetector {
 public:
  // Worker sets kept for the next detection.
  size_t idleWorkerSets() const { return workers_.idle(); }

 protected:
  explicit LadderDetector(int numThreads) : WindowDetector(true), numThreads_(numThreads) {}
  LadderDetector(const LadderDetector& other);

  // Reads the four margins (default 0).
  void readMargins(const qx::yajl::Node& node);
  // Reads "numThreads" (1; below 1 reads as 1) and refuses an overlong ladder.
  void readThreadsAndCheck(const qx::yajl::Node& node);
  void writeSettings(qx::yajl::Emitter& emitter) const final;
  virtual void writeSteps(qx::yajl::Emitter& emitter) const = 0;

  WindowGeometry geometry() const;
  // Worker sets for a detection over that many scales: min(scales, numThreads) with parallel, else 1.
  size_t workerSetCount(size_t scales, bool parallel) const;
  // The rectangles of all scales in ladder order, clustered, merged and clipped to the image.
  DetectionList finish(const std::vector<std::vector<Rect<int>>>& found, int width, int height) const;

  LadderSpec ladder_;
  double leftMargin_ = 0.0;
  double rightMargin_ = 0.0;
  double topMargin_ = 0.0;
  double bottomMargin_ = 0.0;
  int numThreads_;
  WorkerSets workers_;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_WINDOW_DETECTOR_H
