// The 8-bit quantised convolution (contract in layer_convolution.h): the bias quantisation, the
// exact 8-bit matrix product and the quantised forward pass.
//
// The product widens both operands to 16 bits once and pairs neighbouring depths, so that one
// PMADDWD (MulAddPairs) forms sixteen exact products (two of 255 x 255 still fit int32) and adds
// them in pairs; a PADDD, on a port PMADDWD leaves free, accumulates them. Slots run over the
// result's columns that lie next to each other in memory (output positions in the convolution)
// and each left pair is broadcast, so a register-blocked tile reuses every loaded right row for
// several outputs.
// The sums are exact integers, so neither the depth order nor the tiling shows in the result:
// the convolution pairs its patch entries in whichever order builds the widened patch matrix
// cheapest (see SharesRows), and a run of stride-1 positions reads neighbouring bytes of one
// padded input row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/simd.h"
#include "nyrrectxt/src/layer_convolution.h"

namespace Perceptron::conv {

namespace {

namespace simd = nyrimgprc::simd;
using simd::Vec;
// Eight 32-bit sums; unsigned, so that they wrap as the int32 results are defined.
using Sums8 = Vec<uint32_t>;

int32_t Trunc32(float y) {
  if (y != y) return 0;
  if (y >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (y <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(y);
}

constexpr ptrdiff_t RoundUp(ptrdiff_t value, ptrdiff_t step) { return (value + step - 1) / step * step; }

// dst(i, j) = sum over p of broadcast pair (i, p) . slots pair (p, j), each pair two int16 values
// multiplied and added by PMADDWD. `broadcast`: `rows` rows of `pairs` pairs. The slots row of
// pair p = g groupPairs + q starts g groupStep + q step pairs into `slots` (rows may overlap);
// `width` of its pairs count, and the kernel reads `width` rounded up to 8.
struct PairMatrices {
  const int16_t* broadcast;
  int rows, pairs;
  const int16_t* slots;
  int width;
  int groupPairs;
  ptrdiff_t step, groupStep;
};

inline Vec<int16_t> BroadcastPair(const int16_t* pair) {
  return simd::BitCast<Vec<int16_t>>(simd::Splat(simd::Load<int32_t>(pair)));
}

// kRows x (kVectors x 8) sums from (i0, j0) on, handed to finish(i, j, eight sums of j...j + 7).
template <int kRows, int kVectors, class Finish>
void PairTile(const PairMatrices& m, int i0, int j0, const Finish& finish) {
  Sums8 acc[kRows][kVectors];
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 2
    for (int v = 0; v < kVectors; ++v) acc[r][v] = simd::Splat(0u);
  const int16_t* left = m.broadcast + 2 * static_cast<ptrdiff_t>(i0) * m.pairs;
  const int16_t* group = m.slots + 2 * static_cast<ptrdiff_t>(j0);
  for (int p = 0; p < m.pairs; group += 2 * m.groupStep) {
    const int16_t* right = group;
    for (const int end = p + m.groupPairs; p < end; ++p, right += 2 * m.step) {
      Vec<int16_t> x[kVectors];
#pragma GCC unroll 2
      for (int v = 0; v < kVectors; ++v) x[v] = simd::Load<Vec<int16_t>>(right + 16 * v);
#pragma GCC unroll 6
      for (int r = 0; r < kRows; ++r) {
        const Vec<int16_t> w = BroadcastPair(left + 2 * (static_cast<ptrdiff_t>(r) * m.pairs + p));
#pragma GCC unroll 2
        for (int v = 0; v < kVectors; ++v) acc[r][v] += simd::AsBits(simd::MulAddPairs(x[v], w));
      }
    }
  }
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 2
    for (int v = 0; v < kVectors; ++v) finish(i0 + r, j0 + 8 * v, acc[r][v]);
}

template <int kVectors, class Finish>
void PairColumns(const PairMatrices& m, int j0, const Finish& finish) {
  int i = 0;
  // Six rows fill the sixteen registers; 6 k + 2 rows end in two tiles of four, not one of two.
  for (; i + 6 <= m.rows && m.rows - i != 8; i += 6) PairTile<6, kVectors>(m, i, j0, finish);
  for (; i + 4 <= m.rows; i += 4) PairTile<4, kVectors>(m, i, j0, finish);
  if (i + 2 <= m.rows) {
    PairTile<2, kVectors>(m, i, j0, finish);
    i += 2;
  }
  if (i < m.rows) PairTile<1, kVectors>(m, i, j0, finish);
}

template <class Finish>
void PairProduct(const PairMatrices& m, const Finish& finish) {
  const int vectors = (m.width + 7) / 8;
  int v = 0;
  for (; v + 2 <= vectors; v += 2) PairColumns<2>(m, 8 * v, finish);
  for (; v < vectors; ++v) PairColumns<1>(m, 8 * v, finish);
}

// AddUint8Product's result: i a right column, j a left row; wrapping sums, as the int32 results
// of the product are defined.
struct AddToColumns {
  int32_t* dst;
  ptrdiff_t ld;
  int height;

  void operator()(int column, int row, Sums8 sums) const {
    int32_t* at = dst + column * ld + row;
    if (row + 8 <= height) {
      simd::Store(at, simd::Load<Sums8>(at) + sums);
      return;
    }
    for (int l = 0; l < height - row; ++l) at[l] = static_cast<int32_t>(static_cast<uint32_t>(at[l]) + sums[l]);
  }
};

// A patch entry: channel, filter row, filter column.
struct PlanarEntry {
  int c, fy, fx;
};

// The order of the pairs. Planar: entries d = (c fh + fy) fw + fx in order, pair p = (2p, 2p + 1),
// a zero after an odd K. Shared rows, for an even channel count and a vertical stride of 1: pair
// p = (cp fw + fx) fh + fy joins channels 2 cp and 2 cp + 1 at (fx, fy). The slots of the fh pairs
// of one (cp, fx) then lie in one widened run over every padded row, each fy rows of positions
// further on, so the widened matrix holds every input pair fw times instead of fw fh times.
bool SharesRows(int channels, int stride_height) { return channels % 2 == 0 && stride_height == 1; }

// Half t of pair p; `valid` false for the zero after an odd K.
struct PairHalf {
  PlanarEntry entry;
  bool valid;
};
PairHalf HalfOf(int p, int t, shapes::Size filter, int channels, bool shared) {
  const int area = filter.width * filter.height;
  if (shared) {
    const int rest = p % area;
    return {{2 * (p / area) + t, rest % filter.height, rest / filter.height}, true};
  }
  const int d = 2 * p + t;
  return {{d / area, d % area / filter.width, d % filter.width}, d < area * channels};
}

// The layer's result at output o, position n, from the sum of q w: minus zw times the window's
// input units (colTerms), minus zx times the filter's weight units less K zx zw (rowTerms, with
// the bias when no map is given), plus the bias map's term; every step wraps in 32 bits.
struct QuantisedFinish {
  int32_t* out;
  ptrdiff_t positions;
  const uint32_t* colTerms;
  const uint32_t* rowTerms;
  const uint8_t* map;
  uint32_t r;
  uint32_t biasZero;

  uint32_t Scalar(int o, ptrdiff_t n, uint32_t sum) const {
    uint32_t v = sum - colTerms[n] - rowTerms[o];
    if (map != nullptr) v += r * (uint32_t{map[o * positions + n]} - biasZero);
    return v;
  }

  void operator()(int o, int n, Sums8 sums) const {
    int32_t* at = out + o * positions + n;
    if (n + 8 <= positions) {
      Sums8 v = sums - simd::Load<Sums8>(colTerms + n) - rowTerms[o];
      if (map != nullptr) v += (simd::LoadAs<uint32_t, 8>(map + o * positions + n) - biasZero) * r;
      simd::Store(at, v);
      return;
    }
    for (int l = 0; n + l < positions; ++l) at[l] = static_cast<int32_t>(Scalar(o, n + l, sums[l]));
  }
};

// The planar input into zero-point-filled padded planes of Wp x Hp bytes; `slack` bytes after the
// last plane are zeroed, for the pair rows' whole-vector reads past the end of a row.
void PadPlanes(const uint8_t* planar, uint8_t* planes, const Frame& f, uint8_t fill, size_t slack) {
  const size_t wp = static_cast<size_t>(f.width) + 2 * static_cast<size_t>(f.padding.width);
  const size_t hp = static_cast<size_t>(f.height) + 2 * static_cast<size_t>(f.padding.height);
  const size_t plane = wp * hp;
  std::memset(planes, fill, plane * static_cast<size_t>(f.channels));
  std::memset(planes + plane * static_cast<size_t>(f.channels), 0, slack);
  const size_t width = static_cast<size_t>(f.width);
  for (int c = 0; c < f.channels; ++c)
    for (int y = 0; y < f.height; ++y)
      std::memcpy(planes + c * plane + (static_cast<size_t>(y) + f.padding.height) * wp + f.padding.width,
                  planar + (static_cast<size_t>(c) * f.height + y) * width, width);
}

// zw times the sum of every channel's units under the window of each position, through row
// prefix sums of the channel sums (`prefix`: Hp rows of Wp + 1).
void WindowTerms(const uint8_t* planes, const Frame& f, uint32_t zw, uint32_t* prefix, uint32_t* terms) {
  const ptrdiff_t wp = f.width + 2 * ptrdiff_t{f.padding.width};
  const ptrdiff_t hp = f.height + 2 * ptrdiff_t{f.padding.height};
  std::fill_n(prefix, hp * (wp + 1), 0u);
  for (ptrdiff_t c = 0; c < f.channels; ++c)
    for (ptrdiff_t y = 0; y < hp; ++y) {
      const uint8_t* row = planes + (c * hp + y) * wp;
      uint32_t* s = prefix + y * (wp + 1) + 1;
      ptrdiff_t x = 0;
      for (; x + 8 <= wp; x += 8) simd::Store(s + x, simd::Load<Sums8>(s + x) + simd::LoadAs<uint32_t, 8>(row + x));
      for (; x < wp; ++x) s[x] += row[x];
    }
  for (ptrdiff_t y = 0; y < hp; ++y) {
    uint32_t* s = prefix + y * (wp + 1);
    for (ptrdiff_t x = 0; x < wp; ++x) s[x + 1] += s[x];
  }
  for (ptrdiff_t oy = 0; oy < f.outHeight; ++oy)
    for (ptrdiff_t ox = 0; ox < f.outWidth; ++ox) {
      const ptrdiff_t start = ox * f.stride.width;
      uint32_t e = 0;
      for (ptrdiff_t fy = 0; fy < f.filter.height; ++fy) {
        const uint32_t* s = prefix + (oy * f.stride.height + fy) * (wp + 1);
        e += s[start + f.filter.width] - s[start];
      }
      terms[oy * f.outWidth + ox] = e * zw;
    }
}

// `rows` rows of `width` positions from the byte runs a and b (b null: zeros), each `source` bytes
// after the last, into pairs at out, the rows one after the other. Stride-1 rows interleave the
// runs sixteen positions at a time; the whole-vector stores run up to 15 positions past a row and
// are overwritten by the next one, the last into the caller's slack.
void WidenRuns(const uint8_t* a, const uint8_t* b, ptrdiff_t rows, ptrdiff_t source, ptrdiff_t width,
               ptrdiff_t step_x, int16_t* out) {
  for (ptrdiff_t y = 0; y < rows; ++y, a += source, b = b != nullptr ? b + source : nullptr, out += 2 * width) {
    if (step_x == 1) {
      using Bytes16 = Vec<uint8_t, 16>;
      const auto widened = [](Bytes16 pairs) { return simd::Extend<uint8_t, 2>(simd::BitCast<__m128i>(pairs)); };
      for (ptrdiff_t x = 0; x < width; x += 16) {
        const auto u = simd::Load<Bytes16>(a + x);
        const auto v = b != nullptr ? simd::Load<Bytes16>(b + x) : simd::Splat<uint8_t, 16>(0);
        simd::Store(out + 2 * x, widened(simd::InterleaveLow(u, v)));
        simd::Store(out + 2 * x + 16, widened(simd::InterleaveHigh(u, v)));
      }
    } else {
      for (ptrdiff_t x = 0; x < width; ++x) {
        out[2 * x] = a[x * step_x];
        out[2 * x + 1] = b != nullptr ? b[x * step_x] : int16_t{0};
      }
    }
  }
}

// The widened patch matrix of the pair order: at position n of pair p the two input units under
// its entries. Planar: one row of `ld` pairs per pair. Shared rows: one run of `ld` pairs per
// (cp, fx) over all padded rows. The slots of the last vector that lie beyond them are read and
// their sums dropped: zeros.
void BuildPairRows(const uint8_t* planes, const Frame& f, bool shared, int pairs, int16_t* rows, ptrdiff_t ld) {
  const ptrdiff_t wp = f.width + 2 * ptrdiff_t{f.padding.width};
  const ptrdiff_t hp = f.height + 2 * ptrdiff_t{f.padding.height};
  const ptrdiff_t out_w = f.outWidth;
  const auto at = [&](const PlanarEntry& e) { return planes + (e.c * hp + e.fy) * wp + e.fx; };
  if (shared) {
    const ptrdiff_t filled = hp * out_w;
    for (int g = 0; g < pairs / f.filter.height; ++g) {
      int16_t* row = rows + 2 * g * ld;
      const PlanarEntry first = HalfOf(g * f.filter.height, 0, f.filter, f.channels, true).entry;
      const PlanarEntry second = HalfOf(g * f.filter.height, 1, f.filter, f.channels, true).entry;
      WidenRuns(at(first), at(second), hp, wp, out_w, f.stride.width, row);
      std::fill(row + 2 * filled, row + 2 * (filled + 8), int16_t{0});
    }
    return;
  }
  const ptrdiff_t positions = out_w * f.outHeight;
  for (int p = 0; p < pairs; ++p) {
    int16_t* row = rows + 2 * p * ld;
    const PairHalf second = HalfOf(p, 1, f.filter, f.channels, false);
    WidenRuns(at(HalfOf(p, 0, f.filter, f.channels, false).entry), second.valid ? at(second.entry) : nullptr,
              f.outHeight, f.stride.height * wp, out_w, f.stride.width, row);
    std::fill(row + 2 * positions, row + 2 * RoundUp(positions, 8), int16_t{0});
  }
}

}  // namespace

int AddUint8Product(const uint8_t* lhs, int rows, int depth, int ld_lhs, const uint8_t* rhs, int cols, int ld_rhs,
                    int32_t* dst, int ld_dst) {
  if (rows <= 0 || cols <= 0 || depth <= 0) return NO_ERRORS;
  const int pairs = (depth + 1) / 2;
  const ptrdiff_t ld = RoundUp(rows, 8);
  const size_t left = static_cast<size_t>(cols) * pairs * 2;
  diz::ScratchBuffer widened;
  if (const int status = widened.AcquireElements<int16_t>(left + static_cast<size_t>(pairs) * ld * 2);
      status != NO_ERRORS)
    return status;
  // The right columns are broadcast and the left rows fill the slots, so that the slots run along
  // the columns of dst.
  int16_t* columns = widened.as<int16_t>();
  int16_t* slots = columns + left;
  for (ptrdiff_t c = 0; c < cols; ++c)
    for (int k = 0; k < 2 * pairs; ++k)
      columns[c * pairs * 2 + k] = k < depth ? int16_t{rhs[c * ld_rhs + k]} : int16_t{0};
  for (ptrdiff_t p = 0; p < pairs; ++p)
    for (ptrdiff_t r = 0; r < ld; ++r)
      for (int t = 0; t < 2; ++t) {
        const ptrdiff_t k = 2 * p + t;
        slots[(p * ld + r) * 2 + t] = r < rows && k < depth ? int16_t{lhs[k * ld_lhs + r]} : int16_t{0};
      }
  PairProduct({columns, cols, pairs, slots, rows, pairs, ld, 0}, AddToColumns{dst, ld_dst, rows});
  return NO_ERRORS;
}

size_t QuantisedWeightElements(int outputs, int depth) {
  return static_cast<size_t>(outputs) * static_cast<size_t>((depth + 1) / 2) * 2;
}

void PackQuantisedWeights(const uint8_t* weights, int outputs, shapes::Size filter, int channels,
                          int stride_height, int16_t* packed) {
  const int depth = filter.width * filter.height * channels;
  const int pairs = (depth + 1) / 2;
  const bool shared = SharesRows(channels, stride_height);
  for (ptrdiff_t o = 0; o < outputs; ++o)
    for (int p = 0; p < pairs; ++p)
      for (int t = 0; t < 2; ++t) {
        const PairHalf half = HalfOf(p, t, filter, channels, shared);
        const PlanarEntry& e = half.entry;
        const ptrdiff_t interleaved = (ptrdiff_t{e.fy} * filter.width + e.fx) * channels + e.c;
        packed[(o * pairs + p) * 2 + t] = half.valid ? int16_t{weights[interleaved * outputs + o]} : int16_t{0};
      }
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
  const int O = layer.outputs;
  const ptrdiff_t wp = f.width + 2 * ptrdiff_t{f.padding.width};
  const ptrdiff_t hp = f.height + 2 * ptrdiff_t{f.padding.height};
  const ptrdiff_t positions = ptrdiff_t{f.outWidth} * f.outHeight;
  const int K = f.filter.width * f.filter.height * f.channels;
  const int pairs = (K + 1) / 2;
  const bool shared = SharesRows(f.channels, f.stride.height);
  // Room for the last row of positions' overrun of sixteen, and whole vectors of eight.
  constexpr ptrdiff_t kRun = 16;
  const ptrdiff_t ld = RoundUp((shared ? hp * f.outWidth : positions) + kRun, 8);
  const ptrdiff_t slot_rows = shared ? ptrdiff_t{pairs} / f.filter.height : pairs;
  // 64-byte aligned parts: widened patch matrix, prefix sums, window and filter terms, planes.
  const size_t pair_bytes = static_cast<size_t>(RoundUp(4 * slot_rows * ld, 64));
  const size_t prefix_bytes = static_cast<size_t>(RoundUp(4 * hp * (wp + 1), 64));
  const size_t window_bytes = static_cast<size_t>(RoundUp(4 * positions, 64));
  const size_t filter_bytes = static_cast<size_t>(RoundUp(4 * ptrdiff_t{O}, 64));
  const size_t plane_bytes = static_cast<size_t>(wp * hp * f.channels);
  diz::ScratchBuffer scratch;
  if (const int status =
          scratch.Acquire(pair_bytes + prefix_bytes + window_bytes + filter_bytes + plane_bytes + kRun);
      status != NO_ERRORS)
    return status;
  auto* pair_rows = scratch.as<int16_t>();
  auto* prefix = reinterpret_cast<uint32_t*>(scratch.as<uint8_t>() + pair_bytes);
  auto* window_terms = reinterpret_cast<uint32_t*>(scratch.as<uint8_t>() + pair_bytes + prefix_bytes);
  auto* filter_terms = reinterpret_cast<uint32_t*>(scratch.as<uint8_t>() + pair_bytes + prefix_bytes + window_bytes);
  uint8_t* planes = scratch.as<uint8_t>() + pair_bytes + prefix_bytes + window_bytes + filter_bytes;

  const uint8_t zx = info.zeroPoint;
  const uint32_t zw = layer.weightZeroPoint;
  // The planar input is read before the fold leaves it interleaved.
  PadPlanes(input, planes, f, zx, kRun);
  if (const int status = FoldChannelsThroughScratch(input, buffer, {f.width, f.height}, f.channels, false, TYP_UINT8);
      status < 0)
    return status;
  WindowTerms(planes, f, zw, prefix, window_terms);
  BuildPairRows(planes, f, shared, pairs, pair_rows, ld);
  info.scale *= layer.weightScale;

  // sum (q - zx)(w - zw) = sum q w - zw sum q - zx sum w + K zx zw, in wrapping 32-bit arithmetic.
  // The bias in units of the output: r truncated, so a bias finer than the output step drops out.
  const uint32_t r = static_cast<uint32_t>(Trunc32(layer.biasScale / info.scale));
  const uint32_t common = static_cast<uint32_t>(K) * zx * zw;
  for (int o = 0; o < O; ++o) {
    uint32_t term = zx * static_cast<uint32_t>(layer.weightSums[o]) - common;
    if (layer.biasMap == nullptr) term -= r * (uint32_t{layer.bias[o]} - layer.biasZeroPoint);
    filter_terms[o] = term;
  }
  const QuantisedFinish finish{output, positions, window_terms, filter_terms, layer.biasMap, r, layer.biasZeroPoint};
  const int width = static_cast<int>(positions);
  if (shared) {
    PairProduct({layer.packedWeights, O, pairs, pair_rows, width, f.filter.height, f.outWidth, ld}, finish);
  } else {
    PairProduct({layer.packedWeights, O, pairs, pair_rows, width, pairs, ld, 0}, finish);
  }
  return NO_ERRORS;
}

}  // namespace Perceptron::conv
