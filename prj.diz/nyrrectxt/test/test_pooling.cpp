// Configure of the pooling layer, the same for all seven numeric types: output size and window
// tables by the full and start padding rules (worked examples on either axis), the checks in
// their order with the one message they write, geometry refused before any vector is sized,
// the apply range, and the stopwatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pooling_support.h"

namespace {

using namespace pool_test;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Table = std::vector<std::vector<int32_t>>;

// One row of the axis table: settings along a single axis and the windows they must produce. The
// two rounding rules need rows of their own, because 5 cells with window 2 and stride 2 give (5 -
// 2) / 2 + 1 = 2 windows under full padding but 3 under start padding, where the cell left over
// gets a window too.
struct AxisExample {
  // Mode 0 is full padding and 1 is start padding. Full padding counts pad on both sides, so 4
  // cells, pad 1, window 3 and stride 1 give 4 + 2 - 3 + 1 = 4 windows; start padding counts it
  // once and gives 3.
  int mode, in, pad, win, stride, out;
  // A window that starts in the padding has its first cell clipped to 0 and loses the cells
  // outside: start -1 with window 3 gives first 0, count 2. The far end clips the count but not
  // the first cell, so a window starting at 6 over 5 cells keeps first 6 and has count 5 - 6 = -1.
  std::vector<int32_t> first, count;
};

// One axis of each example; the other axis is a single cell.
const AxisExample kAxisExamples[] = {
    {0, 5, 0, 2, 2, 2, {0, 2}, {2, 2}},
    {1, 5, 0, 2, 2, 3, {0, 2, 4}, {2, 2, 1}},
    {0, 4, 1, 3, 1, 4, {0, 0, 1, 2}, {2, 3, 3, 2}},
    {1, 4, 1, 3, 1, 3, {0, 0, 1}, {2, 3, 3}},
    {0, 7, 1, 3, 2, 4, {0, 1, 3, 5}, {2, 3, 3, 2}},
    {0, 4, 2, 2, 2, 4, {0, 0, 2, 4}, {0, 2, 2, 0}},
    {1, 5, 0, 1, 3, 3, {0, 3, 6}, {1, 1, -1}},
    {1, 3, 0, 5, 1, 1, {0}, {3}},
    {0, 3, 0, 4, 2, 1, {0}, {3}},
    {0, 3, 0, 4, 1, 0, {}, {}},
};

// The column of x of a table, or the row of y.
std::vector<int32_t> Column(const Table& t, size_t x) {
  // Tables are indexed by row and then by column, so a column is gathered cell by cell; at()
  // throws if a row is too short to have an entry x.
  std::vector<int32_t> out;
  for (const auto& row : t) out.push_back(row.at(x));
  return out;
}

// Each of the four window tables must have outputHeight rows of outputWidth entries. A failed
// ASSERT leaves this helper but not the calling test.
void ExpectGrid(const PoolingLayerBase& l, const char* what) {
  for (const Table* t : {&l.windowFirstColumn, &l.windowFirstRow, &l.windowRowCount, &l.windowColumnCount}) {
    ASSERT_EQ(t->size(), static_cast<size_t>(l.outputHeight)) << what;
    for (const auto& row : *t) EXPECT_EQ(row.size(), static_cast<size_t>(l.outputWidth)) << what;
  }
}

TEST(PoolingConfigure, WorkedExamplesOnEitherAxis) {
  for (const PoolType& t : PoolTypes())
    for (const AxisExample& e : kAxisExamples)
      for (const bool on_width : {true, false}) {
        const std::string what = std::string(t.name) + (on_width ? " width" : " height") + " in " +
                                 std::to_string(e.in) + " pad " + std::to_string(e.pad) + " win " +
                                 std::to_string(e.win) + " stride " + std::to_string(e.stride);
        // The fields run kind, mode, input width and height, maps, padding, window, stride, with
        // width before height. Input, window and stride of 1 without padding make exactly one
        // window in either mode on the axis that the example does not overwrite.
        PoolGeometry g{2, e.mode, 1, 1, 2, 0, 0, 1, 1, 1, 1};
        (on_width ? g.in_w : g.in_h) = e.in;
        (on_width ? g.pad_w : g.pad_h) = e.pad;
        (on_width ? g.win_w : g.win_h) = e.win;
        (on_width ? g.stride_w : g.stride_h) = e.stride;
        // A new layer for each example, so that no table or size left from the one before can
        // satisfy a check.
        const auto layer = t.make();
        ASSERT_EQ(layer->Configure(PoolingMessage(g), ""), 0) << what;
        const PoolingLayerBase& l = *layer;
        EXPECT_EQ(on_width ? l.outputWidth : l.outputHeight, e.out) << what;
        EXPECT_EQ(on_width ? l.outputHeight : l.outputWidth, 1) << what;
        EXPECT_EQ(l.outputSize.width, l.outputWidth) << what;
        EXPECT_EQ(l.outputSize.height, l.outputHeight) << what;
        // totalPadding holds both sides under full padding and the leading side alone under start
        // padding: pad 1 gives 2 or 1.
        const int32_t total = (on_width ? l.totalPadding.width : l.totalPadding.height);
        EXPECT_EQ(total, e.mode == 0 ? 2 * e.pad : e.pad) << what;
        ExpectGrid(l, what.c_str());
        // With no output on the height axis the tables have no rows, and the [0] lookups below
        // would index nothing. ExpectGrid has already checked the empty shape.
        if (e.out == 0) continue;
        if (on_width) {
          // On the width axis the output is a single row, so row 0 holds the whole example, and
          // the two row tables repeat first 0 and count 1 under each window.
          EXPECT_EQ(l.windowFirstColumn[0], e.first) << what;
          EXPECT_EQ(l.windowColumnCount[0], e.count) << what;
          EXPECT_EQ(l.windowFirstRow[0], std::vector<int32_t>(e.first.size(), 0)) << what;
          EXPECT_EQ(l.windowRowCount[0], std::vector<int32_t>(e.first.size(), 1)) << what;
        } else {
          // On the height axis each table row has one entry, so the same numbers are read down
          // column 0. Running both directions catches a swap of width and height.
          EXPECT_EQ(Column(l.windowFirstRow, 0), e.first) << what;
          EXPECT_EQ(Column(l.windowRowCount, 0), e.count) << what;
          EXPECT_EQ(Column(l.windowFirstColumn, 0), std::vector<int32_t>(e.first.size(), 0)) << what;
          EXPECT_EQ(Column(l.windowColumnCount, 0), std::vector<int32_t>(e.first.size(), 1)) << what;
        }
      }
}

// Width and height differ in input, padding, window and stride, so swapped axes show up. 7 + 1 - 3
// = 5 over stride 2 and 8 + 2 - 2 = 8 over stride 3 both leave a remainder, which start padding
// rounds up to 3 steps and so to 4 windows.
TEST(PoolingConfigure, FullGridsOffsetsAndMembers) {
  // Start padding 1 x 2, window 3 x 2, stride 2 x 3 over 7 x 8: 4 x 4 windows on three maps.
  const PoolGeometry g{1, 1, 7, 8, 3, 1, 2, 3, 2, 2, 3};
  for (const PoolType& t : PoolTypes()) {
    const auto layer = t.make();
    LayerMessage m = PoolingMessage(g);
    // The name checked below is still "pool", so the second argument does not replace it.
    ASSERT_EQ(layer->Configure(m, "ignored"), 0) << t.name;
    const PoolingLayerBase& l = *layer;
    EXPECT_EQ(l.name, "pool");
    EXPECT_EQ(l.channelsCount, 3);
    EXPECT_EQ(l.inputChannels, 3);
    EXPECT_EQ(l.outputChannels, 3);
    EXPECT_EQ(l.inputWidth, 7);
    EXPECT_EQ(l.inputHeight, 8);
    EXPECT_EQ(l.inputSize.width, 7);
    EXPECT_EQ(l.inputSize.height, 8);
    EXPECT_EQ(l.outputWidth, 4);
    EXPECT_EQ(l.outputHeight, 4);
    EXPECT_EQ(l.poolingKind, 1);
    EXPECT_EQ(l.paddingType, 1);
    // Offsets count cells, not bytes, with one entry for each map: the output maps lie 4 x 4 = 16
    // apart, the input maps 7 x 8 = 56.
    EXPECT_EQ(l.outputMapOffsets, (std::vector<int32_t>{0, 16, 32}));
    EXPECT_EQ(l.inputMapOffsets, (std::vector<int32_t>{0, 56, 112}));
    ExpectGrid(l, t.name);
    // Rows start at -2, 1, 4, 7 and span 2; columns start at -1, 1, 3, 5 and span 3.
    for (size_t y = 0; y < 4; ++y) {
      EXPECT_EQ(l.windowFirstColumn[y], (std::vector<int32_t>{0, 1, 3, 5})) << t.name;
      EXPECT_EQ(l.windowColumnCount[y], (std::vector<int32_t>{2, 3, 3, 2})) << t.name;
      // The first row window covers -2 and -1, wholly in the padding, so its count is 0; the last
      // one starts at 7 and finds one row left of 8.
      const int32_t first_rows[] = {0, 1, 4, 7}, row_counts[] = {0, 2, 2, 1};
      EXPECT_EQ(l.windowFirstRow[y], std::vector<int32_t>(4, first_rows[y])) << t.name;
      EXPECT_EQ(l.windowRowCount[y], std::vector<int32_t>(4, row_counts[y])) << t.name;
    }
    Info info{};
    l.FillAdditionalInfo(info);
    EXPECT_EQ(info.paddingX, 1);
    EXPECT_EQ(info.paddingY, 2);
    EXPECT_EQ(info.strideX, 2);
    EXPECT_EQ(info.strideY, 3);
    EXPECT_EQ(info.poolingPaddingType, 1);
    EXPECT_EQ(l.GetLayerType(), 5);
    l.FillOutputShapeInfo(info);
    // This comes to 280 bytes, which is room for four int32_t tables of 16 windows (256) and two
    // offset lists of three maps (24). The output shape is filled in first because the size is
    // asked for this record.
    EXPECT_EQ(layer->GetBufferSize(&info), 8 * (2 * 16 + 3));
  }
}

TEST(PoolingConfigure, PaddingModeKindAndApplyRange) {
  const struct {
    const char* what;
    int kind, padding_mode;
    // Five cells with window 2 and stride 2 leave one cell over, so out_w tells the modes apart: 3
    // for start padding, 2 for full.
    int32_t expected_kind, expected_mode, out_w;
  } cases[] = {
      {"absent padding type is start padding", 1, -1, 1, 1, 3},
      {"PADDING_START", 2, 1, 2, 1, 3},
      {"PADDING_FULL", 3, 0, 3, 0, 2},
  };
  for (const PoolType& t : PoolTypes())
    for (const auto& c : cases) {
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(PoolingMessage({c.kind, c.padding_mode, 5, 5, 1, 0, 0, 2, 2, 2, 2}), ""), 0);
      EXPECT_EQ(layer->poolingKind, c.expected_kind) << t.name << ": " << c.what;
      EXPECT_EQ(layer->paddingType, c.expected_mode) << t.name << ": " << c.what;
      EXPECT_EQ(layer->outputWidth, c.out_w) << t.name << ": " << c.what;
      // The last window under start padding begins at cell 4 and holds one cell; under full
      // padding it begins at cell 2 and holds two.
      EXPECT_EQ(layer->windowColumnCount[0].back(), c.out_w == 3 ? 1 : 2) << t.name << ": " << c.what;
      // -1 stands for an end of the apply range that the message did not set.
      EXPECT_EQ(layer->applyStart, -1);
      EXPECT_EQ(layer->applyEnd, -1);
    }
  const auto ranged = PoolTypes()[0].make();
  LayerMessage end_only = PoolingMessage({2, 1, 4, 4, 1, 0, 0, 2, 2, 2, 2});
  // Setting the end alone must leave the start at -1, so neither value may be derived from the
  // other.
  end_only.mutable_message().set_applyend(12);
  ASSERT_EQ(ranged->Configure(end_only, ""), 0);
  EXPECT_EQ(ranged->applyStart, -1);
  EXPECT_EQ(ranged->applyEnd, 12);
  const auto both = PoolTypes()[6].make();
  ASSERT_EQ(both->Configure(PoolingMessage({2, 1, 4, 4, 1, 0, 0, 2, 2, 2, 2}).ApplyRange(3, 7), ""), 0);
  EXPECT_EQ(both->applyStart, 3);
  EXPECT_EQ(both->applyEnd, 7);
}

