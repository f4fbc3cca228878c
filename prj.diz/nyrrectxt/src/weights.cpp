// Weight matrices from a layer message (contract in weights.h).
#include "nyrrectxt/src/weights.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/convert.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/size_limits.h"

namespace Perceptron {

namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Casting a float outside the int32 range is undefined, so the range is tested first; NaN fails
// both comparisons and takes the INT32_MIN branch. The upper test is strict because 2147483647 has
// no exact float. Example: -3.7 gives -3.
int32_t Trunc32(float y) { return y >= -2147483648.0f && y < 2147483648.0f ? static_cast<int32_t>(y) : kInt32Min; }

template <int N>
Fixed16<N> Fixed16Weight(float value) {
  const Fixed16<N> f = Fixed16<N>::FromFloat(value);
  // Only the stored raw value is looked at, so a weight that lands exactly on a bound is reported
  // too: with N = 8, -128 gives -32768 without being cut.
  if (f.raw == 32767 || f.raw == -32768) {
    std::fputs("Overflow in initialization.\n", stderr);
    std::fflush(stderr);
  }
  return f;
}

// Element (r, c) from value r * width + c, rows in the outer loop.
template <class T, class Value>
void StoreRows(WeightMatrix<T>& matrix, Eigen::Index width, Eigen::Index height, Value&& value) {
  // Writing through (r, c) keeps the row-by-row source order whatever the matrix's storage order.
  // With width 3, element (1, 2) takes value 5.
  for (Eigen::Index r = 0; r < height; ++r)
    for (Eigen::Index c = 0; c < width; ++c) matrix(r, c) = value(r * width + c);
}

// One scale and zero point for all values, from their range widened to include 0.
void Quantise(WeightMatrix<fixed8_32i>& matrix, Eigen::Index width, Eigen::Index height, const float* values,
              float* scale, unsigned char* zero_point) {
  const Eigen::Index count = width * height;
  // Starting both ends at 0 is what widens the range to include 0. NaN fails both comparisons and
  // leaves the range as it is.
  float lo = 0.0f, hi = 0.0f;
  for (Eigen::Index k = 0; k < count; ++k) {
    if (values[k] < lo) lo = values[k];
    if (values[k] > hi) hi = values[k];
  }
  float s = 1.0f;
  int32_t z = 0;
  // A range this small would make the division by the scale meaningless. Since it includes 0, lo
  // is then at most 1e-10 from 0 and the zero point comes out as 0.
  if (static_cast<double>(std::fabs(lo - hi)) > 1e-10) {
    // For values from -1 to 3 the scale is 4 / 255, about 0.01569, and the zero point 63.75
    // truncates to 63. The value 3 is then stored as 191.25 + 63 = 254.25, truncated to 254.
    s = (hi - lo) / 255.0f;
    z = Trunc32(-lo / s);
  } else {
    z = Trunc32(-lo);
  }
  // Keeps the cast to unsigned char in range, also when Trunc32 returned INT32_MIN for a NaN
  // quotient, which becomes 0.
  z = z < 0 ? 0 : (z > 255 ? 255 : z);
  *scale = s;
  *zero_point = static_cast<unsigned char>(z);
  const float zf = static_cast<float>(z);
  StoreRows(matrix, width, height, [&](Eigen::Index k) {
    // Going through uint32_t makes the mask well defined for negative results. NaN gives
    // INT32_MIN, whose low byte is 0.
    return fixed8_32i{static_cast<uint8_t>(static_cast<uint32_t>(Trunc32(values[k] / s + zf)) & 0xFFu)};
  });
}

}  // namespace

template <>
float WeightFromFloat<float>(float value) {
  return value;
}
// No scaling is applied, so a fraction is lost: 2.9 is stored as 2 and -0.5 as 0.
template <>
fixed8_32 WeightFromFloat<fixed8_32>(float value) {
  return fixed8_32{Trunc32(value)};
}
// N is the number of fraction bits: 1.5 is stored as 1.5 x 128 = 192 here and as 3072 with N = 11.
// Each step up in N halves the range, from just under 256 for 7 to just under 16 for 11.
template <>
Fixed16<7> WeightFromFloat<Fixed16<7>>(float value) {
  return Fixed16Weight<7>(value);
}
template <>
Fixed16<8> WeightFromFloat<Fixed16<8>>(float value) {
  return Fixed16Weight<8>(value);
}
template <>
Fixed16<9> WeightFromFloat<Fixed16<9>>(float value) {
  return Fixed16Weight<9>(value);
}
template <>
Fixed16<10> WeightFromFloat<Fixed16<10>>(float value) {
  return Fixed16Weight<10>(value);
}
template <>
Fixed16<11> WeightFromFloat<Fixed16<11>>(float value) {
  return Fixed16Weight<11>(value);
}

