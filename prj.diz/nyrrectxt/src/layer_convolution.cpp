// The working steps of the convolution layers (contract in layer_convolution.h): geometry
// checks, padding and patch matrices, the float and Fixed16 products and the bias. The 8-bit
// quantised pass and its product are in layer_convolution_quantised.cpp.
#include "nyrrectxt/src/layer_convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "nyrimgprc/simd.h"
#include "nyrrectxt/src/layer_fully_connected.h"

namespace Perceptron {

DizStopwatch gsw_MLP_CONV_Configure("gsw_MLP_CONV_Configure", __FILE__, __LINE__, "");

namespace conv {

namespace {

// Filter positions along an axis times the multiplier, or kInvalidSize (stride below 1 included).
int64_t Positions(int32_t in, int32_t padding, int32_t filter, int32_t stride, int32_t up) {
  if (stride < 1) return shapes::kInvalidSize;
  const int64_t span = int64_t{in} + 2 * int64_t{padding} - filter + 1;
  return (span / stride + (span % stride != 0 ? 1 : 0)) * up;
}

}  // namespace

int Refuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  return BAD_ARGS;
}

int WindowFields::ReadWindowFields(const pb::Recognizer_NeuralNetworkLayer& layer, std::string* name) {
  if (!layer.has_name()) return BAD_ARGS;
  *name = layer.name();
  if (!layer.has_channelscount()) return BAD_ARGS;
  channelsCount = layer.channelscount();
  if (!layer.has_filterscount()) return BAD_ARGS;
  filtersCount = layer.filterscount();
  if (!layer.has_paddingsize()) return BAD_ARGS;
  paddingSize = {layer.paddingsize().width(), layer.paddingsize().height()};
  if (!layer.has_stridesize()) return BAD_ARGS;
  strideSize = {layer.stridesize().width(), layer.stridesize().height()};
  if (!layer.has_dimsize()) return BAD_ARGS;
  dimSize = {layer.dimsize().width(), layer.dimsize().height()};
  if (!layer.has_filtersize()) return BAD_ARGS;
  filterSize = {layer.filtersize().width(), layer.filtersize().height()};
  groups = layer.has_groups() ? layer.groups() : 1;
  return NO_ERRORS;
}

void WindowFields::WriteConfiguredShape(AbstractLayer& layer, shapes::Size output, int32_t outputs) const {
  layer.inputWidth = dimSize.width;
  layer.inputHeight = dimSize.height;
  layer.outputWidth = output.width;
  layer.outputHeight = output.height;
  layer.inputChannels = channelsCount;
  layer.outputChannels = outputs;
}

int CheckApply(const AbstractLayer& layer, int32_t channels, const void* input, const void* output,
               const void* buffer, const AbstractLayer::Info* info) {
  if (input == nullptr || output == nullptr || buffer == nullptr || info == nullptr) return BAD_ARGS;
  if (info->inputChannels != channels) return BAD_ARGS;
  AbstractLayer::Info shape = *info;
  layer.FillOutputShapeInfo(shape);
  if (shape.outputWidth < 0 || shape.outputHeight < 0 || layer.GetInputVectorSize(&shape) < 0 ||
      layer.GetOutputVectorSize(&shape) < 0 || layer.GetBufferSize(&shape) < 0)
    return BAD_ARGS;
  return NO_ERRORS;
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

namespace {

// n bytes from src to dst. Runs of a few filter taps are the common case, and a library call per
// run costs more than the copy: two fixed-size copies that overlap in the middle cover 4 .. 32
// bytes exactly.
inline void CopyRun(uint8_t* dst, const uint8_t* src, size_t n) {
  const auto overlapping = [&](auto size) {
    constexpr size_t kSize = decltype(size)::value;
    std::memcpy(dst, src, kSize);
    std::memcpy(dst + n - kSize, src + n - kSize, kSize);
  };
  if (n >= 16 && n <= 32) {
    overlapping(std::integral_constant<size_t, 16>{});
  } else if (n >= 8 && n < 16) {
    overlapping(std::integral_constant<size_t, 8>{});
  } else if (n >= 4 && n < 8) {
    overlapping(std::integral_constant<size_t, 4>{});
  } else {
    std::memcpy(dst, src, n);
  }
}

}  // namespace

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
        CopyRun(column + fy * run, in + row * row_bytes + first, run);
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
  namespace simd = nyrimgprc::simd;
  using Floats = simd::Vec<float>;
  Floats acc[kColumns][kBlocks];
#pragma GCC unroll 8
  for (int c = 0; c < kColumns; ++c)
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) acc[c][b] = simd::Splat(0.0f);
  const float* column = weights + o0;
  const float* patch = patches + static_cast<ptrdiff_t>(n0) * depth;
  for (int k = 0; k < depth; ++k, column += outputs) {
    Floats w[kBlocks];
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) w[b] = simd::Load<Floats>(column + 8 * b);
#pragma GCC unroll 8
    for (int c = 0; c < kColumns; ++c) {
      const Floats x = simd::Splat(patch[static_cast<ptrdiff_t>(c) * depth + k]);
#pragma GCC unroll 2
      for (int b = 0; b < kBlocks; ++b) acc[c][b] = simd::Fma(w[b], x, acc[c][b]);
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < kColumns; ++c)
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b)
      simd::Store(out + static_cast<ptrdiff_t>(n0 + c) * outputs + o0 + 8 * b, acc[c][b]);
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
  // A filter of no extent has an empty patch, so every output is +0 before its bias; its weight
  // table holds no memory for the tiles to step through.
  if (depth == 0) {
    std::fill_n(out, static_cast<ptrdiff_t>(columns) * outputs, 0.0f);
    return;
  }
  int n = 0;
  for (; n + 6 <= columns; n += 6) FloatColumns<6>(weights, outputs, depth, patches, n, out);
  for (; n < columns; ++n) FloatColumns<1>(weights, outputs, depth, patches, n, out);
}

