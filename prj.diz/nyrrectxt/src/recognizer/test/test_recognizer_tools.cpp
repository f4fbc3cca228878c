// The schema as other tools read it: protoc decodes what the generated C++ classes serialise,
// and messages serialised by python3-protobuf (compiled from the same schema here) parse to the
// same values. Both tools compile recognizer.proto themselves, so a schema they refuse fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "test-support/temp-dir.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;

// Runs a shell command and returns its standard output; the exit status goes to `status`.
std::string RunCommand(const std::string& command, int& status) {
  // Only standard output is collected; the command's error messages go wherever the test's own do.
  // `status` is -1 when the pipe cannot be opened, otherwise what pclose returns, which is 0 only
  // for a command that exited with code 0.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command to end. The pipe is read to its end first, since closing it early
  // could cut off a command that is still writing.
  status = ::pclose(pipe);
  return out;
}

// Single quotes keep the shell from splitting or expanding a path. The string itself must not hold
// a single quote, which would end the argument early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Cuts the path at its last slash, so "/a/b/recognizer.proto" gives "/a/b". The path needs a
// slash: without one rfind finds nothing and the whole name comes back.
std::string ProtoDir() {
  const std::string proto = TRO_RECOGNIZER_PROTO;
  return proto.substr(0, proto.rfind('/'));
}

// The same model is written down three times: here, as text in kConvnetText and as Python in
// kPythonWriter. A change to one has to be made in all three, or the comparisons fail.
pb::Recognizer ConvnetFixture() {
  pb::Recognizer r;
  auto* fe = r.mutable_featureextractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_GreyValue);
  fe->set_gridsizex(8);
  fe->set_gridsizey(64);
  fe->set_mappingmode(pb::Recognizer_FeatureExtractor_MappingMode_scale);
  fe->set_presmoothingsigmax(0.5f);
  r.set_featurevectorization(pb::Recognizer::INTERLEAVED);
  r.set_outputpins("01\xd0\x96");
  auto* conv = r.add_layers();
  conv->set_name("conv1");
  conv->set_type(Layer::Convolution);
  conv->set_channelscount(1);
  conv->set_filterscount(2);
  conv->mutable_filtersize()->set_width(3);
  conv->mutable_filtersize()->set_height(3);
  conv->set_usedatatype(Layer::FIXED16_9);
  conv->add_integerpackedweights(-2);
  conv->add_integerpackedweights(7);
  conv->set_integerdenominator(64);
  conv->add_bias(0.25f);
  auto* fc = r.add_layers();
  fc->set_name("fc");
  fc->set_type(Layer::FullyConnected);
  fc->mutable_weightsshape()->set_width(2);
  fc->mutable_weightsshape()->set_height(1);
  // The fractions in this fixture are sums of powers of two, so float holds them exactly and they
  // print as written.
  fc->add_weights(1.5f);
  fc->add_weights(-0.125f);
  // The length is given because the second byte is zero: built from the bare literal, the string
  // would stop there and hold one byte.
  fc->set_packedweights(std::string("\x01\x00", 2));
  auto* neuron = r.add_layers();
  neuron->set_name("act");
  neuron->set_type(Layer::Neuron);
  neuron->set_function(Layer::SOFTMAX);
  return r;
}

// Fields appear by field number, not in the order in which ConvnetFixture sets them: mappingmode
// is set before presmoothingsigmax but printed after it. The match is exact, including the
// two-space indentation and the final newline.
const char* const kConvnetText = R"(featureextractor {
  type: GreyValue
  gridsizex: 8
  gridsizey: 64
  presmoothingsigmax: 0.5
  mappingmode: scale
}
featurevectorization: INTERLEAVED
outputpins: "01\320\226"
layers {
  name: "conv1"
  type: Convolution
  channelscount: 1
  filterscount: 2
  filtersize {
    width: 3
    height: 3
  }
  bias: 0.25
  integerpackedweights: -2
  integerpackedweights: 7
  integerdenominator: 64
  usedatatype: FIXED16_9
}
layers {
  name: "fc"
  type: FullyConnected
  weightsshape {
    width: 2
    height: 1
  }
  weights: 1.5
  weights: -0.125
  packedweights: "\001\000"
}
layers {
  name: "act"
  type: Neuron
  function: SOFTMAX
}
)";

