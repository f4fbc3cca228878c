// The multi detector: runs its part detectors on one image, one after another, and clusters the
// clusters they answer once more (each weighed by its count), then merges included clusters when
// mergeIncluded. The answer is not clipped; the parts clip their own.
//
// Parts are any detectors the factory makes, multi detectors included; they always borrow the
// multi detector's pool: every change of that pool is handed to each part in order. The default
// constructor makes no pool and no parts; the model constructor owns a pool. setImagePool with
// null or with the pool held now changes nothing. A copy shares a borrowed pool, owns a new one
// when the source owns its pool (or has none when the source has none), copies every part and
// keeps mergeIncluded and overlap, since a copy must detect as its source does.
//
// Model "multiDetector": "detectorList" (array of detector models or model file paths against the
// model directory; elements the factory makes nothing of are skipped; a missing key, another
// type or an empty array give no parts), "mergeIncluded" (true), "overlap" (0.5). Errors while a
// part is read (unreadable or unparsable file, a bad key, part files that name themselves, models
// nested too deep) leave the constructor with their std::invalid_argument or loader error.
//
// serialize writes the parts in order and answers the first negative answer of a part (no later
// part is written). detect lets the parts' detection errors through and answers nothing else.
#ifndef OBJECT_DETECTION_MULTI_DETECTOR_H
#define OBJECT_DETECTION_MULTI_DETECTOR_H

#include <iosfwd>
#include <string>
#include <vector>

#include "object-detection/detector-scan.h"
#include "object-detection/detector.h"

namespace vesko {

class MultiDetector : public Detector {
 public:
  MultiDetector();
  MultiDetector(const qx::yajl::Node& node, const std::string& directory);

  DetectionList detect(const DizImg* image, bool parallel) override;
  std::string type() const override { return "multiDetector"; }
  Detector* clone() const override;
  void setImagePool(ImagePool* pool) override;
  void resetImagePool() override;
  int serialize(std::ostream& stream) const override { return SerializeToStream(*this, stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  ~MultiDetector() override;

  ImagePool* imagePool() const { return pool_.get(); }
  bool ownsImagePool() const { return pool_.owns(); }
  const std::vector<Detector*>& parts() const { return parts_; }

 private:
  void handPoolToParts();
  void append(Detector* part);

  PoolSlot pool_{false};
  std::vector<Detector*> parts_;
  bool mergeIncluded_ = false;
  double overlap_ = 0.5;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_MULTI_DETECTOR_H
