// The working precision of a pair and the store of a value of that precision into the
// destination element: shared by the global kernels and the channel-mixing kernels, which use
// the same rule for the same pair of element types.
#ifndef NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_STORE_H
#define NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_STORE_H

#include <cstdint>
#include <type_traits>

#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/element-traits.h"

namespace nyrimgprc::lintransform {

// Single precision when both element types are among the 8- and 16-bit integers and Real32,
// double otherwise.
template <class T>
inline constexpr bool kNarrowSide = sizeof(T) <= 2 || std::is_same_v<T, float>;
template <class D, class S>
using WorkOf = std::conditional_t<kNarrowSide<D> && kNarrowSide<S>, float, double>;

// Reals store x (narrowed to float where P is double). Integers round half away from zero in
// P, then saturate by ordered comparisons made before any conversion (NaN fails them all) and
// truncate toward zero.
template <Element D, RealElement P>
inline D StoreAs(P x) {
  using DT = ElemTraits<D>;
  if constexpr (DT::kIsFloat) {
    return static_cast<D>(x);
  } else {
    const P r = x < P(0) ? x - P(0.5) : x + P(0.5);
    if constexpr (std::is_same_v<D, int64_t>) {
      // Tested from the non-negative side first, so NaN gives the maximum.
      constexpr P kTwoTo63 = convert::PowerOfTwo<P>(63);
      if (!(r < P(0))) return r < kTwoTo63 ? static_cast<D>(r) : DT::kMax;
      return r > -kTwoTo63 ? static_cast<D>(r) : DT::kMin;
    } else if constexpr (std::is_same_v<D, uint64_t>) {
      // The largest value, 2^64 - 1, has no double: the bound is 2^64 itself.
      if (r >= convert::PowerOfTwo<P>(64)) return DT::kMax;
      return r > P(0) ? static_cast<D>(r) : D(0);
    } else {
      if (r > static_cast<P>(DT::kMax)) return DT::kMax;
      if (r > static_cast<P>(DT::kMin)) return static_cast<D>(r);
      return DT::kMin;
    }
  }
}

}  // namespace nyrimgprc::lintransform

#endif  // NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_STORE_H
