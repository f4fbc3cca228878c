// Writes the seed corpora of the network and recogniser fuzz targets, built with the test model
// builder:
//   make_seeds <model-file directory> <recipe directory> [<recogniser model directory>]
// Model files: dense chains in float, Fixed16, mixed and fixed8_32, apply ranges, additional
// inputs, a layer of every kind, bidirectional LSTM layers in float and Fixed16, and models
// followed by unknown groups nested below and beyond protobuf's recursion limit. Recipes: byte
// strings for the builder target. Recogniser models: the shield-like model and its variants
// (vectorisation, alphabets with repeats, surrogates and invalid UTF-8, additional inputs,
// mapping modes), a model for every feature extractor type, and models whose parts do not fit.
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;

// The 4 x 2 grid with one grey value per cell gives 8 numbers, which is the input width of Chain's
// first layer. A change of the grid has to be carried over to the dense layers that follow it.
ModelMessage Model() { return ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab"); }

// Weights are shaped as outputs rows by inputs columns, with one bias per output. The values
// depend on nothing but the index, so the same arguments give the same layer on every run.
LayerMessage Dense(const std::string& name, int inputs, int outputs, LayerProto::DataType type) {
  std::vector<float> w(static_cast<size_t>(inputs) * outputs), b(static_cast<size_t>(outputs));
  // The remainder is unsigned, so it is cast to int before 6 is subtracted; without the cast,
  // index 0 would wrap to a huge number instead of giving -6. The weights cycle through -0.375 to
  // 0.375 in steps of 1/16, which floats hold exactly.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i % 13) - 6) / 16.0f;
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i) / 8.0f;
  return LayerMessage(name, LayerProto::FullyConnected).FloatWeights(outputs, inputs, w).Bias(b).DataType(type);
}

LayerMessage Activation(const std::string& name, LayerProto::NeuronFunctionType f, LayerProto::DataType type) {
  return LayerMessage(name, LayerProto::Neuron).Function(f).DataType(type);
}

// The widths run 8 to 6 to 2. Each dense layer shares its type with the activation after it, so
// when the two types differ the numeric format changes once, between tanh and fc2.
ModelMessage Chain(LayerProto::DataType first, LayerProto::DataType second) {
  return Model()
      .Add(Dense("fc1", 8, 6, first))
      .Add(Activation("tanh", LayerProto::TANH, first))
      .Add(Dense("fc2", 6, 2, second))
      .Add(Activation("softmax", LayerProto::SOFTMAX, second));
}

// Unknown field 200 as `depth` nested groups.
std::string NestedGroups(int depth) {
  std::string bytes;
  // Field 200 with wire type 3 (start group) is the tag 200 * 8 + 3 = 1603, as a varint C3 0C; the
  // end tag is 1604, C4 0C. All starts come before all ends, which nests the groups: one loop
  // writing start and end together would give siblings of depth 1.
  for (int i = 0; i < depth; ++i) bytes += "\xC3\x0C";
  for (int i = 0; i < depth; ++i) bytes += "\xC4\x0C";
  return bytes;
}

// A grid of gx x gy cells of `channels` features into one dense layer of two outputs.
ModelMessage Extracted(pb::Recognizer_FeatureExtractor::Type type, int gx, int gy, int channels, int extra = 0) {
  // This must equal the length of the vector that reaches the layer, additional inputs included:
  // an 8 x 4 grid with 1 channel and 2 extra inputs gives 34, hence 68 weights for the two
  // outputs.
  const int inputs = gx * gy * channels + extra;
  std::vector<float> w(static_cast<size_t>(2 * inputs));
  // Cycles through -4/32 to 4/32, again cast to int first so that the subtraction can go below
  // zero.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i % 9) - 4) / 32.0f;
  ModelMessage m(type, gx, gy, "01");
  auto* e = m.mutable_message().mutable_featureextractor();
  e->set_presmoothingsigmax(0.5f);
  e->set_presmoothingsigmay(0.5f);
  e->set_structuretensorsigmax(1.0f);
  e->set_structuretensorsigmay(1.0f);
  e->set_minuendsigma(0.5f);
  e->set_subtrahendsigma(1.5f);
  e->set_alongedgesmoothingsigma(1.0f);
  e->set_acrossedgesmoothingsigma(0.5f);
  // The normalised image is two pixels per cell in both directions, so an 8 x 4 grid goes with a
  // 16 x 8 image.
  e->set_normalizedwidth(2 * gx);
  e->set_normalizedheight(2 * gy);
  if (extra > 0) m.AdditionalInputs(extra, 0);
  return m.Add(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(2, inputs, w).Bias({0.0f, 0.5f}));
}

