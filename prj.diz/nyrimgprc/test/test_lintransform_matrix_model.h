// An independent model of the matrix linear transform, driven by element type codes at run
// time: the source elements through the linear transform model's conversion, the sum of each
// destination channel written out term by term (std::fma, or a product rounded on its own and
// an addition where the source element already has the working precision and the channel lies
// in a whole block of 8 floats or 4 doubles), then the model's store rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "test_lintransform_model.h"

namespace lin_matrix_model {

using lin_model::Bytes;

// Channels taken in blocks of separately rounded products: 8 for a TYP_REAL32 source in single
// precision, 4 for a TYP_REAL64 source; 0 where every term is fused.
inline int BlockOf(int dst_type, int src_type) {
  const bool single = lin_model::SinglePrecision(dst_type, src_type);
  if (single && src_type == TYP_REAL32) return 8;
  if (!single && src_type == TYP_REAL64) return 4;
  return 0;
}

template <class P>
P Sum(int block, const std::vector<double>& x, const double* row, double shift) {
  const int channels = static_cast<int>(x.size());
  const int blocked = block == 0 ? 0 : channels / block * block;
  P acc = static_cast<P>(shift);
  for (int k = 0; k < channels; ++k) {
    const P v = static_cast<P>(x[k]), m = static_cast<P>(row[k]);
    if (k < blocked) {
      const P product = v * m;
      acc = acc + product;
    } else {
      acc = std::fma(v, m, acc);
    }
  }
  return acc;
}

// Destination channel j of one pixel whose source channels start at `pixel`.
inline Bytes Expected(int dst_type, int src_type, const uint8_t* pixel, int src_channels, const double* row,
                      double shift) {
  std::vector<double> x(static_cast<size_t>(src_channels));
  for (int k = 0; k < src_channels; ++k)
    x[k] = lin_model::SourceAsDouble(pixel + k * lin_model::ElementBytes(src_type), src_type);
  const int block = BlockOf(dst_type, src_type);
  if (lin_model::SinglePrecision(dst_type, src_type))
    return lin_model::StoreRule<float>(dst_type, Sum<float>(block, x, row, shift));
  return lin_model::StoreRule<double>(dst_type, Sum<double>(block, x, row, shift));
}

}  // namespace lin_matrix_model
