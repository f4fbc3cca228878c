// The matrix product of Fixed16 matrices: dst += lhs * rhs, one block over the whole depth.
//
// Each result element sums its terms lhs(i, k) * rhs(k, j) (the Fixed16 product, lhs element on
// the left) from zero in increasing k, saturating after every addition; the sum is then
// multiplied by one with the sum as the left operand, and that is added to dst(i, j) with
// saturation. The multiplication by one returns the sum unchanged while it lies in the left
// operand's range and wraps it beyond (with N = 11 a sum of 4.0 or more, or below -4.0).
//
// Why not Eigen's product: its depth blocks follow the cache sizes of the machine, and every
// block sum is multiplied by one separately, so saturated and wrapped results would differ from
// machine to machine. One block over the whole depth gives every machine the same bits.
//
// Where the operands lie in memory, sixteen results are summed at once: down the columns when
// lhs and dst have contiguous columns, along the rows when rhs and dst have contiguous rows. The
// slots keep each element's own terms in depth order, so the bits are those of the scalar rule;
// any other layout, and the elements that do not fill a register, take the scalar rule.
#ifndef NYRRECTXT_SRC_FIXED16_PRODUCT_H
#define NYRRECTXT_SRC_FIXED16_PRODUCT_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <Eigen/Core>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/simd.h"
#include "nyrrectxt/src/fixed16.h"

