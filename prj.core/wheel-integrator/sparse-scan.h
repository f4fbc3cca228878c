// tro::wi::nextWhere: the first element of a row from a given column on that a test accepts.
// X-t images and their label images are mostly zero, so the searches' row scans spend their time
// passing over empty stretches; the vector form tests a register of elements at once and hands
// the first accepted slot back, the scalar form is the rule and finishes every row. Both forms
// give the same column (kVector = false runs the scalar form alone, for tests).
//
// A test is a functor with a scalar `bool operator()(T)` and a vector `unsigned operator()(Vec<T>)`
// that answers the accepted slots as bits (slot k as bit k), the same test on every slot.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "nyrimgprc/simd.h"

namespace tro::wi {

namespace simd = nyrimgprc::simd;

// The first column in [from, width) whose element the test accepts, else width.
template <bool kVector = true, class T, class Test>
std::int32_t nextWhere(const T* row, std::int32_t from, std::int32_t width, Test test) {
  std::int32_t x = from;
  if constexpr (kVector) {
    using V = simd::Vec<T>;
    constexpr auto kStep = static_cast<std::int32_t>(simd::kSlots<T>);
    for (; x <= width - kStep; x += kStep)
      if (const unsigned slots = test(simd::LoadAt<V>(row, x)); slots != 0) return x + std::countr_zero(slots);
  }
  for (; x < width; ++x)
    if (test(simd::Get(row, x))) return x;
  return width;
}

// An element other than 0: a label, or a pixel of a binary image.
template <class T>
struct Nonzero {
  bool operator()(T x) const { return x != 0; }
  unsigned operator()(simd::Vec<T> x) const { return simd::MaskBits(x != simd::Vec<T>{}); }
};

// A real greater than a real threshold (double) compared exactly: with `floor` the largest float
// not above the threshold, x > threshold exactly when x > floor, since no float lies between the
// two. NaN passes no test, either as the element or as the threshold.
class GreaterThan {
 public:
  explicit GreaterThan(double threshold) {
    if (std::isnan(threshold)) {
      never_ = true;
      return;
    }
    constexpr float kLargest = std::numeric_limits<float>::max();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Outside the float range the conversion itself would be undefined.
    if (threshold >= kLargest) {
      floor_ = std::isinf(threshold) ? kInfinity : kLargest;
    } else if (threshold < -kLargest) {
      floor_ = -kInfinity;
    } else {
      floor_ = static_cast<float>(threshold);
      if (static_cast<double>(floor_) > threshold) floor_ = std::nextafter(floor_, -kInfinity);
    }
  }
  bool operator()(float x) const { return !never_ && x > floor_; }
  unsigned operator()(simd::Vec<float> x) const {
    return never_ ? 0u : simd::MaskBits(x > simd::Broadcast<simd::Vec<float>>(floor_));
  }

 private:
  float floor_ = 0.0f;
  bool never_ = false;
};

// A real that is not below a float threshold, as binarising tests it: NaN passes.
class NotBelow {
 public:
  explicit NotBelow(float threshold) : threshold_(threshold) {}
  bool operator()(float x) const { return !(x < threshold_); }
  unsigned operator()(simd::Vec<float> x) const {
    return simd::MaskBits(~(x < simd::Broadcast<simd::Vec<float>>(threshold_)));
  }

 private:
  float threshold_;
};

}  // namespace tro::wi
