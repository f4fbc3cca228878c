// Haar stump classifiers: one Haar-like feature over one, two or three rectangles of one pool
// integral image ("preproc"), turned into values[0] or values[1] by one threshold test.
//
// With sums S0, S1, S2 of the rectangles at the window and threshold t (all modulo 2^32, every
// comparison reading both sides as signed 32-bit numbers), the answer is values[0] when
//   one rectangle:           S > A * t                       (A = width * height of the rectangle)
//   two, normalize false:    S0 / A0 - S1 / A1 > 2t - 255      (unsigned quotients, floor)
//   two, normalize true:     255 * S0 > t * (S0 + S1 + 1)
//   three, normalize false:  S0 / A0 - S1 / A1 + S2 / A2 > 3t - 255
//   three, normalize true:   255 * (S0 + S2) > t * (S0 + S1 + S2 + 1)
// and values[1] otherwise (equality included).
//
// The rule for both sides of every comparison: they are read as signed 32-bit numbers on every
// path, evaluate, evaluateFast, the approximate pass (which is evaluateFast) and the four-window
// pass alike, for every form, so that one window of one model gets one verdict whichever path
// judges it. The readings part only where a side reaches 2^31, as a negative threshold makes it
// do: a 3 x 3 one-rectangle stump with t = -1 over pixels of 100 compares 900 with -9 and answers
// values[0]; an unsigned reading would compare 900 with 2^32 - 9 and answer values[1].
//
// Model keys: "width", "height" (0 .. 32767), "rect" or "rect0", "rect1" ("rect2"), "threshold",
// "preproc", "values" (two numbers), and "normalize" (two and three rectangles). Checked on
// reading: rectangles with non-negative width and height and every pixel inside the window; a
// rectangle of area 0 where an area divider is needed (normalize false). A two- or
// three-rectangle stump with such a rectangle and normalize true reads fine but cannot be
// expanded (its expansion makes dividers).
//
// prepare answers false for a pool image name the pool cannot make; the evaluations answer
// false, scores untouched, while the bound integral image has no pixels. Candidate positions
// follow the contract of classifier.h.
//
// Column passes: records go two at a time (eight columns), singles eight at a time. A stump whose
// two values have the same bits reads no sums on any path, so its reach() is none. Several
// stumps can score the same candidates in one pass (ScoreByStumpSteps), which is how an additive
// classifier of stumps runs: the sum of their values in member order, the first replacing,
// exactly as member after member would.
#ifndef OBJECT_DETECTION_HAAR_STUMP_H
#define OBJECT_DETECTION_HAAR_STUMP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "object-detection/classifier.h"
#include "object-detection/haar-feature-classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

namespace vesko {

// How a stump decides, as the column passes tell the forms apart.
enum class StumpForm : uint8_t {
  kConstant,  // both values the same bits: nothing to read
  kOne,
  kTwo,
  kTwoNormalized,
  kThree,
  kThreeNormalized,
};

// One stump made ready for a column pass over its bound integral image: corner offsets (a, b, c, d
// per rectangle, bytes from a window's own integral element) for the image's current stride,
// and the operands of the decision. Made anew for every pass, since a pool update may move the
// integral image or change its stride.
struct StumpStep {
  const DizImg* integral = nullptr;  // for the debug builds' check of candidate positions
  const uint8_t* data = nullptr;     // the integral image's first element
  ptrdiff_t stride = 0;              // bytes per integral row
  int rectCount = 0;
  Rect<int> rects[3];
  ptrdiff_t corners[3][4] = {};
  AreaDivider dividers[3];  // the forms that divide by areas
  int32_t bound = 0;        // right side of the compare: area * t (one), rects * t - 255 (divided)
  int32_t threshold = 0;    // normalized forms
  float values[2] = {0.0f, 0.0f};
  StumpForm form = StumpForm::kConstant;
};

// Scores every column of [first4, last4) and every single of [first, last) (active flags aside)
// with the sum of the steps' values, float, in step order, the first replacing; the sum enters
// each score by logic. count >= 1 and every step has the same stride.
void ScoreByStumpSteps(const StumpStep* steps, size_t count, Candidate4Iterator first4, Candidate4Iterator last4,
                       CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic);

// What the three stump kinds offer to the classifiers that run several stumps in one pass.
class HaarStumpBase : public Classifier {
 public:
  // The stump's step for a pass over the current frame; false (step untouched) while the bound
  // integral image has no pixels.
  virtual bool makeStep(StumpStep* step) const = 0;
};

template <int kRects>
class HaarStumpClassifier final : public HaarFeatureClassifier<HaarStumpBase, kRects> {
  using Feature = HaarFeatureClassifier<HaarStumpBase, kRects>;

 public:
  // Window size only; everything else zero or empty. Used by clone.
  HaarStumpClassifier(int width, int height) : Feature(width, height) {}
  explicit HaarStumpClassifier(const qx::yajl::Node& node);

  bool evaluate(float* score, int x, int y) const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return this->serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override;
  Classifier* clone() const override;
  // None for a stump whose two values have the same bits: its answer needs no sums.
  WindowReach reach() const override;
  bool makeStep(StumpStep* step) const override;

  int threshold() const { return threshold_; }
  float value(int i) const { return values_[i]; }

  // The column pass over records alone; evaluateRecordsScalar is its reference. Both score every
  // column whatever the active flags say.
  bool evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) const;

 private:
  using Feature::dividers_;
  using Feature::integral_;
  using Feature::normalize_;
  using Feature::rects_;

  // Whether both values have the same bits, so that no sum is read.
  bool constant() const { return std::memcmp(&values_[0], &values_[1], sizeof(float)) == 0; }
  // The decision from the rectangle sums.
  bool decide(const uint32_t (&sums)[kRects]) const;
  void makeDerived() override;
  bool planExpansion(double factor, ExpansionPlan<kRects>* plan) const override;
  bool bound() const override { return integral_ != nullptr && integral_->data != nullptr; }

  int32_t area_ = 0;  // one rectangle
  float values_[2] = {0.0f, 0.0f};
  int32_t threshold_ = 0;
};

using Haar1StumpClassifier = HaarStumpClassifier<1>;
using Haar2StumpClassifier = HaarStumpClassifier<2>;
using Haar3StumpClassifier = HaarStumpClassifier<3>;

extern template class HaarStumpClassifier<1>;
extern template class HaarStumpClassifier<2>;
extern template class HaarStumpClassifier<3>;

}  // namespace vesko

#endif  // OBJECT_DETECTION_HAAR_STUMP_H
