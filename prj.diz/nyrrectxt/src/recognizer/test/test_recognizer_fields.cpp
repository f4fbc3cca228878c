// The schema's enumerations and defaults: every value that model files in service carry must
// keep its number, and every optional field must read as its zero default when absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;
using Extractor = pb::Recognizer_FeatureExtractor;

// One row of the parameter table. The generated functions and constants of an enumeration are
// reduced to strings, ints and function pointers, so a single test body can check enumerations of
// different C++ types.
struct EnumCase {
  std::string enumeration;
  std::vector<std::string> names;  // names in value order 0, 1, ...
  bool (*parse)(const std::string&, int*);
  bool (*valid)(int);
  // Taken from the generated constants, not from `names`, so that the test compares two
  // independent statements of the range.
  int min, max, arraySize;
};

// The result becomes the last part of the test's name, as in
// Schema/RecognizerEnums.ValuesAndRange/LayerType. GoogleTest requires it to be unique in the
// suite and made of letters, digits and underscores, which binds the `enumeration` strings too.
std::string PrintEnumName(const testing::TestParamInfo<EnumCase>& info) { return info.param.enumeration; }

// Adapts a generated Parse function, which writes to its own enumeration type, to the common int
// signature. P is a template argument and not a run-time one, so each instantiation is an ordinary
// function whose address fits EnumCase::parse.
template <class E, bool (*P)(google::protobuf::ConstStringParam, E*)>
bool ParseAsInt(const std::string& name, int* value) {
  // Value-initialised so that the conversion to int below reads a defined value even when P
  // refuses the name.
  E e{};
  const bool ok = P(name, &e);
  *value = static_cast<int>(e);
  return ok;
}

class RecognizerEnums : public testing::TestWithParam<EnumCase> {};

// The checks together demand a numbering without gaps from 0: each name must parse to its position
// in the list, and validity must hold for exactly the numbers up to max among those tried, with
// one probe on either side.
TEST_P(RecognizerEnums, ValuesAndRange) {
  const EnumCase& c = GetParam();
  ASSERT_EQ(c.min, 0);
  // Ties the list's length to the schema: the three names of PoolingType require max 2 and
  // arraySize 3. A value appended to the schema fails here until its name is appended to the list.
  ASSERT_EQ(c.max, static_cast<int>(c.names.size()) - 1);
  ASSERT_EQ(c.arraySize, c.max + 1);
  for (size_t i = 0; i < c.names.size(); ++i) {
    // Starts at a number that no listed name has, so a result that was never written could not
    // pass for value 0.
    int value = -1;
    ASSERT_TRUE(c.parse(c.names[i], &value)) << c.names[i];
    EXPECT_EQ(value, static_cast<int>(i)) << c.names[i];
  }
  int ignored = 0;
  EXPECT_FALSE(c.parse("NoSuchValue", &ignored));
  EXPECT_FALSE(c.valid(-1));
  for (int v = 0; v <= c.max; ++v) EXPECT_TRUE(c.valid(v)) << v;
  // The first number past the end must be refused; for LayerType with its nine names that is 9.
  EXPECT_FALSE(c.valid(c.max + 1));
}

