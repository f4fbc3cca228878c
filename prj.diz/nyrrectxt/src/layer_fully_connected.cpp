// The dense products of LayerFullyConnected (contract in layer_fully_connected.h).
#include "nyrrectxt/src/layer_fully_connected.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Perceptron {

DizStopwatch gsw_MLP_FC_Configure("gsw_MLP_FC_Configure", __FILE__, __LINE__, "fully connected layer: Configure");
DizStopwatch gsw_MLP_FC_Apply("gsw_MLP_FC_Apply", __FILE__, __LINE__, "fully connected layer: Apply");

namespace dense {

namespace {

// kVectors x 8 consecutive outputs from o0 on: every lane is its own chain of fused
// multiply-adds over the inputs in order, as the scalar rows below, so the split between vector
// and scalar rows never shows in the bits.
template <int kVectors>
void FloatRows(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, ptrdiff_t o0, const float* input,
               const float* bias, float* output) {
  // Unrolled, so that the accumulators stay in registers.
  __m256 acc[kVectors];
#pragma GCC unroll 8
  for (int j = 0; j < kVectors; ++j) acc[j] = _mm256_setzero_ps();
  const float* column = weights + o0;
  for (ptrdiff_t k = 0; k < inputs; ++k, column += outputs) {
    const __m256 x = _mm256_broadcast_ss(input + k);
#pragma GCC unroll 8
    for (int j = 0; j < kVectors; ++j) acc[j] = _mm256_fmadd_ps(_mm256_loadu_ps(column + 8 * j), x, acc[j]);
  }
#pragma GCC unroll 8
  for (int j = 0; j < kVectors; ++j)
    _mm256_storeu_ps(output + o0 + 8 * j, _mm256_add_ps(acc[j], _mm256_loadu_ps(bias + o0 + 8 * j)));
}

float FloatRow(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, ptrdiff_t o, const float* input) {
  float sum = 0.0f;
  for (ptrdiff_t k = 0; k < inputs; ++k) sum = std::fmaf(weights[o + k * outputs], input[k], sum);
  return sum;
}

inline __m128i Shifted(__m128i v, __m128i count) { return _mm_sll_epi16(v, count); }

// The three rounds of saturating pairwise sums of each 128-bit half.
inline __m256i ReduceLanes(__m256i a, __m256i b) {
  const __m256i t = _mm256_hadds_epi16(a, b);
  const __m256i u = _mm256_hadds_epi16(t, t);
  return _mm256_hadds_epi16(u, u);
}

}  // namespace

void FloatProduct(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, const float* input, const float* bias,
                  float* output) {
  if (inputs == 0) {
    // The weight matrix has no storage to step through: each output is its bias added to an
    // empty sum, as the loops below would give.
    for (ptrdiff_t o = 0; o < outputs; ++o) output[o] = 0.0f + bias[o];
    return;
  }
  ptrdiff_t o = 0;
  for (; o + 64 <= outputs; o += 64) FloatRows<8>(weights, outputs, inputs, o, input, bias, output);
  for (; o + 8 <= outputs; o += 8) FloatRows<1>(weights, outputs, inputs, o, input, bias, output);
  for (; o < outputs; ++o) output[o] = FloatRow(weights, outputs, inputs, o, input) + bias[o];
}

void Fixed16Product(const int16_t* weights, ptrdiff_t padded, ptrdiff_t outputs, ptrdiff_t inputs, const int16_t* input,
                    const int16_t* bias, int16_t* output, int weight_shift, int input_shift) {
  const __m128i wcount = _mm_cvtsi32_si128(weight_shift);
  const __m128i xcount = _mm_cvtsi32_si128(input_shift);
  const ptrdiff_t full = inputs / 8 * 8;
  // The last, partial block of the input completed with zeros: the input is read only up to I.
  alignas(16) int16_t tail[8] = {};
  std::copy(input + full, input + inputs, tail);
  const auto input_block = [&](ptrdiff_t k) {
    const __m128i x = k < full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + k))
                               : _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    return Shifted(x, xcount);
  };
  const auto load = [&](ptrdiff_t o, ptrdiff_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + o * padded + k));
  };
  const auto pair = [&](ptrdiff_t o, ptrdiff_t k) {
    return _mm256_sll_epi16(_mm256_set_m128i(load(o + 1, k), load(o, k)), wcount);
  };
  // Pairs of outputs share a 256-bit register, one output's eight lanes per 128-bit half.
  // Low half of the reduction: outputs o and o + 2 in words 0 and 1; high half: o + 1 and o + 3.
  const auto store4 = [&](ptrdiff_t o, __m256i acc01, __m256i acc23) {
    const __m256i s = ReduceLanes(acc01, acc23);
    const __m128i ordered = _mm_unpacklo_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bias + o));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(output + o), _mm_adds_epi16(ordered, b));
  };
  ptrdiff_t o = 0;
  for (; o + 8 <= outputs; o += 8) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (ptrdiff_t k = 0; k < padded; k += 8) {
      const __m256i x = _mm256_broadcastsi128_si256(input_block(k));
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) acc[j] = _mm256_adds_epi16(acc[j], _mm256_mulhrs_epi16(pair(o + 2 * j, k), x));
    }
    store4(o, acc[0], acc[1]);
    store4(o + 4, acc[2], acc[3]);
  }
  for (; o + 4 <= outputs; o += 4) {
    __m256i acc01 = _mm256_setzero_si256();
    __m256i acc23 = _mm256_setzero_si256();
    for (ptrdiff_t k = 0; k < padded; k += 8) {
      const __m256i x = _mm256_broadcastsi128_si256(input_block(k));
      acc01 = _mm256_adds_epi16(acc01, _mm256_mulhrs_epi16(pair(o, k), x));
      acc23 = _mm256_adds_epi16(acc23, _mm256_mulhrs_epi16(pair(o + 2, k), x));
    }
    store4(o, acc01, acc23);
  }
  for (; o < outputs; ++o) {
    __m128i acc = _mm_setzero_si128();
    for (ptrdiff_t k = 0; k < padded; k += 8)
      acc = _mm_adds_epi16(acc, _mm_mulhrs_epi16(Shifted(load(o, k), wcount), input_block(k)));
    acc = _mm_hadds_epi16(acc, acc);
    acc = _mm_hadds_epi16(acc, acc);
    acc = _mm_hadds_epi16(acc, acc);
    const __m128i sum = _mm_adds_epi16(acc, _mm_cvtsi32_si128(static_cast<uint16_t>(bias[o])));
    output[o] = static_cast<int16_t>(_mm_extract_epi16(sum, 0));
  }
}

int ReportInconsistentLayer(const std::string& name) {
  std::fprintf(stderr, "Inconsistent layer: %s\n", name.c_str());
  std::fflush(stderr);
  return BAD_ARGS;
}

}  // namespace dense

template class LayerFullyConnected<float>;
template class LayerFullyConnected<Fixed16<7>>;
template class LayerFullyConnected<Fixed16<8>>;
template class LayerFullyConnected<Fixed16<9>>;
template class LayerFullyConnected<Fixed16<10>>;
template class LayerFullyConnected<Fixed16<11>>;
template class LayerFullyConnected<fixed8_32>;

}  // namespace Perceptron
