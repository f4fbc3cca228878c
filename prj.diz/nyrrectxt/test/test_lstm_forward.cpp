// The forward pass of the recurrent layers: float against a textbook LSTM in double and against
// OpenCV's dnn LSTM; Fixed16 exact against a scalar reference built on the numeric types'
// operators, and near float; the worked Fixed16 examples on one unit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fixed16_ops.h"
#include "lstm_support.h"
#include "model_builder.h"
#include "opencv_dense.h"
#include "nyrrectxt/src/activation.h"
#include "nyrrectxt/src/layer_blstm.h"

namespace {

using nn_test::DirectionShape;
using nn_test::DirectionTable;
using nn_test::GateTable;

// ---- the textbook LSTM in double --------------------------------------------------------------

Eigen::RowVectorXd Squashed(const std::string& function, const Eigen::RowVectorXd& v) {
  // Any word other than sigmoid and tanh falls through to the identity. The result is a vector of
  // its own, so callers may assign it back to the argument.
  if (function == "sigmoid") return (1.0 + (-v.array()).exp()).inverse().matrix();
  if (function == "tanh") return v.array().tanh().matrix();
  return v;
}

// Eigen matrices are stored by columns unless told otherwise, while the tables list values row by
// row, so each element is placed by index. In a 2 x 3 matrix, element (1, 2) is values[5].
Eigen::MatrixXd RowMajor(int rows, int cols, const std::vector<float>& values) {
  Eigen::MatrixXd m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = values[static_cast<size_t>(r * cols + c)];
  return m;
}

Eigen::RowVectorXd EigenRow(const std::vector<float>& values) {
  Eigen::RowVectorXd v(static_cast<Eigen::Index>(values.size()));
  for (size_t k = 0; k < values.size(); ++k) v(static_cast<Eigen::Index>(k)) = values[k];
  return v;
}

// Hidden states of one direction, step t at t x num_units, in step order.
std::vector<double> TextbookLstm(const DirectionTable& d, const std::vector<float>& input) {
  const int ni = d.num_inputs, nu = d.num_units;
  // One gate before its function: x W_in + h W_hid + b with row vectors, so the weights have one
  // row per input or previous unit and one column per unit.
  const auto pre = [&](const GateTable& g, const Eigen::RowVectorXd& x, const Eigen::RowVectorXd& h) {
    // The sum is turned into a vector before it is returned. Returned as an unevaluated Eigen
    // expression, it would refer to matrices that die at the end of this statement.
    return Eigen::RowVectorXd(x * RowMajor(ni, nu, g.w_in) + h * RowMajor(nu, nu, g.w_hid) + EigenRow(g.b));
  };
  // The input gate alone decides on peepholes. If it has them, the forget and output gates must
  // have w_cell too, because both are dereferenced below.
  const bool peephole = d.in_gate.w_cell.has_value();
  Eigen::RowVectorXd h = EigenRow(d.hid_init), c = EigenRow(d.cell_init);
  std::vector<double> out(static_cast<size_t>(d.sequence_length * nu));
  for (int k = 0; k < d.sequence_length; ++k) {
    // k counts the steps in the order taken, t is the place in the sequence. Backwards over 3
    // steps, t runs 2, 1, 0, and results are still stored at row t.
    const int t = d.backwards ? d.sequence_length - 1 - k : k;
    Eigen::RowVectorXd x(ni);
    for (int j = 0; j < ni; ++j) x(j) = input[static_cast<size_t>(t * ni + j)];
    // The four gates read the previous step's output h, so they are all computed before h is
    // replaced at the end of the step.
    Eigen::RowVectorXd i = pre(d.in_gate, x, h), f = pre(d.forget_gate, x, h), g = pre(d.cell_gate, x, h),
                       o = pre(d.out_gate, x, h);
    if (peephole) {
      // The input and forget gates look at the cell as the previous step left it, so this has to
      // come before c is updated.
      i += c.cwiseProduct(EigenRow(*d.in_gate.w_cell));
      f += c.cwiseProduct(EigenRow(*d.forget_gate.w_cell));
    }
    i = Squashed(d.in_gate.nonlinearity, i);
    f = Squashed(d.forget_gate.nonlinearity, f);
    g = Squashed(d.cell_gate.nonlinearity, g);
    c = f.cwiseProduct(c) + i.cwiseProduct(g);
    // The output gate looks at the new cell, unlike the other two, so its peephole term and its
    // function wait until after the update.
    if (peephole) o += c.cwiseProduct(EigenRow(*d.out_gate.w_cell));
    o = Squashed(d.out_gate.nonlinearity, o);
    h = o.cwiseProduct(Squashed(d.nonlinearity_out, c));
    for (int u = 0; u < nu; ++u) out[static_cast<size_t>(t * nu + u)] = h(u);
  }
  return out;
}

// One direction's half of a bidirectional output of width `width`, from column `first` on.
std::vector<float> Half(const std::vector<float>& out, int width, int first, int units) {
  // With width 13, first 8 and 5 units, row 1 contributes values 21 to 25. The result has the
  // layout of a single direction's output and can be compared with it element by element.
  std::vector<float> half;
  for (size_t row = 0; row < out.size() / static_cast<size_t>(width); ++row)
    for (int u = 0; u < units; ++u) half.push_back(out[row * static_cast<size_t>(width) + static_cast<size_t>(first + u)]);
  return half;
}

// The two directions of a pair share steps and inputs but may differ in units, as the layer joins
// them row by row on one input.
struct Pair {
  const char* what;
  DirectionTable forward, backward;
};

// Works on its own copy of the table. One function serves the input, forget and output gates; the
// cell gate and the output nonlinearity each get their own.
DirectionTable With(DirectionTable d, const char* gates, const char* cell, const char* out) {
  for (GateTable* g : {&d.in_gate, &d.forget_gate, &d.out_gate}) g->nonlinearity = gates;
  d.cell_gate.nonlinearity = cell;
  d.nonlinearity_out = out;
  return d;
}

// The last number of a table bounds its weights. Identity functions do not limit the state, so
// that pair uses 0.3 to stay moderate over 20 steps. In the tanh pair the second direction has its
// backwards flag off: the flag, not the side, sets the order of steps.
std::vector<Pair> FloatPairs() {
  return {
      {"plain, then backwards with peepholes", nn_test::RandomDirection("f", {20, 5, 7}, 21),
       nn_test::RandomDirection("b", {20, 5, 6, true, true}, 22)},
      {"peepholes forward, 1 unit backwards", nn_test::RandomDirection("f", {20, 3, 9, false, true}, 23, 0.8f),
       nn_test::RandomDirection("b", {20, 3, 1, true}, 24, 0.8f)},
      {"identity gates and output", With(nn_test::RandomDirection("f", {20, 4, 5}, 25, 0.3f), "identity", "identity",
                                         "identity"),
       With(nn_test::RandomDirection("b", {20, 4, 3, true, true}, 26, 0.3f), "identity", "sigmoid", "identity")},
      {"tanh gates, sigmoid output", With(nn_test::RandomDirection("f", {20, 6, 4}, 27), "tanh", "sigmoid", "sigmoid"),
       With(nn_test::RandomDirection("b", {20, 6, 4, false}, 28), "sigmoid", "identity", "tanh")},
      {"17 units, two steps", nn_test::RandomDirection("f", {2, 9, 17}, 29),
       nn_test::RandomDirection("b", {2, 9, 16, true}, 30)},
  };
}

TEST(LstmForwardFloat, AgreesWithATextbookLstmInDouble) {
  for (const Pair& p : FloatPairs()) {
    const auto layer = nn_test::MakeBidirectional("float");
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(p.forward, p.backward), ""), 0) << p.what;
    const std::vector<float> input = nn_test::RandomInput(p.forward.sequence_length * p.forward.num_inputs, 31);
    std::vector<float> out;
    ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", input, out), 0) << p.what;
    const int nf = p.forward.num_units, nb = p.backward.num_units;
    // The reference runs each direction separately on the same input, so an error in the joining
    // shows up as well as one in the arithmetic.
    const std::vector<double> expected[] = {TextbookLstm(p.forward, input), TextbookLstm(p.backward, input)};
    const std::vector<float> halves[] = {Half(out, nf + nb, 0, nf), Half(out, nf + nb, nf, nb)};
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(halves[side].size(), expected[side].size());
      for (size_t k = 0; k < expected[side].size(); ++k)
        EXPECT_NEAR(halves[side][k], expected[side][k], 1e-5) << p.what << " side " << side << " element " << k;
    }
  }
}

