/*
 * Converts runs of numbers between float, int32, int16 and byte forms. The quantising functions
 * scan their whole input for its extremes, derive a step from them, and then scale the elements in
 * a second pass. The Info record carries state between calls: quantising writes the scale there,
 * requantising multiplies it, and dequantising uses it up, so they must run in chain order on one
 * record. The int16 functions keep no such state; they wrap the buffers as one-row images and
 * leave the arithmetic to the image library.
 */
#include "nyrrectxt/src/layer_convert.h"

#include <algorithm>
#include <cmath>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/simd.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

// Defined once here, so that every instantiation of the layer template in the header is timed
// under the same two names.
DizStopwatch gsw_MLP_C_Configure("gsw_MLP_C_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_C_Apply("gsw_MLP_C_Apply", __FILE__, __LINE__, "");

namespace convert {
namespace {

namespace simd = nyrimgprc::simd;
using simd::Vec;

constexpr ptrdiff_t kStep = 8;  // floats or int32 in one vector register

// The extremes by "x < least" and "x > greatest" in element order from in[0]: a NaN never
// replaces an extreme, and a NaN in[0] stays. Min(m, x) is x < m ? x : m, the same update, so
// the vector columns agree with the scalar walk; the columns are merged by the same rule.
template <bool kVector, class T>
void Extremes(const T* in, ptrdiff_t n, T& least, T& greatest) {
  least = greatest = in[0];
  ptrdiff_t i = 1;
  if constexpr (kVector) {
    // Element 0 is the seed, so a full register needs n >= 9. With n = 20 the columns take
    // elements 1 .. 16 and the scalar loop takes 17 .. 19.
    if (n - i >= kStep) {
      auto lo = simd::Splat(in[0]);
      auto hi = lo;
      for (; i + kStep <= n; i += kStep) {
        const auto x = simd::Load<Vec<T>>(in + i);
        // The running extreme must stay the first argument: swapped, a NaN element would replace
        // it.
        lo = simd::Min(lo, x);
        hi = simd::Max(hi, x);
      }
      for (ptrdiff_t k = 0; k < kStep; ++k) {
        if (lo[k] < least) least = lo[k];
        if (hi[k] > greatest) greatest = hi[k];
      }
    }
  }
  for (; i < n; ++i) {
    if (in[i] < least) least = in[i];
    if (in[i] > greatest) greatest = in[i];
  }
}

// The conversions of the vector instructions: outside int32 (NaN included) they give -2^31.
using simd::RoundEvenToInt32;
using simd::TruncateToInt32;
// An out-of-range conversion arrives as -2^31 and so ends at 0, even if the float was large and
// positive.
inline uint8_t ClampToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The values at p as floats, a register's worth or one.
template <class T>
Vec<float> LoadFloats(const T* p) {
  return __builtin_convertvector(simd::Load<Vec<T>>(p), Vec<float>);
}

// trunc(fma(x, r, zp)) clamped to 0 .. 255 for n values taken as floats.
template <bool kVector, class T>
void ToBytes(const T* in, uint8_t* out, ptrdiff_t n, float r, float zp) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    for (; i + kStep <= n; i += kStep) {
      // The product and sum are rounded once here. The tail needs std::fma for the same reason: a
      // separately rounded product could land on the other side of an integer and truncate to
      // another byte.
      const auto t = TruncateToInt32(simd::Fma(LoadFloats(in + i), simd::Splat(r), simd::Splat(zp)));
      // The values then lie in 0 .. 255, so narrowing them is exact.
      const auto c = simd::Min(simd::Max(t, simd::Splat<int32_t>(0)), simd::Splat<int32_t>(255));
      simd::Store(out + i, simd::Narrow32<uint8_t>(simd::AsM256i(c)));
    }
  }
  for (; i < n; ++i) out[i] = ClampToByte(TruncateToInt32(std::fma(static_cast<float>(in[i]), r, zp)));
}

// trunc(value / s) clamped to 0 .. 255, for value >= 0 (a NaN gives 0).
uint8_t ZeroPointOf(float value, float s) {
  const float q = value / s;
  // The negated test also catches NaN, and both limits are checked before the cast because
  // converting an out-of-range float to an integer is undefined.
  if (!(q >= 0.0f)) return 0;
  if (q >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(q));
}

// One-row views of n elements for the image library.
struct RowView {
  DizImg image{};
  int status = NO_ERRORS;
  RowView(const void* buffer, int n, int type) {
    // The wrapper takes a mutable pointer; const inputs are only ever passed on as source
    // operands. A constructor cannot return the status, so callers test it before using the image.
    status = WrapSolidBufferWithDizImage(&image, const_cast<void*>(buffer), n, 1, 1, type, 0);
  }
};

}  // namespace

