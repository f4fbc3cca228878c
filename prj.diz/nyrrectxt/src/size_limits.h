// The largest sizes that any layer may announce. Every size product of the layers is formed in 64
// bits; a product with a negative factor, a negative result or one beyond these limits is
// announced as -1, and the network refuses a model with such a layer. No announced size is ever
// a wrapped int32 product.
#ifndef NYRRECTXT_SRC_SIZE_LIMITS_H
#define NYRRECTXT_SRC_SIZE_LIMITS_H

#include <cstdint>

namespace Perceptron {

inline constexpr int64_t kMaxVectorElements = int64_t{1} << 24;  // elements of one layer vector
inline constexpr int64_t kMaxBufferBytes = int64_t{1} << 28;     // bytes of one layer's scratch buffer

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_SIZE_LIMITS_H
