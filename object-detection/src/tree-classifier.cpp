// Tree classifier (see tree-classifier.h).
#include "object-detection/tree-classifier.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "object-detection/candidate-ranges.h"
#include "object-detection/model-nesting.h"
#include "object-detection/member-list.h"

namespace vesko {
namespace {

// Left: every response that does not go right.
constexpr ScoreNotAbove0 kGoesLeft{};

// Puts a part into a slot and destroys the one it held. The window check comes before any change:
// if it throws, the slot keeps its old part and the caller still owns the new one. A null part
// skips the check and just empties the slot.
template <class Part>
void Replace(Part*& slot, Part* part, int width, int height) {
  if (part != nullptr) CheckMemberWindow(*part, width, height);
  Classifier* old = slot;
  slot = part;
  Classifier::destroy(old);
}

// A branch: absent or null gives none; anything else is a tree node.
TreeClassifier* ReadBranch(const qx::yajl::Node& node, const char* key) {
  const qx::yajl::Node branch = node[key];
  if (!branch.IsSomething() || branch.IsNull()) return nullptr;
  // Stays alive through the constructor call below, which reads its own branches through this
  // function and so recurses once per tree level.
  ModelNesting level(branch);
  if (!branch.IsObject()) branch.ThrowInvalidArgument("tree branch is not an object");
  return new TreeClassifier(branch);
}

}  // namespace

TreeClassifier::TreeClassifier(const qx::yajl::Node& node)
    : width_(node["width"].Int()), height_(node["height"].Int()) {
  try {
    OwnedClassifier central(Classifier::create(node["centralCl"], ""));
    if (!central) node.ThrowInvalidArgument("tree node without a central classifier");
    // The setter may throw on a window mismatch, so the local owner lets go only after it has
    // returned. Both branches follow the same pattern.
    setCentral(central.get());
    central.release();
    std::unique_ptr<TreeClassifier> left(ReadBranch(node, "leftCl"));
    if (left) setLeft(left.get());
    left.release();
    std::unique_ptr<TreeClassifier> right(ReadBranch(node, "rightCl"));
    if (right) setRight(right.get());
    right.release();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the parts already
    // taken over are destroyed here.
    setCentral(nullptr);
    setLeft(nullptr);
    setRight(nullptr);
    throw;
  }
}

TreeClassifier::~TreeClassifier() {
  Classifier::destroy(central_);
  Classifier* right = right_;
  Classifier::destroy(right);
  Classifier* left = left_;
  Classifier::destroy(left);
}

void TreeClassifier::setCentral(Classifier* central) { Replace(central_, central, width_, height_); }

void TreeClassifier::setLeft(TreeClassifier* left) { Replace(left_, left, width_, height_); }

void TreeClassifier::setRight(TreeClassifier* right) { Replace(right_, right, width_, height_); }

bool TreeClassifier::prepare(ImagePool* pool) {
  bool prepared = central_ != nullptr && central_->prepare(pool);
  // The call stands before && so that a branch is prepared even when an earlier part failed. A
  // missing central classifier makes the result false, but the branches are still prepared.
  if (left_ != nullptr) prepared = left_->prepare(pool) && prepared;
  if (right_ != nullptr) prepared = right_->prepare(pool) && prepared;
  return prepared;
}

std::set<std::string> TreeClassifier::preprocs() const {
  std::set<std::string> names;
  if (central_ != nullptr) names = central_->preprocs();
  if (left_ != nullptr) names.merge(left_->preprocs());
  if (right_ != nullptr) names.merge(right_->preprocs());
  return names;
}

WindowReach TreeClassifier::reach() const {
  // Covers the central classifier and both branches, since which branch a window takes is known
  // only after scoring.
  WindowReach reads;
  if (central_ != nullptr) reads = central_->reach();
  if (left_ != nullptr) reads.include(left_->reach());
  if (right_ != nullptr) reads.include(right_->reach());
  return reads;
}

bool TreeClassifier::evaluateNone(float* score, int x, int y) const { return central_->evaluate(score, x, y); }

bool TreeClassifier::evaluateLeft(float* score, int x, int y) const {
  const bool r = central_->evaluate(score, x, y);
  // The left branch runs when the central classifier accepts and its score goes left; it then
  // writes its own score over the central one. Otherwise the central answer and score stand.
  if (!kGoesLeft(*score) || !r) return r;
  return left_->evaluate(score, x, y);
}

bool TreeClassifier::evaluateRight(float* score, int x, int y) const {
  const bool r = central_->evaluate(score, x, y);
  if (!kGoesLeft(*score) && r) return right_->evaluate(score, x, y);
  return r;
}

bool TreeClassifier::evaluateBoth(float* score, int x, int y) const {
  // A central rejection ends the walk before either branch is asked.
  if (!central_->evaluate(score, x, y)) return false;
  return kGoesLeft(*score) ? left_->evaluate(score, x, y) : right_->evaluate(score, x, y);
}

// Picks the form that matches the branches present. On a side without a branch the central answer
// is final. Without a central classifier the result is false and the score is left unwritten.
bool TreeClassifier::evaluate(float* score, int x, int y) const {
  if (central_ == nullptr) return false;
  if (left_ == nullptr) return right_ == nullptr ? evaluateNone(score, x, y) : evaluateRight(score, x, y);
  return right_ == nullptr ? evaluateLeft(score, x, y) : evaluateBoth(score, x, y);
}

bool TreeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
  if (central_ == nullptr) return false;
  bool result = central_->evaluateFast(first, last, kReplaceScore);
  // Left-going candidates move to the front, so each branch gets one contiguous range. Where a
  // branch is absent, its range keeps the central scores.
  const CandidateIterator mid =
      TwoEndedPartition(first, last, [](const ObjectCandidate& c) { return kGoesLeft(c.score); });
  if (left_ != nullptr) result = left_->evaluateFast(first, mid, kReplaceScore) && result;
  if (right_ != nullptr) result = right_->evaluateFast(mid, last, kReplaceScore) && result;
  return result;
}