TEST(RecognizerTools, ProtocDecodesCppSerialisedFixture) {
  tro_test::TempDir dir;
  const std::string file = dir.write("convnet.pb", ConvnetFixture().SerializeAsString());
  int status = 0;
  // protoc reads the message from standard input and finds recognizer.proto by its name relative
  // to --proto_path.
  const std::string text = RunCommand(std::string(TRO_PROTOC) + " --proto_path=" + Quote(ProtoDir()) +
                                          " --decode=pb.Recognizer recognizer.proto < " + Quote(file),
                                      status);
  // A failed exit status does not stop the test, so the text comparison below still shows what
  // protoc printed.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, kConvnetText);
}

// Covers values that could be lost as defaults: a zero and an empty string that were set
// explicitly must still be written and decoded, and a negative integer must keep its sign.
TEST(RecognizerTools, ProtocDecodesMinimalFixture) {
  tro_test::TempDir dir;
  pb::Recognizer r;
  r.mutable_featureextractor()->set_type(pb::Recognizer_FeatureExtractor_Type_StructureTensor);
  r.mutable_featureextractor()->set_gridsizex(0);
  r.mutable_featureextractor()->set_gridsizey(-1);
  r.set_outputpins("");
  const std::string file = dir.write("min.pb", r.SerializeAsString());
  int status = 0;
  const std::string text = RunCommand(std::string(TRO_PROTOC) + " --proto_path=" + Quote(ProtoDir()) +
                                          " --decode=pb.Recognizer recognizer.proto < " + Quote(file),
                                      status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "featureextractor {\n  type: StructureTensor\n  gridsizex: 0\n  gridsizey: -1\n}\noutputpins: \"\"\n");
}

// The python side builds the same model as ConvnetFixture, a second one with unpacked-style
// appends of every repeated field, and writes both.
const char* const kPythonWriter = R"(
import sys
sys.path.insert(0, sys.argv[1])
import recognizer_pb2 as pb
R = pb.Recognizer
L = R.NeuralNetworkLayer
r = R()
fe = r.featureextractor
fe.type = R.FeatureExtractor.GreyValue
fe.gridsizex = 8
fe.gridsizey = 64
fe.mappingmode = R.FeatureExtractor.scale
fe.presmoothingsigmax = 0.5
r.featurevectorization = R.INTERLEAVED
r.outputpins = "01\u0416"
conv = r.layers.add(name="conv1", type=L.Convolution, channelscount=1, filterscount=2)
conv.filtersize.width = 3
conv.filtersize.height = 3
conv.usedatatype = L.FIXED16_9
conv.integerpackedweights.extend([-2, 7])
conv.integerdenominator = 64
conv.bias.append(0.25)
fc = r.layers.add(name="fc", type=L.FullyConnected)
fc.weightsshape.width = 2
fc.weightsshape.height = 1
fc.weights.extend([1.5, -0.125])
fc.packedweights = b"\x01\x00"
r.layers.add(name="act", type=L.Neuron, function=L.SOFTMAX)
open(sys.argv[2], "wb").write(r.SerializeToString())

s = R()
s.featureextractor.type = R.FeatureExtractor.NNLayers
s.featureextractor.gridsizex = 2147483647
s.featureextractor.gridsizey = -2147483648
s.featureextractor.nnname = "inner"
s.outputpins = ""
s.shifter.type = R.Shifter.FIRST_CONV
s.shifter.shifts.add(dx=-1, dy=3)
s.usefixed16 = True
big = s.layers.add(name='{"lstm": [1, 2]}', type=L.BidirectionalLSTM, usedatatype=L.FIXED8_32)
big.integerpackedweights.extend([-2147483648, 2147483647, 0, -1])
big.weights.extend([float(i) / 8 for i in range(1000)])
big.poolingpaddingtype = L.PADDING_START
open(sys.argv[3], "wb").write(s.SerializeToString())
)";

