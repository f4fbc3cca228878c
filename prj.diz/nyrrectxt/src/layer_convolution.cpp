// The working steps of the convolution layers (contract in layer_convolution.h): geometry
// checks, padding and patch matrices, the float, Fixed16 and 8-bit products, the quantised pass.
#include "nyrrectxt/src/layer_convolution.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/layer_fully_connected.h"

namespace Perceptron {

DizStopwatch gsw_MLP_CONV_Configure("gsw_MLP_CONV_Configure", __FILE__, __LINE__,
                                    "convolution layer: Configure of float, fixed8_32 and fixed8_32i layers");

namespace conv {

namespace {

int32_t Trunc32(float y) {
  if (y != y) return 0;
  if (y >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (y <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(y);
}

// Filter positions along an axis times the multiplier, or -1 (stride below 1 included).
int64_t Positions(int32_t in, int32_t padding, int32_t filter, int32_t stride, int32_t up) {
  if (stride < 1) return -1;
  const int64_t span = int64_t{in} + 2 * int64_t{padding} - filter + 1;
  return (span / stride + (span % stride != 0 ? 1 : 0)) * up;
}

}  // namespace

int Refuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  return BAD_ARGS;
}

int CheckGeometry(const std::string& name, const Geometry& g, int bias_count, int64_t max_patch) {
  const auto inconsistent = [&name] { return dense::ReportInconsistentLayer(name); };
  if (g.channels < 1 || g.filters < 1 || g.groups < 1) return inconsistent();
  if (g.padding.width < 0 || g.padding.height < 0 || g.dim.width < 0 || g.dim.height < 0 || g.filter.width < 0 ||
      g.filter.height < 0)
    return inconsistent();
  if (g.block.width < 1 || g.block.height < 1 || g.up.width < 1 || g.up.height < 1) return inconsistent();
  const int64_t patch = int64_t{g.filter.width} * g.filter.height * g.channels;
  if (patch % g.groups != 0) return inconsistent();
  const int64_t outputs = int64_t{g.filters} * g.groups;
  const int64_t blocks = int64_t{g.block.width} * g.block.height;
  const int64_t rows = outputs * g.up.width * g.up.height;
  if (outputs > kMaxVectorElements || blocks > kMaxVectorElements || rows > kMaxVectorElements) return inconsistent();
  if (bias_count < outputs * blocks) return inconsistent();
  // The filter must fit the padded input at least once.
  if (int64_t{g.dim.width} + 2 * int64_t{g.padding.width} - g.filter.width + 1 <= 0 ||
      int64_t{g.dim.height} + 2 * int64_t{g.padding.height} - g.filter.height + 1 <= 0)
    return inconsistent();
  if (patch > kMaxVectorElements || rows * patch * blocks > kMaxVectorElements) return inconsistent();
  if (max_patch >= 0 && patch > max_patch) return inconsistent();
  if (int64_t{g.dim.width} * g.dim.height * g.channels > kMaxVectorElements) return inconsistent();
  // With a stride below 1 the output is not known yet: "Wrong stride" comes later.
  const int64_t w = Positions(g.dim.width, g.padding.width, g.filter.width, g.stride.width, g.up.width);
  const int64_t h = Positions(g.dim.height, g.padding.height, g.filter.height, g.stride.height, g.up.height);
  if (w >= 0 && h >= 0 && (w > kMaxVectorElements || h > kMaxVectorElements || w * h * outputs > kMaxVectorElements))
    return inconsistent();
  return NO_ERRORS;
}

void PadInput(const void* interleaved, void* padded, const Frame& f, int bytes, uint8_t fill) {
  const size_t row_in = static_cast<size_t>(f.width) * f.channels * bytes;
  const size_t row_out = static_cast<size_t>(f.width + 2 * f.padding.width) * f.channels * bytes;
  const size_t rows = static_cast<size_t>(f.height + 2 * f.padding.height);
  auto* out = static_cast<uint8_t*>(padded);
  std::memset(out, fill, row_out * rows);
  const auto* in = static_cast<const uint8_t*>(interleaved);
  const size_t left = static_cast<size_t>(f.padding.width) * f.channels * bytes;
  for (int y = 0; y < f.height; ++y)
    std::memcpy(out + (static_cast<size_t>(y) + f.padding.height) * row_out + left, in + y * row_in, row_in);
}

void BuildPatches(const void* padded, void* patches, const Frame& f, int bytes, int x0, int y0, int columns, int rows) {
  const size_t row_bytes = static_cast<size_t>(f.width + 2 * f.padding.width) * f.channels * bytes;
  const size_t run = static_cast<size_t>(f.filter.width) * f.channels * bytes;
  const size_t patch = run * f.filter.height;
  const auto* in = static_cast<const uint8_t*>(padded);
  auto* out = static_cast<uint8_t*>(patches);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      uint8_t* column = out + (static_cast<size_t>(y) * columns + x) * patch;
      const size_t first = static_cast<size_t>(x0 + x) * f.stride.width * f.channels * bytes;
      for (int fy = 0; fy < f.filter.height; ++fy) {
        const size_t row = static_cast<size_t>(y0 + y) * f.stride.height + fy;
        std::memcpy(column + fy * run, in + row * row_bytes + first, run);
      }
    }
}

namespace {

// kColumns patch columns from n0 on against kBlocks x 8 outputs from o0 on: every output is its
// own chain of fused multiply-adds over the depth in order, from 0, like the scalar tail below,
// so the split between vector and scalar outputs never shows in the bits. Each weight vector
// serves all kColumns columns.
template <int kBlocks, int kColumns>
void FloatTile(const float* weights, int outputs, int depth, const float* patches, int n0, int o0, float* out) {
  __m256 acc[kColumns][kBlocks];
#pragma GCC unroll 8
  for (int c = 0; c < kColumns; ++c)
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) acc[c][b] = _mm256_setzero_ps();
  const float* column = weights + o0;
  const float* patch = patches + static_cast<ptrdiff_t>(n0) * depth;
  for (int k = 0; k < depth; ++k, column += outputs) {
    __m256 w[kBlocks];
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) w[b] = _mm256_loadu_ps(column + 8 * b);
#pragma GCC unroll 8
    for (int c = 0; c < kColumns; ++c) {
      const __m256 x = _mm256_broadcast_ss(patch + static_cast<ptrdiff_t>(c) * depth + k);
#pragma GCC unroll 2
      for (int b = 0; b < kBlocks; ++b) acc[c][b] = _mm256_fmadd_ps(w[b], x, acc[c][b]);
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < kColumns; ++c)
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b)
      _mm256_storeu_ps(out + static_cast<ptrdiff_t>(n0 + c) * outputs + o0 + 8 * b, acc[c][b]);
}

template <int kColumns>
void FloatColumns(const float* weights, int outputs, int depth, const float* patches, int n0, float* out) {
  int o = 0;
  for (; o + 16 <= outputs; o += 16) FloatTile<2, kColumns>(weights, outputs, depth, patches, n0, o, out);
  for (; o + 8 <= outputs; o += 8) FloatTile<1, kColumns>(weights, outputs, depth, patches, n0, o, out);
  for (; o < outputs; ++o)
    for (int c = 0; c < kColumns; ++c) {
      const float* patch = patches + static_cast<ptrdiff_t>(n0 + c) * depth;
      float sum = 0.0f;
      for (int k = 0; k < depth; ++k) sum = std::fmaf(weights[o + static_cast<ptrdiff_t>(k) * outputs], patch[k], sum);
      out[static_cast<ptrdiff_t>(n0 + c) * outputs + o] = sum;
    }
}

}  // namespace

