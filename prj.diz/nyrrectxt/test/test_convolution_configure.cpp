// Configure of the convolution for every numeric type, driven through one runtime table: the
// reading order and the first missing field, the order of the weight, bias and stride checks,
// output sizes, the folded and grouped weight layout, the Fixed16 transposed form, the bias
// conversions and the weight sums of the 8-bit quantised layer, and the refused geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "convolution_support.h"
#include "fixed16_ops.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_convolution.h"

namespace {

using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Perceptron::LayerConvolution;

// What Configure left, as plain numbers for every type.
struct Snapshot {
  // These defaults are what a test sees for anything the copy skips: after a refused Fixed16
  // configure, rows and padRows stay empty.
  int status = 0;
  std::string err;
  std::string name;
  int channels = 0, filters = 0, groups = 0;
  Perceptron::shapes::Size padding{}, stride{}, dim{}, filter{}, output{};
  int inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0, inputChannels = 0, outputChannels = 0;
  int applyStart = 0, applyEnd = 0;
  std::vector<double> bias, biasMap;
  long weightRows = 0, weightCols = 0;  // as stored
  std::vector<double> rows;             // O x K, row o the folded filter of output o (row after row)
  std::vector<double> padRows;          // Fixed16: the stored rows K .. K8 - 1
  std::vector<int> weightSums;
  float weightScale = 0, biasScale = 0;
  int weightZeroPoint = 0, biasZeroPoint = 0;
};

// Hands back the stored unit unscaled, so expectations are written in raw units: 1.5 in Fixed16<7>
// reads as 192. A float widens to double without rounding, which lets the tests compare with
// EXPECT_EQ.
template <class T>
double Raw(const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else if constexpr (Perceptron::kIsFixed16<T>) {
    return v.raw;
  } else {
    return v.value;
  }
}

// Builds a fresh layer, configures it and copies its state out before the layer goes out of scope.
// The copy is made after a refusal too, because several tests check which fields had been stored
// when Configure gave up.
template <class T>
Snapshot ConfigureAs(const LayerProto& message) {
  LayerConvolution<T> layer;
  Snapshot s;
  // The capture encloses Configure alone, so err holds just what that call printed. googletest
  // allows one stderr capture at a time, so this one must be closed before another call opens its
  // own.
  testing::internal::CaptureStderr();
  s.status = layer.Configure(message, "");
  s.err = testing::internal::GetCapturedStderr();
  s.name = layer.name;
  s.channels = layer.channelsCount;
  s.filters = layer.filtersCount;
  s.groups = layer.groups;
  s.padding = layer.paddingSize;
  s.stride = layer.strideSize;
  s.dim = layer.dimSize;
  s.filter = layer.filterSize;
  s.output = layer.outputSize;
  s.inputWidth = layer.inputWidth;
  s.inputHeight = layer.inputHeight;
  s.outputWidth = layer.outputWidth;
  s.outputHeight = layer.outputHeight;
  s.inputChannels = layer.inputChannels;
  s.outputChannels = layer.outputChannels;
  s.applyStart = layer.applyStart;
  s.applyEnd = layer.applyEnd;
  for (Eigen::Index i = 0; i < layer.bias.size(); ++i) s.bias.push_back(Raw(layer.bias(i)));
  for (Eigen::Index i = 0; i < layer.biasMap.size(); ++i) s.biasMap.push_back(Raw(layer.biasMap(i)));
  s.weightRows = layer.weights.rows();
  s.weightCols = layer.weights.cols();
  if constexpr (Perceptron::kIsFixed16<T>) {
    // Fixed16 rounds its number of rows up, so K is recomputed from the geometry to tell filter
    // entries from padding rows.
    const long K = layer.channelsCount * layer.filterSize.width * layer.filterSize.height;
    // K comes from fields that may have been read before a refusal, while the matrix is then
    // empty, so elements are indexed only after success.
    if (s.status == 0) {
      // Outputs run in the outer loop to transpose the matrix back, so that rows[o * K + e] means
      // the same for all types.
      for (long o = 0; o < s.weightCols; ++o)
        for (long e = 0; e < K; ++e) s.rows.push_back(Raw(layer.weights(e, o)));
      for (long r = K; r < s.weightRows; ++r)
        for (long o = 0; o < s.weightCols; ++o) s.padRows.push_back(Raw(layer.weights(r, o)));
    }
  } else {
    // These types already keep one row per output, and the bounds are the matrix's own, so an
    // empty matrix after a refusal copies nothing.
    for (long o = 0; o < s.weightRows; ++o)
      for (long e = 0; e < s.weightCols; ++e) s.rows.push_back(Raw(layer.weights(o, e)));
    // Copied for float and fixed8_32 as well, which have the same members; the tests look at the
    // values for fixed8_32i.
    s.weightSums = layer.weightSums;
    s.weightScale = layer.weightScale;
    s.weightZeroPoint = layer.weightZeroPoint;
    s.biasScale = layer.biasScale;
    s.biasZeroPoint = layer.biasZeroPoint;
  }
  return s;
}

// Hides the template argument behind a function pointer of one signature, so a plain loop can run
// the same check over different element types.
struct TypeCase {
  const char* type;
  int fraction_bits;  // Fixed16: N; others 0
  bool quantised8;
  Snapshot (*configure)(const LayerProto&);
};

// The names are also lookup keys: BiasConversions finds its row by them and the grouped filter
// test singles out fixed8_32, so renaming one means changing those tests too.
const TypeCase kTypes[] = {
    {"float", 0, false, &ConfigureAs<float>},
    {"Fixed16<7>", 7, false, &ConfigureAs<Fixed16<7>>},
    {"Fixed16<8>", 8, false, &ConfigureAs<Fixed16<8>>},
    {"Fixed16<9>", 9, false, &ConfigureAs<Fixed16<9>>},
    {"Fixed16<10>", 10, false, &ConfigureAs<Fixed16<10>>},
    {"Fixed16<11>", 11, false, &ConfigureAs<Fixed16<11>>},
    {"fixed8_32", 0, false, &ConfigureAs<fixed8_32>},
    {"fixed8_32i", 0, true, &ConfigureAs<fixed8_32i>},
};

// A valid message: 2 channels, 3 filters, 3 x 3 on 6 x 5, stride 1, padding 1.
ConvGeometry Small() {
  // Numbers the tests derive from this: k = 3 x 3 x 2 = 18 weights per filter, O = 3 outputs, and
  // a 6 x 5 output, since 6 + 2 - 3 + 1 = 6 and 5 + 2 - 3 + 1 = 5.
  ConvGeometry g;
  g.channels = 2;
  g.filters = 3;
  g.width = 6;
  g.height = 5;
  g.px = g.py = 1;
  return g;
}

std::vector<float> Ramp(int count, float step) {
  // Repeats after 13 values and starts at -0.25; with step 0.03125 it climbs to 12 x 0.03125 -
  // 0.25 = 0.125. A count of 0 gives an empty vector.
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(i % 13) * step - 0.25f);
  return v;
}