// The model is taken by value, so the mode is set on a copy and the caller's message stays as it
// was.
ModelMessage Mapped(ModelMessage model, pb::Recognizer_FeatureExtractor::MappingMode mode) {
  model.mutable_message().mutable_featureextractor()->set_mappingmode(mode);
  return model;
}

std::vector<std::pair<std::string, ModelMessage>> RecogniserSeeds() {
  using Extractor = pb::Recognizer_FeatureExtractor;
  // The first member of each pair becomes a file name, so names must stay unique or a later model
  // overwrites an earlier one. The four pin bytes F0 9F 98 80 encode one character above U+FFFF,
  // which UTF-16 needs two units for; C0 AF is an overlong form that UTF-8 forbids. In
  // size-mismatch the layer takes 8 * 4 * 3 = 96 values, while the other GreyValue seeds on that
  // grid take 32.
  return {
      {"shield", nn_test::ShieldLikeModel()},
      {"shield-interleaved", nn_test::ShieldLikeModel().Vectorization(pb::Recognizer::INTERLEAVED)},
      {"shield-surrogates", nn_test::ShieldLikeModel().Pins("\xF0\x9F\x98\x80")},
      {"shield-overlong", nn_test::ShieldLikeModel().Pins("\xC0\xAF")},
      {"shield-one-pin", nn_test::ShieldLikeModel().Pins("0")},
      {"shield-extra-input", nn_test::ShieldLikeModel().AdditionalInputs(1, 0)},
      {"grey-repeated-pins", Extracted(Extractor::GreyValue, 4, 2, 1).Pins("0101")},
      {"grey-scale", Mapped(Extracted(Extractor::GreyValue, 8, 4, 1), Extractor::scale)},
      {"grey-homothetic", Mapped(Extracted(Extractor::GreyValue, 8, 4, 1), Extractor::homothetic)},
      {"grey-plus-n", Extracted(Extractor::GreyValuePlusN, 8, 4, 1, 2)},
      {"grey-plus-h", Extracted(Extractor::GreyValuePlusH, 8, 4, 1)},
      {"structure-tensor", Extracted(Extractor::StructureTensor, 8, 4, 3)},
      {"shadow-structure-tensor", Extracted(Extractor::ShadowStructureTensor, 8, 4, 3)},
      {"grey-bordered", Extracted(Extractor::GreyValueBordered, 8, 4, 1)},
      {"pseudo-laplacian", Extracted(Extractor::PseudoLaplacian, 8, 4, 1)},
      {"shadow-lines", Extracted(Extractor::ShadowHorVerLines, 8, 4, 2)},
      {"colour", Extracted(Extractor::ColorValue, 8, 4, 3).Vectorization(pb::Recognizer::DEINTERLEAVED)},
      {"size-mismatch", Extracted(Extractor::GreyValue, 8, 4, 3)},
  };
}