// The position of a name is the number it must have, so new names go at the end and the existing
// ones must not be reordered. In DataType, for instance, REAL32 is 0 and FIXED8_32 is 17.
const std::vector<EnumCase> kEnums = {
    {"FeatureVectorizationType", {"DEINTERLEAVED", "INTERLEAVED"},
     ParseAsInt<pb::Recognizer_FeatureVectorizationType, pb::Recognizer_FeatureVectorizationType_Parse>,
     pb::Recognizer_FeatureVectorizationType_IsValid, pb::Recognizer::FeatureVectorizationType_MIN,
     pb::Recognizer::FeatureVectorizationType_MAX, pb::Recognizer::FeatureVectorizationType_ARRAYSIZE},
    {"ExtractorType",
     {"StructureTensor", "GreyValue", "GreyValueBordered", "PseudoLaplacian", "ShadowStructureTensor",
      "ShadowHorVerLines", "ColorValue", "GreyValuePlusN", "GreyValuePlusH", "ColorValuePlusN", "ColorValuePlusH",
      "NNLayers"},
     ParseAsInt<pb::Recognizer_FeatureExtractor_Type, pb::Recognizer_FeatureExtractor_Type_Parse>,
     pb::Recognizer_FeatureExtractor_Type_IsValid, Extractor::Type_MIN, Extractor::Type_MAX,
     Extractor::Type_ARRAYSIZE},
    {"MappingMode", {"subsample", "scale", "homothetic"},
     ParseAsInt<pb::Recognizer_FeatureExtractor_MappingMode, pb::Recognizer_FeatureExtractor_MappingMode_Parse>,
     pb::Recognizer_FeatureExtractor_MappingMode_IsValid, Extractor::MappingMode_MIN, Extractor::MappingMode_MAX,
     Extractor::MappingMode_ARRAYSIZE},
    {"LayerType",
     {"FullyConnected", "Neuron", "Convolution", "Pooling", "ResponseNormalization", "BidirectionalLSTM",
      "ResponseNormalizationAcrossMaps", "FastHough", "Local"},
     ParseAsInt<pb::Recognizer_NeuralNetworkLayer_Type, pb::Recognizer_NeuralNetworkLayer_Type_Parse>,
     pb::Recognizer_NeuralNetworkLayer_Type_IsValid, Layer::Type_MIN, Layer::Type_MAX, Layer::Type_ARRAYSIZE},
    {"NeuronFunctionType",
     {"TANH", "TANHZ", "IDENTITY", "EXP", "LOG", "SIGMOID", "RBF", "RELU", "SOFTMAX", "BRELU", "SYMRELU", "RATIO",
      "ABS"},
     ParseAsInt<pb::Recognizer_NeuralNetworkLayer_NeuronFunctionType,
                pb::Recognizer_NeuralNetworkLayer_NeuronFunctionType_Parse>,
     pb::Recognizer_NeuralNetworkLayer_NeuronFunctionType_IsValid, Layer::NeuronFunctionType_MIN,
     Layer::NeuronFunctionType_MAX, Layer::NeuronFunctionType_ARRAYSIZE},
    {"PoolingType", {"AVG", "MAX", "MIN"},
     ParseAsInt<pb::Recognizer_NeuralNetworkLayer_PoolingType, pb::Recognizer_NeuralNetworkLayer_PoolingType_Parse>,
     pb::Recognizer_NeuralNetworkLayer_PoolingType_IsValid, Layer::PoolingType_MIN, Layer::PoolingType_MAX,
     Layer::PoolingType_ARRAYSIZE},
    {"PoolingPaddingType", {"PADDING_FULL", "PADDING_START"},
     ParseAsInt<pb::Recognizer_NeuralNetworkLayer_PoolingPaddingType,
                pb::Recognizer_NeuralNetworkLayer_PoolingPaddingType_Parse>,
     pb::Recognizer_NeuralNetworkLayer_PoolingPaddingType_IsValid, Layer::PoolingPaddingType_MIN,
     Layer::PoolingPaddingType_MAX, Layer::PoolingPaddingType_ARRAYSIZE},
    {"DataType",
     {"REAL32", "FIXED16_13", "FIXED16_12", "FIXED16_11", "FIXED16_10", "FIXED16_9", "FIXED16_8", "FIXED16_7",
      "FIXED16_6", "FIXED16_5", "FIXED16_4", "FIXED16_3", "FIXED8_7", "FIXED8_6", "FIXED8_5", "FIXED8_4",
      "FIXED8_3", "FIXED8_32"},
     ParseAsInt<pb::Recognizer_NeuralNetworkLayer_DataType, pb::Recognizer_NeuralNetworkLayer_DataType_Parse>,
     pb::Recognizer_NeuralNetworkLayer_DataType_IsValid, Layer::DataType_MIN, Layer::DataType_MAX,
     Layer::DataType_ARRAYSIZE},
    {"ShifterType", {"SIMPLE", "FIRST_CONV"},
     ParseAsInt<pb::Recognizer_Shifter_ShifterType, pb::Recognizer_Shifter_ShifterType_Parse>,
     pb::Recognizer_Shifter_ShifterType_IsValid, pb::Recognizer_Shifter::ShifterType_MIN,
     pb::Recognizer_Shifter::ShifterType_MAX, pb::Recognizer_Shifter::ShifterType_ARRAYSIZE},
};