// Gives both directions the same weights, so that only the order of steps tells them apart, and
// compares the backward half of one run with the forward half of a run on the reversed input.
TEST(LstmForwardFloat, BackwardsIsTheForwardPassOfTheReversedSequence) {
  DirectionTable forward = nn_test::RandomDirection("f", {9, 3, 4, false, true}, 41);
  DirectionTable backward = forward;
  backward.backwards = true;
  const std::vector<float> input = nn_test::RandomInput(27, 42);
  std::vector<float> reversed;
  // Whole steps of 3 values are moved, with the order inside a step kept: the first three values
  // come from step 8, that is from input positions 24 to 26.
  for (int t = 8; t >= 0; --t) reversed.insert(reversed.end(), input.begin() + 3 * t, input.begin() + 3 * t + 3);
  const auto layer = nn_test::MakeBidirectional("float");
  ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  std::vector<float> out, out_reversed;
  ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", input, out), 0);
  ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", reversed, out_reversed), 0);
  for (int t = 0; t < 9; ++t)
    for (int u = 0; u < 4; ++u)
      EXPECT_EQ(out[static_cast<size_t>(t * 8 + 4 + u)], out_reversed[static_cast<size_t>((8 - t) * 8 + u)])
          << "step " << t << " unit " << u;
}

TEST(LstmForwardFloat, PeepholesAreSwitchedByTheInputGateAlone) {
  const DirectionTable plain = nn_test::RandomDirection("f", {6, 3, 4}, 43);
  DirectionTable others = plain;  // forget and output gates with peephole weights, the input gate without
  // Weights of this size would change the result visibly if they were used.
  others.forget_gate.w_cell = std::vector<float>{3, -3, 3, -3};
  others.out_gate.w_cell = std::vector<float>{-2, 2, -2, 2};
  DirectionTable all = others;
  // Zero weights add nothing to the input gate itself; their presence alone turns peepholes on.
  // The difference found below therefore comes from the forget and output gates.
  all.in_gate.w_cell = std::vector<float>{0, 0, 0, 0};
  const std::vector<float> input = nn_test::RandomInput(18, 44);
  std::vector<float> a, b;
  const auto layer = nn_test::MakeBidirectional("float");
  ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(plain, others), ""), 0);
  ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", input, a), 0);
  EXPECT_EQ(Half(a, 8, 0, 4), Half(a, 8, 4, 4)) << "w_cell of the forget and output gates is not used";
  // The same layer object is configured a second time, and the new tables must replace the old
  // ones completely.
  ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(plain, all), ""), 0);
  ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", input, b), 0);
  EXPECT_NE(Half(b, 8, 0, 4), Half(b, 8, 4, 4)) << "with the input gate's w_cell, all three terms count";
}