// The weight matrix is k x O = 18 x 3 with one bias per output, so it passes the size checks and a
// test can spoil one thing at a time.
LayerMessage SmallMessage() {
  const ConvGeometry g = Small();
  return ConvMessage(g, LayerProto::Convolution, g.O(), Ramp(g.k() * g.O(), 0.03125f), {0.5f, -0.25f, 0.125f});
}

TEST(ConvolutionConfigure, ReadsRequiredFieldsInOrderAndStopsAtTheFirstMissing) {
  // The required fields in reading order, and what each removal leaves stored.
  const struct {
    const char* field;
    void (*clear)(LayerProto&);
  } kFields[] = {
      {"Name", [](LayerProto& m) { m.clear_name(); }},
      {"ChannelsCount", [](LayerProto& m) { m.clear_channelscount(); }},
      {"FiltersCount", [](LayerProto& m) { m.clear_filterscount(); }},
      {"PaddingSize", [](LayerProto& m) { m.clear_paddingsize(); }},
      {"StrideSize", [](LayerProto& m) { m.clear_stridesize(); }},
      {"DimSize", [](LayerProto& m) { m.clear_dimsize(); }},
      {"FilterSize", [](LayerProto& m) { m.clear_filtersize(); }},
  };
  for (const TypeCase& t : kTypes)
    for (int missing = 0; missing < 7; ++missing) {
      // Rebuilt for each pass, since clearing a field changes the message.
      LayerMessage m = SmallMessage();
      kFields[missing].clear(m.mutable_message());
      const Snapshot s = t.configure(m);
      SCOPED_TRACE(std::string(t.type) + " without " + kFields[missing].field);
      EXPECT_EQ(s.status, -1);
      EXPECT_EQ(s.err, "");
      // The index of the missing field is also the number of fields read before it. With
      // PaddingSize missing (index 3), the name, 2 channels and 3 filters are stored, while
      // padding, stride and dimensions are still 0.
      EXPECT_EQ(s.name, missing > 0 ? "conv" : "");
      EXPECT_EQ(s.channels, missing > 1 ? 2 : 0);
      EXPECT_EQ(s.filters, missing > 2 ? 3 : 0);
      EXPECT_EQ(s.padding.width, missing > 3 ? 1 : 0);
      EXPECT_EQ(s.stride.width, missing > 4 ? 1 : 0);
      EXPECT_EQ(s.dim.width, missing > 5 ? 6 : 0);
      // FilterSize is the last of the seven, so no case leaves it stored: it is either the missing
      // field or comes after the stop.
      EXPECT_EQ(s.filter.width, 0);
      EXPECT_EQ(s.weightRows * s.weightCols, 0);
    }
}

