// Weight matrices from a layer message, for every scalar type of the network.
//
// NeuralNetworkUtils<T>::FillEigenMatrixWithWeights sizes the matrix to WeightsShape (Height rows,
// Width columns; 0 x 0 when absent) and fills it row after row of the source. The source is the
// first that applies: IntegerPackedWeights / IntegerDenominator when the denominator is present;
// else PackedWeights (little-endian IEEE half precision, widened exactly by the image library's
// conversion); else Weights. Conversions:
// - float: the value (the integer form divides in single precision);
// - Fixed16<N>: value x 2^N in single precision, saturated to the raw range and truncated (NaN 0);
//   a result on a bound writes "Overflow in initialization." to stderr, and filling goes on;
// - fixed8_32: truncated toward zero (trunc32: out of range and NaN give INT32_MIN); the integer
//   form divides integers;
// - fixed8_32i: one scale and zero point for the matrix from the range widened to include 0
//   ((hi - lo) / 255, or 1 for a range of at most 1e-10), written to the two outputs; each value
//   becomes value / scale + zero point truncated, low 8 bits.
//
// Returns 0, or -1 before any value is stored when: the shape is negative or beyond the vector
// limit; the chosen source holds fewer than Width x Height values (2 bytes each for
// PackedWeights); PackedWeights is chosen for an empty shape; fixed8_32 or fixed8_32i meet a zero
// denominator, or fixed8_32 a quotient beyond int32; fixed8_32i has no scale or zero-point output
// (the matrix is then untouched) or an empty shape. A failing image conversion's status passes
// through. Extra source values are ignored. Nothing is thrown but std::bad_alloc.
#ifndef NYRRECTXT_SRC_WEIGHTS_H
#define NYRRECTXT_SRC_WEIGHTS_H

#include <Eigen/Core>
#include <cstdint>

#include "nyrrectxt/src/numeric_types.h"

namespace pb {
class Recognizer_NeuralNetworkLayer;
}

namespace Perceptron {

template <class T>
using WeightMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <class T>
using WeightVector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

namespace Utils {

template <class T>
struct NeuralNetworkUtils {
  static int FillEigenMatrixWithWeights(WeightMatrix<T>& matrix, const pb::Recognizer_NeuralNetworkLayer& layer,
                                        float* scale, unsigned char* zero_point);
};

NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_INSTANCE, extern template struct, NeuralNetworkUtils)

}  // namespace Utils

// One model value as a stored weight or bias: Fixed16 saturated with the overflow message,
// fixed8_32 truncated by trunc32, float as it is.
template <class T>
T WeightFromFloat(float value);

template <>
float WeightFromFloat<float>(float value);
template <>
fixed8_32 WeightFromFloat<fixed8_32>(float value);
template <>
Fixed16<7> WeightFromFloat<Fixed16<7>>(float value);
template <>
Fixed16<8> WeightFromFloat<Fixed16<8>>(float value);
template <>
Fixed16<9> WeightFromFloat<Fixed16<9>>(float value);
template <>
Fixed16<10> WeightFromFloat<Fixed16<10>>(float value);
template <>
Fixed16<11> WeightFromFloat<Fixed16<11>>(float value);

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_WEIGHTS_H