// ---- OpenCV dnn --------------------------------------------------------------------------------

TEST(LstmForwardFloat, AgreesWithOpenCvDnn) {
  // The setting applies to OpenCV in the whole process and stays in force for tests that run
  // later.
  cv::setNumThreads(1);
  // None of the shapes asks for peepholes, so this comparison covers the plain LSTM only; the
  // textbook reference covers the peephole terms.
  const struct {
    const char* what;
    DirectionShape forward, backward;
  } kCases[] = {
      {"8 and 5 units", {20, 4, 8}, {20, 4, 5, true}},
      {"one input, 33 units", {20, 1, 33}, {20, 1, 2, true}},
      {"one step", {1, 7, 3}, {1, 7, 4, true}},
  };
  for (const auto& c : kCases) {
    const DirectionTable forward = nn_test::RandomDirection("f", c.forward, 51);
    const DirectionTable backward = nn_test::RandomDirection("b", c.backward, 52);
    const std::vector<float> input = nn_test::RandomInput(c.forward.sequence_length * c.forward.num_inputs, 53, 2.0f);
    const auto layer = nn_test::MakeBidirectional("float");
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0) << c.what;
    std::vector<float> out;
    ASSERT_EQ(nn_test::RunBidirectional(*layer, "float", input, out), 0);
    const int nf = c.forward.num_units, nb = c.backward.num_units;
    // Each direction goes through OpenCV on its own, the backward one too, and must come back with
    // step t at row t to match the halves.
    const std::vector<float> theirs[] = {nn_test::OpenCvLstm(forward, input), nn_test::OpenCvLstm(backward, input)};
    const std::vector<float> ours[] = {Half(out, nf + nb, 0, nf), Half(out, nf + nb, nf, nb)};
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(ours[side].size(), theirs[side].size()) << c.what;
      for (size_t k = 0; k < ours[side].size(); ++k)
        EXPECT_NEAR(ours[side][k], theirs[side][k], 1e-5) << c.what << " side " << side << " element " << k;
    }
  }
}