template <bool kVector>
void Quantise(const float* in, int32_t* out, ptrdiff_t n, Info& info) {
  // Extremes reads in[0] unconditionally, so an empty input must leave first.
  if (n <= 0) {
    info.scale = 1.0f;
    return;
  }
  float least = 0.0f, greatest = 0.0f;
  Extremes<kVector>(in, n, least, greatest);
  float s = 1.0f, r = 1.0f;
  // A constant input would give a step of 0 and an infinite reciprocal, so it keeps step 1. Inputs
  // spanning 0 .. 510 give s = 2 and r = 0.5: 3 becomes 1.5 and rounds to 2, 5 becomes 2.5 and
  // also rounds to 2.
  if (std::fabs(static_cast<double>(least) - static_cast<double>(greatest)) > 1e-10) {
    s = (greatest - least) / 255.0f;
    r = 1.0f / s;
  }
  info.scale = s;
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    for (; i + kStep <= n; i += kStep) simd::Store(out + i, RoundEvenToInt32(simd::Load<Vec<float>>(in + i) * r));
  }
  for (; i < n; ++i) out[i] = RoundEvenToInt32(in[i] * r);
}

template <bool kVector>
void Dequantise(const int32_t* in, float* out, ptrdiff_t n, Info& info) {
  const float scale = info.scale;
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    for (; i + kStep <= n; i += kStep) simd::Store(out + i, LoadFloats(in + i) * scale);
  }
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * scale;
  // Cleared only after both loops. A second call on the same record gives zeros unless a new scale
  // is written first.
  info.scale = 0.0f;
}

template <bool kVector>
void QuantiseWithZeroPoint(const float* in, uint8_t* out, ptrdiff_t n, Info& info) {
  if (n <= 0) {
    info.scale = 1.0f;
    info.zeroPoint = 0;
    return;
  }
  float least = 0.0f, greatest = 0.0f;
  Extremes<kVector>(in, n, least, greatest);
  // Holding 0 in the range keeps -lo / s within 0 .. 255, and the comparisons turn a NaN extreme
  // into 0. For -51 .. 204, s = 1 and the zero point is 51, so -51 maps to 0 and 204 to 255.
  const float lo = least < 0.0f ? least : 0.0f;
  const float hi = greatest > 0.0f ? greatest : 0.0f;
  const float range = hi - lo;
  float s = 1.0f, r = 1.0f;
  uint8_t zp = 0;
  if (static_cast<double>(range) > 1e-10) {
    s = range / 255.0f;
    r = 1.0f / s;
    zp = ZeroPointOf(-lo, s);
  }
  info.scale = s;
  info.zeroPoint = zp;
  ToBytes<kVector>(in, out, n, r, static_cast<float>(zp));
}

template <bool kVector>
void RequantiseWithZeroPoint(const int32_t* in, uint8_t* out, ptrdiff_t n, Info& info) {
  if (n <= 0) {
    info.scale = 1.0f;
    info.zeroPoint = 0;
    return;
  }
  int32_t least = 0, greatest = 0;
  Extremes<kVector>(in, n, least, greatest);
  // Both the difference and -lo can exceed int32: the full range spans 2^32 - 1.
  const int64_t lo = std::min(least, 0);
  const int64_t hi = std::max(greatest, 0);
  const int64_t d = hi - lo;
  float s = 1.0f, r = 1.0f;
  if (d != 0) {
    s = static_cast<float>(d) / 255.0f;
    r = 1.0f / s;
  }
  const uint8_t zp = ZeroPointOf(static_cast<float>(-lo), s);
  // The old scale is the real value of one int32 unit, the new one that of one byte step. With
  // scale 0.5 and values 0 .. 510, s = 2 and the scale becomes 1: raw 100 turns into byte 50, and
  // both stand for 50.
  info.scale = s * info.scale;
  info.zeroPoint = zp;
  ToBytes<kVector>(in, out, n, r, static_cast<float>(zp));
}