TEST(ConvolutionConfigure, DefaultsAndShapes) {
  for (const TypeCase& t : kTypes) {
    const Snapshot s = t.configure(SmallMessage().Groups(1));
    SCOPED_TRACE(t.type);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.groups, 1);
    // The message sets no apply range, which the layer records as -1 at both ends.
    EXPECT_EQ(s.applyStart, -1);
    EXPECT_EQ(s.applyEnd, -1);
    EXPECT_EQ((std::vector<int>{s.inputWidth, s.inputHeight, s.inputChannels, s.outputWidth, s.outputHeight,
                                s.outputChannels}),
              (std::vector<int>{6, 5, 2, 6, 5, 3}));
    // The expanded bias: plane o holds bias o at every position.
    ASSERT_EQ(s.biasMap.size(), 90u);
    // One plane has 6 x 5 = 30 positions, so i / 30 is the output: entries 30 to 59 must equal
    // bias 1.
    for (size_t i = 0; i < s.biasMap.size(); ++i) EXPECT_EQ(s.biasMap[i], s.bias[i / 30]) << i;
  }
  LayerMessage ranged = SmallMessage();
  ranged.ApplyRange(2, 40);
  const Snapshot s = ConfigureAs<float>(ranged);
  EXPECT_EQ(s.applyStart, 2);
  EXPECT_EQ(s.applyEnd, 40);
}

TEST(ConvolutionConfigure, WeightChecksComeBeforeTheBiasAndTheStrideAfterIt) {
  const ConvGeometry g = Small();  // k = 18, O = 3
  const struct {
    const char* what;
    int rows, cols, stride_x;
    const char* err;
    // Seen through the number of stored biases: 3 once the conversion has run, 0 if Configure
    // stopped at the weight checks.
    bool bias_converted;
  } kCases[] = {
      {"both S checks fail: only the size is reported", 17, 2, 1, "Wrong filter size\n", false},
      {"wrong column count", 18, 4, 1, "Wrong filter count\n", false},
      {"zero stride after the bias", 18, 3, 0, "Wrong stride\n", true},
      {"negative stride", 18, 3, -2, "Wrong stride\n", true},
  };
  for (const TypeCase& t : kTypes)
    for (const auto& c : kCases) {
      ConvGeometry h = g;
      h.sx = c.stride_x;
      LayerMessage m = ConvMessage(h, LayerProto::Convolution, c.cols, {}, {1, 2, 3});
      // Replaces the weights by a matrix with the case's own row count; 17 rows against k = 18
      // trip the size check.
      m.FloatWeights(c.rows, c.cols, Ramp(c.rows * c.cols, 0.01f));
      const Snapshot s = t.configure(m);
      SCOPED_TRACE(std::string(t.type) + ": " + c.what);
      EXPECT_EQ(s.status, -1);
      EXPECT_EQ(s.err, c.err);
      EXPECT_EQ(s.bias.size(), c.bias_converted ? 3u : 0u);
      // Holds for the stride cases as well: the output size divides by the stride, so it must not
      // be computed before the stride has passed.
      EXPECT_EQ(s.outputWidth, 0);
    }
}