// ---- Fixed16 ------------------------------------------------------------------------------------

using RawWeights = std::vector<int16_t>;

// The gate functions of each N on raw values, by the element rule alone.
template <int N>
void SquashOf(int code, int16_t* data, ptrdiff_t count) {
  // Makes N a template argument, so that the table below can pick the right instance for a number
  // known only at run time.
  Perceptron::LayerFunction<Fixed16<N>> f;
  f.functionCode = code;
  // Treats raw 16-bit values as Fixed16<N> in place, which relies on the type being nothing but
  // its raw int16_t.
  auto* v = reinterpret_cast<Fixed16<N>*>(data);
  f.ApplyScalarOnly(v, v, count);
}
using SquashFn = void (*)(int, int16_t*, ptrdiff_t);
// Entry n - 7 serves Fixed16<n>, so the order must stay 7 to 11 and callers must keep n within
// that range.
constexpr SquashFn kSquash[] = {&SquashOf<7>, &SquashOf<8>, &SquashOf<9>, &SquashOf<10>, &SquashOf<11>};

// Translates a table's word into the function code of the layer; 0 takes every word other than the
// two named, tanh among them.
int FunctionCode(const std::string& word) { return word == "sigmoid" ? 5 : word == "identity" ? 2 : 0; }

// The pass written out element by element on raw values with the type's product and saturating
// sum: each matrix product sums its terms from zero in depth order, multiplies the sum by one (sum
// on the left) and adds it to zero.
RawWeights ScalarFixed16Lstm(const DirectionTable& d, const RawWeights& x, int n) {
  const nn_test::Fixed16Ops& op = nn_test::Ops(n);
  // The value 1 in raw form, 128 for N = 7 and 2048 for N = 11.
  const int16_t one = static_cast<int16_t>(1 << n);
  const auto raw = [&](const std::vector<float>& v) {
    RawWeights r;
    for (float f : v) r.push_back(op.from_float(f));
    return r;
  };
  const int ni = d.num_inputs, nu = d.num_units;
  // This order gives the indices used below: 0 input, 1 forget, 2 cell, 3 output gate.
  const GateTable* gates[] = {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate};
  RawWeights w_in[4], w_hid[4], b[4], w_cell[4];
  for (int g = 0; g < 4; ++g) {
    w_in[g] = raw(gates[g]->w_in);
    w_hid[g] = raw(gates[g]->w_hid);
    b[g] = raw(gates[g]->b);
    // Without w_cell the entry stays empty. It is read only under the peephole flag, which again
    // follows the input gate alone.
    if (gates[g]->w_cell) w_cell[g] = raw(*gates[g]->w_cell);
  }
  const bool peephole = d.in_gate.w_cell.has_value();
  RawWeights h = raw(d.hid_init), c = raw(d.cell_init), out(static_cast<size_t>(d.sequence_length * nu));
  const auto at = [](const RawWeights& v, int k) { return v[static_cast<size_t>(k)]; };
  for (int k = 0; k < d.sequence_length; ++k) {
    const int t = d.backwards ? d.sequence_length - 1 - k : k;
    RawWeights a[4];
    for (int g = 0; g < 4; ++g) {
      for (int u = 0; u < nu; ++u) {
        // The sums saturate at every addition, so their order is part of the result: 32767 + 1 - 1
        // ends at 32766, but at 32767 if 1 - 1 is added first. Input and recurrent terms therefore
        // get a sum each.
        int16_t sx = 0, sh = 0;
        for (int j = 0; j < ni; ++j) sx = op.sum(sx, op.product(at(x, t * ni + j), at(w_in[g], j * nu + u)));
        for (int j = 0; j < nu; ++j) sh = op.sum(sh, op.product(at(h, j), at(w_hid[g], j * nu + u)));
        // The product with one is not a formality, as its left operand can wrap. For N = 7 a sum
        // of 17 (raw 2176) becomes -15 (raw -1920), and dropping the step would lose the exact
        // match.
        const int16_t gx = op.sum(op.product(sx, one), at(b[g], u));
        // The recurrent sum is added last, to the input sum that already includes the bias; with
        // saturation another grouping could give another value.
        a[g].push_back(op.sum(op.product(sh, one), gx));
      }
    }
    // Uses the old cell and comes before the gate functions, as in the textbook version. The
    // output gate's term has to wait for the new cell.
    for (int u = 0; peephole && u < nu; ++u) {
      a[0][static_cast<size_t>(u)] = op.sum(a[0][static_cast<size_t>(u)], op.product(at(c, u), at(w_cell[0], u)));
      a[1][static_cast<size_t>(u)] = op.sum(a[1][static_cast<size_t>(u)], op.product(at(c, u), at(w_cell[1], u)));
    }
    // Only the input, forget and cell gates are finished here; gate 3 may still receive its
    // peephole term.
    for (int g = 0; g < 3; ++g) kSquash[n - 7](FunctionCode(gates[g]->nonlinearity), a[g].data(), nu);
    for (int u = 0; u < nu; ++u) {
      const size_t s = static_cast<size_t>(u);
      // Each unit depends only on its own old cell value, so the cell can be overwritten in place.
      c[s] = op.sum(op.product(a[1][s], c[s]), op.product(a[0][s], a[2][s]));
      if (peephole) a[3][s] = op.sum(a[3][s], op.product(c[s], at(w_cell[3], u)));
    }
    kSquash[n - 7](FunctionCode(gates[3]->nonlinearity), a[3].data(), nu);
    // The output function works on a copy, because the next step needs the cell itself, not its
    // squashed value.
    RawWeights squashed = c;
    kSquash[n - 7](FunctionCode(d.nonlinearity_out), squashed.data(), nu);
    for (int u = 0; u < nu; ++u) {
      // The gate is the left operand on purpose of the rule: only that side wraps, so swapping the
      // factors can change the result. h may be replaced now, since all gates of this step have
      // been computed.
      h[static_cast<size_t>(u)] = op.product(a[3][static_cast<size_t>(u)], squashed[static_cast<size_t>(u)]);
      out[static_cast<size_t>(t * nu + u)] = h[static_cast<size_t>(u)];
    }
  }
  return out;
}