// Window tables depend on width and height, offsets on the number of maps. With 0 maps the offsets
// are empty, yet 6 x 4 cells with window and stride 2 still give 3 x 2 windows.
TEST(PoolingConfigure, NoMapsStillBuildsTheTables) {
  const auto layer = PoolTypes()[0].make();
  ASSERT_EQ(layer->Configure(PoolingMessage({2, 0, 6, 4, 0, 0, 0, 2, 2, 2, 2}), ""), 0);
  EXPECT_TRUE(layer->outputMapOffsets.empty());
  EXPECT_TRUE(layer->inputMapOffsets.empty());
  EXPECT_EQ(layer->outputWidth, 3);
  EXPECT_EQ(layer->outputHeight, 2);
  ExpectGrid(*layer, "no maps");
}

// A message that Configure must refuse, and the state it leaves behind. Name, map count and kind
// show how far the reading got before it stopped.
struct PoolRefusal {
  const char* what;
  LayerMessage message;
  const char* message_text;  // what stderr receives
  const char* name_after;
  // A count is stored before its value is checked, so a refused -1 is still found here; 0 means
  // that the count was not reached.
  int32_t channels_after;    // channelsCount after the failure
  int32_t kind_after;        // poolingKind after the failure
};

// The base of the refusals: 6 x 6 cells on two maps with full padding 1, window 3 and stride 2,
// which is (6 + 2 - 3) / 2 + 1 = 3 windows on each axis. An entry changes just the fields it is
// about.
LayerMessage Good() { return PoolingMessage({2, 0, 6, 6, 2, 1, 1, 3, 3, 2, 2}); }