// The header only declares these templates, so both variants must be instantiated here for other
// sources to link.
template void Quantise<true>(const float*, int32_t*, ptrdiff_t, Info&);
template void Quantise<false>(const float*, int32_t*, ptrdiff_t, Info&);
template void Dequantise<true>(const int32_t*, float*, ptrdiff_t, Info&);
template void Dequantise<false>(const int32_t*, float*, ptrdiff_t, Info&);
template void QuantiseWithZeroPoint<true>(const float*, uint8_t*, ptrdiff_t, Info&);
template void QuantiseWithZeroPoint<false>(const float*, uint8_t*, ptrdiff_t, Info&);
template void RequantiseWithZeroPoint<true>(const int32_t*, uint8_t*, ptrdiff_t, Info&);
template void RequantiseWithZeroPoint<false>(const int32_t*, uint8_t*, ptrdiff_t, Info&);

int Fixed16ToFixed16(const int16_t* in, int16_t* out, int n, int from_bits, int to_bits) {
  if (n == 0) return NO_ERRORS;
  RowView input(in, n, TYP_INT16);
  RowView output(out, n, TYP_INT16);
  // The bit difference must stay at or below 14 for a positive int16 factor. From 8 to 12 bits it
  // is 16, so 1.5 goes from 384 to 6144. The view points at this local, which must outlive the
  // merge.
  int16_t factor = static_cast<int16_t>(1 << (from_bits > to_bits ? from_bits - to_bits : to_bits - from_bits));
  RowView constant(&factor, 1, TYP_INT16);
  if (input.status < 0) return input.status;
  if (output.status < 0) return output.status;
  if (constant.status < 0) return constant.status;
  if (from_bits == to_bits) return CopyDizImage(&output.image, &input.image);
  return MergeImage(&output.image, &input.image, &constant.image, to_bits > from_bits ? BIOP_MUL : BIOP_DIV);
}

int FloatToFixed16(float* in, int16_t* out, int n, int to_bits) {
  if (n == 0) return NO_ERRORS;
  RowView input(in, n, TYP_REAL32);
  RowView output(out, n, TYP_INT16);
  float factor = std::ldexp(1.0f, to_bits);
  RowView constant(&factor, 1, TYP_REAL32);
  if (input.status < 0) return input.status;
  if (output.status < 0) return output.status;
  if (constant.status < 0) return constant.status;
  // Scaling has to precede the conversion, or the fraction is lost: 0.3 at 8 bits becomes 76.8 and
  // then 77, while converting first would give 0.
  const int status = MergeImage(&input.image, &input.image, &constant.image, BIOP_MUL);
  if (status < 0) return status;
  return ConvertImage(&output.image, &input.image);
}

int Fixed16ToFloat(const int16_t* in, float* out, int n, int from_bits) {
  if (n == 0) return NO_ERRORS;
  RowView input(in, n, TYP_INT16);
  RowView output(out, n, TYP_REAL32);
  float factor = std::ldexp(1.0f, -from_bits);
  RowView constant(&factor, 1, TYP_REAL32);
  if (input.status < 0) return input.status;
  if (output.status < 0) return output.status;
  if (constant.status < 0) return constant.status;
  // Here the conversion comes first, since a factor such as 2^-8 needs float operands: 384 becomes
  // 384.0, then 1.5. The merge then works in place on the output.
  const int status = ConvertImage(&output.image, &input.image);
  if (status < 0) return status;
  return MergeImage(&output.image, &output.image, &constant.image, BIOP_MUL);
}

void ConfigureShape(AbstractLayer& layer, const pb::Recognizer_NeuralNetworkLayer& message) {
  layer.name = "convert_layer";
  layer.inputChannels = layer.outputChannels = message.has_channelscount() ? message.channelscount() : -1;
  if (message.has_dimsize()) {
    layer.inputWidth = layer.outputWidth = message.dimsize().width();
    layer.inputHeight = layer.outputHeight = message.dimsize().height();
  } else {
    layer.inputWidth = layer.outputWidth = layer.inputHeight = layer.outputHeight = -1;
  }
  layer.applyStart = layer.applyEnd = -1;
}

}  // namespace convert
}  // namespace Perceptron
