// The dense products of LayerFullyConnected (contract in layer_fully_connected.h).
#include "nyrrectxt/src/layer_fully_connected.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nyrimgprc/simd.h"

namespace Perceptron {

DizStopwatch gsw_MLP_FC_Configure("gsw_MLP_FC_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_FC_Apply("gsw_MLP_FC_Apply", __FILE__, __LINE__, "");

namespace dense {

namespace {

namespace simd = nyrimgprc::simd;
using simd::Vec;
using Raw8 = Vec<int16_t, 8>;
using Raw16 = Vec<int16_t>;

// kVectors x 8 consecutive outputs from o0 on: every vector column is its own chain of fused
// multiply-adds over the inputs in order, as the scalar rows below, so the split between vector
// and scalar rows never shows in the bits.
template <int kVectors>
void FloatRows(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, ptrdiff_t o0, const float* input,
               const float* bias, float* output) {
  // Unrolled, so that the accumulators stay in registers.
  Vec<float> acc[kVectors];
#pragma GCC unroll 8
  for (int j = 0; j < kVectors; ++j) acc[j] = simd::Splat(0.0f);
  const float* column = weights + o0;
  for (ptrdiff_t k = 0; k < inputs; ++k, column += outputs) {
    const auto x = simd::Splat(input[k]);
#pragma GCC unroll 8
    for (int j = 0; j < kVectors; ++j) acc[j] = simd::Fma(simd::Load<Vec<float>>(column + 8 * j), x, acc[j]);
  }
#pragma GCC unroll 8
  for (int j = 0; j < kVectors; ++j)
    simd::Store(output + o0 + 8 * j, acc[j] + simd::Load<Vec<float>>(bias + o0 + 8 * j));
}

float FloatRow(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, ptrdiff_t o, const float* input) {
  float sum = 0.0f;
  for (ptrdiff_t k = 0; k < inputs; ++k) sum = std::fmaf(weights[o + k * outputs], input[k], sum);
  return sum;
}

// Raw values shifted left within their 16-bit columns; on unsigned columns, so that the bits
// shifted out are simply lost.
template <class V>
V ShiftedLeft(V v, int count) {
  return simd::BitCast<V>(simd::AsBits(v) << count);
}

// The three rounds of saturating pairwise sums of each 128-bit half.
Raw16 ReduceHalves(Raw16 a, Raw16 b) {
  using Sums = simd::Saturating<int16_t>;
  const Raw16 t = Sums::AddPairs(a, b);
  const Raw16 u = Sums::AddPairs(t, t);
  return Sums::AddPairs(u, u);
}

// The product sums of 2 kPairs outputs, whose weight columns start at rows[0 ..], for kColumns
// input vectors: pairs of outputs share a register, one output's eight columns per 128-bit half
// (rows[2 j] low, rows[2 j + 1] high). Each shifted weight register serves every input vector.
template <int kPairs, int kColumns, class InputBlock>
void SumOutputs(const int16_t* const (&rows)[2 * kPairs], ptrdiff_t padded, int weight_shift,
                const InputBlock& input_block, Raw16 (&acc)[kColumns][kPairs]) {
#pragma GCC unroll 4
  for (int c = 0; c < kColumns; ++c)
#pragma GCC unroll 4
    for (int j = 0; j < kPairs; ++j) acc[c][j] = simd::Splat<int16_t>(0);
  for (ptrdiff_t k = 0; k < padded; k += 8) {
    Raw16 both[kColumns];
#pragma GCC unroll 4
    for (int c = 0; c < kColumns; ++c) {
      const Raw8 x = input_block(c, k);
      both[c] = simd::Join(x, x);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kPairs; ++j) {
      const Raw16 w = ShiftedLeft(simd::Join(simd::Load<Raw8>(rows[2 * j] + k), simd::Load<Raw8>(rows[2 * j + 1] + k)),
                                  weight_shift);
#pragma GCC unroll 4
      for (int c = 0; c < kColumns; ++c)
        acc[c][j] = simd::Saturating<int16_t>::Add(acc[c][j], simd::MulRoundedHigh(w, both[c]));
    }
  }
}

// The eight-slot sums of every output for kColumns input vectors from `input` on (`inputs`
// values each), their results `outputs` apart from `output` on.
template <int kColumns>
void Fixed16Columns(const int16_t* weights, ptrdiff_t padded, ptrdiff_t outputs, ptrdiff_t inputs, const int16_t* input,
                    const int16_t* bias, int16_t* output, int weight_shift, int input_shift) {
  const ptrdiff_t full = inputs / 8 * 8;
  // The last, partial block of each input completed with zeros: an input is read only up to I.
  int16_t tail[kColumns][8] = {};
  for (int c = 0; c < kColumns; ++c) std::copy(input + c * inputs + full, input + (c + 1) * inputs, tail[c]);
  const auto input_block = [&](int c, ptrdiff_t k) {
    return ShiftedLeft(simd::Load<Raw8>(k < full ? input + c * inputs + k : tail[c]), input_shift);
  };
  // After the reduction of the pairs (o, o + 1) and (o + 2, o + 3), the low half holds the sums of
  // o and o + 2 in its first two columns, the high half those of o + 1 and o + 3: interleaved, the
  // four sums in output order in columns 0 to 3.
  const auto ordered = [](Raw16 acc01, Raw16 acc23) {
    const Raw16 s = ReduceHalves(acc01, acc23);
    return simd::InterleaveLow(simd::LowHalf(s), simd::HighHalf(s));
  };
  const auto store = [&](int c, ptrdiff_t o, ptrdiff_t count, Raw16 acc01, Raw16 acc23) {
    const Raw8 sums = ordered(acc01, acc23);
    int16_t* const out = output + c * outputs;
    for (ptrdiff_t j = 0; j < count; ++j)
      out[o + j] = static_cast<int16_t>(std::clamp(int32_t{sums[j]} + bias[o + j], -32768, 32767));
  };
  // Groups of eight outputs, then of four; a last group of fewer repeats its last output's
  // weights in the places it lacks and keeps only its own sums.
  const auto column = [&](ptrdiff_t o) { return weights + std::min(o, outputs - 1) * padded; };
  ptrdiff_t o = 0;
  for (; o + 8 <= outputs; o += 8) {
    const int16_t* const first = weights + o * padded;
    const int16_t* const rows[8] = {first,              first + padded,     first + 2 * padded, first + 3 * padded,
                                    first + 4 * padded, first + 5 * padded, first + 6 * padded, first + 7 * padded};
    Raw16 acc[kColumns][4];
    SumOutputs<4, kColumns>(rows, padded, weight_shift, input_block, acc);
    for (int c = 0; c < kColumns; ++c) {
      // The eight sums in order and their biases added with saturation, as the scalar rule clamps.
      using Quads = Vec<int64_t, 2>;
      const Raw8 sums = simd::BitCast<Raw8>(simd::InterleaveLow(simd::BitCast<Quads>(ordered(acc[c][0], acc[c][1])),
                                                                simd::BitCast<Quads>(ordered(acc[c][2], acc[c][3]))));
      const Raw8 zeros = simd::Splat<int16_t, 8>(0);
      const Raw16 biased =
          simd::Saturating<int16_t>::Add(simd::Join(sums, zeros), simd::Join(simd::Load<Raw8>(bias + o), zeros));
      simd::Store(output + c * outputs + o, simd::LowHalf(biased));
    }
  }
  for (; o < outputs; o += 4) {
    const int16_t* const rows[4] = {column(o), column(o + 1), column(o + 2), column(o + 3)};
    Raw16 acc[kColumns][2];
    SumOutputs<2, kColumns>(rows, padded, weight_shift, input_block, acc);
    for (int c = 0; c < kColumns; ++c) store(c, o, std::min<ptrdiff_t>(4, outputs - o), acc[c][0], acc[c][1]);
  }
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
                    const int16_t* bias, int16_t* output, int weight_shift, int input_shift, ptrdiff_t columns) {
  // Two input vectors at a time share every weight register; more would not keep their sums in
  // registers.
  ptrdiff_t n = 0;
  for (; n + 2 <= columns; n += 2)
    Fixed16Columns<2>(weights, padded, outputs, inputs, input + n * inputs, bias, output + n * outputs, weight_shift,
                      input_shift);
  for (; n < columns; ++n)
    Fixed16Columns<1>(weights, padded, outputs, inputs, input + n * inputs, bias, output + n * outputs, weight_shift,
                      input_shift);
}

int ReportInconsistentLayer(const std::string& name) {
  std::fprintf(stderr, "Inconsistent layer: %s\n", name.c_str());
  std::fflush(stderr);
  return BAD_ARGS;
}

}  // namespace dense

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, template class, LayerFullyConnected)

}  // namespace Perceptron
