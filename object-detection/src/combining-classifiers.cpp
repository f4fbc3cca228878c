// Max, linear and additive classifiers (see combining-classifiers.h).
#include "object-detection/combining-classifiers.h"

#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "nyrimgapi/dizimg.h"

namespace vesko {

CombiningClassifier::CombiningClassifier(const qx::yajl::Node& node)
    : width_(node["width"].Int()), height_(node["height"].Int()) {
  ReadMemberList(node, width_, height_, &members_);
}

// The window is checked first, so a refused member leaves the list unchanged.
void CombiningClassifier::append(Classifier* member) {
  CheckMemberWindow(*member, width_, height_);
  members_.append(member);
}

// The first member overwrites the scores and each later one combines by laterLogic, so scores left
// from an earlier run have no influence. With no members every score becomes 0 and the call
// succeeds.
bool CombiningClassifier::combineFast(CandidateIterator first, CandidateIterator last,
                                      UpdateScoreLogic laterLogic) const {
  if (members_.empty()) {
    for (; first != last; ++first) first->score = 0.0f;
    return true;
  }
  bool result = true;
  UpdateScoreLogic logic = kReplaceScore;
  for (Classifier* member : members_.all()) {
    // The member is called before result is tested, so the rest still contribute after a failure.
    result = member->evaluateFast(first, last, logic) && result;
    logic = laterLogic;
  }
  return result;
}

// Works like combineFast on records and singles. The ends are handed by reference from one member
// to the next.
bool CombiningClassifier::combineFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                            CandidateIterator first, CandidateIterator& last,
                                            UpdateScoreLogic laterLogic) const {
  if (members_.empty()) {
    for (Candidate4Iterator r = first4; r != last4; ++r) {
      for (float& score : r->score) score = 0.0f;
    }
    for (CandidateIterator c = first; c != last; ++c) c->score = 0.0f;
    return true;
  }
  bool result = true;
  UpdateScoreLogic logic = kReplaceScore;
  for (Classifier* member : members_.all()) {
    result = member->evaluateFastVector(first4, last4, first, last, logic) && result;
    logic = laterLogic;
  }
  return result;
}

// ---- max

bool MaxClassifier::evaluate(float* score, int x, int y) const {
  // This must be lowest(), not min(), which is the smallest positive normal float and would hide
  // negative scores. With no members lowest() itself is returned as the score.
  float best = std::numeric_limits<float>::lowest();
  bool result = true;
  for (Classifier* member : members_.all()) {
    // Starting from 0 means that a member which fails without writing a score counts as 0 in the
    // maximum.
    float s = 0.0f;
    result = member->evaluate(&s, x, y) && result;
    if (s > best) best = s;
  }
  *score = best;
  return result;
}

// The caller's logic is ignored: the maximum over the members replaces the old scores.
bool MaxClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
  return combineFast(first, last, kMaximumScore);
}

bool MaxClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                       CandidateIterator& last, UpdateScoreLogic) const {
  return combineFastVector(first4, last4, first, last, kMaximumScore);
}

int MaxClassifier::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  return SerializeMembers(members_, emitter);
}

Classifier* MaxClassifier::clone() const {
  auto copy = std::make_unique<MaxClassifier>(width(), height());
  CloneMembers(members_, &copy->members_);
  return copy.release();
}

// ---- linear

LinearClassifier::LinearClassifier(const qx::yajl::Node& node) : CombiningClassifier(node["width"].Int(), node["height"].Int()) {
  // The base gets only the window size; the members are read here because each must be paired with
  // its alpha.
  const qx::yajl::Node list = node["clList"];
  if (!list.IsArray()) return;
  const qx::yajl::Node alphaList = node["alphaList"];
  for (size_t i = 0; i < list.Length(); ++i) {
    const qx::yajl::Node element = list[i];
    OwnedClassifier member(Classifier::create(element, ""));
    // The alpha is looked up by the element's own index, so a skipped element does not shift the
    // pairs: if element 1 yields no classifier, element 2 still gets alphaList[2].
    const double alpha = alphaList[i].Double();
    if (!member) continue;
    // The check is made here as well as in append so that its message can be thrown again for the
    // JSON element that caused it.
    try {
      CheckMemberWindow(*member, width_, height_);
    } catch (const std::invalid_argument& error) {
      element.ThrowInvalidArgument(error.what());
    }
    append(member.get(), static_cast<float>(alpha));
    // Ownership passes to the list only once append has succeeded; if it throws, the local owner
    // frees the member.
    member.release();
  }
}

void LinearClassifier::append(Classifier* member, float alpha) {
  CheckMemberWindow(*member, width_, height_);
  // Room for the alpha is made before the member is stored, so the push_back below cannot throw
  // and both lists keep the same length.
  alphas_.reserve(alphas_.size() + 1);
  members_.append(member);
  alphas_.push_back(alpha);
}

