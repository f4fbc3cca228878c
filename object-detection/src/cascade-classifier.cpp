// Cascade and parallel classifiers (see cascade-classifier.h). The two share every routine; the
// template flag picks which side of the score test goes on to the next member.
#include "object-detection/cascade-classifier.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <type_traits>

#include "object-detection/candidate-ranges.h"

namespace vesko {
namespace {

// Whether a member's score ends the walk.
template <bool kCascade>
bool Stops(float score) {
  // In a cascade, a score that ScoreAtMost0 accepts rejects the window, so the later members need
  // not run.
  if constexpr (kCascade) {
    return ScoreAtMost0{}(score);
  } else {
    // In a parallel chain the test is reversed: the first score above 0 settles the window, and
    // lower ones pass to the next member.
    return !ScoreNotAbove0{}(score);
  }
}

}  // namespace

template <bool kCascade>
ChainClassifier<kCascade>::ChainClassifier(const qx::yajl::Node& node)
    : width_(node["width"].Int()), height_(node["height"].Int()) {
  ReadMemberList(node, width_, height_, &members_);
}

// The window check comes before the list is touched, so when it throws the chain is as it was and
// the caller still holds the member.
template <bool kCascade>
void ChainClassifier<kCascade>::append(Classifier* member) {
  CheckMemberWindow(*member, width_, height_);
  members_.append(member);
}

template <bool kCascade>
template <int kCount>
bool ChainClassifier<kCascade>::walk(float* score, int x, int y) const {
  const std::vector<Classifier*>& members = members_.all();
  const int count = kCount > 0 ? kCount : static_cast<int>(members.size());
  for (int i = 0; i < count; ++i) {
    if (!members[i]->evaluate(score, x, y)) return false;
    if (Stops<kCascade>(*score)) return true;
  }
  return true;
}

template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate1(float* score, int x, int y) const { return walk<1>(score, x, y); }
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate2(float* score, int x, int y) const { return walk<2>(score, x, y); }
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate3(float* score, int x, int y) const { return walk<3>(score, x, y); }
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate4(float* score, int x, int y) const { return walk<4>(score, x, y); }
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate5(float* score, int x, int y) const { return walk<5>(score, x, y); }
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluateN(float* score, int x, int y) const { return walk<0>(score, x, y); }

// Picks the walk whose fixed count equals the number of members; from six on the count is read at
// run time. An empty chain returns false and leaves the score unwritten.
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluate(float* score, int x, int y) const {
  switch (members_.size()) {
    case 0: return false;
    case 1: return evaluate1(score, x, y);
    case 2: return evaluate2(score, x, y);
    case 3: return evaluate3(score, x, y);
    case 4: return evaluate4(score, x, y);
    case 5: return evaluate5(score, x, y);
    default: return evaluateN(score, x, y);
  }
}

// Scores a whole range member by member. After each member the settled candidates are moved to the
// front and first steps past them, so the next member sees a shorter range. This reorders the
// caller's candidates. With cascade scores 0.5, -1, 0.2 after the first member, the -1 goes to the
// front and the second member scores the other two.
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluateFast(CandidateIterator first, CandidateIterator last,
                                             UpdateScoreLogic logic) const {
  if (members_.empty()) return false;
  const std::vector<Classifier*>& members = members_.all();
  bool result = members[0]->evaluateFast(first, last, logic);
  for (size_t k = 1; k < members.size(); ++k) {
    CandidateIterator mid;
    if constexpr (kCascade) {
      mid = TwoEndedPartition(first, last, [](const ObjectCandidate& c) { return ScoreAtMost0{}(c.score); });
      // Member k - 1 gave the scores just tested, so its index is recorded as the stage that
      // rejected these candidates.
      for (CandidateIterator it = first; it != mid; ++it) it->stage = static_cast<int32_t>(k - 1);
    } else {
      mid = TwoEndedPartition(first, last, [](const ObjectCandidate& c) { return !ScoreNotAbove0{}(c.score); });
    }
    first = mid;
    // The call stands before "&& result", so a failure in one member does not keep the later ones
    // from running.
    result = members[k]->evaluateFast(first, last, logic) && result;
  }
  // Candidates that reached the last member all get its index as stage, whether it accepted them
  // or not; active tells the two apart. It is only set here, not cleared, so candidates must
  // arrive with it at 0.
  if constexpr (kCascade) {
    const int32_t lastStage = static_cast<int32_t>(members.size() - 1);
    for (; first != last; ++first) {
      first->stage = lastStage;
      if (!ScoreAtMost0{}(first->score)) first->active = 1;
    }
  }
  return result;
}

// The same narrowing for records of four columns plus single candidates. Both ends are references
// and move as the ranges shrink. Columns split off from records become singles, so the caller's
// storage needs spare room behind last. The last member's scores are not partitioned, so the final
// ranges can hold scores on either side of 0.
template <bool kCascade>
bool ChainClassifier<kCascade>::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                                   CandidateIterator first, CandidateIterator& last,
                                                   UpdateScoreLogic) const {
  if (members_.empty()) return false;
  // Low: the side that stays behind (cascade: rejected; parallel: going on).
  using Low = std::conditional_t<kCascade, ScoreAtMost0, ScoreNotAbove0>;
  const Low low;
  const std::vector<Classifier*>& members = members_.all();
  bool result = members[0]->evaluateFastVector(first4, last4, first, last, kReplaceScore);
  for (size_t k = 1; k < members.size(); ++k) {
    // Stay: singles and records whose fate is settled by this member.
    const auto staySingle = [&](const ObjectCandidate& c) { return kCascade ? low(c.score) : !low(c.score); };
    // Three or four settled columns keep the whole record behind; a lone column that goes on is
    // taken out as a single. For a cascade, -1, -2, 0.4, -3 stays and only 0.4 moves on. Two
    // against two fits neither test, and such a record is split up.
    const auto stayRecord = [&](const ObjectCandidate4& r) {
      return (kCascade ? CountLowColumns(r, low) : CountHighColumns(r, low)) >= 3;
    };
    const auto goRecord = [&](const ObjectCandidate4& r) {
      return (kCascade ? CountHighColumns(r, low) : CountLowColumns(r, low)) >= 3;
    };
    const CandidateIterator mid = TwoEndedPartition(first, last, staySingle);
    const Candidate4Iterator liveBegin = TwoEndedPartition(first4, last4, stayRecord);
    const Candidate4Iterator liveEnd = TwoEndedPartition(liveBegin, last4, goRecord);
    // Columns of the live and mixed records that stay behind take the g slots from mid.
    ptrdiff_t g = 0;
    for (Candidate4Iterator r = liveBegin; r != last4; ++r) {
      g += kCascade ? CountLowColumns(*r, low) : CountHighColumns(*r, low);
    }
    // Opens a gap of g slots at mid by shifting the singles that go on. The ranges overlap and the
    // target lies to the right, hence the backward move. With mid at 4, last at 10 and g of 3,
    // slots 4 to 9 move to 7 to 12 and 4 to 6 become free.
    std::move_backward(mid, last, last + g);
    CandidateIterator stayOut = mid;
    CandidateIterator goOut = last + g;
    if constexpr (kCascade) {
      ExtractColumns(first4, liveBegin, liveBegin, liveEnd, liveEnd, last4, stayOut, goOut, low);
    } else {
      // The low side comes first in the argument list. In a parallel chain the low records are the
      // live ones, so the record ranges and the two outputs change places.
      ExtractColumns(liveBegin, liveEnd, first4, liveBegin, liveEnd, last4, goOut, stayOut, low);
    }
    // Mixed records lie behind liveEnd and drop out here, since their columns now stand among the
    // singles.
    last4 = liveEnd;
    last = goOut;
    first4 = liveBegin;
    first = mid + g;
    // With nothing left to score, the remaining members are not called.
    if (first4 == last4 && first == last) return result;
    result = members[k]->evaluateFastVector(first4, last4, first, last, kReplaceScore) && result;
  }
  return result;
}

