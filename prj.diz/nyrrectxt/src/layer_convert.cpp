#include "nyrrectxt/src/layer_convert.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/merge.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

DizStopwatch gsw_MLP_C_Configure("gsw_MLP_C_Configure", __FILE__, __LINE__, "conversion layer: Configure");
DizStopwatch gsw_MLP_C_Apply("gsw_MLP_C_Apply", __FILE__, __LINE__, "conversion layer: Apply");

namespace convert {
namespace {

constexpr ptrdiff_t kLanes = 8;  // floats or int32 in one AVX2 register

// The extremes by "x < least" and "x > greatest" in element order from in[0]: a NaN never
// replaces an extreme, and a NaN in[0] stays. _mm256_min_ps(x, m) is x < m ? x : m, the same
// update, so the lanes agree with the scalar walk; lanes are merged by the same rule.
template <bool kVector>
void FloatExtremes(const float* in, ptrdiff_t n, float& least, float& greatest) {
  least = greatest = in[0];
  ptrdiff_t i = 1;
  if constexpr (kVector) {
    if (n - i >= kLanes) {
      __m256 lo = _mm256_set1_ps(in[0]);
      __m256 hi = lo;
      for (; i + kLanes <= n; i += kLanes) {
        const __m256 x = _mm256_loadu_ps(in + i);
        lo = _mm256_min_ps(x, lo);
        hi = _mm256_max_ps(x, hi);
      }
      alignas(32) float lanes_lo[kLanes];
      alignas(32) float lanes_hi[kLanes];
      _mm256_store_ps(lanes_lo, lo);
      _mm256_store_ps(lanes_hi, hi);
      for (ptrdiff_t k = 0; k < kLanes; ++k) {
        if (lanes_lo[k] < least) least = lanes_lo[k];
        if (lanes_hi[k] > greatest) greatest = lanes_hi[k];
      }
    }
  }
  for (; i < n; ++i) {
    if (in[i] < least) least = in[i];
    if (in[i] > greatest) greatest = in[i];
  }
}

template <bool kVector>
void IntegerExtremes(const int32_t* in, ptrdiff_t n, int32_t& least, int32_t& greatest) {
  least = greatest = in[0];
  ptrdiff_t i = 1;
  if constexpr (kVector) {
    if (n - i >= kLanes) {
      __m256i lo = _mm256_set1_epi32(in[0]);
      __m256i hi = lo;
      for (; i + kLanes <= n; i += kLanes) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        lo = _mm256_min_epi32(x, lo);
        hi = _mm256_max_epi32(x, hi);
      }
      alignas(32) int32_t lanes_lo[kLanes];
      alignas(32) int32_t lanes_hi[kLanes];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_lo), lo);
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_hi), hi);
      for (ptrdiff_t k = 0; k < kLanes; ++k) {
        least = std::min(least, lanes_lo[k]);
        greatest = std::max(greatest, lanes_hi[k]);
      }
    }
  }
  for (; i < n; ++i) {
    least = std::min(least, in[i]);
    greatest = std::max(greatest, in[i]);
  }
}

// The conversions of the vector instructions: outside int32 (NaN included) they give -2^31.
constexpr float kTwoTo31 = 2147483648.0f;
inline bool FitsInt32(float v) { return v >= -kTwoTo31 && v < kTwoTo31; }
inline int32_t RoundToInt32(float v) { return FitsInt32(v) ? static_cast<int32_t>(std::nearbyint(v)) : INT32_MIN; }
inline int32_t TruncateToInt32(float v) { return FitsInt32(v) ? static_cast<int32_t>(v) : INT32_MIN; }
inline uint8_t ClampToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// trunc(fma(x, r, zp)) clamped to 0 .. 255 for n values that `load` gives as floats.
template <bool kVector, class Scalar, class LoadVector, class LoadScalar>
void ToBytes(const Scalar* in, uint8_t* out, ptrdiff_t n, float r, float zp, LoadVector load_vector,
             LoadScalar load_scalar) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    const __m256 vr = _mm256_set1_ps(r);
    const __m256 vzp = _mm256_set1_ps(zp);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    for (; i + kLanes <= n; i += kLanes) {
      const __m256i t = _mm256_cvttps_epi32(_mm256_fmadd_ps(load_vector(in + i), vr, vzp));
      const __m256i c = _mm256_min_epi32(_mm256_max_epi32(t, zero), top);
      // 32 -> 16 -> 8 bits; the values already lie in 0 .. 255, so the packs are exact.
      const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w, w));
    }
  }
  for (; i < n; ++i) out[i] = ClampToByte(TruncateToInt32(std::fma(load_scalar(in[i]), r, zp)));
}

