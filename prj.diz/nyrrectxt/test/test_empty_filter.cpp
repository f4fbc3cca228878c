// Convolution and locally connected layers whose filter has no extent (a width or height of 0,
// which the geometry checks accept): the patch is empty, so every output is its bias, and the
// empty weight table must never be stepped through (found by the network fuzzer: UBSan reported
// pointer arithmetic on the table's null data).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "convolution_support.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_local.h"

namespace {

using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::InputRecord;
using nn_test::LayerProto;
using EmptyFilterInfo = DizRecogLayerInfo::AdditionalInfo;

// Configures `layer` from the message and runs it once on a ramp input; the planar outputs.
template <class Layer>
std::vector<float> RunOnce(Layer& layer, const ConvGeometry& g, const std::vector<float>& bias, LayerProto::Type type,
                           int columns) {
  testing::internal::CaptureStderr();
  // A table of no rows: the message still says how many columns (outputs) it has.
  const int configured = layer.Configure(ConvMessage(g, type, columns, {}, bias).FloatWeights(0, columns, {}), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(configured, 0) << err;
  if (configured != 0) return {};
  EmptyFilterInfo info = InputRecord(g.width, g.height, g.channels);
  EmptyFilterInfo sizing = info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<float> buffer(static_cast<size_t>(layer.GetBufferSize(&sizing)) / sizeof(float) + 1);
  std::vector<float> out(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), -7.0f);
  std::vector<float> input(static_cast<size_t>(g.width * g.height * g.channels));
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 5) - 2.0f;
  EXPECT_EQ(layer.Apply(input.data(), out.data(), buffer.data(), &info, 0.0), 0);
  return out;
}

// Every element of output map o equals bias[o].
void ExpectBiasMaps(const std::vector<float>& out, const std::vector<float>& bias, size_t plane) {
  ASSERT_EQ(out.size(), bias.size() * plane);
  for (size_t o = 0; o < bias.size(); ++o)
    for (size_t q = 0; q < plane; ++q) EXPECT_EQ(out[o * plane + q], bias[o]) << "map " << o << " element " << q;
}

// Widths and heights of 0, with padding and stride, and enough outputs for the vector tiles
// (16 and 8 at a time) as well as the scalar rest. One input map: with more, the weights' channel
// fold refuses an empty filter at configuration.
const ConvGeometry kEmptyFilters[] = {
    {1, 1, 1, 4, 3, 0, 2, 1, 1, 0, 0},
    {1, 9, 1, 5, 4, 3, 0, 2, 1, 1, 0},
    {1, 25, 1, 6, 6, 0, 0, 1, 2, 1, 1},
};

std::vector<float> BiasOf(int outputs) {
  std::vector<float> bias;
  for (int o = 0; o < outputs; ++o) bias.push_back(0.25f * static_cast<float>(o) - 1.0f);
  return bias;
}

TEST(EmptyFilter, ConvolutionOutputsAreTheBias) {
  for (const ConvGeometry& g : kEmptyFilters) {
    Perceptron::LayerConvolution<float> layer;
    const std::vector<float> bias = BiasOf(g.O());
    const std::vector<float> out = RunOnce(layer, g, bias, LayerProto::Convolution, g.O());
    ExpectBiasMaps(out, bias, static_cast<size_t>(g.CoreW(g.width)) * g.CoreH(g.height));
  }
}

TEST(EmptyFilter, LocallyConnectedOutputsAreTheBias) {
  for (const ConvGeometry& g : kEmptyFilters) {
    Perceptron::LayerLocal<float> layer;
    const std::vector<float> bias = BiasOf(g.O());
    const std::vector<float> out = RunOnce(layer, g, bias, LayerProto::Local, g.Blocks() * g.R());
    ExpectBiasMaps(out, bias, static_cast<size_t>(g.CoreW(g.width)) * g.CoreH(g.height));
  }
}

}  // namespace
