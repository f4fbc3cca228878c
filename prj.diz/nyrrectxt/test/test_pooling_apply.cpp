// Apply of the pooling layer: the worked examples of every reduction for float, the five Fixed16
// types and fixed8_32 in one table; records of another shape (tables in the buffer, results of a
// layer configured for that shape); the record, buffer and pointer rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_pooling_support.h"
#include "test-support/values.h"

namespace {

using namespace pool_test;

using tro_test::kNaN;

// One Configure and Apply with its exact result. Input and expected values are listed map after
// map, and row by row within a map.
struct PoolExample {
  const char* what;
  // Selects the types that run the example. A kFixed16 example runs for each of the five Fixed16
  // types with the same raw integers, since the position of the binary point does not change the
  // raw result.
  Storage storage;
  PoolGeometry g;
  // The order of the cells matters for sums. In single precision 1e8 + 1 stays 1e8, minus 1e8 is 0
  // and plus 1 is 1, so the average over 4 is 0.25 where exact arithmetic would give 0.5.
  std::vector<double> input;  // floats, or raw integers
  // Averages divide by the whole window area, padding included: a 2 x 2 corner window holding just
  // the cell 8 gives 8 / 4 = 2. Fixed16 clamps the running sum and adds the area less one before
  // dividing: 32767 + 100 stays 32767, minus 100 is 32667, and (32667 + 3) / 4 = 8167.
  std::vector<double> expected;
};

// Average 1, maximum 2, minimum 3; padding mode 0 full, 1 start.
const PoolExample kPoolExamples[] = {
    {"float: the corner window holds one cell and divides by 4", Storage::kFloat,
     {1, 0, 2, 2, 1, 1, 1, 2, 2, 2, 2}, {8, 2, -4, 1}, {2, 0.5, -1, 0.25}},
    {"float: the sum runs row by row in single precision", Storage::kFloat,
     {1, 0, 2, 2, 1, 0, 0, 2, 2, 2, 2}, {1e8, 1, -1e8, 1}, {0.25}},
    {"float: a sum of -0 cells stays -0", Storage::kFloat, {1, 0, 2, 1, 1, 0, 0, 2, 1, 2, 1}, {-0.0, -0.0}, {-0.0}},
    {"fixed8_32: 14 / 4 and 22 / 4 truncated", Storage::kUnits,
     {1, 0, 4, 2, 1, 0, 0, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 5}},
    {"fixed8_32: the corner window divides by the full area", Storage::kUnits,
     {1, 0, 2, 2, 1, 1, 1, 2, 2, 2, 2}, {8, 2, -4, 1}, {2, 0, -1, 0}},
    {"fixed8_32: -7 / 2 truncates toward zero", Storage::kUnits, {1, 0, 2, 1, 1, 0, 0, 2, 1, 2, 1}, {-3, -4}, {-3}},
    {"fixed8_32: the sum wraps in 32 bits", Storage::kUnits,
     {1, 0, 2, 1, 1, 0, 0, 2, 1, 2, 1}, {2147483647, 1}, {-1073741824}},
    {"Fixed16: (S + A - 1) / A, saturating at every addition", Storage::kFixed16,
     {1, 0, 12, 2, 1, 0, 0, 2, 2, 2, 2},
     {1, 0, -1, 0, -2, -2, 16384, 16384, -16384, -16384, 32767, 100,
      0, 0, 0, 0, -2, -2, 16384, 16384, -16384, -16384, -100, 0},
     {1, 0, -1, 8192, -8191, 8167}},
    {"float: the maximum of negatives ignores the padding", Storage::kFloat,
     {2, 0, 2, 2, 1, 1, 1, 2, 2, 1, 1}, {-5, -3, -7, -2}, {-5, -3, -3, -5, -2, -2, -7, -2, -2}},
    {"Fixed16: the maximum of negatives ignores the padding", Storage::kFixed16,
     {2, 0, 2, 2, 1, 1, 1, 2, 2, 1, 1}, {-5, -3, -7, -2}, {-5, -3, -3, -5, -2, -2, -7, -2, -2}},
    {"fixed8_32: the maximum of negatives ignores the padding", Storage::kUnits,
     {2, 0, 2, 2, 1, 1, 1, 2, 2, 1, 1}, {-5, -3, -7, -2}, {-5, -3, -3, -5, -2, -2, -7, -2, -2}},
    {"float: a leading NaN stays, a later one is passed over", Storage::kFloat,
     {2, 0, 4, 1, 1, 0, 0, 2, 1, 2, 1}, {kNaN, 1, 2, kNaN}, {kNaN, 2}},
    {"float: a 4 x 4 minimum is 0", Storage::kFloat, {3, 0, 4, 4, 1, 0, 0, 4, 4, 4, 4},
     std::vector<double>(16, 7.0), {0}},
    {"float: 5 x 5 minima inside the map, 0 where clipped to 4 columns", Storage::kFloat,
     {3, 0, 5, 5, 1, 1, 0, 5, 5, 1, 1},
     {7, 8, 9, 10, 11, 8, 9, 10, 11, 12, 9, 10, 11, 3, 13, 10, 11, 12, 13, 14, 11, 12, 13, 14, 15}, {0, 3, 0}},
    {"float: the minimum passes over a NaN, keeps a leading one", Storage::kFloat,
     {3, 1, 5, 5, 2, 0, 0, 5, 5, 5, 5},
     {9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, kNaN, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
      kNaN, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {8, kNaN}},
    {"Fixed16: minima of 5 x 5 and clipped windows", Storage::kFixed16,
     {3, 0, 5, 5, 1, 1, 0, 5, 5, 1, 1},
     {7, 8, 9, 10, 11, 8, 9, 10, 11, 12, 9, 10, 11, -3, 13, 10, 11, 12, 13, 14, 11, 12, 13, 14, 15}, {0, -3, 0}},
    {"fixed8_32: minima of 5 x 5 and clipped windows", Storage::kUnits,
     {3, 0, 5, 5, 1, 1, 0, 5, 5, 1, 1},
     {7, 8, 9, 10, 11, 8, 9, 10, 11, 12, 9, 10, 11, -3, 13, 10, 11, 12, 13, 14, 11, 12, 13, 14, 15}, {0, -3, 0}},
    // Windows without a cell in the map give 0 and read nothing: counts 0, 2, 2, 0 per axis.
    {"float: maxima of windows wholly in the padding", Storage::kFloat,
     {2, 0, 4, 4, 1, 2, 2, 2, 2, 2, 2}, std::vector<double>(16, -1.5),
     {0, 0, 0, 0, 0, -1.5, -1.5, 0, 0, -1.5, -1.5, 0, 0, 0, 0, 0}},
    {"fixed8_32: averages of windows wholly in the padding", Storage::kUnits,
     {1, 0, 4, 4, 1, 2, 2, 2, 2, 2, 2}, std::vector<double>(16, -9),
     {0, 0, 0, 0, 0, -9, -9, 0, 0, -9, -9, 0, 0, 0, 0, 0}},
    // Start padding with the stride above the window: the last window lies beyond the map with a
    // count of -1 on both axes, whose product would be positive.
    {"Fixed16: averages of windows beyond the map", Storage::kFixed16,
     {1, 1, 5, 5, 1, 0, 0, 1, 1, 3, 3}, std::vector<double>(25, 9), {9, 9, 0, 9, 9, 0, 0, 0, 0}},
    {"float: maxima of windows beyond the map", Storage::kFloat,
     {2, 1, 5, 5, 1, 0, 0, 1, 1, 3, 3}, std::vector<double>(25, -9), {-9, -9, 0, -9, -9, 0, 0, 0, 0}},
};

// The minimum has a size condition that the other kinds lack: in these examples a 4 x 4 window of
// sevens gives 0, and so does a 5 x 5 window clipped to 4 columns, while an unclipped 5 x 5 window
// gives its smallest cell.
TEST(PoolingApply, WorkedExamples) {
  for (const PoolExample& e : kPoolExamples)
    for (const PoolType& t : PoolTypes()) {
      if (t.storage != e.storage) continue;
      const std::string what = std::string(t.name) + ": " + e.what;
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(PoolingMessage(e.g), ""), 0) << what;
      const Bytes expected = Pack(t.storage, e.expected);
      Bytes in = Pack(t.storage, e.input);
      // The oracle agrees with the example, so the random comparisons below rest on it.
      EXPECT_EQ(Reference(t.storage, in, e.g, e.g.in_w, e.g.in_h, e.g.channels), expected) << what;
      // The filler makes a cell that Apply skips differ from the expected one, even where that is
      // 0.
      Bytes out(expected.size(), 0xA5);
      Info info = Record(e.g.in_w, e.g.in_h, e.g.channels);
      // Scale, zero point and stride get values that do not come from the configuration; finding
      // them again afterwards shows that Apply changes nothing in the record but the output shape.
      info.scale = 0.125f;
      info.zeroPoint = 17;
      info.strideX = 99;
      Info wanted = info;
      wanted.outputWidth = layer->outputWidth;
      wanted.outputHeight = layer->outputHeight;
      wanted.outputChannels = e.g.channels;
      // The buffer may be null here because the record has the shape the layer was configured for,
      // so the layer's own tables serve.
      ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << what;
      // Bytes are compared, not numbers: -0 and 0 then count as different, and a NaN matches
      // itself, which a float comparison would not give.
      EXPECT_EQ(out, expected) << what;
      EXPECT_TRUE(SameRecord(info, wanted)) << what;
    }
}

// Draws n values for the storage and packs them. The generator is taken by reference, so each call
// continues one sequence and the cases get different data.
Bytes RandomVector(Storage s, size_t n, std::mt19937& rng) {
  std::vector<double> v(n);
  std::uniform_int_distribution<int32_t> units(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  std::uniform_int_distribution<int32_t> raw(-32768, 32767);
  // Both signs occur, so sums can cancel and a maximum can be negative.
  std::uniform_real_distribution<float> real(-4.0f, 4.0f);
  for (double& x : v) x = s == Storage::kFloat ? real(rng) : s == Storage::kFixed16 ? raw(rng) : units(rng);
  return Pack(s, v);
}

// A copy of the offsets and window tables, taken before and after Apply to show that the call
// leaves the layer as Configure made it.
struct PoolSnapshot {
  std::vector<int32_t> offsets;
  std::vector<std::vector<int32_t>> tables;
};
PoolSnapshot Take(const PoolingLayerBase& l) {
  PoolSnapshot s{l.outputMapOffsets, {}};
  // Output offsets come first and input offsets after them; the tables follow in a fixed order,
  // row after row, so two snapshots can be compared directly.
  s.offsets.insert(s.offsets.end(), l.inputMapOffsets.begin(), l.inputMapOffsets.end());
  for (const auto* t : {&l.windowFirstColumn, &l.windowFirstRow, &l.windowRowCount, &l.windowColumnCount})
    s.tables.insert(s.tables.end(), t->begin(), t->end());
  return s;
}

// Window tables depend on the input size, so a record of another shape needs its own. Apply builds
// them in the caller's buffer and must give byte for byte what a layer configured for that shape
// gives.
TEST(PoolingApply, AnotherShapeGivesWhatItsOwnLayerGives) {
  struct ShapeCase {
    PoolGeometry configured;
    int w, h, c;  // the record's input
  };
  // In the first case the configured 4 x 4 maps give 2 x 2 windows, while the 6 x 6 record gives
  // (6 - 2) / 2 + 1 = 3 on each axis. The number of maps may differ as well: the second case is
  // configured for 2 and gets 3.
  const ShapeCase cases[] = {
      {{2, 1, 4, 4, 2, 0, 0, 2, 2, 2, 2}, 6, 6, 2},
      {{1, 0, 4, 4, 2, 1, 1, 3, 3, 2, 2}, 7, 5, 3},
      {{3, 0, 6, 6, 1, 0, 1, 5, 5, 1, 1}, 9, 7, 1},
      {{1, 1, 5, 3, 1, 2, 0, 2, 3, 3, 1}, 5, 4, 1},
      {{2, 1, 3, 3, 3, 0, 0, 1, 1, 3, 2}, 8, 3, 2},
  };
  // A fixed seed, so a failing case comes up again on the next run.
  std::mt19937 rng(40);
  for (const PoolType& t : PoolTypes())
    for (const ShapeCase& s : cases) {
      const std::string what = std::string(t.name) + " record " + std::to_string(s.w) + " x " + std::to_string(s.h) +
                               " x " + std::to_string(s.c);
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(PoolingMessage(s.configured), ""), 0) << what;
      // Window, stride, padding and mode stay as configured; the record replaces just the input
      // size and the number of maps.
      PoolGeometry own = s.configured;
      own.in_w = s.w;
      own.in_h = s.h;
      own.channels = s.c;
      const auto reference_layer = t.make();
      ASSERT_EQ(reference_layer->Configure(PoolingMessage(own), ""), 0) << what;

      const Bytes in = RandomVector(t.storage, static_cast<size_t>(s.w * s.h * s.c), rng);
      Info info = Record(s.w, s.h, s.c);
      info.scale = 3.0f;
      // The sizes are worked out on a copy, so info reaches Apply without an output shape and the
      // last checks show that Apply fills it in.
      Info sized = info;
      layer->FillOutputShapeInfo(sized);
      const int buffer_bytes = layer->GetBufferSize(&sized);
      ASSERT_GT(buffer_bytes, 0) << what;
      const size_t out_bytes = static_cast<size_t>(sized.outputWidth * sized.outputHeight * s.c) * t.bytes;

      const PoolSnapshot before = Take(*layer);
      Bytes buffer(static_cast<size_t>(buffer_bytes), 0xEE), out(out_bytes, 0x5A);
      // Apply gets a copy, which keeps in unchanged for the second run and for the oracle.
      Bytes in_copy = in;
      ASSERT_EQ(layer->Apply(in_copy.data(), out.data(), buffer.data(), &info, 0.0), 0) << what;
      // At least one byte must differ from the filler, which shows that the tables really went
      // into the buffer.
      EXPECT_NE(buffer, Bytes(buffer.size(), 0xEE)) << what;
      const PoolSnapshot after = Take(*layer);
      EXPECT_EQ(after.offsets, before.offsets) << what;
      EXPECT_EQ(after.tables, before.tables) << what;
      EXPECT_EQ(info.scale, 3.0f) << what;

      // The layer configured for the record's shape uses its tables and leaves the buffer alone.
      Bytes poisoned(static_cast<size_t>(buffer_bytes), 0xEE), own_out(out_bytes, 0x5A);
      Info own_info = Record(s.w, s.h, s.c);
      // Restored so that both layers start from the same input, whatever the first call did to its
      // copy.
      in_copy = in;
      ASSERT_EQ(reference_layer->Apply(in_copy.data(), own_out.data(), poisoned.data(), &own_info, 0.0), 0) << what;
      EXPECT_EQ(poisoned, Bytes(poisoned.size(), 0xEE)) << what;
      // With the next check this ties three results together: tables built in the buffer, tables
      // built by Configure, and the oracle, which uses neither.
      EXPECT_EQ(out, own_out) << what;
      EXPECT_EQ(out, Reference(t.storage, in, own, s.w, s.h, s.c)) << what;
      EXPECT_EQ(info.outputWidth, reference_layer->outputWidth) << what;
      EXPECT_EQ(info.outputHeight, reference_layer->outputHeight) << what;
      EXPECT_EQ(info.outputChannels, s.c) << what;
    }
}

// The order of the steps matters. Refused calls come first, while out still holds its filler; the
// first accepted call overwrites it, so the empty grids after that compare with a fresh copy.
TEST(PoolingApply, PointerBufferAndEmptyGridRules) {
  for (const PoolType& t : PoolTypes()) {
    const auto layer = t.make();
    ASSERT_EQ(layer->Configure(PoolingMessage({2, 0, 4, 4, 2, 0, 0, 2, 2, 2, 2}), ""), 0);
    // 64 cells of 4 bytes leave room for two maps of 6 x 4, which is 48 cells, in the widest of
    // the types.
    Bytes in(64 * 4, 1), out(64 * 4, 0x33), buffer(1024, 0x44);
    const Bytes untouched = out;
    Info info = Record(4, 4, 2);
    // -7 is not a size that this shape can produce, so a refused call that writes to the record is
    // noticed.
    info.outputWidth = info.outputHeight = info.outputChannels = -7;
    const Info before = info;

    const int64_t applied = Perceptron::gsw_MLP_P_Apply.activations.load();
    EXPECT_EQ(layer->Apply(nullptr, out.data(), buffer.data(), &info, 0.0), -1) << t.name;
    EXPECT_EQ(layer->Apply(in.data(), nullptr, buffer.data(), &info, 0.0), -1) << t.name;
    EXPECT_EQ(layer->Apply(in.data(), out.data(), buffer.data(), nullptr, 0.0), -1) << t.name;
    // A call refused for a null pointer still counts as an activation.
    EXPECT_EQ(Perceptron::gsw_MLP_P_Apply.activations.load() - applied, 3) << t.name;
    EXPECT_TRUE(SameRecord(info, before)) << t.name;
    EXPECT_EQ(out, untouched) << t.name;

    // Another shape needs the buffer; without it nothing is written, the record included.
    Info other = Record(6, 4, 2);
    other.outputWidth = -7;
    const Info other_before = other;
    EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &other, 0.0), -1) << t.name;
    EXPECT_TRUE(SameRecord(other, other_before)) << t.name;
    EXPECT_EQ(out, untouched) << t.name;
    // So does a record beyond the vector limit.
    Info huge = Record(5000, 5000, 2);
    EXPECT_EQ(layer->Apply(in.data(), out.data(), buffer.data(), &huge, 0.0), -1) << t.name;
    EXPECT_EQ(huge.outputWidth, 0) << t.name;
    EXPECT_EQ(out, untouched) << t.name;
    // The buffer was supplied, so it is the size that is refused, and this happens before the
    // first table entry is written.
    EXPECT_EQ(buffer, Bytes(1024, 0x44)) << t.name;