// Takes one of the message's clear methods and calls it on a new copy, so the result lacks exactly
// that field.
LayerMessage Without(void (LayerProto::*clear)()) {
  LayerMessage m = Good();
  (m.mutable_message().*clear)();
  return m;
}

TEST(PoolingConfigure, ChecksInOrder) {
  // Two bad fields in one message show which check comes first: the stride text is written,
  // although channelsCount already holds the -1 that would be refused on its own.
  LayerMessage bad_stride_and_channels = Good().Stride(0, 2).Channels(-1);
  LayerMessage bad_stride_and_name = Good().Stride(2, -1);
  // Here the missing type wins over the stride height of -1: nothing is written and the kind stays
  // 0, so a field's presence is checked before the stride's value.
  bad_stride_and_name.mutable_message().clear_poolingtype();
  // For the negative output size, 6 cells with window 9, stride 1 and no padding give 6 - 9 + 1 =
  // -2 columns.
  const PoolRefusal refusals[] = {
      {"no Name", Good().WithoutName(), "", "", 0, 0},
      {"no ChannelsCount", Without(&LayerProto::clear_channelscount), "", "pool", 0, 0},
      {"no PaddingSize", Without(&LayerProto::clear_paddingsize), "", "pool", 2, 0},
      {"no StrideSize", Without(&LayerProto::clear_stridesize), "", "pool", 2, 0},
      {"no DimSize", Without(&LayerProto::clear_dimsize), "", "pool", 2, 0},
      {"no WindowSize", Without(&LayerProto::clear_windowsize), "", "pool", 2, 0},
      {"no PoolingType", Without(&LayerProto::clear_poolingtype), "", "pool", 2, 0},
      {"a missing PoolingType before a bad stride", bad_stride_and_name, "", "pool", 2, 0},
      {"stride width 0", Good().Stride(0, 2), "Wrong stride\n", "pool", 2, 2},
      {"stride height -1", Good().Stride(1, -1), "Wrong stride\n", "pool", 2, 2},
      {"a bad stride before a negative ChannelsCount", bad_stride_and_channels, "Wrong stride\n", "pool", -1, 2},
      {"negative ChannelsCount", Good().Channels(-1), "", "pool", -1, 2},
      {"window width 0", Good().Window(0, 3), "", "pool", 2, 2},
      {"window height -2", Good().Window(3, -2), "", "pool", 2, 2},
      {"a negative output size (full padding)", Good().Window(9, 3).Padding(0, 0).Stride(1, 1), "", "pool", 2, 2},
      {"a negative padding", Good().Padding(-1, 0), "", "pool", 2, 2},
      {"a negative DimSize", Good().Dim(6, -6), "", "pool", 2, 2},
      {"a map beyond the vector limit", Good().Dim(5000, 5000).Window(1, 1).Stride(1, 1).Padding(0, 0), "", "pool",
       2, 2},
  };
  for (const PoolType& t : PoolTypes())
    for (const PoolRefusal& r : refusals) {
      const auto layer = t.make();
      // The counter goes on across layers and tests, so the check uses the difference: one more
      // for each call, refused or not.
      const int64_t before = Perceptron::gsw_MLP_P_Configure.activations.load();
      // Only one stderr capture may be open at a time and GetCapturedStderr ends it, so no check
      // that can leave the test belongs between the two.
      testing::internal::CaptureStderr();
      const int status = layer->Configure(r.message, "");
      const std::string written = testing::internal::GetCapturedStderr();
      EXPECT_EQ(status, -1) << t.name << ": " << r.what;
      EXPECT_EQ(written, r.message_text) << t.name << ": " << r.what;
      EXPECT_EQ(Perceptron::gsw_MLP_P_Configure.activations.load() - before, 1) << t.name << ": " << r.what;
      EXPECT_EQ(layer->name, r.name_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->channelsCount, r.channels_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->poolingKind, r.kind_after) << t.name << ": " << r.what;
      // Nothing was sized, and the base shape is the factory's.
      EXPECT_TRUE(layer->outputMapOffsets.empty()) << t.name << ": " << r.what;
      EXPECT_TRUE(layer->windowFirstColumn.empty()) << t.name << ": " << r.what;
      EXPECT_EQ(layer->outputWidth, 0) << t.name << ": " << r.what;
      EXPECT_EQ(layer->inputChannels, 0) << t.name << ": " << r.what;
    }
}

