// MergeImage kernels of the real types TYP_REAL32 and TYP_REAL64.
//
// IEEE 754 arithmetic in the element's own precision (a float kernel never widens to double):
// overflow gives an infinity, an invalid operation NaN, a / 0 a signed infinity. The sum of
// squares is fma(a, a, b * b) and the Euclidean norm its correctly rounded root; the minimum
// and maximum keep the first operand when the comparison fails; the power is the mathematics
// library's powf or pow. Bitwise codes have no kernel.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

template <>
struct RealVector<float> {
  using V = Vec<float>;
  static V Fma(V a, V b, V c) {
    return reinterpret_cast<V>(_mm256_fmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b),
                                               reinterpret_cast<__m256>(c)));
  }
  static V Sqrt(V a) { return reinterpret_cast<V>(_mm256_sqrt_ps(reinterpret_cast<__m256>(a))); }
};

template <>
struct RealVector<double> {
  using V = Vec<double>;
  static V Fma(V a, V b, V c) {
    return reinterpret_cast<V>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                               reinterpret_cast<__m256d>(c)));
  }
  static V Sqrt(V a) { return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(a))); }
};

template const MergeKernelSet<float>& MergeKernelsOf<float>(bool);
template const MergeKernelSet<double>& MergeKernelsOf<double>(bool);

}  // namespace nyrimgprc::merge