void ShiftRaw(int16_t* values, int64_t count, int shift) {
  for (int64_t i = 0; i < count; ++i)
    values[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(values[i]) << shift));
}

namespace {

using Raw16 = nyrimgprc::simd::Vec<int16_t>;

// The sums of kRegs x 16 outputs at kPos positions (window corners `corners`), one slot per
// output. Slot j of an output's eight-slot sum takes the terms k = j, j + 8, .. in increasing k,
// saturating after every addition, and the eight slots meet as ((0 + 1) + (2 + 3)) + ((4 + 5) +
// (6 + 7)), saturating at every step: the pairwise rounds of the eight-slot rule. Slots are
// formed one at a time and folded in as soon as their partner is done, so that few registers
// are live. Terms past the depth have zero weights and add nothing, so they are not taken.
template <int kRegs, int kPos>
void OutputSums(const ShiftedWeights& w, int o0, const int16_t* const (&corners)[kPos], Raw16 (&sums)[kPos][kRegs]) {
  namespace simd = nyrimgprc::simd;
  using Add = simd::Saturating<int16_t>;
  using Block = Raw16[kPos][kRegs];
  const auto slot = [&](int j, Block& acc) {
#pragma GCC unroll 4
    for (int p = 0; p < kPos; ++p)
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) acc[p][r] = simd::Splat<int16_t>(0);
    for (int k = j; k < w.depth; k += 8) {
      const int16_t* const row = w.slots + static_cast<ptrdiff_t>(k) * w.stride + o0;
      const ptrdiff_t tap = w.taps[k];
      Raw16 weight[kRegs];
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) weight[r] = simd::Load<Raw16>(row + 16 * r);
#pragma GCC unroll 4
      for (int p = 0; p < kPos; ++p) {
        const Raw16 x = simd::Splat(corners[p][tap]);
#pragma GCC unroll 4
        for (int r = 0; r < kRegs; ++r) acc[p][r] = Add::Add(acc[p][r], simd::MulRoundedHigh(weight[r], x));
      }
    }
  };
  const auto add = [](Block& a, const Block& b) {
#pragma GCC unroll 4
    for (int p = 0; p < kPos; ++p)
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) a[p][r] = Add::Add(a[p][r], b[p][r]);
  };
  const auto pair = [&](int j, Block& t) {
    Block b;
    slot(j, t);
    slot(j + 1, b);
    add(t, b);
  };
  const auto quad = [&](int j, Block& u) {
    Block t;
    pair(j, u);
    pair(j + 2, t);
    add(u, t);
  };
  Block high;
  quad(0, sums);
  quad(4, high);
  add(sums, high);
}