TEST(ConvolutionConfigure, OutputSizes) {
  const struct {
    // out is (in + 2 pad - filter) / stride + 1, with the division rounded down: 20 with padding
    // 1, filter 3 and stride 2 gives 19 / 2 = 9, plus 1, so 10, while 21 gives 20 / 2 + 1 = 11. A
    // filter as wide as the input, 5 on 5, gives 1 whatever the stride.
    int in, pad, filter, stride, out;
  } kCases[] = {{20, 1, 3, 2, 10}, {21, 1, 3, 2, 11}, {32, 0, 3, 1, 30}, {10, 1, 3, 2, 5}, {5, 0, 5, 3, 1}};
  for (const auto& c : kCases) {
    ConvGeometry g;
    g.width = c.in;
    g.height = 7;
    g.px = c.pad;
    g.fw = c.filter;
    // A filter one row high leaves the height at 7, so a mix-up of the axes would show.
    g.fh = 1;
    g.sx = c.stride;
    const Snapshot s = ConfigureAs<float>(ConvMessage(g, LayerProto::Convolution, 1, Ramp(g.k(), 0.1f), {0.0f}));
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.output.width, c.out) << c.in << " / " << c.pad << " / " << c.filter << " / " << c.stride;
    EXPECT_EQ(s.outputWidth, c.out);
    EXPECT_EQ(s.output.height, 7);
  }
}

TEST(ConvolutionConfigure, GroupedFiltersAreFoldedIntoTheirGroupsChannels) {
  // G = 2, Ch = 4, 3 x 3, F = 8: k = 18, K = 36, O = 16; S is 18 x 16 with distinct values.
  ConvGeometry g;
  g.channels = 4;
  g.groups = 2;
  g.filters = 8;
  g.width = g.height = 5;
  std::vector<float> s;
  // The values lie between -0.75 and 0.75 in steps of 1/64, which float and Fixed16 with 7 or more
  // fraction bits hold exactly. Down a column the index moves by 16, and 97 is prime, so the 18
  // entries of one column all differ.
  for (int i = 0; i < 18 * 16; ++i) s.push_back(static_cast<float>(i % 97) / 64.0f - 0.75f);
  const LayerMessage m = ConvMessage(g, LayerProto::Convolution, 16, s, std::vector<float>(16, 0.0f));
  for (const TypeCase& t : kTypes) {
    const Snapshot snap = t.configure(m);
    SCOPED_TRACE(t.type);
    ASSERT_EQ(snap.status, 0);
    ASSERT_EQ(snap.rows.size(), 16u * 36u);
    // What a weight of 0 becomes in the type. Quantised units are w / scale + zero point, so an
    // input channel outside the group must hold the zero point to count as 0.
    const double fill = t.quantised8 ? snap.weightZeroPoint : 0.0;
    // The same weight in the type: Fixed16 scaled and truncated, fixed8_32 truncated.
    const auto expected_of = [&](int column, int entry) -> double {
      // The model matrix is row-major with one column per output, so an entry of a column is found
      // 16 places after the previous one.
      const float w = s[static_cast<size_t>(entry) * 16 + column];
      if (t.fraction_bits > 0) return nn_test::ReferenceFromFloat(w, t.fraction_bits);
      return std::string(t.type) == "fixed8_32" ? std::trunc(w) : w;
    };
    // Output 9 is in group 9 / 8 = 1, which owns input channels 2 and 3. The model lists a filter
    // channel by channel, the folded row position by position: position 4 of channel 3 is model
    // entry (3 - 2) * 9 + 4 = 13 and stored entry 4 * 4 + 3 = 19. Its weight is -0.390625, or -50
    // in Fixed16<7>.
    for (int p = 0; p < 9; ++p)
      for (int c = 0; c < 4; ++c) {
        const double got = snap.rows[9 * 36 + static_cast<size_t>(p * 4 + c)];
        if (c < 2) {
          EXPECT_EQ(got, fill) << "channel 9, position " << p << ", input channel " << c;
        } else if (!t.quantised8) {
          EXPECT_EQ(got, expected_of(9, (c - 2) * 9 + p)) << "position " << p << ", input channel " << c;
        }
      }
    if (t.quantised8) {
      // One scale for the whole matrix: unit = trunc(w / scale + zero point).
      for (int p = 0; p < 9; ++p)
        for (int c = 2; c < 4; ++c) {
          const float w = s[static_cast<size_t>((c - 2) * 9 + p) * 16 + 9];
          // Kept in float on purpose of the exact comparison: a double quotient could fall on the
          // other side of an integer and truncate differently.
          const float unit = w / snap.weightScale + static_cast<float>(snap.weightZeroPoint);
          EXPECT_EQ(snap.rows[9 * 36 + static_cast<size_t>(p * 4 + c)], std::trunc(unit));
        }
    }
    if (t.fraction_bits > 0) {
      // 36 entries rounded up to a multiple of 8 give 40 rows; the 4 extra ones must be zero so
      // that they add nothing to a sum over whole registers.
      EXPECT_EQ(snap.weightRows, 40);
      EXPECT_EQ(snap.weightCols, 16);
      EXPECT_EQ(snap.padRows, std::vector<double>(4 * 16, 0.0));
    } else {
      EXPECT_EQ(snap.weightRows, 16);
      EXPECT_EQ(snap.weightCols, 36);
    }
  }
}