void FloatProduct(const float* weights, int outputs, int depth, const float* patches, int columns, float* out) {
  int n = 0;
  for (; n + 6 <= columns; n += 6) FloatColumns<6>(weights, outputs, depth, patches, n, out);
  for (; n < columns; ++n) FloatColumns<1>(weights, outputs, depth, patches, n, out);
}

void Fixed16Product(const int16_t* weights, int padded, int outputs, int depth, const int16_t* patches, int columns,
                    const int16_t* zeros, int16_t* out, int weight_shift, int input_shift) {
  for (int n = 0; n < columns; ++n)
    dense::Fixed16Product(weights, padded, outputs, depth, patches + static_cast<ptrdiff_t>(n) * depth, zeros,
                          out + static_cast<ptrdiff_t>(n) * outputs, weight_shift, input_shift);
}

size_t PackedUint8Size(int rows, int depth) {
  return static_cast<size_t>((rows + 7) / 8) * static_cast<size_t>((depth + 1) / 2) * 16;
}

// Eight rows by two depths per 256-bit block: (w(r, 2p), w(r, 2p + 1)) as 16-bit pairs, the
// operand order of PMADDWD. Rows and depths beyond the matrix are zeros.
void PackUint8Lhs(const uint8_t* lhs, int rows, int depth, int ld_lhs, int16_t* packed) {
  const int pairs = (depth + 1) / 2;
  for (int rb = 0; rb < (rows + 7) / 8; ++rb)
    for (int p = 0; p < pairs; ++p)
      for (int r = 0; r < 8; ++r)
        for (int t = 0; t < 2; ++t) {
          const int row = rb * 8 + r, k = 2 * p + t;
          packed[((static_cast<size_t>(rb) * pairs + p) * 8 + r) * 2 + t] =
              row < rows && k < depth ? int16_t{lhs[static_cast<size_t>(k) * ld_lhs + row]} : int16_t{0};
        }
}

