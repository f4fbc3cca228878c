// Haar piecewise classifiers over one, two or three rectangles (see haar-piecewise.h for the
// codes and bins).
//
// Sums, means and codes are unsigned 32-bit on every path. The four-column pass loads four
// consecutive integral elements per corner, divides with libdivide's 128-bit form, converts the
// normalized numerators and denominators as unsigned numbers and truncates as cvttss2si does, so
// its columns equal the one-window path for every input; only the bin lookups go column by column.
#include "object-detection/haar-piecewise.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "object-detection/src/libdivide-sse.h"
#include "object-detection/src/rect-columns.h"

namespace vesko {
namespace {

using namespace detail;

// Widened to 64 bits before multiplying, so two large int sides cannot overflow ahead of the
// comparison with the limit.
int64_t AreaOf(const Rect<int>& r) { return int64_t{r.width} * r.height; }

// The areas the limits bound, for a model of that form.
template <int kRects>
bool WithinAreaLimits(const Rect<int> (&rects)[kRects], bool normalize) {
  // Enlarged rectangles need the same bounds the constructor puts on those it reads, since
  // enlarging multiplies the area by about the square of the factor.
  for (int i = 0; i < kRects; ++i) {
    if (rects[i].width <= 0 || rects[i].height <= 0 || AreaOf(rects[i]) > kMaxPiecewiseArea) return false;
  }
  // The normalized code multiplies the joint sum of rect0 and rect2 by 255 in 32 bits, so here
  // their areas count together and not one by one.
  if constexpr (kRects == 3) {
    if (normalize && AreaOf(rects[0]) + AreaOf(rects[2]) > kMaxPiecewiseArea) return false;
  }
  return true;
}

// trunc(q) as cvttss2si gives it, read as unsigned: out of the int32 range and NaN give 2^31.
uint32_t TruncatedCode(float q) { return static_cast<uint32_t>(simd::TruncateToInt32(q)); }

// Unsigned 32-bit columns to float, rounded once as the scalar conversion rounds: the high half
// times 2^16 is exact, so the one addition is the only rounding.
Scores4 UnsignedToFloat4(Sums4 v) {
  using Signed4 = simd::Vec<int32_t, 4>;
  // Both halves are below 2^16, so reading them as signed is harmless and their conversion is
  // exact. For v = 16777217 the halves give 16777216 and 1, and the addition rounds to 16777216,
  // just as a scalar conversion does.
  const Scores4 high = __builtin_convertvector(simd::BitCast<Signed4>(v >> 16), Scores4) * 65536.0f;
  const Scores4 low = __builtin_convertvector(simd::BitCast<Signed4>(v & 0xffffu), Scores4);
  return high + low;
}


}  // namespace

template <int kRects>
HaarPiecewiseClassifier<kRects>::HaarPiecewiseClassifier(const qx::yajl::Node& node) : Feature(node) {
  this->preproc_ = node["preproc"].String();
  for (int i = 0; i < kRects; ++i) {
    const char* key = this->readRect(node, i);
    // A zero area would end the process in the divider set-up; a larger one lets sums wrap.
    if (rects_[i].width <= 0 || rects_[i].height <= 0) {
      node[key].ThrowInvalidArgument("rectangle without positive width and height");
    }
    if (AreaOf(rects_[i]) > kMaxPiecewiseArea) {
      node[key].ThrowInvalidArgument("rectangle area " + std::to_string(AreaOf(rects_[i])) + " above " +
                                     std::to_string(kMaxPiecewiseArea));
    }
  }
  // Same joint limit as in WithinAreaLimits, but reported against a key of the model.
  if constexpr (kRects == 3) {
    if (normalize_ && AreaOf(rects_[0]) + AreaOf(rects_[2]) > kMaxPiecewiseArea) {
      node["rect2"].ThrowInvalidArgument("areas of rect0 and rect2 together above " +
                                         std::to_string(kMaxPiecewiseArea));
    }
  }
  const qx::yajl::Node bins = node["bins"];
  if (!bins.IsArray()) bins.ThrowInvalidArgument("node not an array");
  // Every lookup reads at least bins_[0], so an empty list has to be refused here; the scoring
  // loops do not test for it.
  if (bins.Length() == 0) bins.ThrowInvalidArgument("no bins");
  bins_.reserve(bins.Length());
  for (size_t i = 0; i < bins.Length(); ++i) bins_.push_back(ReadFloat(bins[i]));
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::planExpansion(double factor, ExpansionPlan<kRects>* plan) const {
  // The order matters: PlanExpansion fills the plan only when it succeeds, and only then may its
  // rectangles be read. Passing true makes it refuse rectangles that have no area. A plan that
  // fails the second test has already been written, so callers must go by the result.
  return PlanExpansion(factor, this->width_, this->height_, rects_, true, plan) &&
         WithinAreaLimits(plan->rects, normalize_);
}

template <int kRects>
uint32_t HaarPiecewiseClassifier<kRects>::codeOf(const uint32_t (&sums)[kRects]) const {
  // With one rectangle the code is simply its mean, the sum divided by the area.
  if constexpr (kRects == 1) {
    return detail::Quotient(sums[0], dividers_[0]);
  } else if (normalize_) {
    uint32_t inner = sums[0];
    // The added 1 keeps the divisor above zero when all sums are 0. Sums of 300 and 99 give 255 *
    // 300 / 400 = 191.25, so code 191.
    uint32_t total = sums[0] + sums[1] + 1u;
    if constexpr (kRects == 3) {
      inner += sums[2];
      total += sums[2];
    }
    return TruncatedCode(static_cast<float>(255u * inner) / static_cast<float>(total));
  } else {
    // Adding 255 before subtracting keeps the unsigned value from wrapping while m1 is at most
    // 255; the shift or the division by 3 then brings the code back to 0 .. 255. Means 200 and 100
    // give 355 >> 1 = 177; with a third mean of 50 they give 405 / 3 = 135.
    const uint32_t m0 = detail::Quotient(sums[0], dividers_[0]);
    const uint32_t m1 = detail::Quotient(sums[1], dividers_[1]);
    if constexpr (kRects == 2) {
      return (m0 + 255u - m1) >> 1;
    } else {
      return (m0 + 255u - m1 + detail::Quotient(sums[2], dividers_[2])) / 3u;
    }
  }
}

template <int kRects>
uint32_t HaarPiecewiseClassifier<kRects>::approximateBin(const uint32_t (&sums)[kRects]) const {
  const uint32_t n = static_cast<uint32_t>(bins_.size());
  if constexpr (kRects == 2) {
    if (normalize_) {
      // Goes from the ratio straight to the bin without first truncating to a code, so it can land
      // one bin away from the exact path. With two bins and sums 1 and 0 it gives 2 / 2 = bin 1,
      // while the exact path gives code 127 and 254 >> 8 = bin 0.
      const uint32_t numerator = n * sums[0];
      const uint32_t denominator = sums[0] + sums[1] + 1u;
      assert(denominator != 0);
      // floor(a / b) for 32-bit a and b >= 1: the double quotient is correctly rounded and
      // b * (floor + 1) <= a + b < 2^53, so it never rounds up to the next integer. Cheaper
      // than the integer division on the machines we run on.
      return static_cast<uint32_t>(static_cast<double>(numerator) / static_cast<double>(denominator));
    }
  }
  // Scales a code of 0 .. 255 to a bin of 0 .. n - 1: with ten bins, code 255 gives 2550 >> 8 = 9.
  // A code of 256 would already index past the end.
  return (codeOf(sums) * n) >> 8;
}

template <int kRects>
uint32_t HaarPiecewiseClassifier<kRects>::code(int x, int y) const {
  // Reads integral_ without testing bound(), so callers must do that first, as evaluate does. That
  // the window lies inside the image is only asserted.
  uint32_t sums[kRects];
  for (int i = 0; i < kRects; ++i) {
    assert(RectangleInsideIntegral(*integral_, x, y, 1, rects_[i]));
    sums[i] = RectangleSum(*integral_, x, y, rects_[i]);
  }
  return codeOf(sums);
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::evaluate(float* score, int x, int y) const {
  // An unbound classifier leaves the score untouched.
  if (!bound()) return false;
  *score = bins_[(code(x, y) * static_cast<uint32_t>(bins_.size())) >> 8];
  return true;
}

template <int kRects>
template <int kLogic, bool kApproximate>
void HaarPiecewiseClassifier<kRects>::runSingles(CandidateIterator first, CandidateIterator last) const {
  const DizImg& integral = *integral_;
  const uint32_t n = static_cast<uint32_t>(bins_.size());
  for (; first != last; ++first) {
    uint32_t sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      assert(RectangleInsideIntegral(integral, first->x, first->y, 1, rects_[i]));
      sums[i] = RectangleSum(integral, first->x, first->y, rects_[i]);
    }
    // Both template arguments are fixed at compile time, so the choice of bin formula and of score
    // logic costs no branch per candidate.
    const uint32_t bin = kApproximate ? approximateBin(sums) : (codeOf(sums) * n) >> 8;
    first->score = UpdateScore(first->score, bins_[bin], static_cast<UpdateScoreLogic>(kLogic));
  }
}

template <int kRects>
template <bool kApproximate>
bool HaarPiecewiseClassifier<kRects>::dispatchSingles(CandidateIterator first, CandidateIterator last,
                                                      UpdateScoreLogic logic) const {
  if (!bound()) return false;
  // The type of k carries the logic as a constant, which turns the runtime value into a template
  // argument for the loop.
  WithLogic(logic, [&](auto k) { this->template runSingles<decltype(k)::value, kApproximate>(first, last); });
  return true;
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::evaluateFast(CandidateIterator first, CandidateIterator last,
                                                   UpdateScoreLogic logic) const {
  return dispatchSingles<false>(first, last, logic);
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                                                   UpdateScoreLogic logic) const {
  // Only the two-rectangle kind has a shortcut in approximateBin; for the others it would repeat
  // the exact formula, so they share the exact loop.
  if constexpr (kRects == 2) {
    return dispatchSingles<true>(first, last, logic);
  } else {
    return evaluateFast(first, last, logic);
  }
}

template <int kRects>
template <int kLogic>
void HaarPiecewiseClassifier<kRects>::runRecords(Candidate4Iterator first4, Candidate4Iterator last4) const {
  const DizImg& integral = *integral_;
  const auto n = static_cast<uint32_t>(bins_.size());
  libdivide::libdivide_u32_t dividers[kRects];
  for (int i = 0; i < kRects; ++i) dividers[i] = detail::ToLibdivide(dividers_[i]);
  // The scalar path divides by 3 directly; the columns need a divider for it, made once ahead of
  // the loop like those of the areas.
  const libdivide::libdivide_u32_t byThree = detail::ToLibdivide(MakeAreaDivider(3));
  for (; first4 != last4; ++first4) {
    const int x = first4->x;
    const int y = first4->y;
    Sums4 sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      // Column j belongs to the window at x + j, so the rectangles must fit for all four positions
      // x .. x + 3.
      assert(RectangleInsideIntegral(integral, x, y, 4, rects_[i]));
      sums[i] = Sum4At(WindowBase(integral, x, y), OffsetsOf(rects_[i], integral.stride));
    }
    Sums4 code;
    if constexpr (kRects == 1) {
      code = Quotient4(sums[0], dividers[0]);
    } else if (normalize_) {
      // Mirrors the normalized branch of codeOf step by step; a change to either must be made in
      // both, or records and singles would score differently.
      Sums4 inner = sums[0];
      Sums4 total = sums[0] + sums[1] + 1u;
      if constexpr (kRects == 3) {
        inner += sums[2];
        total += sums[2];
      }
      const Scores4 q = UnsignedToFloat4(inner * 255u) / UnsignedToFloat4(total);
      code = simd::BitCast<Sums4>(simd::TruncateToInt32(q));
    } else {
      // Unsigned columns wrap like the scalar sums, so adding the third mean after this difference
      // still gives the numerator codeOf divides by 3.
      const Sums4 twoRects = Quotient4(sums[0], dividers[0]) + 255u - Quotient4(sums[1], dividers[1]);
      if constexpr (kRects == 2) {
        code = twoRects >> 1;
      } else {
        code = Quotient4(twoRects + Quotient4(sums[2], dividers[2]), byThree);
      }
    }
    const Sums4 bin = (code * n) >> 8;
    const Scores4 value = {bins_[bin[0]], bins_[bin[1]], bins_[bin[2]], bins_[bin[3]]};
    simd::Store(first4->score, Update4<kLogic>(simd::Load<Scores4>(first4->score), value));
  }
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4,
                                                      UpdateScoreLogic logic) const {
  if (!bound()) return false;
  WithLogic(logic, [&](auto k) { this->template runRecords<decltype(k)::value>(first4, last4); });
  return true;
}

template <int kRects>
bool HaarPiecewiseClassifier<kRects>::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                                         CandidateIterator first, CandidateIterator& last,
                                                         UpdateScoreLogic logic) const {
  // Once the records have been scored the classifier is known to be bound, so the result of
  // evaluateFast needs no test. Neither end iterator is changed.
  if (!evaluateRecords(first4, last4, logic)) return false;
  evaluateFast(first, last, logic);
  return true;
}

template <int kRects>
int HaarPiecewiseClassifier<kRects>::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  this->emitCommonKeys(emitter);
  // A negative status ends the output before the bins are written.
  if (const int status = this->emitRects(emitter); status < 0) return status;
  emitter.EmitKey("bins");
  qx::yajl::Emitter::ArrayScope array(emitter);
  // Widening float to double is exact, so the bins lose nothing here.
  for (float bin : bins_) emitter.EmitDouble(bin);
  return 0;
}

template <int kRects>
std::string HaarPiecewiseClassifier<kRects>::type() const {
  return "haar" + std::to_string(kRects) + "PwClassifier";
}

template <int kRects>
Classifier* HaarPiecewiseClassifier<kRects>::clone() const {
  // The unique_ptr owns the copy until release, so an exception while the bins are copied leaks
  // nothing. The caller owns the returned pointer.
  auto copy = std::make_unique<HaarPiecewiseClassifier>(this->width(), this->height());
  copy->copyModel(*this);
  copy->bins_ = bins_;
  return copy.release();
}

// The member templates are defined in this source file, so a rectangle count can be used elsewhere
// only if it is instantiated here.
template class HaarPiecewiseClassifier<1>;
template class HaarPiecewiseClassifier<2>;
template class HaarPiecewiseClassifier<3>;

}  // namespace vesko