TEST(ConvolutionConfigure, OneChannelKeepsTheModelOrder) {
  ConvGeometry g;
  // With one channel, order by channel and order by position are the same, so folding must not
  // move anything. The filter is 2 wide and 3 high, so swapped axes would change the order.
  g.fw = 2;
  g.fh = 3;
  const std::vector<float> s = {0.5f, -1.0f, 0.25f, 2.0f, -0.125f, 1.5f};
  const Snapshot snap = ConfigureAs<float>(ConvMessage(g, LayerProto::Convolution, 1, s, {0.0f}));
  ASSERT_EQ(snap.status, 0);
  EXPECT_EQ(snap.rows, std::vector<double>(s.begin(), s.end()));
}

TEST(ConvolutionConfigure, BiasConversions) {
  const struct {
    const char* type;
    std::vector<float> values;
    // Fixed16 scales by 2^N and truncates towards zero: -0.3 x 128 = -38.4 becomes -38. For
    // fixed8_32i the range is stretched to include 0: the values 2, 4, 1 use 0 to 4, so the zero
    // point is 0 and 1 / (4 / 255) = 63.75 becomes 63.
    std::vector<double> units;
    // A value that just reaches a bound counts too: 255.9921875 x 128 is exactly 32767 and -256 x
    // 128 exactly -32768, and both are reported along with the clamped 300.
    int overflow_messages;
  } kCases[] = {
      {"Fixed16<7>", {1.5f, -0.3f, 255.99f}, {192, -38, 32766}, 0},
      {"Fixed16<7>", {255.9921875f, 300.0f, -256.0f}, {32767, 32767, -32768}, 3},
      {"Fixed16<11>", {1.0f, -0.5f, 0.0f}, {2048, -1024, 0}, 0},
      {"fixed8_32", {2.9f, -2.9f, 7.0f}, {2, -2, 7}, 0},
      {"float", {2.9f, -2.9f, 7.0f}, {2.9f, -2.9f, 7.0f}, 0},
      {"fixed8_32i", {-1.0f, 0.0f, 1.0f}, {0, 127, 254}, 0},
      {"fixed8_32i", {0.0f, 0.0f, 0.0f}, {0, 0, 0}, 0},
      {"fixed8_32i", {2.0f, 4.0f, 1.0f}, {127, 254, 63}, 0},  // 4 / (4 / 255) is 254.99998 in float
  };
  const ConvGeometry g = Small();
  for (const auto& c : kCases) {
    // Stays null for a name that kTypes lacks; the assert after the loop stops the test before the
    // pointer is used.
    const TypeCase* t = nullptr;
    for (const TypeCase& e : kTypes)
      if (std::string(e.type) == c.type) t = &e;
    ASSERT_NE(t, nullptr);
    // Weights small enough that none reaches a Fixed16 bound.
    const Snapshot s = t->configure(ConvMessage(g, LayerProto::Convolution, 3, Ramp(g.k() * 3, 0.001f), c.values));
    SCOPED_TRACE(c.type);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.bias, c.units);
    size_t messages = 0;
    for (size_t at = s.err.find("Overflow in initialization.\n"); at != std::string::npos;
         at = s.err.find("Overflow in initialization.\n", at + 1))
      ++messages;
    EXPECT_EQ(messages, static_cast<size_t>(c.overflow_messages));
  }
  // The 8-bit bias's own scale and zero point.
  Snapshot s =
      ConfigureAs<fixed8_32i>(ConvMessage(g, LayerProto::Convolution, 3, Ramp(g.k() * 3, 0.001f), {-1.0f, 0.0f, 1.0f}));
  // The range -1 to 1 is spread over 255 steps, and the zero point 1 / (2 / 255) = 127.5 truncates
  // to 127. Hence the units in the table: -1 gives -127.5 + 127 = -0.5, truncated to 0, and 1
  // gives 254.5, so 254.
  EXPECT_EQ(s.biasScale, 2.0f / 255.0f);
  EXPECT_EQ(s.biasZeroPoint, 127);
  s = ConfigureAs<fixed8_32i>(ConvMessage(g, LayerProto::Convolution, 3, Ramp(g.k() * 3, 0.001f), {0.0f, 0.0f, 0.0f}));
  // Equal zeros span no range, and a scale of 0 could not be divided by, so the scale is 1 here.
  EXPECT_EQ(s.biasScale, 1.0f);
  EXPECT_EQ(s.biasZeroPoint, 0);
}