namespace Perceptron {

namespace fixed16_product {

namespace simd = nyrimgprc::simd;
using Raw16 = simd::Vec<int16_t>;

// The raw values shifted left within their 16-bit slots, the bits shifted out lost.
inline Raw16 Shifted(Raw16 raw, int count) { return simd::BitCast<Raw16>(simd::AsBits(raw) << count); }

// Sixteen products of shifted operands by the scalar rule: PMULHRSW, except that the one result
// it wraps (both operands -32768, rounded 32768) counts as 32767. `wraps` tells that the
// broadcast operand is -32768, so only then the other operand is looked at.
inline Raw16 Products(Raw16 shifted, Raw16 shifted_broadcast, bool wraps) {
  const Raw16 p = simd::MulRoundedHigh(shifted, shifted_broadcast);
  if (!wraps) return p;
  // -32768 xor all ones is 32767.
  return p ^ (shifted == simd::Splat<int16_t>(-32768));
}

// dst[0 .. kRegisters x 16) += (sum over k < depth of the products of broadcast[k x b_step] and
// vector[k x v_step + 0 ..]) times one. kBroadcastLeft: the broadcast values are the left
// operands of the products.
template <class Scalar, bool kBroadcastLeft, int kRegisters>
void AddSlots(Scalar* dst, const Scalar* vector, ptrdiff_t v_step, const Scalar* broadcast, ptrdiff_t b_step,
              ptrdiff_t depth) {
  constexpr int kVectorShift = kBroadcastLeft ? Scalar::kRightShift : Scalar::kLeftShift;
  std::array<Raw16, kRegisters> sums;
  sums.fill(simd::Splat<int16_t>(0));
  for (ptrdiff_t k = 0; k < depth; ++k) {
    const Scalar b = broadcast[k * b_step];
    const int16_t shifted = kBroadcastLeft ? Scalar::ShiftedLeft(b.raw) : Scalar::ShiftedRight(b.raw);
    const Raw16 splat = simd::Splat(shifted);
    const bool wraps = shifted == -32768;
    const Scalar* const row = vector + k * v_step;
#pragma GCC unroll 8
    for (int r = 0; r < kRegisters; ++r) {
      const Raw16 v = Shifted(simd::Load<Raw16>(row + 16 * r), kVectorShift);
      sums[static_cast<size_t>(r)] = simd::Saturating<int16_t>::Add(sums[static_cast<size_t>(r)], Products(v, splat, wraps));
    }
  }
  // The multiplication by one: one's shifted raw value is never -32768, so nothing wraps there.
  const Raw16 one = simd::Splat(Scalar::ShiftedRight(Scalar::kOneRaw));
#pragma GCC unroll 8
  for (int r = 0; r < kRegisters; ++r) {
    const Raw16 times_one = simd::MulRoundedHigh(Shifted(sums[static_cast<size_t>(r)], Scalar::kLeftShift), one);
    simd::Store(dst + 16 * r, simd::Saturating<int16_t>::Add(simd::Load<Raw16>(dst + 16 * r), times_one));
  }
}

// One element by the scalar rule: dst += (sum of left[k] * right[k]) * one.
template <class Scalar>
void AddElement(Scalar& dst, const Scalar* left, ptrdiff_t l_step, const Scalar* right, ptrdiff_t r_step,
                ptrdiff_t depth) {
  Scalar sum = Scalar::FromRaw(0);
  for (ptrdiff_t k = 0; k < depth; ++k) sum += left[k * l_step] * right[k * r_step];
  dst += sum * Scalar::FromRaw(Scalar::kOneRaw);
}

// `count` results along a contiguous line of dst, whose vector operands start at `vector` (the
// next term's v_step further) and whose shared operands are broadcast[k x b_step].
template <class Scalar, bool kBroadcastLeft>
void AddLine(Scalar* dst, ptrdiff_t count, const Scalar* vector, ptrdiff_t v_step, const Scalar* broadcast,
             ptrdiff_t b_step, ptrdiff_t depth) {
  ptrdiff_t n = 0;
  for (; n + 64 <= count; n += 64) AddSlots<Scalar, kBroadcastLeft, 4>(dst + n, vector + n, v_step, broadcast, b_step, depth);
  for (; n + 16 <= count; n += 16) AddSlots<Scalar, kBroadcastLeft, 1>(dst + n, vector + n, v_step, broadcast, b_step, depth);
  for (; n < count; ++n) {
    if constexpr (kBroadcastLeft) {
      AddElement(dst[n], broadcast, b_step, vector + n, v_step, depth);
    } else {
      AddElement(dst[n], vector + n, v_step, broadcast, b_step, depth);
    }
  }
}

template <class X>
inline constexpr bool kDirect = (int(X::Flags) & Eigen::DirectAccessBit) != 0;

}  // namespace fixed16_product

// 0, or -1 when the shapes do not chain (dst stays as it was). dst may be a map or a block:
// Eigen's way of taking a writable expression is a const reference to its base.
template <class Dst, class Lhs, class Rhs>
int AddFixed16Product(const Eigen::MatrixBase<Dst>& dst_expression, const Eigen::MatrixBase<Lhs>& lhs,
                      const Eigen::MatrixBase<Rhs>& rhs) {
  using Scalar = typename Dst::Scalar;
  static_assert(std::is_same_v<Scalar, typename Lhs::Scalar> && std::is_same_v<Scalar, typename Rhs::Scalar>,
                "operands of one Fixed16 type");
  auto& dst = const_cast<Eigen::MatrixBase<Dst>&>(dst_expression);
  if (lhs.cols() != rhs.rows() || dst.rows() != lhs.rows() || dst.cols() != rhs.cols()) return BAD_ARGS;
  const Eigen::Index rows = dst.rows(), cols = dst.cols(), depth = lhs.cols();
  if constexpr (fixed16_product::kDirect<Dst> && fixed16_product::kDirect<Lhs> && fixed16_product::kDirect<Rhs>) {
    if (rows > 0 && cols > 0 && depth > 0) {
      Scalar* const d = &dst.coeffRef(0, 0);
      const Scalar* const l = lhs.derived().data();
      const Scalar* const r = rhs.derived().data();
      // Both layouts may serve (a single row or column): the longer lines fill more registers.
      const bool down = dst.rowStride() == 1 && lhs.rowStride() == 1;
      const bool along = dst.colStride() == 1 && rhs.colStride() == 1;
      if (down && (!along || rows >= cols)) {
        for (Eigen::Index j = 0; j < cols; ++j)
          fixed16_product::AddLine<Scalar, false>(d + j * dst.colStride(), rows, l, lhs.colStride(),
                                                   r + j * rhs.colStride(), rhs.rowStride(), depth);
        return NO_ERRORS;
      }
      if (along) {
        for (Eigen::Index i = 0; i < rows; ++i)
          fixed16_product::AddLine<Scalar, true>(d + i * dst.rowStride(), cols, r, rhs.rowStride(),
                                                  l + i * lhs.rowStride(), lhs.colStride(), depth);
        return NO_ERRORS;
      }
    }
  }
  const Scalar one = Scalar::FromRaw(Scalar::kOneRaw);
  // Rows go in strips so that the depth loop runs down contiguous columns of a column-major lhs
  // while each element still sums its own terms in depth order.
  constexpr Eigen::Index kStrip = 64;
  std::array<Scalar, kStrip> sums;
  for (Eigen::Index j = 0; j < cols; ++j) {
    for (Eigen::Index i0 = 0; i0 < rows; i0 += kStrip) {
      const Eigen::Index strip = std::min(kStrip, rows - i0);
      std::fill_n(sums.begin(), strip, Scalar::FromRaw(0));
      for (Eigen::Index k = 0; k < depth; ++k) {
        const Scalar right = rhs.coeff(k, j);
        for (Eigen::Index r = 0; r < strip; ++r) sums[r] += lhs.coeff(i0 + r, k) * right;
      }
      for (Eigen::Index r = 0; r < strip; ++r) dst.coeffRef(i0 + r, j) += sums[r] * one;
    }
  }
  return NO_ERRORS;
}

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_FIXED16_PRODUCT_H