// The raw outputs of a bidirectional layer of Fixed16<n>, from raw inputs.
RawWeights RunRaw(const Perceptron::AbstractLayer& layer, int n, const RawWeights& input) {
  const size_t joined = static_cast<size_t>(layer.outputWidth * layer.outputHeight);
  // The buffer is twice the joined size and prefilled with a pattern; only the joined part is
  // returned.
  RawWeights out(2 * joined, 0x5A5A);  // the announced count
  Perceptron::AbstractLayer::Info info{};
  info.inputWidth = layer.inputWidth;
  info.inputHeight = layer.inputHeight;
  info.inputChannels = 1;
  // EXPECT rather than ASSERT, since the function returns a value. The cast is needed because
  // Apply takes a non-const input pointer.
  EXPECT_EQ(layer.Apply(const_cast<int16_t*>(input.data()), out.data(), nullptr, &info, 0.0), 0) << "N " << n;
  out.resize(joined);
  return out;
}

// The counterpart of Half for raw values. With width 15, first 6 and 9 units, row 1 gives values
// 21 to 29.
RawWeights RawHalf(const RawWeights& out, int width, int first, int units) {
  RawWeights half;
  for (size_t row = 0; row < out.size() / static_cast<size_t>(width); ++row)
    for (int u = 0; u < units; ++u) half.push_back(out[row * static_cast<size_t>(width) + static_cast<size_t>(first + u)]);
  return half;
}

// Gives the name by which MakeBidirectional selects the numeric type, for example "Fixed16<7>".
std::string Fixed16TypeName(int n) { return "Fixed16<" + std::to_string(n) + ">"; }

