// Cascade and parallel classifiers: an ordered list of member classifiers that stops working on a
// window as soon as its fate is known.
//
// Cascade: a window goes from stage to stage while each scores it above 0 (NaN passes on as
// well); the first score of 0 or below rejects it, and its score is that stage's. Parallel: a
// window goes on while each member scores it not above 0 (NaN passes on); the first score above
// 0 accepts it. evaluate answers false for no members or a failing member; the fast passes run
// the remaining members after a failure and answer false.
//
// Fast passes. evaluateFast runs member 0 on the whole range with the caller's logic, then
// partitions the range it evaluated (cascade: low singles first, each given stage index k - 1;
// parallel: accepted singles first) and runs member k on the rest, empty or not; the cascade then
// marks the singles of the last range with stage n - 1 and sets the active flag of those not
// low. With logic 0 or 1 the partitions read the combined scores. evaluateFastVector always uses
// logic 2 and narrows records and singles between members (see candidate-ranges.h): after each
// member, records with three or more low active columns (parallel: high) stay in front, records
// with three or more columns going on form the next record range, the others are dissolved;
// minority columns become singles. The pass stops when nothing goes on. On return every window is
// an active column of [first4, last4) or a single of [first, last), scored by the last member
// that saw it.
//
// Room: the caller keeps, behind last, room for four singles per record of [first4, last4); no
// pass writes more than one single per active column.
//
// Model: "width", "height" (integers), "clList" (members inline or as file paths; each member's
// window must fit the composite's, else std::invalid_argument).
#ifndef OBJECT_DETECTION_CASCADE_CLASSIFIER_H
#define OBJECT_DETECTION_CASCADE_CLASSIFIER_H

#include <set>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/member-list.h"

namespace vesko {

template <bool kCascade>
class ChainClassifier : public Classifier {
 public:
  ChainClassifier(int width, int height) : width_(width), height_(height) {}
  explicit ChainClassifier(const qx::yajl::Node& node);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override { return PrepareAll(members_, pool); }
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override { return PreprocsOf(members_); }
  WindowReach reach() const override { return ReachOf(members_); }
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override;
  Classifier* clone() const override;

  // The walk of evaluate written out for one to five members, and as a loop.
  bool evaluate1(float* score, int x, int y) const;
  bool evaluate2(float* score, int x, int y) const;
  bool evaluate3(float* score, int x, int y) const;
  bool evaluate4(float* score, int x, int y) const;
  bool evaluate5(float* score, int x, int y) const;
  bool evaluateN(float* score, int x, int y) const;

  // Takes ownership of member (not on a throw); its window must fit, else std::invalid_argument.
  void append(Classifier* member);
  const MemberList& members() const { return members_; }

 protected:
  template <int kCount>
  bool walk(float* score, int x, int y) const;

  int width_;
  int height_;
  MemberList members_;
};

extern template class ChainClassifier<true>;
extern template class ChainClassifier<false>;

class CascadeClassifier final : public ChainClassifier<true> {
 public:
  using ChainClassifier<true>::ChainClassifier;

  bool canBeExpanded(double factor) const override;
  bool expand(double factor) override;

  // The score of every stage the walk reached, in order. False for a non-empty vector (nothing
  // changes) or a failing stage (the earlier scores stay).
  bool evaluateAndWriteAllAnswers(std::vector<float>& answers, int x, int y) const;
};

class ParallelClassifier final : public ChainClassifier<false> {
 public:
  using ChainClassifier<false>::ChainClassifier;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_CASCADE_CLASSIFIER_H