TEST(ConvolutionConfigure, QuantisedWeightSumsCountEveryByteOfTheRow) {
  // Two groups: each row holds its group's units and the zero point elsewhere.
  ConvGeometry g;
  // Gives k = 4, K = 8 and O = 4, so a row has 4 weights of its own and 4 fills.
  g.channels = 2;
  g.groups = 2;
  g.filters = 2;
  g.fw = g.fh = 2;
  g.width = g.height = 4;
  std::vector<float> s;
  for (int i = 0; i < 4 * 4; ++i) s.push_back(static_cast<float>(i) * 0.5f - 3.0f);
  const Snapshot snap = ConfigureAs<fixed8_32i>(ConvMessage(g, LayerProto::Convolution, 4, s, {0, 0, 0, 0}));
  ASSERT_EQ(snap.status, 0);
  ASSERT_EQ(snap.weightSums.size(), 4u);
  // The weights run from -3 to 4.5, so the zero point is above 0 and the fills matter: leaving
  // them out would lower a row's sum by 4 times the zero point.
  EXPECT_GT(snap.weightZeroPoint, 0);
  for (int o = 0; o < 4; ++o) {
    double sum = 0;
    int fills = 0;
    for (int e = 0; e < 8; ++e) {
      sum += snap.rows[static_cast<size_t>(o * 8 + e)];
      // With one channel per group, e % 2 is the input channel of entry e and o / 2 the group of
      // output o. For output 1, in group 0, the odd entries are fills.
      fills += (e % 2) != o / 2 ? 1 : 0;
    }
    EXPECT_EQ(snap.weightSums[static_cast<size_t>(o)], sum) << o;
    for (int e = 0; e < 8; ++e) {
      if ((e % 2) != o / 2) {
        EXPECT_EQ(snap.rows[static_cast<size_t>(o * 8 + e)], snap.weightZeroPoint);
      }
    }
    EXPECT_EQ(fills, 4);
  }
}