// Range evaluation over records of four columns plus single candidates. Records that lean clearly
// to one side stay whole for that branch, while stray columns and evenly split records become
// singles. Both end iterators are in-out: they come back marking the records and singles that
// remain. The storage behind the singles must have room beyond last for the columns taken out of
// records.
bool TreeClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                        CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
  if (central_ == nullptr) return false;
  bool result = central_->evaluateFastVector(first4, last4, first, last, kReplaceScore);
  const CandidateIterator m =
      TwoEndedPartition(first, last, [](const ObjectCandidate& c) { return kGoesLeft(c.score); });
  // Three or four left-going columns keep a record on the left side. The next partition collects
  // the right-leaning ones up to b, which leaves the two-and-two records from b to last4.
  const Candidate4Iterator a =
      TwoEndedPartition(first4, last4, [](const ObjectCandidate4& r) { return CountLowColumns(r, kGoesLeft) >= 3; });
  const Candidate4Iterator b =
      TwoEndedPartition(a, last4, [](const ObjectCandidate4& r) { return CountHighColumns(r, kGoesLeft) >= 3; });
  // Room for every column the left side may still turn into a single.
  ptrdiff_t k = m - first;
  // Counts left columns even in records that stay whole, because the left branch may itself split
  // them later. With 3 left singles, 2 right singles and records holding 3 and 2 left columns, k
  // is 8: the right singles move to slots 8 and 9, and slots 3 to 7 stay free.
  for (Candidate4Iterator r = first4; r != last4; ++r) k += CountLowColumns(*r, kGoesLeft);
  const CandidateIterator p = first + k;
  // The target lies at or behind the source and may overlap it, so the move runs from the back.
  std::move_backward(m, last, p + (last - m));
  CandidateIterator rightEnd = p + (last - m);
  CandidateIterator leftEnd = m;
  ExtractColumns(first4, a, a, b, b, last4, leftEnd, rightEnd, kGoesLeft);

  Candidate4Iterator leftRecordsEnd = a;
  // Skipped when the left side has neither records nor singles. The branch receives its ends by
  // reference and may change them.
  if (left_ != nullptr && (a != first4 || leftEnd != first)) {
    result = left_->evaluateFastVector(first4, leftRecordsEnd, first, leftEnd, kReplaceScore) && result;
  }
  Candidate4Iterator rightRecordsEnd = b;
  if (right_ != nullptr && (b != a || rightEnd != p)) {
    result = right_->evaluateFastVector(a, rightRecordsEnd, p, rightEnd, kReplaceScore) && result;
  }
  // Closes the gap between the two sides: right records go directly behind the remaining left
  // ones. The evenly split records drop out, as their columns now live among the singles, which
  // are joined the same way next.
  last4 = std::move(a, rightRecordsEnd, leftRecordsEnd);
  last = std::move(p, rightEnd, leftEnd);
  return result;
}

int TreeClassifier::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  const std::pair<const char*, const Classifier*> parts[] = {
      {"centralCl", central_}, {"leftCl", left_}, {"rightCl", right_}};
  for (const auto& [key, part] : parts) {
    // An absent part gets no key, which ReadBranch reads back as no branch.
    if (part == nullptr) continue;
    emitter.EmitKey(key);
    if (const int status = part->serialize(emitter); status < 0) return status;
  }
  return 0;
}

Classifier* TreeClassifier::clone() const {
  auto copy = std::make_unique<TreeClassifier>(width(), height());
  if (central_ != nullptr) copy->setCentral(central_->clone());
  // The cast holds because a tree node's clone is built as a TreeClassifier.
  if (left_ != nullptr) copy->setLeft(static_cast<TreeClassifier*>(left_->clone()));
  if (right_ != nullptr) copy->setRight(static_cast<TreeClassifier*>(right_->clone()));
  return copy.release();
}

}  // namespace vesko