    // The configured shape needs none.
    EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << t.name;
    EXPECT_EQ(info.outputWidth, 2);
    EXPECT_EQ(info.outputHeight, 2);
    EXPECT_EQ(info.outputChannels, 2);

    // Grids without cells and records without maps write the shape and nothing else.
    const struct {
      // With window and stride 2 and no padding, width 0 gives (0 - 2) / 2 + 1 = 0. Width -3 gives
      // -5 / 2, truncated to -2, plus 1, so -1; the negative size goes into the record as it is.
      int w, h, c, out_w, out_h;
    } empties[] = {{4, 4, 0, 2, 2}, {0, 4, 2, 0, 2}, {4, 0, 2, 2, 0}, {-3, 4, 2, -1, 2}};
    for (const auto& e : empties) {
      const Bytes kept = out;
      Info empty = Record(e.w, e.h, e.c);
      // The buffer is null although some of these shapes are not the configured one: without a
      // cell to pool no tables are needed, so the call succeeds.
      EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &empty, 0.0), 0) << t.name;
      EXPECT_EQ(empty.outputWidth, e.out_w) << t.name << " " << e.w << " x " << e.h;
      EXPECT_EQ(empty.outputHeight, e.out_h) << t.name << " " << e.w << " x " << e.h;
      EXPECT_EQ(empty.outputChannels, e.c) << t.name;
      EXPECT_EQ(out, kept) << t.name;
    }
  }
}

TEST(PoolingApply, AnUnconfiguredLayerWritesNothing) {
  for (const PoolType& t : PoolTypes()) {
    const auto layer = t.make();
    // The factory's state: every size 0, no tables; a record with cells cannot be pooled.
    Bytes in(64, 1), out(64, 0x33), buffer(4096, 0);
    Info info = Record(4, 4, 1);
    // The status is 0, unlike the -1 of the refusals above, so an untouched output is the one sign
    // that nothing was pooled.
    EXPECT_EQ(layer->Apply(in.data(), out.data(), buffer.data(), &info, 0.0), 0) << t.name;
    EXPECT_EQ(out, Bytes(64, 0x33)) << t.name;
  }
}

}  // namespace