// kRegs x 16 outputs from o0 on at every position, kPos positions at a time.
template <int kRegs, int kPos>
void OutputColumns(const ShiftedWeights& w, int o0, const int16_t* padded, const Frame& f, int16_t* out) {
  namespace simd = nyrimgprc::simd;
  const ptrdiff_t row = static_cast<ptrdiff_t>(f.width + 2 * f.padding.width) * f.channels;
  const int count = std::min(16 * kRegs, w.outputs - o0);
  const auto store = [&](int n, const Raw16 (&sums)[kRegs]) {
    int16_t* const target = out + static_cast<ptrdiff_t>(n) * w.outputs + o0;
    if (count == 16 * kRegs) {
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) simd::Store(target + 16 * r, sums[r]);
    } else {
      int16_t slots[16 * kRegs];
      for (int r = 0; r < kRegs; ++r) simd::Store(slots + 16 * r, sums[r]);
      std::copy_n(slots, count, target);
    }
  };
  // Positions row by row; a group of kPos may run on into the next row.
  const ptrdiff_t step = static_cast<ptrdiff_t>(f.stride.width) * f.channels;
  const ptrdiff_t down = static_cast<ptrdiff_t>(f.stride.height) * row;
  const int16_t* corners[kPos];
  int filled = 0, n = 0;
  const int16_t* line = padded;
  for (int y = 0; y < f.outHeight; ++y, line += down)
    for (int x = 0; x < f.outWidth; ++x) {
      corners[filled++] = line + x * step;
      if (filled == kPos) {
        Raw16 sums[kPos][kRegs];
        OutputSums<kRegs, kPos>(w, o0, corners, sums);
        for (int p = 0; p < kPos; ++p) store(n + p, sums[p]);
        n += kPos;
        filled = 0;
      }
    }
  for (int p = 0; p < filled; ++p) {
    const int16_t* const one[1] = {corners[p]};
    Raw16 sums[1][kRegs];
    OutputSums<kRegs, 1>(w, o0, one, sums);
    store(n + p, sums[0]);
  }
}

}  // namespace

void Fixed16Product(const ShiftedWeights& w, const int16_t* padded, const Frame& f, int16_t* out) {
  // Two registers of outputs share each broadcast input value; a last register of outputs takes
  // two positions at once so that each weight register serves both.
  int o = 0;
  for (; o + 32 <= w.outputs; o += 32) OutputColumns<2, 1>(w, o, padded, f, out);
  for (; o < w.outputs; o += 16) OutputColumns<1, 3>(w, o, padded, f, out);
}

namespace {

namespace simd = nyrimgprc::simd;

// output[i] += the addend of i over `count` values: the sum of reals rounded once, of raw Fixed16
// values saturated, whole registers first and the same rule on the tail.
template <class T, class Addend>
void AddTo(T* output, int64_t count, const Addend& addend) {
  using V = simd::Vec<T>;
  constexpr int64_t kSlots = simd::kSlots<T>;
  const auto add = [](auto a, auto b) {
    if constexpr (std::is_same_v<T, float>) {
      return a + b;
    } else if constexpr (std::is_same_v<decltype(a), V>) {
      return simd::Saturating<int16_t>::Add(a, b);
    } else {
      return static_cast<int16_t>(std::clamp(int32_t{a} + b, -32768, 32767));
    }
  };
  int64_t i = 0;
  for (; i + kSlots <= count; i += kSlots) simd::Store(output + i, add(simd::Load<V>(output + i), addend.template Get<V>(i)));
  for (; i < count; ++i) output[i] = add(output[i], addend.template Get<T>(i));
}

template <class T>
struct Constant {
  T value;
  template <class X>
  X Get(int64_t) const {
    if constexpr (std::is_same_v<X, T>) {
      return value;
    } else {
      return simd::Splat(value);
    }
  }
};

template <class T>
struct Values {
  const T* values;
  template <class X>
  X Get(int64_t i) const {
    return simd::LoadAt<X>(values, i);
  }
};

}  // namespace

void AddPlaneBias(float* output, const float* bias, int planes, int64_t plane) {
  for (int o = 0; o < planes; ++o) AddTo(output + o * plane, plane, Constant<float>{bias[o]});
}

void AddPlaneBias(int16_t* output, const int16_t* bias, int planes, int64_t plane) {
  for (int o = 0; o < planes; ++o) AddTo(output + o * plane, plane, Constant<int16_t>{bias[o]});
}

void AddMap(float* output, const float* map, int64_t count) { AddTo(output, count, Values<float>{map}); }

void AddMap(int16_t* output, const int16_t* map, int64_t count) { AddTo(output, count, Values<int16_t>{map}); }

}  // namespace conv

NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_INSTANCE, template class, LayerConvolution)

}  // namespace Perceptron