void Write(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the serialised bytes as they are on platforms that translate line ends. The
  // stream creates the file but not its directory, which has to exist already.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and turns the write into a no-op, so this
  // one test covers both. The exit ends the whole run; files written before it stay on disk.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <model-file directory> <recipe directory> [<recogniser model directory>]\n",
                 argv[0]);
    return 2;
  }
  // The recogniser models are optional and are written before the others, so a failure here leaves
  // the other two directories untouched.
  if (argc == 4)
    for (const auto& [name, model] : RecogniserSeeds()) Write(std::string(argv[3]) + "/" + name + ".pb", model.Bytes());
  const std::string models = argv[1], recipes = argv[2];
  // As above, the names become file names and must not repeat. In apply-range the range 2 to 6
  // covers four elements, the end excluded, which fits the 4 x 4 layer. In additional-inputs the
  // first layer gives 4 values and the second takes 5, the difference being the one additional
  // input.
  std::vector<std::pair<std::string, ModelMessage>> seeds = {
      {"float", Chain(LayerProto::REAL32, LayerProto::REAL32)},
      {"fixed16-10", Chain(LayerProto::FIXED16_10, LayerProto::FIXED16_10)},
      {"fixed16-9-then-10", Chain(LayerProto::FIXED16_9, LayerProto::FIXED16_10)},
      {"fixed16-then-float", Chain(LayerProto::FIXED16_7, LayerProto::REAL32)},
      {"fixed8", Chain(LayerProto::FIXED8_32, LayerProto::REAL32)},
      {"fixed16-then-fixed8", Chain(LayerProto::FIXED16_11, LayerProto::FIXED8_32)},
      {"apply-range", Model()
                          .Add(Dense("id", 10, 10, LayerProto::REAL32))
                          .Add(Dense("part", 4, 4, LayerProto::REAL32).ApplyRange(2, 6))},
      {"additional-inputs", Model()
                                .Add(Dense("a", 8, 4, LayerProto::REAL32))
                                .Add(Dense("b", 5, 2, LayerProto::REAL32))
                                .AdditionalInputs(1, 0)},
      {"no-layers", Model()},
  };
  // Every kind gets the same parameters, whether it uses them or not. Two channels of 2 x 2 make 8
  // values, matching the 8 outputs of the dense layer in front.
  for (int kind = 2; kind <= 8; ++kind) {
    ModelMessage m = Model().Add(Dense("fc", 8, 8, LayerProto::REAL32));
    m.Add(LayerMessage("kind", static_cast<LayerProto::Type>(kind))
              .Dim(2, 2)
              .Channels(2)
              .Filters(2)
              .Filter(1, 1)
              .Stride(1, 1)
              .Window(1, 1));
    seeds.emplace_back("kind-" + std::to_string(kind), m);
  }
  for (const bool peephole : {false, true}) {
    // The four gates are left empty here and filled by the loop below; the two vectors of two
    // numbers match the two peephole weights and two-element vectors given to the gates.
    nn_test::DirectionTable d{"d", 2, 4, 2, false, {}, {}, {}, {}, {0.5f, -0.5f}, {0.25f, 0.0f}, "tanh"};
    for (nn_test::GateTable* g : {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate})
      *g = {4, 2, std::vector<float>(8, 0.125f), {0.5f, -0.25f, 0.0f, 1.0f}, {0.0f, 0.5f},
            peephole ? std::optional<std::vector<float>>(std::vector<float>{1.0f, -1.0f}) : std::nullopt, "sigmoid"};
    // The copy has to come after the gates are filled, otherwise the backward direction would
    // carry empty ones. The two directions then differ in the flag alone.
    nn_test::DirectionTable backward = d;
    backward.backwards = true;
    // The flag also selects the type, so there are two seeds and not four: float without peepholes
    // and Fixed16 with them.
    seeds.emplace_back(peephole ? "blstm-peephole" : "blstm",
                       Model().Add(nn_test::BlstmLayer(d, backward).DataType(peephole ? LayerProto::FIXED16_10 : LayerProto::REAL32)));
  }
  // The layers without weights after a dense layer of 24 outputs (2 maps of 4 x 3), by type.
  for (const LayerProto::DataType type : {LayerProto::REAL32, LayerProto::FIXED16_10, LayerProto::FIXED8_32}) {
    // The type's number keeps the names of the three passes apart; without it each pass would
    // overwrite the files of the one before.
    const std::string suffix = "-" + std::to_string(static_cast<int>(type));
    // The dense layer stays in float, so for the two fixed types the numeric format changes right
    // at the layer under test.
    const auto maps = [&](LayerMessage layer) {
      return Model().Add(Dense("fc", 8, 24, LayerProto::REAL32)).Add(layer.Dim(4, 3).Channels(2).DataType(type));
    };
    seeds.emplace_back("pooling-start" + suffix,
                       maps(LayerMessage("pool", LayerProto::Pooling)
                                .Padding(1, 1)
                                .Stride(3, 2)
                                .Window(2, 2)
                                .Pooling(LayerProto::MAX, LayerProto::PADDING_START)));
    // Here the first direction is padded by 2, as much as the window spans, and the second not at
    // all, whereas pooling-start pads both by 1.
    seeds.emplace_back("pooling-full" + suffix,
                       maps(LayerMessage("pool", LayerProto::Pooling)
                                .Padding(2, 0)
                                .Stride(2, 2)
                                .Window(2, 2)
                                .Pooling(LayerProto::AVG, LayerProto::PADDING_FULL)));
    // Bias holds two numbers for 24 values here, not one per output as in Dense.
    seeds.emplace_back("response-norm" + suffix,
                       maps(LayerMessage("rn", LayerProto::ResponseNormalization).Window(3, 2).Bias({0.5f, 0.75f})));
    seeds.emplace_back("response-norm-maps" + suffix,
                       maps(LayerMessage("rnam", LayerProto::ResponseNormalizationAcrossMaps)
                                .Window(1, 3)
                                .Bias({2.0f, 0.75f})));
    seeds.emplace_back("fast-hough" + suffix,
                       maps(LayerMessage("fht", LayerProto::FastHough).Hough("ARO_315_135", "HDO_DESKEW")));
  }
  // Convolutions of every numeric family (FIXED8_32 builds the quantised pair) and a locally
  // connected layer with blocks and up sizes, each on 6 x 5 maps of 2 channels.
  const auto convolution = [](LayerProto::Type kind, LayerProto::DataType type, int groups, int blocks, int up) {
    // Rows are the inputs one output sees, the 3 x 3 filter times 2 channels divided among the
    // groups, so groups must divide 18. Two groups give 4 outputs and 9 rows; local-blocks-up,
    // with one group, 2 blocks and up size 2, gives 18 rows and 2 * 2 * 2 = 8 columns. Biases
    // count outputs times blocks and ignore the up size, so that seed has 4.
    const int outputs = 2 * groups, rows = 9 * 2 / groups, cols = outputs * blocks * up;
    std::vector<float> w(static_cast<size_t>(rows * cols)), b(static_cast<size_t>(outputs * blocks));
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i % 11) - 5) / 8.0f;
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i) / 4.0f - 0.5f;
    LayerMessage m("conv", kind);
    m.Dim(6, 5).Channels(2).Filters(2).Groups(groups).Filter(3, 3).Stride(1, 2).Padding(1, 1);
    // Other kinds must be called with blocks and up of 1, since the weights are sized for both but
    // the message would not mention them.
    if (kind == LayerProto::Local) m.Block(blocks, 1).Up(up, 1);
    return Model().Add(m.FloatWeights(rows, cols, w).Bias(b).DataType(type));
  };
  seeds.emplace_back("convolution-float", convolution(LayerProto::Convolution, LayerProto::REAL32, 2, 1, 1));
  seeds.emplace_back("convolution-fixed16", convolution(LayerProto::Convolution, LayerProto::FIXED16_9, 1, 1, 1));
  seeds.emplace_back("convolution-quantised", convolution(LayerProto::Convolution, LayerProto::FIXED8_32, 2, 1, 1));
  seeds.emplace_back("local-blocks-up", convolution(LayerProto::Local, LayerProto::REAL32, 1, 2, 2));
  seeds.emplace_back("local-fixed16", convolution(LayerProto::Local, LayerProto::FIXED16_10, 2, 1, 1));
  for (const auto& [name, model] : seeds) Write(models + "/" + name + ".pb", model.Bytes());
  // Bytes appended to a serialised message parse as further fields of the same message, so the
  // groups land at the top level after a complete model. Protobuf's default recursion limit is
  // 100, which lies between the two depths.
  const std::string base = Chain(LayerProto::REAL32, LayerProto::FIXED16_9).Bytes();
  Write(models + "/nested-groups-50.pb", base + NestedGroups(50));
  Write(models + "/nested-groups-150.pb", base + NestedGroups(150));

  // The standard fixes the output of mt19937 for a given seed, so the recipes are the same on
  // every platform. All files draw from one sequence: a new length for one recipe changes the
  // content of those after it.
  std::mt19937 rng(20261214);
  for (int i = 0; i < 16; ++i) {
    // Lengths grow from 64 to 64 + 32 * 15 = 544 bytes.
    std::string bytes(static_cast<size_t>(64 + 32 * i), '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    Write(recipes + "/recipe-" + std::to_string(i), bytes);
  }
  return 0;
}
