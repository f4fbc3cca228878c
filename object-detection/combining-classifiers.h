// Max, linear and additive classifiers: every member scores every window, and the scores combine
// by maximum, weighted sum (float32 products, then float32 sums from 0) or sum (float32 from 0).
//
// evaluate: max starts from the lowest finite float and takes a member score only when it is
// greater (NaN never), so no members give -3.4028235e38; linear and additive give 0 with no
// members. Every member runs; the result is the AND of theirs.
//
// Fast passes (max and additive): member 0 runs with logic 2 and every later member with logic 1
// (max) or 0 (additive), whatever logic the caller passed, so the candidates' own scores carry
// the running maximum or sum; no members set every score to 0. The passes therefore differ from
// evaluate where the caller's logic would matter: a max or additive classifier after the first
// member of another one overwrites what that one built, a NaN score stays once it is there in a
// max classifier, and an empty max classifier gives 0. In the four-window pass every member gets
// the same ranges by reference, so a member that narrows them narrows them for the next. The
// linear classifier has no fast passes and no model writer (-3). An additive classifier whose
// members are all Haar stumps over integral images of one stride scores them together in one
// pass (see haar-stump.h), with the bits member after member gives.
//
// Model: "width", "height", "clList" (members inline or as file paths; each member's window must
// fit the composite's, else std::invalid_argument); linear also "alphaList", one number per
// "clList" element (required when "clList" has elements), a skipped member's weight dropped
// with it. The additive writer puts "clList" before "type", "width" and "height".
#ifndef OBJECT_DETECTION_COMBINING_CLASSIFIERS_H
#define OBJECT_DETECTION_COMBINING_CLASSIFIERS_H

#include <set>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/haar-stump.h"
#include "object-detection/member-list.h"

namespace vesko {

// What the three kinds share: size, members and their binding.
class CombiningClassifier : public Classifier {
 public:
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override { return PrepareAll(members_, pool); }
  std::set<std::string> preprocs() const override { return PreprocsOf(members_); }
  WindowReach reach() const override { return ReachOf(members_); }

  // Takes ownership of member (not on a throw); its window must fit, else std::invalid_argument.
  void append(Classifier* member);
  const MemberList& members() const { return members_; }

 protected:
  CombiningClassifier(int width, int height) : width_(width), height_(height) {}
  explicit CombiningClassifier(const qx::yajl::Node& node);

  // The max and additive fast passes, later members under laterLogic.
  bool combineFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic laterLogic) const;
  bool combineFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                         CandidateIterator& last, UpdateScoreLogic laterLogic) const;

  int width_;
  int height_;
  MemberList members_;
};

class MaxClassifier final : public CombiningClassifier {
 public:
  MaxClassifier(int width, int height) : CombiningClassifier(width, height) {}
  explicit MaxClassifier(const qx::yajl::Node& node) : CombiningClassifier(node) {}

  bool evaluate(float* score, int x, int y) const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "maxClassifier"; }
  Classifier* clone() const override;
};

class LinearClassifier final : public CombiningClassifier {
 public:
  LinearClassifier(int width, int height) : CombiningClassifier(width, height) {}
  explicit LinearClassifier(const qx::yajl::Node& node);

  bool evaluate(float* score, int x, int y) const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override;
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "linearClassifier"; }
  Classifier* clone() const override;

  // Takes ownership of member with its weight (not on a throw).
  void append(Classifier* member, float alpha);
  const std::vector<float>& alphas() const { return alphas_; }

 private:
  int writeNothing() const;

  std::vector<float> alphas_;
};

class AdditiveClassifier final : public CombiningClassifier {
 public:
  AdditiveClassifier(int width, int height) : CombiningClassifier(width, height) {}
  explicit AdditiveClassifier(const qx::yajl::Node& node) : CombiningClassifier(node) {}

  bool canBeExpanded(double factor) const override;
  bool expand(double factor) override;
  bool prepare(ImagePool* pool) override;
  bool evaluate(float* score, int x, int y) const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "additiveClassifier"; }
  Classifier* clone() const override;

 private:
  // The one-pass sum of the stump members; false when the members must run one by one (not all
  // stumps as of the last prepare, members appended since, an unbound stump, differing strides).
  bool sumStumps(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first,
                 CandidateIterator last) const;

  std::vector<const HaarStumpBase*> stumps_;  // the members, when all are stumps
  mutable std::vector<StumpStep> steps_;      // remade on every pass
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_COMBINING_CLASSIFIERS_H