namespace {

// Eight depth pairs of a right column from pair p0 on, widened to 16 bits: lane j holds the pair
// p0 + j as the 32-bit operand of PMADDWD. Bytes beyond the depth read as zeros, and nothing
// beyond the column is read.
inline __m256i RightPairs(const uint8_t* column, int depth, int p0) {
  const int first = 2 * p0;
  if (first + 16 <= depth)
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + first)));
  alignas(16) uint8_t tail[16] = {};
  std::memcpy(tail, column + first, static_cast<size_t>(depth - first));
  return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
}

// Sums of one column block against `kBlocks` row blocks of eight from rb on. Products of two
// bytes summed in pairs fit int32 exactly, and so does the whole depth (at most 33 025).
template <int kColumns, int kBlocks>
void ProductTile(const int16_t* packed, int pairs, int rows, int rb, const uint8_t* rhs, int depth, int ld_rhs, int c0,
                 int32_t* dst, int ld_dst) {
  __m256i acc[kBlocks][kColumns];
  for (int b = 0; b < kBlocks; ++b)
    for (int c = 0; c < kColumns; ++c) acc[b][c] = _mm256_setzero_si256();
  for (int p0 = 0; p0 < pairs; p0 += 8) {
    __m256i x8[kColumns];
    for (int c = 0; c < kColumns; ++c) x8[c] = RightPairs(rhs + static_cast<ptrdiff_t>(c0 + c) * ld_rhs, depth, p0);
    const int last = std::min(8, pairs - p0);
    for (int j = 0; j < last; ++j) {
      const __m256i lane = _mm256_set1_epi32(j);
      for (int b = 0; b < kBlocks; ++b) {
        const __m256i w = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(packed + (static_cast<size_t>(rb + b) * pairs + p0 + j) * 16));
        for (int c = 0; c < kColumns; ++c)
          acc[b][c] = _mm256_add_epi32(acc[b][c], _mm256_madd_epi16(w, _mm256_permutevar8x32_epi32(x8[c], lane)));
      }
    }
  }
  for (int b = 0; b < kBlocks; ++b)
    for (int c = 0; c < kColumns; ++c) {
      int32_t* out = dst + static_cast<ptrdiff_t>(c0 + c) * ld_dst + (rb + b) * 8;
      const int valid = std::min(8, rows - (rb + b) * 8);
      alignas(32) int32_t sums[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc[b][c]);
      // Wrapping sums, as the int32 results of the product are defined.
      for (int r = 0; r < valid; ++r)
        out[r] = static_cast<int32_t>(static_cast<uint32_t>(out[r]) + static_cast<uint32_t>(sums[r]));
    }
}