// Both sides work on raw 16-bit values, so the comparison has no tolerance: a different order of
// sums or operands in the layer can already fail it.
TEST(LstmForwardFixed16, ExactAgainstTheScalarReference) {
  const struct {
    const char* what;
    // Bounds for the random weights and inputs. In the second set one product can reach 3 x 6 =
    // 18, beyond the range of Fixed16<11>, which ends just below 16.
    float weight, input;
  } kData[] = {
      {"sums within range", 0.2f, 1.0f},
      {"saturated and wrapped sums", 3.0f, 6.0f},
  };
  for (const auto& data : kData) {
    for (int n = 7; n <= 11; ++n) {
      const DirectionTable forward = nn_test::RandomDirection("f", {12, 5, 6, false, true}, 60u + static_cast<unsigned>(n), data.weight);
      const DirectionTable backward = With(nn_test::RandomDirection("b", {12, 5, 9, true}, 70u + static_cast<unsigned>(n), data.weight),
                                           "sigmoid", "identity", "tanh");
      const auto layer = nn_test::MakeBidirectional(Fixed16TypeName(n));
      // The capture has to be closed by GetCapturedStderr before the next round of the loop opens
      // another.
      testing::internal::CaptureStderr();
      ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "matrix texts saturate silently";
      RawWeights x;
      // 12 steps of 5 inputs, converted once and given to the layer and the reference alike, so
      // that both start from identical raw values.
      for (float v : nn_test::RandomInput(60, 80u + static_cast<unsigned>(n), data.input)) x.push_back(nn_test::Ops(n).from_float(v));
      const RawWeights out = RunRaw(*layer, n, x);
      EXPECT_EQ(RawHalf(out, 15, 0, 6), ScalarFixed16Lstm(forward, x, n)) << data.what << ", N " << n;
      EXPECT_EQ(RawHalf(out, 15, 6, 9), ScalarFixed16Lstm(backward, x, n)) << data.what << ", N " << n;
    }
  }
}

