// Soft cascade: ordered stages with one rejection threshold each and one running score per
// window. Every stage adds its response to the score; after stage i a window whose score is below
// threshold i (NaN is never below) leaves the cascade.
//
// evaluate writes the running score where the window left, or after the last stage, and answers
// whether it passed every threshold (the last one included); the stages' own answers are not
// used. evaluateFast runs stage 0 over the whole run with logic 2 whatever the caller passed,
// then before each later stage i moves the windows below threshold i - 1 to the front of the live
// range (the two-ended partition of candidate-ranges.h), gives them stage index i - 1 and runs
// stage i with logic 0 over the rest; the windows still live after the last stage get its index
// and the active flag. So the last threshold takes part only in evaluate, and the run ends
// ordered by the stage that rejected each window, then the accepted ones. There is no
// four-window pass (evaluateFastVector answers false).
//
// Both evaluations answer false, touching nothing, unless there are as many thresholds as
// stages; evaluateFast also with no stages. Model: "width", "height" (integers), "clList" (stages
// inline or as file paths; elements the factory makes nothing of are left out, and each stage's
// window must fit the cascade's, else std::invalid_argument), "thresholds" (numbers, stored as
// the nearest float and written back widened to double).
#ifndef OBJECT_DETECTION_SOFT_CASCADE_CLASSIFIER_H
#define OBJECT_DETECTION_SOFT_CASCADE_CLASSIFIER_H

#include <set>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/member-list.h"

namespace vesko {

class SoftCascadeClassifier final : public Classifier {
 public:
  // No stages, no thresholds.
  SoftCascadeClassifier(int width, int height) : width_(width), height_(height) {}
  explicit SoftCascadeClassifier(const qx::yajl::Node& node);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override { return PrepareAll(stages_, pool); }
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override { return PreprocsOf(stages_); }
  WindowReach reach() const override { return ReachOf(stages_); }
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "softCascadeClassifier"; }
  Classifier* clone() const override;

  // Takes ownership of stage with its threshold (not on a throw); its window must fit, else
  // std::invalid_argument.
  void append(Classifier* stage, float threshold);
  const MemberList& stages() const { return stages_; }
  const std::vector<float>& thresholds() const { return thresholds_; }

 private:
  bool usable() const { return stages_.size() == thresholds_.size(); }

  int width_;
  int height_;
  MemberList stages_;
  std::vector<float> thresholds_;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_SOFT_CASCADE_CLASSIFIER_H