// Must follow kEnums in this source: objects of one source file are initialised from top to
// bottom, and ValuesIn copies the table when it runs.
INSTANTIATE_TEST_SUITE_P(Schema, RecognizerEnums, testing::ValuesIn(kEnums), PrintEnumName);

// The fixed-point data types are numbered from their fraction bits: 14 - N for 16-bit, 19 - N
// for 8-bit values.
TEST(RecognizerDataType, FixedPointNumbering) {
  // Runs from n = 3, numbered 11, to n = 13, numbered 1; number 0 is left to REAL32.
  for (int n = 3; n <= 13; ++n) {
    Layer::DataType t{};
    ASSERT_TRUE(Layer::DataType_Parse("FIXED16_" + std::to_string(n), &t));
    EXPECT_EQ(static_cast<int>(t), 14 - n);
  }
  // Continues right after the 16-bit types: n = 7 gives 12 and n = 3 gives 16. FIXED8_32 is
  // outside this rule, since its 32 is not a count of fraction bits here.
  for (int n = 3; n <= 7; ++n) {
    Layer::DataType t{};
    ASSERT_TRUE(Layer::DataType_Parse("FIXED8_" + std::to_string(n), &t));
    EXPECT_EQ(static_cast<int>(t), 19 - n);
  }
}

TEST(RecognizerDefaults, AbsentOptionalFieldsReadAsZero) {
  const pb::Recognizer r;
  // Reading an absent field gives the zero value, although CharacterRecognitionEngine::Build
  // treats the absence as INTERLEAVED. That code has to ask has_featurevectorization() because of
  // this default.
  EXPECT_EQ(r.featurevectorization(), pb::Recognizer::DEINTERLEAVED);
  EXPECT_FALSE(r.usefixed16());
  // On a const message the getter of an absent submessage returns the default instance, so the
  // fields below can be read without creating it.
  const Extractor& fe = r.featureextractor();
  EXPECT_EQ(fe.mappingmode(), Extractor::subsample);
  EXPECT_EQ(fe.presmoothingsigmax(), 0.0f);
  EXPECT_EQ(fe.additionalin(), 0);
  EXPECT_EQ(fe.layertoadd(), 0);
  EXPECT_EQ(fe.anglerangeoption(), "");
  const Layer layer;
  EXPECT_EQ(layer.poolingtype(), Layer::AVG);
  EXPECT_EQ(layer.function(), Layer::TANH);
  EXPECT_EQ(layer.poolingpaddingtype(), Layer::PADDING_FULL);
  EXPECT_EQ(layer.usedatatype(), Layer::REAL32);
  EXPECT_EQ(layer.alpha(), 0.0f);
  EXPECT_EQ(layer.integerdenominator(), 0);
  // The getter gives 0 for an absent field as well as for a stored 0; only the has_ function tells
  // them apart.
  EXPECT_FALSE(layer.has_integerdenominator());
  EXPECT_FALSE(layer.has_packedweights());
  EXPECT_EQ(layer.weightsshape().width(), 0);
  EXPECT_EQ(layer.houghdeskewoption(), "");
  // Optional fields have defaults to fall back on, but a layer with its required fields unset does
  // not count as initialised.
  EXPECT_FALSE(layer.IsInitialized());
}

}  // namespace