// Works in two steps: protoc generates the Python module into the temporary directory, then the
// script imports it from there and writes one file per message. Each file is parsed back with the
// C++ classes.
TEST(RecognizerTools, PythonSerialisedFixturesParse) {
  tro_test::TempDir dir;
  // kPythonWriter is a raw string, so its backslash escapes reach the script as written and are
  // interpreted by Python, not by the C++ compiler.
  const std::string script = dir.write("writer.py", kPythonWriter);
  int status = 0;
  RunCommand(std::string(TRO_PROTOC) + " --proto_path=" + Quote(ProtoDir()) + " --python_out=" +
                 Quote(dir.file("")) + " recognizer.proto",
             status);
  // Fatal, because without the generated module the script's import fails and there would be no
  // files to read.
  ASSERT_EQ(status, 0) << "protoc --python_out failed";
  // The arguments follow the script's sys.argv: 1 is the module directory, 2 the file for the
  // first message and 3 the file for the second.
  RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(dir.file("")) + " " + Quote(dir.file("a.pb")) + " " +
                 Quote(dir.file("b.pb")),
             status);
  ASSERT_EQ(status, 0) << "python3 fixture writer failed";

  pb::Recognizer a;
  // Parsing returns false for malformed bytes and also for a message that lacks a required field.
  ASSERT_TRUE(a.ParseFromString(dir.read("a.pb")));
  // Same values as the C++ fixture: equal serialisations of the parsed message mean equal fields.
  EXPECT_EQ(a.SerializeAsString(), ConvnetFixture().SerializeAsString());
  // Literal expectations next to the comparison with the fixture: they still hold the values fixed
  // if the fixture and the script are changed together.
  EXPECT_EQ(a.outputpins(), "01\xd0\x96");
  EXPECT_EQ(a.layers(0).integerpackedweights(0), -2);
  EXPECT_EQ(a.layers(1).weights(1), -0.125f);

  pb::Recognizer b;
  ASSERT_TRUE(b.ParseFromString(dir.read("b.pb")));
  EXPECT_EQ(b.featureextractor().type(), pb::Recognizer_FeatureExtractor_Type_NNLayers);
  EXPECT_EQ(b.featureextractor().gridsizex(), 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the smallest int has
  // no plain literal of its own type.
  EXPECT_EQ(b.featureextractor().gridsizey(), -2147483647 - 1);
  EXPECT_EQ(b.featureextractor().nnname(), "inner");
  // The script assigns an empty string, and assigning is enough to make the field present.
  EXPECT_TRUE(b.has_outputpins());
  EXPECT_EQ(b.shifter().type(), pb::Recognizer_Shifter_ShifterType_FIRST_CONV);
  // Sizes are asserted before elements are read, here and below, since an index beyond a repeated
  // field is not allowed.
  ASSERT_EQ(b.shifter().shifts_size(), 1);
  EXPECT_EQ(b.shifter().shifts(0).dx(), -1);
  EXPECT_EQ(b.shifter().shifts(0).dy(), 3);
  EXPECT_TRUE(b.usefixed16());
  ASSERT_EQ(b.layers_size(), 1);
  const Layer& big = b.layers(0);
  EXPECT_EQ(big.name(), "{\"lstm\": [1, 2]}");
  EXPECT_EQ(big.type(), Layer::BidirectionalLSTM);
  EXPECT_EQ(big.usedatatype(), Layer::FIXED8_32);
  EXPECT_EQ(big.poolingpaddingtype(), Layer::PADDING_START);
  ASSERT_EQ(big.integerpackedweights_size(), 4);
  // The packed integers include both ends of the 32-bit range and -1, so a change of width or sign
  // on the way would show.
  EXPECT_EQ(big.integerpackedweights(0), -2147483647 - 1);
  EXPECT_EQ(big.integerpackedweights(1), 2147483647);
  EXPECT_EQ(big.integerpackedweights(3), -1);
  ASSERT_EQ(big.weights_size(), 1000);
  // Eighths up to 999 / 8 = 124.875 are exact in float, so plain equality is right. The fatal form
  // stops at the first mismatch instead of reporting up to 1000 of them.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(big.weights(i), static_cast<float>(i) / 8) << i;
}

}  // namespace
