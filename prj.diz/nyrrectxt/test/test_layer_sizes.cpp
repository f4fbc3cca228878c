// Vector sizes, output shapes and buffer sizes of every layer kind and numeric type (the 56
// conversions included), with the worked examples of the layer interface and shape rules, and
// the sizes that must never wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "layer_catalogue.h"

namespace {

using nn_test::Catalogue;
using nn_test::CatalogueEntry;
using nn_test::EntriesOf;
using nn_test::Kind;
using nn_test::LayerSetup;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Value initialisation zeroes the fields not assigned here. The output fields default to 0, which
// suits the examples where FillOutputShapeInfo has to write them; tests that need a given output
// pass it explicitly.
Info SizeRecord(int32_t w, int32_t h, int32_t c, int32_t ow = 0, int32_t oh = 0, int32_t oc = 0) {
  Info info{};
  info.inputWidth = w;
  info.inputHeight = h;
  info.inputChannels = c;
  info.outputWidth = ow;
  info.outputHeight = oh;
  info.outputChannels = oc;
  return info;
}

TEST(LayerCatalogue, EveryKindAndTypeOnce) {
  // operator[] creates a missing kind with count 0, so a kind absent from the catalogue shows up
  // below as a failed comparison with 0.
  std::map<Kind, int> per_kind;
  for (const CatalogueEntry& e : Catalogue()) ++per_kind[e.kind];
  EXPECT_EQ(Catalogue().size(), 127u);
  EXPECT_EQ(per_kind[Kind::kConvert], 56);
  EXPECT_EQ(per_kind[Kind::kConvolution], 8);
  EXPECT_EQ(per_kind[Kind::kPooling], 7);
}

TEST(LayerSizes, KindCodes) {
  // The map runs from kind to code because codes are not unique: both response normalisation kinds
  // share 3. A kind added to the catalogue needs an entry here too, since at() throws for an
  // unlisted key.
  const std::map<Kind, int> codes = {{Kind::kFullyConnected, 1}, {Kind::kNeuron, 2},     {Kind::kResponseNorm, 3},
                                     {Kind::kResponseNormMaps, 3}, {Kind::kConvolution, 4}, {Kind::kPooling, 5},
                                     {Kind::kLSTM, 6},           {Kind::kBLSTM, 7},      {Kind::kConvert, 8},
                                     {Kind::kFastHough, 9},      {Kind::kLocal, 10}};
  for (const CatalogueEntry& e : Catalogue())
    EXPECT_EQ(e.make({})->GetLayerType(), codes.at(e.kind)) << KindName(e.kind) << " " << e.type;
}

// Input and output sizes: width x height x channels, and width x height for the recurrent kinds.
TEST(LayerSizes, VectorSizesOfEveryKind) {
  struct Case {
    Info record;
    int base_in, base_out, recurrent_in, recurrent_out;
  };
  // Row 4 puts the input at exactly 2^24, still accepted, while its output of 4096 * 1024 * 16 =
  // 2^26 gives -1; without the channels the recurrent kinds see 2^22. Row 5 goes past the limit
  // with 4097 * 4096. The 2^20 sides have a product of 2^60, whose low 32 bits are 0, so a wrapped
  // result would look like an empty size. In the row with sides -1 and -1 the product is a
  // harmless looking 1, so the sign has to be checked per dimension. A zero side is valid and
  // gives 0.
  const Case cases[] = {
      {SizeRecord(4, 3, 2, 5, 6, 7), 24, 210, 12, 30},
      {SizeRecord(4, 0, 2, 5, 6, 7), 0, 210, 0, 30},
      {SizeRecord(1, 1, 1, 1, 1, 1), 1, 1, 1, 1},
      {SizeRecord(4096, 4096, 1, 4096, 1024, 16), 1 << 24, -1, 1 << 24, 1 << 22},
      {SizeRecord(4097, 4096, 1, 4096, 4096, 1), -1, 1 << 24, -1, 1 << 24},
      {SizeRecord(1 << 20, 1 << 20, 1 << 20, 0, 0, 0), -1, 0, -1, 0},
      {SizeRecord(-1, -1, 1, -2, -3, 1), -1, -1, -1, -1},
      {SizeRecord(4, 3, -2, 5, 6, -7), -1, -1, 12, 30},
  };
  for (const CatalogueEntry& e : Catalogue())
    for (const Case& c : cases) {
      const auto layer = e.make({});
      Info record = c.record;
      // The recurrent kinds multiply width by height only, which is why the row with channels -2
      // and -7 still gives them 12 and 30 while the other kinds answer -1.
      const bool recurrent = e.kind == Kind::kLSTM || e.kind == Kind::kBLSTM;
      const int expected_out = recurrent ? c.recurrent_out : c.base_out;
      EXPECT_EQ(layer->GetInputVectorSize(&record), recurrent ? c.recurrent_in : c.base_in)
          << KindName(e.kind) << " " << e.type << " " << c.record.inputWidth << "x" << c.record.inputHeight;
      EXPECT_EQ(layer->GetOutputVectorSize(&record), expected_out)
          << KindName(e.kind) << " " << e.type << " " << c.record.outputWidth << "x" << c.record.outputHeight;
    }
}

// A missing record has to give -1 and not 0, because 0 is a valid answer: an empty vector, or a
// layer that needs no scratch memory.
TEST(LayerSizes, NullRecordsGiveMinusOne) {
  for (const CatalogueEntry& e : Catalogue()) {
    const auto layer = e.make({});
    EXPECT_EQ(layer->GetInputVectorSize(nullptr), -1) << KindName(e.kind) << " " << e.type;
    EXPECT_EQ(layer->GetOutputVectorSize(nullptr), -1) << KindName(e.kind) << " " << e.type;
    EXPECT_EQ(layer->GetBufferSize(nullptr), -1) << KindName(e.kind) << " " << e.type;
  }
}

TEST(LayerSizes, KindsWithoutScratchNeedNone) {
  std::mt19937 random(3);
  for (const CatalogueEntry& e : Catalogue()) {
    // These three kinds derive their scratch size from the record, so random contents would not
    // give them a fixed answer.
    if (e.kind == Kind::kConvolution || e.kind == Kind::kLocal || e.kind == Kind::kPooling) continue;
    for (int i = 0; i < 20; ++i) {
      Info record;
      // Filling the record byte by byte reaches every field, including ones added later, with
      // negative and huge values among them. The answer must stay 0, so these layers may not
      // compute it from the record. The fixed seed makes a failure repeatable.
      for (auto* p = reinterpret_cast<uint8_t*>(&record); p != reinterpret_cast<uint8_t*>(&record + 1); ++p)
        *p = static_cast<uint8_t>(random());
      EXPECT_EQ(e.make({})->GetBufferSize(&record), 0) << KindName(e.kind) << " " << e.type;
    }
  }
}

// The worked examples, each run on every numeric type of its kind. The record enters with the
// input fields set; FillOutputShapeInfo writes the output; then the sizes are asked.
struct ShapeExample {
  const char* what;
  Kind kind;
  LayerSetup setup;
  Info input;
  int32_t out_w, out_h, out_c;
  int buffer_units;  // -2: not checked; bytes for pooling, elements of the type for the others
  int output_size;   // -2: not checked
};

LayerSetup Pooling(int window, int stride, int padding, int mode) {
  LayerSetup s;
  s.window = {window, window};
  s.stride = {stride, stride};
  s.padding = {padding, padding};
  // Mode 0 counts the padding on both sides, the other modes once: padding 1 gives a total of 2 in
  // mode 0 and 1 in mode 1. The layer receives this total ready made, so it must agree with
  // padding and paddingType.
  s.totalPadding = {mode == 0 ? 2 * padding : padding, mode == 0 ? 2 * padding : padding};
  s.paddingType = mode;
  return s;
}

// One value serves both axes here, so these setups cannot reveal swapped axes; AxisConvolution
// exists for that.
LayerSetup Convolution(int padding, int filter, int stride, int channels_count, int output_channels) {
  LayerSetup s;
  s.padding = {padding, padding};
  s.filter = {filter, filter};
  s.stride = {stride, stride};
  s.channelsCount = channels_count;
  s.outputChannels = output_channels;
  return s;
}

LayerSetup Owned(int ow, int oh, int oc, int range = 0) {
  LayerSetup s;
  s.outputWidth = ow;
  s.outputHeight = oh;
  s.outputChannels = oc;
  s.angleRange = range;
  return s;
}

// A convolution whose two buffer terms differ by axis: inW 10, inH 8, inC 3, padding (1, 2),
// filter 3 x 5, stride (2, 1), three channels, four output maps: a 5 x 8 output;
// 3 * 12 * 12 + 5 * 3 * 3 * 8 * 5 = 2232 elements against 5 * 8 * 4 = 160.
LayerSetup AxisConvolution() {
  LayerSetup s;
  // Width is (10 + 2 - 3) / 2 + 1 = 5 and height (8 + 4 - 5) / 1 + 1 = 8. With the two paddings
  // exchanged both would come out as 6, so a mix-up of axes fails the shape check.
  s.padding = {1, 2};
  s.filter = {3, 5};
  s.stride = {2, 1};
  s.channelsCount = 3;
  s.filtersCount = 4;
  s.outputChannels = 4;
  return s;
}
// The same geometry locally connected with up (2, 1) and blocks (2, 3): a 10 x 8 output;
// X = 2 ((2 + 5 - 1) / 2) = 6, Y = 1 ((3 + 8 - 1) / 3) = 3,
// T = 432 + 1 * 2 * 4 * 1 * 6 * 3 + 3 * 45 * 6 = 1386 against 8 * 10 * 4 = 320.
LayerSetup AxisLocal() {
  LayerSetup s = AxisConvolution();
  // The up sizes multiply the convolution's 5 x 8 positions, giving 5 * 2 = 10 by 8 * 1 = 8. The
  // blocks leave the output shape alone and enter only the buffer size.
  s.up = {2, 1};
  s.block = {2, 3};
  s.groups = 1;
  return s;
}

// Full padding relies on division that truncates toward zero: window 4 on 3 gives -1 / 2 + 1 = 1,
// where rounding down would give 0, and window 5 gives -2 / 2 + 1 = 0. Start padding counts a last
// partial window, so 11 gives 6, and keeps one position when the window exceeds the map. The
// pooling buffer of 344 agrees with 16 bytes per output position and 8 per channel: 16 * 20 + 8 *
// 3. Response normalisation takes its width and height from the input but its channels from the
// setup: 6 * 4 * 7 = 168.
const ShapeExample kShapeExamples[] = {
    {"start padding, 10 / 2 / 2", Kind::kPooling, Pooling(2, 2, 0, 1), SizeRecord(10, 10, 3), 5, 5, 3, -2, 75},
    {"start padding, 11 / 2 / 2", Kind::kPooling, Pooling(2, 2, 0, 1), SizeRecord(11, 11, 3), 6, 6, 3, -2, 108},
    {"start padding, window 12 on 10", Kind::kPooling, Pooling(12, 2, 0, 1), SizeRecord(10, 10, 3), 1, 1, 3, -2, 3},
    {"full padding, 10 / 3 / 2, padding 1", Kind::kPooling, Pooling(3, 2, 1, 0), SizeRecord(10, 10, 2), 5, 5, 2, -2, 50},
    {"full padding, window past the map by less than a stride", Kind::kPooling, Pooling(4, 2, 0, 0), SizeRecord(3, 3, 1),
     1, 1, 1, -2, 1},
    {"full padding, window past the map by one stride", Kind::kPooling, Pooling(5, 2, 0, 0), SizeRecord(3, 3, 1), 0, 0,
     1, -2, 0},
    {"pooling buffer: 5 x 4 output, 3 channels", Kind::kPooling, Pooling(2, 2, 0, 1), SizeRecord(10, 8, 3), 5, 4, 3, 344, 60},
    {"convolution 10 / 1 / 3 / 2", Kind::kConvolution, Convolution(1, 3, 2, 1, 4), SizeRecord(10, 10, 1), 5, 5, 4, -2, 100},
    {"convolution 11 / 1 / 3 / 2", Kind::kConvolution, Convolution(1, 3, 2, 1, 4), SizeRecord(11, 11, 1), 6, 6, 4, -2, 144},
    {"convolution by axis", Kind::kConvolution, AxisConvolution(), SizeRecord(10, 8, 3), 5, 8, 4, 2232, 160},
    {"locally connected 10 / 1 / 3 / 2", Kind::kLocal, Convolution(1, 3, 2, 1, 4), SizeRecord(10, 10, 1), 5, 5, 4, -2, 100},
    {"locally connected by axis", Kind::kLocal, AxisLocal(), SizeRecord(10, 8, 3), 10, 8, 4, 1386, 320},
    {"bidirectional 8 x 1: 8 whatever the channels", Kind::kBLSTM, Owned(8, 1, 5), SizeRecord(3, 1, 1), 8, 1, 5, 0, 8},
    {"recurrent 8 x 2", Kind::kLSTM, Owned(8, 2, 5), SizeRecord(3, 2, 1), 8, 2, 5, 0, 16},
    {"response normalisation on 6 x 4 x 3", Kind::kResponseNorm, Owned(0, 0, 7), SizeRecord(6, 4, 3), 6, 4, 7, 0, 168},
    {"across maps on 6 x 4 x 3", Kind::kResponseNormMaps, Owned(0, 0, 7), SizeRecord(6, 4, 3), 6, 4, 7, 0, 168},
    {"fast Hough, range 6 on 10 x 4", Kind::kFastHough, Owned(0, 0, 0, 6), SizeRecord(10, 4, 3), 14, 25, 3, 0, 1050},
    {"fast Hough, range 1 on 10 x 4", Kind::kFastHough, Owned(0, 0, 0, 1), SizeRecord(10, 4, 2), 14, 10, 2, 0, 280},
    {"fast Hough, range 4 on 10 x 4", Kind::kFastHough, Owned(0, 0, 0, 4), SizeRecord(10, 4, 1), 14, 7, 1, 0, 98},
    {"fast Hough, range 8 on 10 x 4", Kind::kFastHough, Owned(0, 0, 0, 8), SizeRecord(10, 4, 1), 14, 4, 1, 0, 56},
    {"fast Hough, range 9 has no image", Kind::kFastHough, Owned(0, 0, 0, 9), SizeRecord(10, 4, 2), 0, 0, 2, 0, 0},
    {"fast Hough of a negative size", Kind::kFastHough, Owned(0, 0, 0, 0), SizeRecord(-10, 4, 2), 0, 0, 2, 0, 0},
    {"fully connected keeps its own output", Kind::kFullyConnected, Owned(9, 2, 3), SizeRecord(4, 4, 4), 9, 2, 3, 0, 54},
    {"activation keeps the input shape", Kind::kNeuron, Owned(9, 2, 3), SizeRecord(4, 5, 6), 4, 5, 6, 0, 120},
    {"conversion keeps the input shape", Kind::kConvert, Owned(9, 2, 3), SizeRecord(4, 5, 6), 4, 5, 6, 0, 120},
};

TEST(LayerSizes, WorkedExamplesOnEveryType) {
  for (const ShapeExample& x : kShapeExamples)
    for (const CatalogueEntry* e : EntriesOf(x.kind)) {
      const auto layer = e->make(x.setup);
      Info record = x.input;
      // The shape has to be filled before the sizes are asked, since GetOutputVectorSize works
      // from the output fields of the record, which are still 0 here.
      layer->FillOutputShapeInfo(record);
      EXPECT_EQ(record.outputWidth, x.out_w) << x.what << ", " << e->type;
      EXPECT_EQ(record.outputHeight, x.out_h) << x.what << ", " << e->type;
      EXPECT_EQ(record.outputChannels, x.out_c) << x.what << ", " << e->type;
      EXPECT_EQ(record.inputWidth, x.input.inputWidth) << x.what << ", " << e->type;
      if (x.output_size != -2) {
        EXPECT_EQ(layer->GetOutputVectorSize(&record), x.output_size) << x.what << ", " << e->type;
      }
      // The marker for an unchecked value is -2 because -1 is itself a possible answer of the size
      // functions.
      if (x.buffer_units == -2) continue;
      // The axis convolution's 2232 elements become 8928 bytes for a 4-byte type, whereas a
      // pooling figure is the same for every type.
      const int bytes = x.kind == Kind::kPooling ? x.buffer_units : x.buffer_units * e->element_bytes;
      // This type has a buffer layout of its own that does not scale with the element size;
      // QuantisedConvolutionBuffer checks it for the convolution.
      if (e->type != "fixed8_32i") {
        EXPECT_EQ(layer->GetBufferSize(&record), bytes) << x.what << ", " << e->type;
      }
    }
}

// The quantised convolution's own layout for the axis example: K = 1800, P = 432, R = 444,
// O = 40: max(1800 + 432 + 4 (444 + 40), 4 * 40 * 4) = 4168 bytes.
TEST(LayerSizes, QuantisedConvolutionBuffer) {
  const auto entries = EntriesOf(Kind::kConvolution);
  const auto it = std::find_if(entries.begin(), entries.end(), [](const CatalogueEntry* e) { return e->type == "fixed8_32i"; });
  // The assertion must be the fatal kind, because the next statement dereferences the iterator.
  ASSERT_NE(it, entries.end());
  const auto layer = (*it)->make(AxisConvolution());
  Info record = SizeRecord(10, 8, 3);
  layer->FillOutputShapeInfo(record);
  EXPECT_EQ(layer->GetBufferSize(&record), 4168);
  // Few positions, many output maps: the result term wins.
  Info wide = SizeRecord(1, 1, 1, 1, 1, 4000);
  // One position times 4000 maps times 4 bytes. The setup still says 4 output channels, so the
  // result term has to use the channels of the record.
  EXPECT_EQ(layer->GetBufferSize(&wide), 16000);
}

// Sizes that an int32 product would wrap, and invalid parameters: -1 on every type, never a
// wrapped or partial value.
struct BadSize {
  const char* what;
  Kind kind;
  LayerSetup setup;
  Info record;
  // When false, the row supplies output sizes of its own, so the buffer computation can be given
  // values that filling the shape would not produce; out_w and out_h are then ignored.
  bool fill_output;     // FillOutputShapeInfo first
  int32_t out_w, out_h;  // expected after FillOutputShapeInfo (when filled)
  int buffer;            // expected GetBufferSize
};

LayerSetup WithStride(LayerSetup s, int stride) {
  s.stride = {stride, stride};
  return s;
}

// Padding -1 must be refused although (10 - 2 - 3) / 1 + 1 = 6 looks like a usable size. The
// buffer rows reach 2^15 * 2^15 * 2^10 = 2^40, past int32, and factors of 2^30 whose triple
// product of 2^90 is past int64 as well, so widening alone is not enough. The last two rows
// bracket the pooling limit: 4096 * 4096 * 16 = 2^28 is accepted with no channels, and a single
// channel tips it over.
const BadSize kBadSizes[] = {
    {"convolution: zero stride", Kind::kConvolution, WithStride(Convolution(1, 3, 2, 1, 4), 0), SizeRecord(10, 10, 1),
     true, -1, -1, -1},
    {"convolution: filter larger than the padded input", Kind::kConvolution, Convolution(0, 5, 1, 1, 4),
     SizeRecord(3, 3, 1), true, -1, -1, -1},
    {"convolution: negative padding", Kind::kConvolution, Convolution(-1, 3, 1, 1, 4), SizeRecord(10, 10, 1), true, -1,
     -1, -1},
    {"convolution: buffer beyond the limit", Kind::kConvolution, Convolution(0, 1, 1, 1, 1),
     SizeRecord(1 << 15, 1 << 15, 1 << 10), true, 1 << 15, 1 << 15, -1},
    {"convolution: products beyond int64", Kind::kConvolution, Convolution(0, 1, 1, 1 << 30, 1),
     SizeRecord(1, 1, 1, 1 << 30, 1 << 30, 1 << 30), false, 0, 0, -1},
    {"locally connected: zero up", Kind::kLocal,
     [] {
       LayerSetup s = Convolution(1, 3, 2, 1, 4);
       // Each axis is judged separately: the width becomes -1 while the height keeps its valid 5.
       s.up = {0, 1};
       return s;
     }(),
     SizeRecord(10, 10, 1), true, -1, 5, -1},
    {"locally connected: zero block", Kind::kLocal,
     [] {
       LayerSetup s = Convolution(1, 3, 2, 1, 4);
       // A zero block does not affect the shape, which stays 5 x 5, so the buffer size is the only
       // place where it is refused.
       s.block = {1, 0};
       return s;
     }(),
     SizeRecord(10, 10, 1), true, 5, 5, -1},
    {"locally connected: output beyond int32", Kind::kLocal,
     [] {
       LayerSetup s = Convolution(0, 1, 1, 1, 1);
       // 2^16 positions times up 2^16 is 2^32, which an int32 would wrap to 0.
       s.up = {1 << 16, 1};
       return s;
     }(),
     SizeRecord(1 << 16, 1, 1), true, -1, 1, -1},
    {"pooling: zero stride", Kind::kPooling, Pooling(2, 0, 0, 1), SizeRecord(10, 10, 3), true, -1, -1, -1},
    {"pooling: full mode, window two strides past the map", Kind::kPooling, Pooling(7, 2, 0, 0), SizeRecord(3, 3, 3),
     true, -1, -1, -1},
    {"pooling: buffer at the limit", Kind::kPooling, Pooling(1, 1, 0, 1), SizeRecord(4096, 4096, 0), true, 4096, 4096,
     1 << 28},
    {"pooling: buffer one channel beyond the limit", Kind::kPooling, Pooling(1, 1, 0, 1), SizeRecord(4096, 4096, 1), true,
     4096, 4096, -1},
};

TEST(LayerSizes, SizesThatMustNotWrap) {
  for (const BadSize& x : kBadSizes)
    for (const CatalogueEntry* e : EntriesOf(x.kind)) {
      const auto layer = e->make(x.setup);
      Info record = x.record;
      if (x.fill_output) {
        layer->FillOutputShapeInfo(record);
        EXPECT_EQ(record.outputWidth, x.out_w) << x.what << ", " << e->type;
        EXPECT_EQ(record.outputHeight, x.out_h) << x.what << ", " << e->type;
      }
      // After a refused shape the record may hold -1 on both axes. Their product is 1, so the
      // buffer size must reject negative sides before multiplying.
      EXPECT_EQ(layer->GetBufferSize(&record), x.buffer) << x.what << ", " << e->type;
    }
}

TEST(LayerSizes, UnknownPoolingModeLeavesTheRecord) {
  for (const CatalogueEntry* e : EntriesOf(Kind::kPooling)) {
    const auto layer = e->make(Pooling(2, 2, 0, 2));
    // The outputs start with distinct marker values, so a write to one of them, even of 0 or -1,
    // is noticed.
    Info record = SizeRecord(10, 10, 3, 77, 88, 99);
    // Only one stderr capture can be active at a time; reading it below also ends it, which lets
    // the next type start its own. The exact comparison also catches a message printed twice.
    testing::internal::CaptureStderr();
    layer->FillOutputShapeInfo(record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown pooling type\n") << e->type;
    EXPECT_EQ(record.outputWidth, 77);
    EXPECT_EQ(record.outputHeight, 88);
    EXPECT_EQ(record.outputChannels, 99);
  }
}

}  // namespace