template <bool kCascade>
int ChainClassifier<kCascade>::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  return SerializeMembers(members_, emitter);
}

template <bool kCascade>
std::string ChainClassifier<kCascade>::type() const {
  // These strings go into the serialized form, so changing them changes the stored format.
  return kCascade ? "cascadeClassifier" : "parallelClassifier";
}

// Builds the concrete subclass, not the template base, so the copy keeps the subclass's own
// methods. The unique_ptr frees a half-filled copy if cloning a member throws; afterwards the
// caller owns the result.
template <bool kCascade>
Classifier* ChainClassifier<kCascade>::clone() const {
  using Kind = std::conditional_t<kCascade, CascadeClassifier, ParallelClassifier>;
  auto copy = std::make_unique<Kind>(width(), height());
  CloneMembers(members_, &copy->members_);
  return copy.release();
}

// The template bodies live in this source file, so other files can link only against the kinds
// instantiated here.
template class ChainClassifier<true>;
template class ChainClassifier<false>;

bool CascadeClassifier::canBeExpanded(double factor) const {
  if (factor < 1.0) return false;
  for (Classifier* stage : members_.all()) {
    if (!stage->canBeExpanded(factor)) return false;
  }
  return true;
}

// Every stage is asked before one is changed, so a refusal leaves no cascade with stages of mixed
// sizes. The window is then taken anew from the expanded members.
bool CascadeClassifier::expand(double factor) {
  if (!canBeExpanded(factor)) return false;
  for (Classifier* stage : members_.all()) stage->expand(factor);
  LargestMemberWindow(members_, &width_, &height_);
  return true;
}

// Collects the scores up to and including the rejecting one: 0.9, 0.4, -0.2 gives three answers
// and true. The list must come in empty. When a stage fails, the scores before it remain, so clear
// the list before trying again. A cascade without stages returns true with no answers.
bool CascadeClassifier::evaluateAndWriteAllAnswers(std::vector<float>& answers, int x, int y) const {
  if (!answers.empty()) return false;
  for (Classifier* stage : members_.all()) {
    float score = 0.0f;
    if (!stage->evaluate(&score, x, y)) return false;
    answers.push_back(score);
    if (ScoreAtMost0{}(score)) return true;
  }
  return true;
}

}  // namespace vesko
