// Parsing of model files from wire bytes: the checking parse, required fields at every level,
// unknown enumeration values, packed and unpacked repeated fields, repeated singular fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "wire.h"

namespace {

using pb::Recognizer;
using pb::Recognizer_NeuralNetworkLayer;
using pbtest::MinimalExtractor;
using pbtest::MinimalRoot;
using pbtest::NamedLayer;
using pbtest::Wire;
namespace f = pbtest::field;

// One row of the table: a name, a builder of wire bytes, the expected parse result and an optional
// inspection of the parsed message. The name becomes part of the test's name, so googletest needs
// it unique and made of letters, digits or underscores.
struct WireCase {
  std::string name;
  // Held as a function, so the bytes are built inside the running test and not while the table is
  // initialised.
  std::function<std::string()> bytes;
  bool parses;
  std::function<void(const Recognizer&)> check;  // only for cases that parse
};

std::string PrintCaseName(const testing::TestParamInfo<WireCase>& info) { return info.param.name; }

class RecognizerWire : public testing::TestWithParam<WireCase> {};

TEST_P(RecognizerWire, ParsesAsSpecified) {
  const WireCase& c = GetParam();
  Recognizer message;
  const std::string bytes = c.bytes();
  // ParseFromString returns false both for malformed bytes and for well-formed bytes that lack a
  // required field, so one flag covers both kinds of refusal.
  EXPECT_EQ(message.ParseFromString(bytes), c.parses);
  if (c.parses && c.check) c.check(message);
}

// Most refusals here come from required fields and not from broken bytes. The empty string, for
// example, is well-formed wire data, but it lacks the root's feature extractor and output pins, so
// it must not parse.
const std::vector<WireCase> kWireCases = {
    {"ZeroBytes", [] { return std::string(); }, false, nullptr},
    {"NoLayers", [] { return MinimalRoot().str(); }, true,
     [](const Recognizer& r) {
       EXPECT_EQ(r.layers_size(), 0);
       EXPECT_EQ(r.outputpins(), "01");
       EXPECT_EQ(r.featureextractor().type(), pb::Recognizer_FeatureExtractor_Type_GreyValue);
       EXPECT_EQ(r.featureextractor().gridsizex(), 8);
       EXPECT_EQ(r.featureextractor().gridsizey(), 64);
       // An optional field that was never written still reads as its default, so only the has_
       // call tells an absent value from a default one that was sent.
       EXPECT_FALSE(r.has_featurevectorization());
       EXPECT_EQ(r.featurevectorization(), Recognizer::DEINTERLEAVED);
       EXPECT_FALSE(r.has_shifter());
       EXPECT_FALSE(r.usefixed16());
     }},
    {"MissingOutputPins", [] { return Wire().Message(f::kFeatureExtractor, MinimalExtractor()).str(); }, false,
     nullptr},
    {"MissingFeatureExtractor", [] { return Wire().Bytes(f::kOutputPins, "01").str(); }, false, nullptr},
    {"ExtractorMissingGridSizeY",
     [] {
       // The root has both its required fields here; the parse fails because the required-field
       // check also goes down into submessages, and the extractor has no grid size Y.
       return Wire()
           .Message(f::kFeatureExtractor, Wire().Varint(f::kFeType, 1).Varint(f::kGridSizeX, 8))
           .Bytes(f::kOutputPins, "01")
           .str();
     },
     false, nullptr},
    {"LayerWithoutName",
     [] { return MinimalRoot().Message(f::kLayers, Wire().Varint(f::kLayerType, 0)).str(); }, false, nullptr},
    {"LayerWithoutType", [] { return MinimalRoot().Message(f::kLayers, Wire().Bytes(f::kLayerName, "fc")).str(); },
     false, nullptr},
    {"SizeWithoutHeight",
     [] {
       // The size is an optional part of the layer, but once it is present its own required fields
       // count: a width of 3 without a height fails the whole root.
       return MinimalRoot()
           .Message(f::kLayers, NamedLayer("fc", 0).Message(f::kDimSize, Wire().Varint(f::kSizeWidth, 3)))
           .str();
     },
     false, nullptr},
    {"SizeComplete",
     [] {
       return MinimalRoot()
           .Message(f::kLayers, NamedLayer("fc", 0).Message(f::kDimSize, Wire().Varint(f::kSizeWidth, 3).Varint(
                                                                                f::kSizeHeight, 4)))
           .str();
     },
     true,
     [](const Recognizer& r) {
       // ASSERT rather than EXPECT, because reading layers(0) from an empty list is out of bounds.
       ASSERT_EQ(r.layers_size(), 1);
       EXPECT_TRUE(r.layers(0).has_dimsize());
       EXPECT_EQ(r.layers(0).dimsize().width(), 3);
       EXPECT_EQ(r.layers(0).dimsize().height(), 4);
       EXPECT_FALSE(r.layers(0).has_paddingsize());
     }},
    {"LayerType9", [] { return MinimalRoot().Message(f::kLayers, NamedLayer("x", 9)).str(); }, false, nullptr},
    {"LayerType8", [] { return MinimalRoot().Message(f::kLayers, NamedLayer("x", 8)).str(); }, true,
     [](const Recognizer& r) { EXPECT_EQ(r.layers(0).type(), Recognizer_NeuralNetworkLayer::Local); }},
    {"ExtractorType12", [] { return Wire().Message(f::kFeatureExtractor, MinimalExtractor(12)).Bytes(3, "0").str(); },
     false, nullptr},
    {"UseDataType18Dropped",
     [] { return MinimalRoot().Message(f::kLayers, NamedLayer("x", 0).Varint(f::kUseDataType, 18)).str(); }, true,
     [](const Recognizer& r) {
       // An unknown value of a proto2 enumeration is set aside with the unknown fields, as if the
       // field had not been sent. For an optional field the parse succeeds and the default is
       // read; for a required one, as in the cases with layer type 9 and extractor type 12, the
       // field counts as missing and the parse fails.
       EXPECT_FALSE(r.layers(0).has_usedatatype());
       EXPECT_EQ(r.layers(0).usedatatype(), Recognizer_NeuralNetworkLayer::REAL32);
     }},
    {"UseDataType17Kept",
     [] { return MinimalRoot().Message(f::kLayers, NamedLayer("x", 0).Varint(f::kUseDataType, 17)).str(); }, true,
     [](const Recognizer& r) { EXPECT_EQ(r.layers(0).usedatatype(), Recognizer_NeuralNetworkLayer::FIXED8_32); }},
    {"OptionalEnumOutOfRangeDropped",
     [] { return MinimalRoot().Message(f::kLayers, NamedLayer("x", 1).Varint(f::kFunction, 13)).str(); }, true,
     [](const Recognizer& r) {
       // Same rule for another optional enumeration: 13 is not stored, and the getter gives the
       // default TANH.
       EXPECT_FALSE(r.layers(0).has_function());
       EXPECT_EQ(r.layers(0).function(), Recognizer_NeuralNetworkLayer::TANH);
     }},
    {"ZigZag3ReadsMinus2",
     [] {
       // Writes a packed record whose body is the single byte 3. Zigzag decoding is (n >> 1) ^ -(n
       // & 1), so 3 gives 1 ^ -1 = -2; a plain varint reading would give 3.
       return MinimalRoot()
           .Message(f::kLayers, NamedLayer("fc", 0).Bytes(f::kIntegerPackedWeights, std::string(1, '\x03')))
           .str();
     },
     true,
     [](const Recognizer& r) {
       ASSERT_EQ(r.layers(0).integerpackedweights_size(), 1);
       EXPECT_EQ(r.layers(0).integerpackedweights(0), -2);
     }},
    {"IntegerWeightsUnpacked",
     [] {
       // Each element has its own tag here, which a parser must accept for a packed field too. The
       // two extremes have the largest zigzag codes: 2147483647 becomes 4294967294 and the minimum
       // becomes 4294967295.
       return MinimalRoot()
           .Message(f::kLayers, NamedLayer("fc", 0)
                                    .RawVarint(f::kIntegerPackedWeights, 3)
                                    .Sint(f::kIntegerPackedWeights, 2147483647)
                                    .Sint(f::kIntegerPackedWeights, -2147483647 - 1)
                                    .Varint(f::kIntegerDenominator, 100))
           .str();
     },
     true,
     [](const Recognizer& r) {
       const auto& layer = r.layers(0);
       ASSERT_EQ(layer.integerpackedweights_size(), 3);
       EXPECT_EQ(layer.integerpackedweights(0), -2);
       EXPECT_EQ(layer.integerpackedweights(1), 2147483647);
       // The minimum is spelt as a subtraction because 2147483648 does not fit an int, so its
       // negation would not be an int literal.
       EXPECT_EQ(layer.integerpackedweights(2), -2147483647 - 1);
       EXPECT_EQ(layer.integerdenominator(), 100);
     }},
    {"UnknownFieldsSkipped",
     [] {
       // Covers three wire types (varint, length-delimited, 32-bit) at root level and one unknown
       // field inside a layer. The parser must use the wire type to find where each one ends, or
       // the known layer after them would be misread.
       return MinimalRoot()
           .Varint(99, 7)
           .Bytes(100, "ignored")
           .Float(101, 1.0f)
           .Message(f::kLayers, NamedLayer("fc", 0).Varint(77, 1))
           .str();
     },
     true, [](const Recognizer& r) { EXPECT_EQ(r.layers(0).name(), "fc"); }},
    {"FieldsInAnyOrder",
     [] {
       // Both the root and its submessages are written out of field-number order, which the wire
       // format allows.
       return Wire()
           .Message(f::kLayers, Wire().Varint(f::kLayerType, 2).Bytes(f::kLayerName, "conv"))
           .Bytes(f::kOutputPins, "ab")
           .Message(f::kFeatureExtractor, Wire().Varint(f::kGridSizeY, 5).Varint(f::kGridSizeX, 4).Varint(f::kFeType, 3))
           .str();
     },
     true,
     [](const Recognizer& r) {
       EXPECT_EQ(r.featureextractor().type(), pb::Recognizer_FeatureExtractor_Type_PseudoLaplacian);
       EXPECT_EQ(r.featureextractor().gridsizex(), 4);
       EXPECT_EQ(r.layers(0).type(), Recognizer_NeuralNetworkLayer::Convolution);
     }},
    {"LastScalarWins",
     [] { return MinimalRoot().Bytes(f::kOutputPins, "xyz").Varint(f::kFeatureVectorization, 1).str(); }, true,
     [](const Recognizer& r) {
       // MinimalRoot has already written "01" for this field; a later occurrence of a singular
       // scalar or string replaces the earlier one and is not appended to it.
       EXPECT_EQ(r.outputpins(), "xyz");
       EXPECT_EQ(r.featurevectorization(), Recognizer::INTERLEAVED);
     }},
    {"RepeatedMessageFieldMerges",
     [] {
       // The second extractor record lacks the type and grid sizes. It is still accepted, because
       // occurrences of a singular message field are merged and required fields are checked on the
       // merged result.
       return MinimalRoot()
           .Message(f::kFeatureExtractor, Wire().Varint(f::kMappingMode, 2).Varint(f::kAdditionalIn, 3))
           .str();
     },
     true,
     [](const Recognizer& r) {
       const auto& fe = r.featureextractor();
       // Type and grid size come from the first record, mapping mode and additional input from the
       // second.
       EXPECT_EQ(fe.type(), pb::Recognizer_FeatureExtractor_Type_GreyValue);
       EXPECT_EQ(fe.gridsizey(), 64);
       EXPECT_EQ(fe.mappingmode(), pb::Recognizer_FeatureExtractor_MappingMode_homothetic);
       EXPECT_EQ(fe.additionalin(), 3);
     }},
    {"MergeCompletesRequiredField",
     [] {
       // Neither record is complete alone: the first lacks grid size Y, the second has nothing
       // else. Together they satisfy the check, which therefore has to wait until all input is
       // read.
       return Wire()
           .Message(f::kFeatureExtractor, Wire().Varint(f::kFeType, 1).Varint(f::kGridSizeX, 8))
           .Message(f::kFeatureExtractor, Wire().Varint(f::kGridSizeY, 2))
           .Bytes(f::kOutputPins, "0")
           .str();
     },
     true, [](const Recognizer& r) { EXPECT_EQ(r.featureextractor().gridsizey(), 2); }},
    {"ShifterMissingShiftDy",
     [] {
       // The missing field is two levels below the root, inside an element of a repeated message.
       return MinimalRoot()
           .Message(f::kShifter,
                    Wire().Varint(f::kShifterType, 1).Message(f::kShifts, Wire().Varint(f::kShiftDx, 1)))
           .str();
     },
     false, nullptr},
    {"ShifterComplete",
     [] {
       // The same shifter with the missing dy added, so the pair shows that this field alone
       // decided the refusal.
       return MinimalRoot()
           .Message(f::kShifter, Wire()
                                     .Varint(f::kShifterType, 1)
                                     .Message(f::kShifts, Wire().Varint(f::kShiftDx, 1).Varint(f::kShiftDy, 2)))
           .Varint(f::kUseFixed16, 1)
           .str();
     },
     true,
     [](const Recognizer& r) {
       EXPECT_EQ(r.shifter().type(), pb::Recognizer_Shifter_ShifterType_FIRST_CONV);
       ASSERT_EQ(r.shifter().shifts_size(), 1);
       EXPECT_EQ(r.shifter().shifts(0).dy(), 2);
       EXPECT_TRUE(r.usefixed16());
     }},
    {"TruncatedMessage", [] { return MinimalRoot().str().substr(0, 5); }, false, nullptr},
    {"LengthBeyondEnd", [] { return MinimalRoot().str() + std::string("\x22\x7f", 2); }, false, nullptr},
};

// The two malformed inputs that end the table fail on lengths: five bytes of the minimal root stop
// inside the extractor, which announces six bytes of content; and the bytes 22 7f open field 4
// with a length of 127 and nothing after it. PrintCaseName makes names such as
// Cases/RecognizerWire.ParsesAsSpecified/NoLayers.
INSTANTIATE_TEST_SUITE_P(Cases, RecognizerWire, testing::ValuesIn(kWireCases), PrintCaseName);

// Packed and element-by-element forms of the same repeated float fields read the same values.
TEST(RecognizerWireRepeated, UnpackedWeightsEqualPacked) {
  // Includes values that a careless conversion would change: a tiny one, a negative zero and
  // 65504, the largest finite half-precision number.
  const std::initializer_list<float> weights = {0.5f, -1.25f, 3.0e-8f, -0.0f, 65504.0f};
  const std::initializer_list<float> bias = {1.0f, -2.0f};
  Wire packedLayer = NamedLayer("fc", 0);
  packedLayer.PackedFloats(f::kWeights, weights).PackedFloats(f::kBias, bias);
  Wire unpackedLayer = NamedLayer("fc", 0);
  for (float w : weights) unpackedLayer.Float(f::kWeights, w);
  for (float b : bias) unpackedLayer.Float(f::kBias, b);
  // Both forms in one field list append in order.
  Wire mixedLayer = NamedLayer("fc", 0);
  // One element, a packed pair, one element, then a packed record of one: the five weights in the
  // same order as the list above.
  mixedLayer.Float(f::kWeights, 0.5f).PackedFloats(f::kWeights, {-1.25f, 3.0e-8f}).Float(f::kWeights, -0.0f);
  mixedLayer.PackedFloats(f::kWeights, {65504.0f}).PackedFloats(f::kBias, bias);

  Recognizer packed, unpacked, mixed;
  ASSERT_TRUE(packed.ParseFromString(MinimalRoot().Message(f::kLayers, packedLayer).str()));
  ASSERT_TRUE(unpacked.ParseFromString(MinimalRoot().Message(f::kLayers, unpackedLayer).str()));
  ASSERT_TRUE(mixed.ParseFromString(MinimalRoot().Message(f::kLayers, mixedLayer).str()));
  for (const Recognizer* r : {&unpacked, &mixed}) {
    const auto& a = packed.layers(0);
    const auto& b = r->layers(0);
    ASSERT_EQ(a.weights_size(), static_cast<int>(weights.size()));
    ASSERT_EQ(b.weights_size(), a.weights_size());
    for (int i = 0; i < a.weights_size(); ++i) {
      // Negative zero compares equal to zero, so the sign bit needs its own check.
      EXPECT_EQ(std::signbit(a.weights(i)), std::signbit(b.weights(i)));
      EXPECT_EQ(a.weights(i), b.weights(i));
    }
    ASSERT_EQ(b.bias_size(), 2);
    EXPECT_EQ(b.bias(1), -2.0f);
  }
  // The generated serialiser writes the packed form: one length-delimited record per field.
  EXPECT_EQ(packed.layers(0).SerializeAsString(), unpacked.layers(0).SerializeAsString());
  // Byte equality relies on the fixture writing name, type, weights and bias in ascending field
  // number, the order in which the serialiser emits them. Reordering the calls that build
  // packedLayer would break it.
  EXPECT_EQ(unpacked.layers(0).SerializeAsString(), packedLayer.str());
}

TEST(RecognizerWireRepeated, PackedBytesKeptVerbatim) {
  // The explicit length keeps the leading zero byte, at which a C string would end. The bytes ff
  // 80 are not valid UTF-8, so the field must carry raw bytes and not text.
  const std::string blob("\x00\x01\xff\x80", 4);
  Recognizer r;
  ASSERT_TRUE(r.ParseFromString(MinimalRoot().Message(f::kLayers, NamedLayer("fc", 0).Bytes(f::kPackedWeights, blob)).str()));
  EXPECT_TRUE(r.layers(0).has_packedweights());
  EXPECT_EQ(r.layers(0).packedweights(), blob);
}

}  // namespace
