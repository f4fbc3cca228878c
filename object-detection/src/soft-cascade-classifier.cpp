// Soft cascade (see soft-cascade-classifier.h).
#include "object-detection/soft-cascade-classifier.h"

#include <memory>
#include <ostream>

#include "object-detection/candidate-ranges.h"
#include "object-detection/haar-features.h"

namespace vesko {

// Runs stages in order, adds up their responses and rejects a window once the running sum falls
// below the threshold of the stage just run. Stages and thresholds are parallel lists matched by
// index, so they must keep equal length. One path scores a single window, the other a whole range
// of candidates stage by stage.
SoftCascadeClassifier::SoftCascadeClassifier(const qx::yajl::Node& node)
    : width_(node["width"].Int()), height_(node["height"].Int()) {
  ReadMemberList(node, width_, height_, &stages_);
  const qx::yajl::Node list = node["thresholds"];
  if (!list.IsArray()) return;
  thresholds_.reserve(list.Length());
  for (size_t i = 0; i < list.Length(); ++i) thresholds_.push_back(ReadFloat(list[i]));
}

void SoftCascadeClassifier::append(Classifier* stage, float threshold) {
  CheckMemberWindow(*stage, width_, height_);
  // The threshold goes in first and is taken out again if the stage cannot be added, so a throw
  // leaves both lists as they were.
  thresholds_.push_back(threshold);
  try {
    stages_.append(stage);
  } catch (...) {
    thresholds_.pop_back();
    throw;
  }
}

bool SoftCascadeClassifier::evaluate(float* score, int x, int y) const {
  if (!usable()) return false;
  const std::vector<Classifier*>& stages = stages_.all();
  float sum = 0.0f;
  for (size_t i = 0; i < stages.size(); ++i) {
    // The response counts whatever the stage answers: a nested soft cascade answers false for a
    // window it rejects and still writes its score.
    float response = 0.0f;
    stages[i]->evaluate(&response, x, y);
    sum += response;
    // With responses 0.5 and -0.8 and thresholds 0 and 0, the sums are 0.5 and -0.3: the second
    // stage rejects, and the score reports -0.3.
    if (sum < thresholds_[i]) {
      *score = sum;
      return false;
    }
  }
  *score = sum;
  return true;
}

bool SoftCascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
  if (stages_.empty() || !usable()) return false;
  const std::vector<Classifier*>& stages = stages_.all();
  // The first stage overwrites old scores; later stages add, so each score is the running sum.
  stages[0]->evaluateFast(first, last, kReplaceScore);
  for (size_t i = 1; i < stages.size(); ++i) {
    const float threshold = thresholds_[i - 1];
    // Rejected candidates gather at the front, and first then steps over them, so later stages run
    // on survivors alone. The order of the caller's range changes.
    const CandidateIterator kept =
        TwoEndedPartition(first, last, [threshold](const ObjectCandidate& c) { return c.score < threshold; });
    for (; first != kept; ++first) first->stage = static_cast<int32_t>(i - 1);
    stages[i]->evaluateFast(first, last, kAddScore);
  }
  const int32_t lastStage = static_cast<int32_t>(stages.size() - 1);
  for (; first != last; ++first) {
    first->stage = lastStage;
    first->active = 1;
  }
  return true;
}

int SoftCascadeClassifier::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  if (const int status = SerializeMembers(stages_, emitter); status < 0) return status;
  emitter.EmitKey("thresholds");
  qx::yajl::Emitter::ArrayScope array(emitter);
  for (float threshold : thresholds_) emitter.EmitDouble(threshold);
  return 0;
}

Classifier* SoftCascadeClassifier::clone() const {
  // Owned until the end, so a throw while cloning members frees the partial copy.
  auto copy = std::make_unique<SoftCascadeClassifier>(width(), height());
  CloneMembers(stages_, &copy->stages_);
  copy->thresholds_ = thresholds_;
  return copy.release();
}

}  // namespace vesko
