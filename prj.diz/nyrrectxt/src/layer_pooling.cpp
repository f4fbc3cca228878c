// Configuration and forward pass of LayerPooling (contract in layer_pooling.h). One kernel
// template per stored element (float, Fixed16 raw, fixed8_32 unit) and reduction, instantiated
// here only; the five Fixed16 types share the raw kernel, since fraction bits play no part.
#include "nyrrectxt/src/layer_pooling.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

DizStopwatch gsw_MLP_P_Configure("gsw_MLP_P_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_P_Apply("gsw_MLP_P_Apply", __FILE__, __LINE__, "");

namespace {

using Message = pb::Recognizer_NeuralNetworkLayer;

// Table entries are formed in 64 bits. Only windows that lie wholly beyond the map can leave
// int32 (a first column past the map, a count far below 0), and those are never read.
int32_t Clamped32(int64_t v) {
  // The clamp precedes the cast, so a far-off value saturates instead of wrapping into a plausible
  // index.
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One axis of the pooling geometry. With stride 2, padding 1, window 3 and extent 5, position 0
// starts at -1 and yields first 0, count min(5, 2) - 0 = 2; position 1 yields first 1, count 3;
// position 2 yields first 3, count 2.
struct AxisWindows {
  int64_t stride, padding, window, extent;
  // The window at output position `position`, clipped to 0 .. extent - 1.
  void At(int64_t position, int32_t& first, int32_t& count) const {
    // The members are 64-bit so that position times stride cannot overflow for large strides.
    const int64_t start = position * stride - padding;
    const int64_t clipped = std::max<int64_t>(0, start);
    first = Clamped32(clipped);
    // The count runs from the clipped start, so padding cells are left out. A window wholly off
    // the map gives 0 or less: start 6 with window 3 and extent 5 gives 5 - 6 = -1, which PoolMaps
    // answers with 0.
    count = Clamped32(std::min(extent, start + window) - clipped);
  }
};

struct Geometry {
  AxisWindows columns, rows;
};

// The map size is passed in rather than taken from the layer, because Pool may run on another
// input shape than the configured one.
Geometry GeometryOf(const PoolingLayerBase& l, int32_t in_width, int32_t in_height) {
  // The braces fill AxisWindows by position: stride, padding, window, extent. Reordering its
  // members would silently swap these values.
  return {{l.strideSize.width, l.paddingSize.width, l.windowSize.width, in_width},
          {l.strideSize.height, l.paddingSize.height, l.windowSize.height, in_height}};
}

// Output row y of the four tables.
void FillTableRow(const Geometry& g, int32_t y, int32_t out_width, int32_t* first_column, int32_t* first_row,
                  int32_t* row_count, int32_t* column_count) {
  int32_t row = 0, rows = 0;
  // All windows of an output row share their vertical extent, so it is worked out once and
  // repeated in each column's entry.
  g.rows.At(y, row, rows);
  for (int32_t x = 0; x < out_width; ++x) {
    g.columns.At(x, first_column[x], column_count[x]);
    first_row[x] = row;
    row_count[x] = rows;
  }
}

// One output row of the four tables, indexed by output column. The pointers are borrowed from the
// layer's vectors or the caller's buffer and own nothing.
struct WindowRow {
  const int32_t* firstColumn;
  const int32_t* firstRow;
  const int32_t* rowCount;
  const int32_t* columnCount;
};

// The tables a call reads: the layer's own rows, or flat grids in the caller's buffer.
struct Tables {
  // Offsets count elements, not bytes, from the start of the vector to the first cell of each map.
  const int32_t* outputOffsets;
  const int32_t* inputOffsets;
  const PoolingLayerBase* own;  // null: the flat grids
  const int32_t* grid[4];       // first columns, first rows, row counts, column counts
  ptrdiff_t width;

  WindowRow Row(int32_t y) const {
    if (own != nullptr) {
      const auto r = static_cast<size_t>(y);
      return {own->windowFirstColumn[r].data(), own->windowFirstRow[r].data(), own->windowRowCount[r].data(),
              own->windowColumnCount[r].data()};
    }
    // The grids store output rows back to back: with width 3, row 2 starts at entry 6.
    const ptrdiff_t at = y * width;
    return {grid[0] + at, grid[1] + at, grid[2] + at, grid[3] + at};
  }
};

// The reductions. Each starts at the window's first cell and goes on in scan order; kLeast is the
// smallest row and column count that is reduced at all (smaller windows give 0).
template <class E>
struct Maximum {
  static constexpr int32_t kLeast = 1;
  E Start(E v) const { return v; }
  // For floats a NaN compares false, so a NaN met later is passed over, while a NaN in the first
  // cell stays the result.
  E Add(E m, E v) const { return v > m ? v : m; }
  E Finish(E m) const { return m; }
};

template <class E>
struct Minimum {
  static constexpr int32_t kLeast = 5;
  E Start(E v) const { return v; }
  E Add(E m, E v) const { return v < m ? v : m; }
  E Finish(E m) const { return m; }
};

// Declared without a body, so an element type lacking its own specialisation fails to compile.
template <class E>
struct Average;

template <>
struct Average<float> {
  static constexpr int32_t kLeast = 1;
  // The area of the whole window, not of its clipped part, so padding counts as zeros: four cells
  // of 9 under a 3 x 3 window at a corner give 36 / 9 = 4.
  float area;
  // The first cell itself, not 0 + cell: a sum of -0 cells stays -0.
  float Start(float v) const { return v; }
  float Add(float s, float v) const { return s + v; }
  float Finish(float s) const { return s / area; }
};

template <>
struct Average<int16_t> {
  static constexpr int32_t kLeast = 1;
  // 64 bits keep S + A - 1 from overflowing for large windows. S = 7 over A = 4 gives 10 / 4 = 2;
  // S = -7 gives -4 / 4 = -1.
  int64_t area;
  int32_t Start(int16_t v) const { return v; }
  // Saturates after every cell, so the scan order matters: 32767, 1, -1 sums to 32766, while
  // 32767, -1, 1 sums to 32767. The int32 sum itself cannot overflow before the clamp.
  int32_t Add(int32_t s, int16_t v) const { return std::clamp(s + v, -32768, 32767); }
  // The Fixed16 division by an integer: rounds up for S >= 0, S + A - 1 truncated below.
  int16_t Finish(int32_t s) const { return static_cast<int16_t>((s + area - 1) / area); }
};

template <>
struct Average<int32_t> {
  static constexpr int32_t kLeast = 1;
  int64_t area;
  // Units sum in wrapping 32-bit arithmetic.
  uint32_t Start(int32_t v) const { return static_cast<uint32_t>(v); }
  // Unsigned, because signed overflow would be undefined behaviour.
  uint32_t Add(uint32_t s, int32_t v) const { return s + static_cast<uint32_t>(v); }
  // The sum becomes signed again before the division, so a negative total is not divided as a huge
  // positive one. The quotient truncates toward zero: -7 / 4 gives -1.
  int32_t Finish(uint32_t s) const { return static_cast<int32_t>(static_cast<int32_t>(s) / area); }
};

// Reduces one clipped window. Both counts must be at least 1, because the first cell is read
// unconditionally; PoolMaps guarantees this through kLeast. `step` is the input width, the
// distance from one window row to the next.
template <class E, class Reduction>
E ReduceWindow(const Reduction& r, const E* cell, int32_t columns, int32_t rows, ptrdiff_t step) {
  // The accumulator takes the type Start returns, which may be wider than E: int16 averages sum in
  // int32.
  auto acc = r.Start(cell[0]);
  // Starts at column 1 because Start has already taken cell 0; the later rows begin at column 0.
  for (int32_t j = 1; j < columns; ++j) acc = r.Add(acc, cell[j]);
  for (int32_t i = 1; i < rows; ++i) {
    const E* row = cell + i * step;
    for (int32_t j = 0; j < columns; ++j) acc = r.Add(acc, row[j]);
  }
  return r.Finish(acc);
}

// Walks maps, output rows and output columns, taking each window's position from the tables, so
// the inner loop does no clipping of its own.
template <class E, class Reduction>
void PoolMaps(const Reduction& r, const E* input, E* output, const Tables& t, int32_t maps, int32_t out_width,
              int32_t out_height, int32_t in_width) {
  for (int32_t c = 0; c < maps; ++c) {
    const E* map = input + t.inputOffsets[c];
    E* out = output + t.outputOffsets[c];
    // Output rows are contiguous, so `out` advances by one output width per row.
    for (int32_t y = 0; y < out_height; ++y, out += out_width) {
      const WindowRow w = t.Row(y);
      for (int32_t x = 0; x < out_width; ++x) {
        const int32_t columns = w.columnCount[x], rows = w.rowCount[x];
        // Tested before the cell pointer is formed, since an empty window may have a first row or
        // column beyond the map.
        if (columns < Reduction::kLeast || rows < Reduction::kLeast) {
          out[x] = E{};
          continue;
        }
        // Widened before multiplying so that the index is computed in pointer width. With input
        // width 5, first row 2 and first column 3 lead to cell 13.
        const E* cell = map + ptrdiff_t{w.firstRow[x]} * in_width + w.firstColumn[x];
        out[x] = ReduceWindow<E>(r, cell, columns, rows, in_width);
      }
    }
  }
}

// Chooses the reduction once per call, so each combination of element and reduction gets its own
// loop without a branch per cell.
template <class E>
void PoolAs(int32_t kind, int64_t area, const void* input, void* output, const Tables& t, int32_t maps,
            int32_t out_width, int32_t out_height, int32_t in_width) {
  const E* in = static_cast<const E*>(input);
  E* out = static_cast<E*>(output);
  switch (kind) {
    case PoolingLayerBase::kAverage:
      // The float average needs an explicit conversion of the area: brace initialisation from a
      // 64-bit integer would be a narrowing error. The branch has to be constexpr because only one
      // form compiles for each element.
      if constexpr (std::is_same_v<E, float>)
        PoolMaps(Average<E>{static_cast<float>(area)}, in, out, t, maps, out_width, out_height, in_width);
      else
        PoolMaps(Average<E>{area}, in, out, t, maps, out_width, out_height, in_width);
      break;
    case PoolingLayerBase::kMaximum:
      PoolMaps(Maximum<E>{}, in, out, t, maps, out_width, out_height, in_width);
      break;
    case PoolingLayerBase::kMinimum:
      PoolMaps(Minimum<E>{}, in, out, t, maps, out_width, out_height, in_width);
      break;
    default:
      break;
  }
}

// An absent padding type means the same as PADDING_START, type 1. The output is set to 1 before
// the value is examined, so it changes even when false is returned.
bool PoolingPaddingOf(const Message& m, int32_t& padding_type) {
  padding_type = 1;
  if (!m.has_poolingpaddingtype()) return true;
  switch (m.poolingpaddingtype()) {
    case Message::PADDING_FULL:
      padding_type = 0;
      return true;
    case Message::PADDING_START:
      return true;
    default:
      return false;
  }
}

// Returns 0 for a value that names no reduction, which Configure refuses before touching
// poolingKind.
int32_t PoolingKindOf(const Message& m) {
  switch (m.poolingtype()) {
    case Message::AVG:
      return PoolingLayerBase::kAverage;
    case Message::MAX:
      return PoolingLayerBase::kMaximum;
    case Message::MIN:
      return PoolingLayerBase::kMinimum;
    default:
      return 0;
  }
}

shapes::Size SizeOf(const Message::Size& s) { return {s.width(), s.height()}; }

// A map (and a vector of at least one map) within the library's vector limit.
bool MapFits(int32_t width, int32_t height, int32_t maps) {
  // At least one map is counted, so a layer with zero channels still has its width and height
  // checked.
  return shapes::Elements(width, height, std::max(maps, 1)) >= 0;
}

}  // namespace

// Reads the message field by field and stores each as it goes, so a refusal leaves the earlier
// members changed. The base shape, offsets and window tables are replaced only after every check
// has passed.
int PoolingLayerBase::Configure(const Message& layer, const std::string& /*text*/) {
  const DizStopwatchControl timing(gsw_MLP_P_Configure);
  if (!layer.has_name()) return BAD_ARGS;
  name = layer.name();
  if (!layer.has_channelscount()) return BAD_ARGS;
  channelsCount = layer.channelscount();
  if (!PoolingPaddingOf(layer, paddingType)) return BAD_ARGS;
  if (!layer.has_paddingsize()) return BAD_ARGS;
  paddingSize = SizeOf(layer.paddingsize());
  if (!layer.has_stridesize()) return BAD_ARGS;
  strideSize = SizeOf(layer.stridesize());
  if (!layer.has_dimsize()) return BAD_ARGS;
  inputSize = SizeOf(layer.dimsize());
  if (!layer.has_windowsize()) return BAD_ARGS;
  windowSize = SizeOf(layer.windowsize());
  if (!layer.has_poolingtype()) return BAD_ARGS;
  const int32_t kind = PoolingKindOf(layer);
  if (kind == 0) return BAD_ARGS;
  poolingKind = kind;
  if (strideSize.width < 1 || strideSize.height < 1) {
    std::fputs("Wrong stride\n", stderr);
    std::fflush(stderr);
    return BAD_ARGS;
  }
  // Geometry that no vector or table can be sized for, refused before anything is resized.
  if (channelsCount < 0 || windowSize.width < 1 || windowSize.height < 1) return BAD_ARGS;
  // Type 0 pads both ends of each axis and so counts the padding twice: padding 1 adds 2 cells to
  // the width. The doubling is done in 64 bits so that the range check below sees the true value.
  const int64_t factor = paddingType == 0 ? 2 : 1;
  const int64_t total_width = factor * paddingSize.width, total_height = factor * paddingSize.height;
  if (total_width > std::numeric_limits<int32_t>::max() || total_height > std::numeric_limits<int32_t>::max())
    return BAD_ARGS;
  totalPadding = {static_cast<int32_t>(total_width), static_cast<int32_t>(total_height)};
  const int32_t out_width =
      shapes::PoolingPositions(inputSize.width, totalPadding.width, windowSize.width, strideSize.width, paddingType);
  const int32_t out_height = shapes::PoolingPositions(inputSize.height, totalPadding.height, windowSize.height,
                                                      strideSize.height, paddingType);
  // Must come before the casts to size_t below, where a negative count would become an enormous
  // table size.
  if (out_width < 0 || out_height < 0) return BAD_ARGS;
  // Also bounds the map offsets computed below, which are cast to 32 bits.
  if (!MapFits(inputSize.width, inputSize.height, channelsCount) || !MapFits(out_width, out_height, channelsCount))
    return BAD_ARGS;
  outputSize = {out_width, out_height};

  // Pool compares these members with the record's input shape to decide whether the tables built
  // here can be used.
  inputWidth = inputSize.width;
  inputHeight = inputSize.height;
  outputWidth = outputSize.width;
  outputHeight = outputSize.height;
  inputChannels = outputChannels = channelsCount;

  const auto maps = static_cast<size_t>(channelsCount);
  outputMapOffsets.resize(maps);
  inputMapOffsets.resize(maps);
  for (size_t c = 0; c < maps; ++c) {
    // Maps lie one after another: three 4 x 2 maps start at 0, 8 and 16. The product is formed in
    // 64 bits.
    outputMapOffsets[c] = static_cast<int32_t>(static_cast<int64_t>(c) * out_width * out_height);
    inputMapOffsets[c] = static_cast<int32_t>(static_cast<int64_t>(c) * inputSize.width * inputSize.height);
  }
  // The windows use the one-sided paddingSize, so position 0 starts at minus the padding under
  // either type; totalPadding only affects how many positions there are.
  const Geometry g = GeometryOf(*this, inputSize.width, inputSize.height);
  const auto rows = static_cast<size_t>(out_height);
  const auto columns = static_cast<size_t>(out_width);
  for (auto* table : {&windowFirstColumn, &windowFirstRow, &windowRowCount, &windowColumnCount}) {
    table->resize(rows);
    // Every row gets the full output width, even where it is 0, which is what the table check in
    // Pool expects.
    for (auto& row : *table) row.resize(columns);
  }
  for (size_t y = 0; y < rows; ++y)
    FillTableRow(g, static_cast<int32_t>(y), out_width, windowFirstColumn[y].data(), windowFirstRow[y].data(),
                 windowRowCount[y].data(), windowColumnCount[y].data());

  applyStart = layer.has_applystart() ? layer.applystart() : -1;
  applyEnd = layer.has_applyend() ? layer.applyend() : -1;
  return NO_ERRORS;
}

// Pools for the shape in the record, using the layer's own tables when they match it and otherwise
// building equivalent ones in `buffer`. Only the output shape is written back to the record.
int PoolingLayerBase::Pool(Element element, const void* input, void* output, void* buffer, Info& info) const {
  // The output shape is worked out on a copy, so a refused call leaves the caller's record as it
  // was.
  Info shaped = info;
  FillOutputShapeInfo(shaped);
  const int32_t maps = shaped.inputChannels, in_width = shaped.inputWidth, in_height = shaped.inputHeight;
  const int32_t out_width = shaped.outputWidth, out_height = shaped.outputHeight;
  const bool any_cell = maps > 0 && out_width > 0 && out_height > 0;

  // The layer's own tables serve the shape they were built for, and only while they are intact.
  const auto fits = [&](const std::vector<std::vector<int32_t>>& table) {
    if (table.size() != static_cast<size_t>(out_height)) return false;
    return std::all_of(table.begin(), table.end(),
                       [&](const std::vector<int32_t>& row) { return row.size() == static_cast<size_t>(out_width); });
  };
  // Every table size is checked as well as the shape, because the tables are read without bounds
  // checks. The max keeps a negative channel count from turning into a huge size_t.
  const bool own = in_width == inputWidth && in_height == inputHeight && maps == inputChannels &&
                   outputMapOffsets.size() == static_cast<size_t>(std::max(maps, 0)) &&
                   inputMapOffsets.size() == outputMapOffsets.size() && fits(windowFirstColumn) &&
                   fits(windowFirstRow) && fits(windowRowCount) && fits(windowColumnCount);
  if (any_cell) {
    // Reached only by a layer whose members were never configured.
    if (poolingKind < kAverage || poolingKind > kMinimum || windowSize.width < 1 || windowSize.height < 1)
      return BAD_ARGS;
    // The record's shape may differ from the one Configure checked, so the same limit is applied
    // again before offsets are formed from it.
    if (!MapFits(in_width, in_height, maps) || !MapFits(out_width, out_height, maps)) return BAD_ARGS;
    // The buffer is required only when the layer's own tables do not serve; a matching shape runs
    // with a null one.
    if (!own && (buffer == nullptr || shapes::PoolingBufferBytes(shaped) < 0)) return BAD_ARGS;
  }
  // Written after the last refusal, and also for an empty output, where the call then succeeds
  // without touching input, output or buffer.
  info.outputWidth = shaped.outputWidth;
  info.outputHeight = shaped.outputHeight;
  info.outputChannels = shaped.outputChannels;
  if (!any_cell) return NO_ERRORS;

  Tables t{};
  if (own) {
    t.outputOffsets = outputMapOffsets.data();
    t.inputOffsets = inputMapOffsets.data();
    // The grid pointers and width stay zero here, as Row reads the layer's vectors whenever `own`
    // is set.
    t.own = this;
  } else {
    int32_t* scratch = static_cast<int32_t*>(buffer);
    const ptrdiff_t cells = ptrdiff_t{out_width} * out_height;
    int32_t* output_offsets = scratch;
    // The scratch holds 2 x maps offsets, then four grids of `cells` entries, all int32. Two maps
    // with a 3 x 2 output put the offsets at 0 and 2 and the grids at 4, 10, 16 and 22, 28 entries
    // in total.
    int32_t* input_offsets = scratch + maps;
    for (int32_t c = 0; c < maps; ++c) {
      output_offsets[c] = static_cast<int32_t>(int64_t{c} * out_width * out_height);
      input_offsets[c] = static_cast<int32_t>(int64_t{c} * in_width * in_height);
    }
    int32_t* grids = scratch + 2 * ptrdiff_t{maps};
    const Geometry g = GeometryOf(*this, in_width, in_height);
    for (int32_t y = 0; y < out_height; ++y) {
      const ptrdiff_t at = y * ptrdiff_t{out_width};
      // The grids go in the order of FillTableRow's parameters, which is also the order Row
      // returns them in: first columns, first rows, row counts, column counts.
      FillTableRow(g, y, out_width, grids + at, grids + cells + at, grids + 2 * cells + at, grids + 3 * cells + at);
    }
    t = {output_offsets, input_offsets, nullptr, {grids, grids + cells, grids + 2 * cells, grids + 3 * cells}, out_width};
  }

  // Taken from the configured window in 64 bits, since the product of two int32 sizes may not fit
  // 32. Only the average uses it.
  const int64_t area = int64_t{windowSize.width} * windowSize.height;
  // The element names the stored type behind the void pointers; a mismatch with the real vectors
  // would reinterpret their memory.
  switch (element) {
    case Element::kFloat:
      PoolAs<float>(poolingKind, area, input, output, t, maps, out_width, out_height, in_width);
      break;
    case Element::kFixed16:
      PoolAs<int16_t>(poolingKind, area, input, output, t, maps, out_width, out_height, in_width);
      break;
    case Element::kFixed8x32:
      PoolAs<int32_t>(poolingKind, area, input, output, t, maps, out_width, out_height, in_width);
      break;
  }
  return NO_ERRORS;
}

}  // namespace Perceptron
