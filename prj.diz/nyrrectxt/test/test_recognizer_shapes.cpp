// The flat calls on models whose layers receive another shape than their configured one (layers
// accept any input shape): the output record holds what the run produces, at least the length
// the last layer announces, and nothing is written beyond it (the sanitizer build checks the
// writes). Two max-pooling layers on an 8 x 8 map of the values 0 .. 63, row after row.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/dizcharrecog.h"
#include "recognizer_support.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;

LayerMessage MaxPooling(const std::string& name, int dim, int window) {
  return LayerMessage(name, LayerProto::Pooling)
      .Channels(1)
      .Dim(dim, dim)
      .Window(window, window)
      .Stride(window, window)
      .Padding(0, 0)
      .Pooling(LayerProto::MAX, LayerProto::PADDING_FULL);
}

// GreyValue features on an 8 x 8 grid, the first pooling layer configured for them, the second
// configured for a 4 x 4 map whatever it receives: 2 x 2 = 4 values announced.
ModelMessage TwoPoolings(int first_window) {
  return ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 8, 8, "abcd")
      .Presmoothing(0.0f, 0.0f)
      .Add(MaxPooling("first", 8, first_window))
      .Add(MaxPooling("second", 4, 2));
}

// Max pooling of an n x n map by windows of w x w at stride w (n a multiple of w).
std::vector<float> PoolMax(const std::vector<float>& map, int n, int w) {
  const int m = n / w;
  std::vector<float> out(static_cast<size_t>(m * m), -1e30f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float& cell = out[static_cast<size_t>((y / w) * m + x / w)];
      cell = std::max(cell, map[static_cast<size_t>(y * n + x)]);
    }
  return out;
}

struct ShapeCase {
  const char* what;
  int first_window;    // the first layer's window: 1 passes 8 x 8 on, 4 passes 2 x 2 on
  int arriving;        // side of the map that reaches the second layer
  int expected_count;  // what the output record holds
};

TEST(RecognizerShapes, AnOutputSizedFromWhatTheRunProduces) {
  const ShapeCase kCases[] = {
      {"8 x 8 reaches a layer configured for 4 x 4: 16 values, not the announced 4", 1, 8, 16},
      {"2 x 2 reaches it: 1 value, the announced 4 kept with zeros after it", 4, 2, 4},
  };
  std::vector<float> ramp(64);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  for (const ShapeCase& c : kCases) {
    const rec_test::Recogniser recogniser(TwoPoolings(c.first_window));
    ASSERT_EQ(recogniser.status(), 0) << c.what;
    const DizCharRecogSessionHandle session = recogniser.session();
    std::vector<float> expected = PoolMax(PoolMax(ramp, 8, c.first_window), c.arriving, 2);
    expected.resize(static_cast<size_t>(c.expected_count), 0.0f);

    DizFeaturesVector in{ramp.data(), 64};
    DizFeaturesVector out{};
    ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 0, 1, session, nullptr, 0.0), 0) << c.what;
    ASSERT_EQ(out.count, c.expected_count) << c.what;
    EXPECT_EQ(std::vector<float>(out.values, out.values + out.count), expected) << c.what;
    EXPECT_EQ(DizCharRecogFreeFeaturesVector(&out), 0);

    // The second layer alone on the map that reaches it, with a shape record that says so.
    std::vector<float> arriving = PoolMax(ramp, 8, c.first_window);
    DizRecogLayerInfo::AdditionalInfo info{};
    info.inputWidth = info.inputHeight = c.arriving;
    info.inputChannels = 1;
    DizFeaturesVector second_in{arriving.data(), static_cast<int32_t>(arriving.size())};
    ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &second_in, 1, 1, session, &info, 0.0), 0);
    EXPECT_EQ(out.count, (c.arriving / 2) * (c.arriving / 2)) << c.what;
    EXPECT_EQ(std::vector<float>(out.values, out.values + out.count), PoolMax(arriving, c.arriving, 2)) << c.what;
    EXPECT_EQ(info.inputWidth, c.arriving / 2) << "the record is advanced";
    EXPECT_EQ(DizCharRecogFreeFeaturesVector(&out), 0);

    // A whole recognition gives another count than the alphabet's: refused, the cell untouched.
    const rec_test::TextureImage image(8, 8, 1);
    ASSERT_EQ(DizCharRecogSessionBindImage(session, image.get()), 0);
    DizOcrCell cell = rec_test::MarkedCell(4);
    EXPECT_EQ(DizCharRecogSessionRecognize(&cell, {0, 0, 8, 8}, session), -1) << c.what;
    EXPECT_TRUE(rec_test::Untouched(cell));
    EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  }
}

TEST(RecognizerShapes, ARunBeyondTheLimitsLeavesTheRecordEmpty) {
  const rec_test::Recogniser recogniser(TwoPoolings(1));
  ASSERT_EQ(recogniser.status(), 0);
  std::vector<float> values(64, 1.0f);
  DizFeaturesVector in{values.data(), 64};
  DizFeaturesVector out{};
  // A record whose map is beyond the library's vector limit.
  DizRecogLayerInfo::AdditionalInfo info{};
  info.inputWidth = info.inputHeight = 8192;
  info.inputChannels = 1;
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 0, 1, recogniser.session(), &info, 0.0), -1);
  EXPECT_EQ(out.values, nullptr);
  EXPECT_EQ(out.count, 0);
}

}  // namespace