namespace Utils {

template <class T>
int NeuralNetworkUtils<T>::FillEigenMatrixWithWeights(WeightMatrix<T>& matrix,
                                                      const pb::Recognizer_NeuralNetworkLayer& layer, float* scale,
                                                      unsigned char* zero_point) {
  constexpr bool kQuantised8 = std::is_same_v<T, fixed8_32i>;
  constexpr bool kInteger32 = std::is_same_v<T, fixed8_32>;
  if (kQuantised8 && (scale == nullptr || zero_point == nullptr)) return BAD_ARGS;
  // An absent shape counts as 0 x 0. The 64-bit type keeps the product from wrapping: 65536 x
  // 65536 is seen as 4294967296 and refused, where 32 bits would give 0.
  const int64_t width = layer.has_weightsshape() ? layer.weightsshape().width() : 0;
  const int64_t height = layer.has_weightsshape() ? layer.weightsshape().height() : 0;
  // A malformed file gets a status here rather than an exception through the flat interface.
  if (width < 0 || height < 0 || width * height > kMaxVectorElements) return BAD_ARGS;
  const int64_t count = width * height;
  if (kQuantised8 && count == 0) return BAD_ARGS;  // no range to take a scale from
  // Comes after the shape checks, so a refused shape allocates nothing. A failure further down
  // leaves the matrix resized but with no values stored.
  matrix.resize(static_cast<Eigen::Index>(height), static_cast<Eigen::Index>(width));
  const auto w = static_cast<Eigen::Index>(width);
  const auto h = static_cast<Eigen::Index>(height);

  // The values as floats, in source order; fixed8_32i gathers them before it can quantise.
  diz::ScratchBuffer staging;
  // Common end of all sources that yield floats. Quantising needs the range before the first value
  // can be stored, hence the staging copy; the other types convert in one pass.
  const auto store_floats = [&](auto&& value) -> int {
    if constexpr (kQuantised8) {
      if (const int status = staging.AcquireElements<float>(static_cast<size_t>(count)); status != NO_ERRORS)
        return status;
      float* values = staging.as<float>();
      for (int64_t k = 0; k < count; ++k) values[k] = value(k);
      Quantise(matrix, w, h, values, scale, zero_point);
    } else {
      StoreRows(matrix, w, h, [&](Eigen::Index k) { return WeightFromFloat<T>(value(k)); });
    }
    return NO_ERRORS;
  };

  // The presence of the denominator alone selects this source. If it holds too few numerators the
  // call fails and does not fall back to the other weights.
  if (layer.has_integerdenominator()) {
    if (layer.integerpackedweights_size() < count) return BAD_ARGS;
    const int32_t denominator = layer.integerdenominator();
    const auto& numerators = layer.integerpackedweights();
    if constexpr (kInteger32) {
      // Integer division: a zero divisor and INT32_MIN / -1 have no int32 quotient.
      if (denominator == 0) return BAD_ARGS;
      // Scanned before the first store, so a refusal never leaves a partly filled matrix. Only the
      // first count numerators matter, as extras are not used.
      if (denominator == -1)
        for (int64_t k = 0; k < count; ++k)
          if (numerators.Get(static_cast<int>(k)) == kInt32Min) return BAD_ARGS;
      StoreRows(matrix, w, h,
                [&](Eigen::Index k) { return fixed8_32{numerators.Get(static_cast<int>(k)) / denominator}; });
      return NO_ERRORS;
    } else {
      // A zero divisor would give infinities or NaN and so no usable range. float and Fixed16 let
      // the division go ahead.
      if (kQuantised8 && denominator == 0) return BAD_ARGS;
      const float d = static_cast<float>(denominator);
      return store_floats([&](int64_t k) { return static_cast<float>(numerators.Get(static_cast<int>(k))) / d; });
    }
  }
  if (layer.has_packedweights()) {
    const std::string& bytes = layer.packedweights();
    if (count == 0 || static_cast<int64_t>(bytes.size()) < 2 * count) return BAD_ARGS;
    // Must outlive the store_floats call below, whose lambda reads from this buffer.
    diz::ScratchBuffer widened;
    if (const int status = widened.AcquireElements<float>(static_cast<size_t>(count)); status != NO_ERRORS)
      return status;
    DizImg half{};
    DizImg single{};
    // The conversion only reads the source; the wrap takes a non-const pointer.
    int status =
        WrapSolidBufferWithDizImage(&half, const_cast<char*>(bytes.data()), static_cast<int>(count), 1, 1, TYP_REAL16);
    if (status == NO_ERRORS)
      status = WrapSolidBufferWithDizImage(&single, widened.data(), static_cast<int>(count), 1, 1, TYP_REAL32);
    // Each step runs only if the one before succeeded, so the first failing status is the one
    // returned. The casts of count to int hold because it is at most 2^24.
    if (status == NO_ERRORS) status = ConvertImage(&single, &half);
    if (status != NO_ERRORS) return status;
    const float* values = widened.as<float>();
    return store_floats([&](int64_t k) { return values[k]; });
  }
  // Last source, also reached when the layer has no weights at all; with an empty shape that
  // succeeds and leaves an empty matrix.
  if (layer.weights_size() < count) return BAD_ARGS;
  const auto& weights = layer.weights();
  return store_floats([&](int64_t k) { return weights.Get(static_cast<int>(k)); });
}

// The member is defined only in this source file, and the header declares these instantiations
// extern, so a scalar type outside the macro's list would not link.
NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_INSTANCE, template struct, NeuralNetworkUtils)

}  // namespace Utils

}  // namespace Perceptron