bool LinearClassifier::evaluate(float* score, int x, int y) const {
  float sum = 0.0f;
  bool result = true;
  for (size_t i = 0; i < members_.size(); ++i) {
    float s = 0.0f;
    result = members_[i].evaluate(&s, x, y) && result;
    // Alphas 0.5 and 2 with scores 4 and -0.5 give 2 - 1 = 1.
    const float product = alphas_[i] * s;
    sum = sum + product;
  }
  *score = sum;
  return result;
}

// Range evaluation is not offered: the candidates stay untouched and the result is false, which
// ScanScales reports as BAD_STATE.
bool LinearClassifier::evaluateFast(CandidateIterator, CandidateIterator, UpdateScoreLogic) const { return false; }

bool LinearClassifier::evaluateFastVector(Candidate4Iterator, Candidate4Iterator&, CandidateIterator,
                                          CandidateIterator&, UpdateScoreLogic) const {
  return false;
}

// Shared answer of both serialize overloads; nothing is written.
int LinearClassifier::writeNothing() const { return NOT_IMPLEMENTED; }

int LinearClassifier::serialize(std::ostream&) const { return writeNothing(); }

int LinearClassifier::serialize(qx::yajl::Emitter&) const { return writeNothing(); }

// Members go through append one by one so that each takes its alpha along.
Classifier* LinearClassifier::clone() const {
  auto copy = std::make_unique<LinearClassifier>(width(), height());
  for (size_t i = 0; i < members_.size(); ++i) {
    OwnedClassifier member(members_[i].clone());
    copy->append(member.get(), alphas_[i]);
    member.release();
  }
  return copy.release();
}

// ---- additive

bool AdditiveClassifier::canBeExpanded(double factor) const {
  if (factor < 1.0) return false;
  for (Classifier* member : members_.all()) {
    if (!member->canBeExpanded(factor)) return false;
  }
  return true;
}

// An empty classifier is refused, unlike in CascadeClassifier. All members are asked before one is
// changed, so they do not end up expanded in part.
bool AdditiveClassifier::expand(double factor) {
  if (members_.empty() || !canBeExpanded(factor)) return false;
  for (Classifier* member : members_.all()) member->expand(factor);
  LargestMemberWindow(members_, &width_, &height_);
  return true;
}

// Besides preparing the members, decides whether the one-pass route of sumStumps can be used. It
// needs every member to be a HaarStumpBase; a single other kind empties the list. The pointers in
// stumps_ are borrowed from members_.
bool AdditiveClassifier::prepare(ImagePool* pool) {
  const bool prepared = CombiningClassifier::prepare(pool);
  stumps_.clear();
  steps_.clear();
  for (Classifier* member : members_.all()) {
    const auto* stump = dynamic_cast<const HaarStumpBase*>(member);
    if (stump == nullptr) {
      stumps_.clear();
      break;
    }
    stumps_.push_back(stump);
  }
  steps_.resize(stumps_.size());
  return prepared;
}

// Scores all stumps in one pass. On false no score has been written, and the callers fall back to
// running the members one by one. The size comparison catches a member appended after prepare.
// This const method writes to steps_, so one object must not be evaluated by two threads at once.
bool AdditiveClassifier::sumStumps(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first,
                                   CandidateIterator last) const {
  if (stumps_.empty() || stumps_.size() != members_.size()) return false;
  for (size_t i = 0; i < stumps_.size(); ++i) {
    // The steps are run together over the same candidates, so all must share the stride of the
    // first.
    if (!stumps_[i]->makeStep(&steps_[i]) || steps_[i].stride != steps_[0].stride) return false;
  }
  // The first member replaces and the others add, whatever the caller's logic (as one by one).
  ScoreByStumpSteps(steps_.data(), steps_.size(), first4, last4, first, last, kReplaceScore);
  return true;
}

bool AdditiveClassifier::evaluate(float* score, int x, int y) const {
  float sum = 0.0f;
  bool result = true;
  for (Classifier* member : members_.all()) {
    float s = 0.0f;
    result = member->evaluate(&s, x, y) && result;
    sum = sum + s;
  }
  *score = sum;
  return result;
}

// An empty record range is passed so that only the singles are scored.
bool AdditiveClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
  if (sumStumps(Candidate4Iterator{}, Candidate4Iterator{}, first, last)) return true;
  return combineFast(first, last, kAddScore);
}

bool AdditiveClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                            CandidateIterator first, CandidateIterator& last,
                                            UpdateScoreLogic) const {
  // Both ends go in by value here, so this route leaves the caller's last4 and last where they
  // were.
  if (sumStumps(first4, last4, first, last)) return true;
  return combineFastVector(first4, last4, first, last, kAddScore);
}

int AdditiveClassifier::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  // The members are written before the other keys, and a negative status returns at once without
  // them.
  if (const int status = SerializeMembers(members_, emitter); status < 0) return status;
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  return 0;
}

// The stump list is not copied, so the copy uses the member-by-member route until its own prepare
// has run.
Classifier* AdditiveClassifier::clone() const {
  auto copy = std::make_unique<AdditiveClassifier>(width(), height());
  CloneMembers(members_, &copy->members_);
  return copy.release();
}

}  // namespace vesko
