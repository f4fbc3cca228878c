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
// and values[1] otherwise (equality included). The signed reading is the one of the four-window
// pass; the single-window forms use it too, so every path answers every window alike.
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
#ifndef OBJECT_DETECTION_HAAR_STUMP_H
#define OBJECT_DETECTION_HAAR_STUMP_H

#include <set>
#include <string>

#include "object-detection/classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

namespace vesko {

template <int kRects>
class HaarStumpClassifier final : public Classifier {
  static_assert(kRects >= 1 && kRects <= 3);

 public:
  static constexpr bool kHasNormalize = kRects > 1;

  // Window size only; everything else zero or empty. Used by clone.
  HaarStumpClassifier(int width, int height);
  explicit HaarStumpClassifier(const qx::yajl::Node& node);

  bool canBeExpanded(double factor) const override;
  bool expand(double factor) override;
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override;
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override { return {preproc_}; }
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override;
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override;
  Classifier* clone() const override;

  const Rect<int>& rect(int i) const { return rects_[i]; }
  int threshold() const { return threshold_; }
  float value(int i) const { return values_[i]; }
  bool normalize() const { return normalize_; }
  const std::string& preproc() const { return preproc_; }

  // The four-lane pass over records alone, and the same arithmetic one lane at a time (the
  // reference of the parity tests); both score every lane whatever the active flags say.
  bool evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) const;
  bool evaluateRecordsScalar(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) const;

 private:
  // The decision from the rectangle sums.
  bool decide(const uint32_t (&sums)[kRects]) const;
  template <int kLogic>
  void runSingles(CandidateIterator first, CandidateIterator last) const;
  template <int kLogic>
  void runRecords(Candidate4Iterator first4, Candidate4Iterator last4) const;
  void makeDerived();
  bool bound() const { return integral_ != nullptr && integral_->data != nullptr; }

  const DizImg* integral_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  Rect<int> rects_[kRects];
  AreaDivider dividers_[kRects];  // two and three rectangles, normalize false or expanded
  int32_t area_ = 0;              // one rectangle
  std::string preproc_;
  float values_[2] = {0.0f, 0.0f};
  bool normalize_ = false;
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