TEST(LstmForwardFixed16, NearFloat) {
  // Weights of at most 0.25 and inputs of at most 1 keep every sum and operand within range, so
  // Fixed16 differs from float only by its rounding: half a step per product (eleven per gate
  // here, 5.5 steps) and the gate functions' own step or two; the previous state's error comes
  // back through weights of at most 0.25 and a forget gate below 1, so it does not grow over the
  // 20 steps. Bound: 8 steps of 2^-N (the data below stay near 3).
  const DirectionTable forward = nn_test::RandomDirection("f", {20, 5, 6, false, true}, 91, 0.25f);
  const DirectionTable backward = nn_test::RandomDirection("b", {20, 5, 7, true}, 92, 0.25f);
  const std::vector<float> input = nn_test::RandomInput(100, 93);
  const auto reference_layer = nn_test::MakeBidirectional("float");
  ASSERT_EQ(reference_layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  std::vector<float> reference;
  ASSERT_EQ(nn_test::RunBidirectional(*reference_layer, "float", input, reference), 0);
  for (int n = 7; n <= 11; ++n) {
    const auto layer = nn_test::MakeBidirectional(Fixed16TypeName(n));
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    std::vector<float> out;
    ASSERT_EQ(nn_test::RunBidirectional(*layer, Fixed16TypeName(n), input, out), 0);
    // The bound shrinks with the step: 8 / 128 = 0.0625 for N = 7 and 8 / 2048, about 0.0039, for
    // N = 11.
    const double bound = 8.0 * std::ldexp(1.0, -n);
    double worst = 0.0;
    // Keeps the largest deviation over both directions and all steps, so one figure per N is held
    // against the bound.
    for (size_t k = 0; k < out.size(); ++k) worst = std::max(worst, std::fabs(double{out[k]} - reference[k]));
    EXPECT_LE(worst, bound) << "N " << n;
  }
}

// One unit, one step, Fixed16<7>: each gate's pre-activation is (x W_in) + b, cell and output
// nonlinearity as given, no recurrent weights. The output is o x out(c), c = f x c0 + i x g.
struct OneUnit {
  const char* what;
  // The number of values here sets the number of inputs, so w_in_o needs the same length.
  std::vector<float> x;
  std::vector<float> w_in_o;  // the output gate's input weights; the other gates' are 0
  float b_i, b_f, b_g, b_o;
  std::string in_function;
  std::optional<float> w_cell_i;  // with it, the peephole (forget and output w_cell 0)
  float c0;
  // Raw means value times 128, so -1920 stands for -15 and 128 for 1.
  int16_t expected_raw;
};

TEST(LstmForwardFixed16, WorkedExamplesOnOneUnit) {
  // In the first row i = 1, g = 1 and f = 0 give c = 1; with o = 17 the output is 17 x 1, which
  // wraps to -15, raw -1920. In the second, c = -16 x 1 and o = -16, and the product 256 saturates
  // at 32767. In the last, the input gate gets 200 + 10 x 10, the sigmoid makes it 1, and 1 x 1
  // gives raw 128.
  const OneUnit kCases[] = {
      {"mul(17, 1) is -15: the left operand wraps", {0}, {0}, 1, 0, 1, 17, "identity", {}, 0, -1920},
      {"mul(-16, -16) is 32767", {0}, {0}, -16, 0, 1, -16, "identity", {}, 0, 32767},
      {"raw 1 x 0.5 ties up to raw 1", {0}, {0}, 1, 0, 0.5f, 1.0f / 128, "identity", {}, 0, 1},
      {"raw -1 x 0.5 ties up to raw 0", {0}, {0}, 1, 0, 0.5f, -1.0f / 128, "identity", {}, 0, 0},
      {"a block sum of 17.0 comes out as -15.0", {8.5f, 8.5f}, {1, 1}, 1, 0, 1, 0, "identity", {}, 0, -1920},
      {"a block sum of 15.0 stays", {7.5f, 7.5f}, {1, 1}, 1, 0, 1, 0, "identity", {}, 0, 1920},
      // 200 + 100 saturates to 255.9921875, which the sigmoid takes to 1; a wrapped sum (-212)
      // would give 0.
      {"200 + 100 saturates", {0}, {0}, 200, 0, 1, 1, "sigmoid", 10.0f, 10, 128},
  };
  for (const OneUnit& c : kCases) {
    const int ni = static_cast<int>(c.x.size());
    // Only the shape of this table is of use: one step, ni inputs, one unit. Weights, biases and
    // functions are overwritten below.
    DirectionTable d = nn_test::RandomDirection("f", {1, ni, 1}, 1, 0.0f, 0.0f);
    const float biases[] = {c.b_i, c.b_f, c.b_g, c.b_o};
    GateTable* gates[] = {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate};
    for (int g = 0; g < 4; ++g) {
      gates[g]->w_in.assign(static_cast<size_t>(ni), 0.0f);
      gates[g]->w_hid = {0.0f};
      gates[g]->b = {biases[g]};
      gates[g]->nonlinearity = "identity";
    }
    // These settings must follow the loop, which has just given every gate the identity and zero
    // input weights.
    d.in_gate.nonlinearity = c.in_function;
    d.out_gate.w_in = c.w_in_o;
    d.nonlinearity_out = "identity";
    if (c.w_cell_i) {
      // The input gate's w_cell turns peepholes on, and then the other two gates need weights as
      // well; zeros keep them out of the result.
      d.in_gate.w_cell = std::vector<float>{*c.w_cell_i};
      d.forget_gate.w_cell = d.out_gate.w_cell = std::vector<float>{0.0f};
    }
    d.cell_init = {c.c0};
    d.hid_init = {0.0f};
    // The layer always joins two directions, so the second one is given no units. Steps and inputs
    // stay the same as in d, and the joined row is the single value under test.
    DirectionTable empty = d;
    empty.name = "none";
    empty.num_units = 0;
    // With 0 units the matrices and biases must be empty too. A w_cell that is present is emptied
    // but not removed, so the peephole setting stays as in d.
    for (GateTable* g : {&empty.in_gate, &empty.forget_gate, &empty.cell_gate, &empty.out_gate}) {
      g->units = 0;
      g->w_in.clear();
      g->w_hid.clear();
      g->b.clear();
      if (g->w_cell) g->w_cell->clear();
    }
    empty.cell_init.clear();
    empty.hid_init.clear();
    const auto layer = nn_test::MakeBidirectional("Fixed16<7>");
    testing::internal::CaptureStderr();
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(d, empty), ""), 0) << c.what;
    testing::internal::GetCapturedStderr();
    RawWeights x;
    for (float v : c.x) x.push_back(nn_test::Ops(7).from_float(v));
    // One step of 1 + 0 units gives exactly one raw value, so the whole output is compared.
    EXPECT_EQ(RunRaw(*layer, 7, x), RawWeights{c.expected_raw}) << c.what;
  }
}

}  // namespace
