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
#ifndef NYRRECTXT_SRC_FIXED16_PRODUCT_H
#define NYRRECTXT_SRC_FIXED16_PRODUCT_H

#include <algorithm>
#include <array>
#include <type_traits>

#include <Eigen/Core>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/src/fixed16.h"

namespace Perceptron {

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
  const Scalar one = Scalar::FromRaw(Scalar::kOneRaw);
  // Rows go in strips so that the depth loop runs down contiguous columns of a column-major lhs
  // while each element still sums its own terms in depth order.
  constexpr Eigen::Index kStrip = 64;
  std::array<Scalar, kStrip> sums;
  for (Eigen::Index j = 0; j < rhs.cols(); ++j) {
    for (Eigen::Index i0 = 0; i0 < lhs.rows(); i0 += kStrip) {
      const Eigen::Index rows = std::min(kStrip, lhs.rows() - i0);
      std::fill_n(sums.begin(), rows, Scalar::FromRaw(0));
      for (Eigen::Index k = 0; k < lhs.cols(); ++k) {
        const Scalar right = rhs.coeff(k, j);
        for (Eigen::Index r = 0; r < rows; ++r) sums[r] += lhs.coeff(i0 + r, k) * right;
      }
      for (Eigen::Index r = 0; r < rows; ++r) dst.coeffRef(i0 + r, j) += sums[r] * one;
    }
  }
  return NO_ERRORS;
}

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_FIXED16_PRODUCT_H