// trunc(value / s) clamped to 0 .. 255, for value >= 0 (a NaN gives 0).
uint8_t ZeroPointOf(float value, float s) {
  const float q = value / s;
  if (!(q >= 0.0f)) return 0;
  if (q >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(q));
}

// One-row views of n elements for the image library.
struct RowView {
  DizImg image{};
  int status = NO_ERRORS;
  RowView(const void* buffer, int n, int type) {
    status = WrapSolidBufferWithDizImage(&image, const_cast<void*>(buffer), n, 1, 1, type, 0);
  }
};

}  // namespace

template <bool kVector>
void Quantise(const float* in, int32_t* out, ptrdiff_t n, Info& info) {
  if (n <= 0) {
    info.scale = 1.0f;
    return;
  }
  float least = 0.0f, greatest = 0.0f;
  FloatExtremes<kVector>(in, n, least, greatest);
  float s = 1.0f, r = 1.0f;
  if (std::fabs(static_cast<double>(least) - static_cast<double>(greatest)) > 1e-10) {
    s = (greatest - least) / 255.0f;
    r = 1.0f / s;
  }
  info.scale = s;
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    const __m256 vr = _mm256_set1_ps(r);
    for (; i + kLanes <= n; i += kLanes) {
      const __m256i v = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + i), vr));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
  }
  for (; i < n; ++i) out[i] = RoundToInt32(in[i] * r);
}

template <bool kVector>
void Dequantise(const int32_t* in, float* out, ptrdiff_t n, Info& info) {
  const float scale = info.scale;
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    const __m256 vs = _mm256_set1_ps(scale);
    for (; i + kLanes <= n; i += kLanes) {
      const __m256 x = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
      _mm256_storeu_ps(out + i, _mm256_mul_ps(x, vs));
    }
  }
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * scale;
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
  FloatExtremes<kVector>(in, n, least, greatest);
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
  ToBytes<kVector>(
      in, out, n, r, static_cast<float>(zp), [](const float* p) { return _mm256_loadu_ps(p); },
      [](float x) { return x; });
}

template <bool kVector>
void RequantiseWithZeroPoint(const int32_t* in, uint8_t* out, ptrdiff_t n, Info& info) {
  if (n <= 0) {
    info.scale = 1.0f;
    info.zeroPoint = 0;
    return;
  }
  int32_t least = 0, greatest = 0;
  IntegerExtremes<kVector>(in, n, least, greatest);
  const int64_t lo = std::min(least, 0);
  const int64_t hi = std::max(greatest, 0);
  const int64_t d = hi - lo;
  float s = 1.0f, r = 1.0f;
  if (d != 0) {
    s = static_cast<float>(d) / 255.0f;
    r = 1.0f / s;
  }
  const uint8_t zp = ZeroPointOf(static_cast<float>(-lo), s);
  info.scale = s * info.scale;
  info.zeroPoint = zp;
  ToBytes<kVector>(
      in, out, n, r, static_cast<float>(zp),
      [](const int32_t* p) { return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); },
      [](int32_t x) { return static_cast<float>(x); });
}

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