template <int kColumns>
void ProductColumns(const int16_t* packed, int pairs, int rows, const uint8_t* rhs, int depth, int ld_rhs, int c0,
                    int32_t* dst, int ld_dst) {
  const int blocks = (rows + 7) / 8;
  int rb = 0;
  for (; rb + 2 <= blocks; rb += 2)
    ProductTile<kColumns, 2>(packed, pairs, rows, rb, rhs, depth, ld_rhs, c0, dst, ld_dst);
  for (; rb < blocks; ++rb) ProductTile<kColumns, 1>(packed, pairs, rows, rb, rhs, depth, ld_rhs, c0, dst, ld_dst);
}

}  // namespace

void AddPackedUint8Product(const int16_t* packed, int rows, int depth, const uint8_t* rhs, int cols, int ld_rhs,
                           int32_t* dst, int ld_dst) {
  const int pairs = (depth + 1) / 2;
  int c = 0;
  for (; c + 4 <= cols; c += 4) ProductColumns<4>(packed, pairs, rows, rhs, depth, ld_rhs, c, dst, ld_dst);
  for (; c < cols; ++c) ProductColumns<1>(packed, pairs, rows, rhs, depth, ld_rhs, c, dst, ld_dst);
}

int AddUint8Product(const uint8_t* lhs, int rows, int depth, int ld_lhs, const uint8_t* rhs, int cols, int ld_rhs,
                    int32_t* dst, int ld_dst) {
  if (rows <= 0 || cols <= 0 || depth <= 0) return NO_ERRORS;
  diz::ScratchBuffer packing;
  if (const int status = packing.AcquireElements<int16_t>(PackedUint8Size(rows, depth)); status != NO_ERRORS)
    return status;
  PackUint8Lhs(lhs, rows, depth, ld_lhs, packing.as<int16_t>());
  AddPackedUint8Product(packing.as<int16_t>(), rows, depth, rhs, cols, ld_rhs, dst, ld_dst);
  return NO_ERRORS;
}

QuantisedBias QuantiseBias(const float* values, int count, uint8_t* bytes) {
  float hi = 0.0f, lo = 0.0f;
  for (int i = 0; i < count; ++i) {
    hi = std::max(hi, values[i]);
    lo = std::min(lo, values[i]);
  }
  float scale = 1.0f, z = -lo;
  if (std::fabs(static_cast<double>(lo) - static_cast<double>(hi)) > 1e-10) {
    scale = (hi - lo) / 255.0f;
    z = -lo / scale;
  }
  const uint8_t zero_point = !(z > 0.0f) ? 0 : z >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int32_t>(z));
  const float zf = static_cast<float>(zero_point);
  for (int i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(Trunc32(values[i] / scale + zf)) & 0xFFu);
  return {scale, zero_point};
}