TEST(ConvolutionConfigure, RefusesGeometriesItCannotServe) {
  const struct {
    const char* what;
    // Applied to the valid Small geometry, so a refusal can be put down to the one property
    // changed.
    void (*change)(ConvGeometry&);
    int bias_count;  // -1: one per output
  } kCases[] = {
      {"no groups", [](ConvGeometry& g) { g.groups = 0; }, -1},
      {"negative groups", [](ConvGeometry& g) { g.groups = -2; }, -1},
      {"no filters", [](ConvGeometry& g) { g.filters = 0; }, 1},
      {"no channels", [](ConvGeometry& g) { g.channels = 0; }, -1},
      {"negative padding", [](ConvGeometry& g) { g.py = -1; }, -1},
      {"negative input", [](ConvGeometry& g) { g.width = -6; }, -1},
      {"negative filter", [](ConvGeometry& g) { g.fh = -3; }, -1},
      {"channels not a multiple of the groups", [](ConvGeometry& g) { g.groups = 4; }, -1},
      {"fewer biases than outputs", [](ConvGeometry&) {}, 2},
      {"filter larger than the padded input", [](ConvGeometry& g) { g.fw = 10; }, -1},
      {"filter as large as the padded input plus one", [](ConvGeometry& g) { g.fh = 8; }, -1},
      {"input beyond the limits",
       [](ConvGeometry& g) {
         // 2^20 x 2^10 positions with 2 channels are 2^31 values, one more than the largest int32.
         g.width = 1 << 20;
         g.height = 1 << 10;
       },
       -1},
  };
  for (const TypeCase& t : kTypes)
    for (const auto& c : kCases) {
      ConvGeometry g = Small();
      c.change(g);
      // Groups or filters of 0 or below would give no usable matrix size, so the message gets at
      // least one column.
      const int columns = std::max(g.O(), 1);
      // Multiplies before dividing and never drops below one row: 4 groups give 3 x 3 x 2 / 4 = 4
      // rows, and a filter height of -3 gives 1.
      const int rows = std::max(g.fw * g.fh * std::max(g.channels, 1) / std::max(g.groups, 1), 1);
      LayerMessage m = ConvMessage(g, LayerProto::Convolution, columns, {}, {});
      m.FloatWeights(rows, columns, Ramp(rows * columns, 0.01f));
      m.Bias(std::vector<float>(static_cast<size_t>(c.bias_count < 0 ? columns : c.bias_count), 0.5f));
      const Snapshot s = t.configure(m);
      SCOPED_TRACE(std::string(t.type) + ": " + c.what);
      EXPECT_EQ(s.status, -1);
      // With no filters the matrix has 1 column against 0 outputs, yet the answer is this message
      // and not the filter count error, so the geometry is judged before the weight shape.
      EXPECT_EQ(s.err, "Inconsistent layer: conv\n");
      EXPECT_EQ(s.weightRows * s.weightCols, 0);
    }
  // The quantised layer alone refuses a patch whose sums could leave int32, and an empty bias.
  ConvGeometry g;
  // A product of two bytes is at most 255 x 255 = 65025. 33025 of them make 2147450625, which fits
  // below 2147483647; one more makes 2147515650, which does not.
  g.channels = 33026;
  g.fw = g.fh = 1;
  g.width = g.height = 1;
  Snapshot s = ConfigureAs<fixed8_32i>(ConvMessage(g, LayerProto::Convolution, 1, Ramp(33026, 0.01f), {0.0f}));
  EXPECT_EQ(s.status, -1);
  EXPECT_EQ(s.err, "Inconsistent layer: conv\n");
  g.channels = 33025;
  s = ConfigureAs<fixed8_32i>(ConvMessage(g, LayerProto::Convolution, 1, Ramp(33025, 0.01f), {0.0f}));
  EXPECT_EQ(s.status, 0);
  // The weights have the right shape, 18 x 3, so the empty bias is the one thing left to refuse.
  s = ConfigureAs<fixed8_32i>(ConvMessage(Small(), LayerProto::Convolution, 3, Ramp(18 * 3, 0.01f), {}));
  EXPECT_EQ(s.status, -1);
}

}  // namespace
