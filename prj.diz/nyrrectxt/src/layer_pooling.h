// LayerPooling<T>: average, maximum or minimum over rectangular windows of every input map; maps
// are never mixed, so the output has the input's map count.
//
// Configure (every type alike, timed by "gsw_MLP_P_Configure"), in this order, a failure keeping
// what the earlier steps set: Name, ChannelsCount (padding mode reset to start), PoolingPaddingType
// when present (FULL 0, START 1, else -1; absent means start padding), PaddingSize, StrideSize,
// DimSize, WindowSize, PoolingType (AVG 1, MAX 2, MIN 3, else -1); each required field absent:
// -1. A stride below 1 writes "Wrong stride" to stderr: -1. Geometry the tables cannot hold is
// refused with -1 before any vector is sized: a negative ChannelsCount, a window side below 1, an
// output size that is negative (which also covers a negative padding or DimSize) or a map beyond
// the library's vector limit. Then the output size by the padding mode (layer_shapes.h,
// PoolingPositions), the base shape, the map offsets and the four window tables (one row per
// output row), and the apply range (-1 for an absent end).
//
// Window of output (y, x): columns from x * stride - padding, `windowSize` wide, rows likewise,
// clipped to the map (first column/row, column/row count). Counts are stored unclamped, so a
// window wholly outside the map has a count of 0 or less.
//
// Apply (timed by "gsw_MLP_P_Apply"): -1 for a missing vector or record (nothing read or
// written). The output shape follows from the record's input by FillOutputShapeInfo. A record of
// the configured input shape uses the layer's tables and leaves the buffer alone; any other shape
// has its tables built in the buffer (GetBufferSize bytes: M output offsets, M input offsets,
// then first columns, first rows, row counts and column counts of every output cell), and a
// missing buffer or a record beyond the size limits is refused with -1 before anything is
// written. scale and zeroPoint pass through. Windows are scanned row by row; A is the full
// window area, padding counting as zeros:
// - average: float sums in single precision in scan order, then S / A; Fixed16 sums raw values
//   saturating at every addition, then (S + A - 1) / A truncated; fixed8_32 sums in wrapping
//   32-bit arithmetic, then S / A truncated.
// - maximum and minimum: start at the first cell, a later cell replaces the value only when it
//   compares greater (smaller), so a NaN never replaces it and a leading NaN stays.
// - minimum: 0 for a window of fewer than 5 rows or columns.
// - a window without any cell inside the map gives 0 for every reduction and reads nothing.
#ifndef NYRRECTXT_SRC_LAYER_POOLING_H
#define NYRRECTXT_SRC_LAYER_POOLING_H

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_P_Configure;
extern DizStopwatch gsw_MLP_P_Apply;

// What the seven numeric types share: the members, their configuration and the shape rules.
class PoolingLayerBase : public AbstractLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& text) override;
  int GetBufferSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::PoolingBufferBytes(*info);
  }
  void FillOutputShapeInfo(Info& info) const override {
    shapes::PoolingOutputShape(info, totalPadding, windowSize, strideSize, paddingType);
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), paddingSize, {0, 0}, strideSize, {1, 1}, true);
    info.poolingPaddingType = paddingType;
  }
  int GetLayerType() const override { return kLayerPooling; }

  enum Kind : int32_t { kAverage = 1, kMaximum = 2, kMinimum = 3 };

  int32_t channelsCount = 0;
  int32_t paddingType = 1;  // 0 PADDING_FULL, 1 PADDING_START
  shapes::Size paddingSize{0, 0};
  // The padding the output-size rule counts: 2 paddingSize in the full mode, paddingSize in the
  // start mode. Windows always begin paddingSize before the map.
  shapes::Size totalPadding{0, 0};
  shapes::Size inputSize{0, 0};
  shapes::Size outputSize{0, 0};
  shapes::Size strideSize{0, 0};
  shapes::Size windowSize{0, 0};
  int32_t poolingKind = 0;  // Kind once configured
  std::vector<int32_t> outputMapOffsets;
  std::vector<int32_t> inputMapOffsets;
  // Output height rows of output width entries each, indexed [y][x].
  std::vector<std::vector<int32_t>> windowFirstColumn;
  std::vector<std::vector<int32_t>> windowFirstRow;
  std::vector<std::vector<int32_t>> windowRowCount;
  std::vector<std::vector<int32_t>> windowColumnCount;

 protected:
  // The stored element: float, a Fixed16 raw value or a fixed8_32 unit.
  enum class Element { kFloat, kFixed16, kFixed8x32 };
  // Apply after the pointer checks.
  int Pool(Element element, const void* input, void* output, void* buffer, Info& info) const;
};

template <LayerScalar T>
class LayerPooling : public PoolingLayerBase {
  static constexpr Element kElement = std::is_same_v<T, float>       ? Element::kFloat
                                      : std::is_same_v<T, fixed8_32> ? Element::kFixed8x32
                                                                     : Element::kFixed16;

 public:
  int Apply(void* input, void* output, void* buffer, Info* info, double /*param*/) const override {
    const DizStopwatchControl timing(gsw_MLP_P_Apply);
    if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
    return Pool(kElement, input, output, buffer, *info);
  }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_POOLING_H