int ApplyQuantised(const QuantisedLayer& layer, uint8_t* input, int32_t* output, void* buffer,
                   DizRecogLayerInfo::AdditionalInfo& info) {
  const Frame& f = layer.frame;
  const int D = f.channels;
  const int O = layer.outputs;
  if (const int status = FoldChannelsThroughScratch(input, buffer, {f.width, f.height}, D, false, TYP_UINT8);
      status < 0)
    return status;
  const size_t row_bytes = static_cast<size_t>(f.width + 2 * f.padding.width) * D;  // P
  const size_t rows = static_cast<size_t>(f.height + 2 * f.padding.height);
  const size_t positions = static_cast<size_t>(f.outWidth) * f.outHeight;
  const size_t K = static_cast<size_t>(f.filter.width) * f.filter.height * D;
  // The 32-bit parts first, so that they stay aligned: row prefix sums, position terms; then the
  // padded image and the window matrix.
  auto* prefix = static_cast<uint32_t*>(buffer);
  uint32_t* window_terms = prefix + rows * (row_bytes + 1);
  auto* padded = reinterpret_cast<uint8_t*>(window_terms + positions);
  uint8_t* windows = padded + rows * row_bytes;

  const uint8_t zx = info.zeroPoint;
  const uint32_t zw = layer.weightZeroPoint;
  PadInput(input, padded, f, 1, zx);
  for (size_t y = 0; y < rows; ++y) {
    uint32_t* s = prefix + y * (row_bytes + 1);
    const uint8_t* row = padded + y * row_bytes;
    s[0] = 0;
    for (size_t j = 0; j < row_bytes; ++j) s[j + 1] = s[j] + row[j];
  }
  BuildPatches(padded, windows, f, 1, 0, 0, f.outWidth, f.outHeight);
  const size_t run = static_cast<size_t>(f.filter.width) * D;
  for (int oy = 0; oy < f.outHeight; ++oy)
    for (int ox = 0; ox < f.outWidth; ++ox) {
      uint32_t e = 0;
      const size_t start = static_cast<size_t>(ox) * f.stride.width * D;
      for (int i = 0; i < f.filter.height; ++i) {
        const uint32_t* s = prefix + (static_cast<size_t>(oy) * f.stride.height + i) * (row_bytes + 1);
        e += s[start + run] - s[start];
      }
      window_terms[static_cast<size_t>(oy) * f.outWidth + ox] = e * zw;
    }

  std::fill_n(output, positions * O, 0);
  AddPackedUint8Product(layer.packedWeights, O, static_cast<int>(K), windows, static_cast<int>(positions),
                        static_cast<int>(K), output, O);
  info.scale *= layer.weightScale;

  // sum (q - zx)(w - zw) = sum q w - zw sum q - zx sum w + K zx zw, in wrapping 32-bit arithmetic.
  const uint32_t common = static_cast<uint32_t>(K) * zx * zw;
  for (size_t n = 0; n < positions; ++n)
    for (int o = 0; o < O; ++o) {
      uint32_t v = static_cast<uint32_t>(output[n * O + o]);
      v -= window_terms[n] + zx * static_cast<uint32_t>(layer.weightSums[o]) - common;
      output[n * O + o] = static_cast<int32_t>(v);
    }
  if (const int status =
          Fixed8_32FoldChannels(output, static_cast<int32_t*>(buffer), {f.outWidth, f.outHeight}, O, true);
      status < 0)
    return status;

  // The bias in units of the output: r truncated, so a bias finer than the output step drops out.
  const uint32_t r = static_cast<uint32_t>(Trunc32(layer.biasScale / info.scale));
  for (int o = 0; o < O; ++o) {
    int32_t* plane = output + static_cast<size_t>(o) * positions;
    const uint8_t* map = layer.biasMap != nullptr ? layer.biasMap + static_cast<size_t>(o) * positions : nullptr;
    for (size_t q = 0; q < positions; ++q) {
      const uint8_t unit = map != nullptr ? map[q] : layer.bias[o];
      const uint32_t term = r * (static_cast<uint32_t>(unit) - layer.biasZeroPoint);
      plane[q] = static_cast<int32_t>(static_cast<uint32_t>(plane[q]) + term);
    }
  }
  return NO_ERRORS;
}

void AddPlaneBias(float* output, const float* bias, int planes, int64_t plane) {
  for (int o = 0; o < planes; ++o)
    for (int64_t q = 0; q < plane; ++q) output[o * plane + q] += bias[o];
}

void AddPlaneBias(int16_t* output, const int16_t* bias, int planes, int64_t plane) {
  for (int o = 0; o < planes; ++o)
    for (int64_t q = 0; q < plane; ++q) {
      const int32_t s = int32_t{output[o * plane + q]} + bias[o];
      output[o * plane + q] = static_cast<int16_t>(std::clamp(s, -32768, 32767));
    }
}

void AddMap(float* output, const float* map, int64_t count) {
  for (int64_t i = 0; i < count; ++i) output[i] += map[i];
}

void AddMap(int16_t* output, const int16_t* map, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    output[i] = static_cast<int16_t>(std::clamp(int32_t{output[i]} + map[i], -32768, 32767));
}

}  // namespace conv

template class LayerConvolution<float>;
template class LayerConvolution<Fixed16<7>>;
template class LayerConvolution<Fixed16<8>>;
template class LayerConvolution<Fixed16<9>>;
template class LayerConvolution<Fixed16<10>>;
template class LayerConvolution<Fixed16<11>>;
template class LayerConvolution<fixed8_32>;
template class LayerConvolution<fixed8_32i>;

}  // namespace Perceptron