TEST(PoolingConfigure, TheFieldsAreReadInTheirOrder) {
  // A failure keeps what the earlier steps set: here everything up to the pooling type.
  const auto layer = PoolTypes()[3].make();
  // Eight different values, so that a swap of width and height, or of two fields, cannot go
  // unseen.
  LayerMessage m = Good().Padding(4, 5).Stride(6, 7).Dim(8, 9).Window(10, 11);
  m.mutable_message().clear_poolingtype();
  EXPECT_EQ(layer->Configure(m, ""), -1);
  EXPECT_EQ(layer->paddingType, 0);
  EXPECT_EQ(layer->paddingSize.width, 4);
  EXPECT_EQ(layer->paddingSize.height, 5);
  EXPECT_EQ(layer->strideSize.width, 6);
  EXPECT_EQ(layer->strideSize.height, 7);
  EXPECT_EQ(layer->inputSize.width, 8);
  EXPECT_EQ(layer->inputSize.height, 9);
  EXPECT_EQ(layer->windowSize.width, 10);
  EXPECT_EQ(layer->windowSize.height, 11);
  // The kind still has its starting value, because the cleared type ended the call before it was
  // set.
  EXPECT_EQ(layer->poolingKind, 0);
  // A later success with start padding resets the mode that an earlier full-padding message set.
  ASSERT_EQ(layer->Configure(PoolingMessage({1, -1, 5, 5, 1, 0, 0, 2, 2, 2, 2}), ""), 0);
  EXPECT_EQ(layer->paddingType, 1);
}

}  // namespace
