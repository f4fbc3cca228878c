// Haar piecewise classifiers: a feature code 0..255 from one, two or three rectangles of one pool
// integral image ("preproc"), mapped to one of n equal bins; the answer is that bin's entry of
// "bins".
//
// With sums S0, S1, S2 and floor means m0, m1, m2 of the rectangles (unsigned 32-bit), the code v
//   one rectangle:           m0
//   two, normalize false:    (m0 + 255 - m1) >> 1
//   two, normalize true:     trunc(float(255 * S0) / float(S0 + S1 + 1))
//   three, normalize false:  (m0 + 255 - m1 + m2) / 3
//   three, normalize true:   trunc(float(255 * (S0 + S2)) / float(S0 + S1 + S2 + 1))
// and the bin (v * n) >> 8. The approximate pass of the normalized two-rectangle form skips the
// code: its bin is (n * S0) / (S0 + S1 + 1) in unsigned 32-bit integers, which can be one bin
// above the exact one (n = 4, S0 = 1, S1 = 2: code 63, bin 0; approximately bin 1).
//
// The codes stay within 0..255, and so every bin within "bins", only while the pixels are 8-bit
// values of one channel and the sums cannot wrap. Hence, on reading (std::invalid_argument
// naming the key): "bins" not empty; every rectangle with positive width and height and its
// pixels inside the window; no rectangle area above kMaxPiecewiseArea, nor, in the normalized
// three-rectangle form, rect0 and rect2 together. canBeExpanded answers false when the enlarged
// model would break these limits. prepare answers false for a pool image name the pool cannot
// make; the evaluations answer false, scores untouched, while the bound integral image has no
// pixels or is not of one channel (an eight-channel pool image interleaves its sums). Candidate
// positions follow the contract of classifier.h.
#ifndef OBJECT_DETECTION_HAAR_PIECEWISE_H
#define OBJECT_DETECTION_HAAR_PIECEWISE_H

#include <cstdint>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/haar-feature-classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

namespace vesko {

// 255 * 255 * area stays below 2^31: the normalized numerators then convert to float alike on
// the scalar and the four-column paths, and no sum wraps.
inline constexpr int64_t kMaxPiecewiseArea = 33025;

template <int kRects>
class HaarPiecewiseClassifier final : public HaarFeatureClassifier<Classifier, kRects> {
  using Feature = HaarFeatureClassifier<Classifier, kRects>;

 public:
  // Window size only; everything else zero or empty. Used by clone.
  HaarPiecewiseClassifier(int width, int height) : Feature(width, height) {}
  explicit HaarPiecewiseClassifier(const qx::yajl::Node& node);

  bool evaluate(float* score, int x, int y) const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  // The two-rectangle form's own approximate pass; the others run evaluateFast.
  bool evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                    UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return this->serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override;
  Classifier* clone() const override;

  const std::vector<float>& bins() const { return bins_; }

  // The code of the window at (x, y) (bound classifier, window inside the image).
  uint32_t code(int x, int y) const;

  // The four-column pass over records alone; evaluateRecordsScalar is its reference. Both score
  // every column whatever the active flags say.
  bool evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) const;

 private:
  using Feature::dividers_;
  using Feature::integral_;
  using Feature::normalize_;
  using Feature::rects_;

  uint32_t codeOf(const uint32_t (&sums)[kRects]) const;
  uint32_t approximateBin(const uint32_t (&sums)[kRects]) const;
  template <int kLogic, bool kApproximate>
  void runSingles(CandidateIterator first, CandidateIterator last) const;
  template <bool kApproximate>
  bool dispatchSingles(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const;
  template <int kLogic>
  void runRecords(Candidate4Iterator first4, Candidate4Iterator last4) const;
  bool planExpansion(double factor, ExpansionPlan<kRects>* plan) const override;
  bool bound() const override {
    return integral_ != nullptr && integral_->data != nullptr && integral_->channels == 1;
  }

  std::vector<float> bins_;
};

using Haar1PwClassifier = HaarPiecewiseClassifier<1>;
using Haar2PwClassifier = HaarPiecewiseClassifier<2>;
using Haar3PwClassifier = HaarPiecewiseClassifier<3>;

extern template class HaarPiecewiseClassifier<1>;
extern template class HaarPiecewiseClassifier<2>;
extern template class HaarPiecewiseClassifier<3>;

}  // namespace vesko

#endif  // OBJECT_DETECTION_HAAR_PIECEWISE_H
