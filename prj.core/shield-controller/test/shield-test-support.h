// Shared fixtures of the shield sub-module tests: a property tree with services at the shield
// controller's paths, recogniser models generated with the recogniser's model builder (never model
// files of another system), and registry fakes of the frame buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrrectxt/test/model_builder.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/frame-buffer.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/object.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"

namespace shield_test {

// The tests log on purpose; their records are read through log captures, not from the console.
inline const bool kQuietConsole = (mxlog::setConsoleLogEnabled(false), true);

class Tree : public tro_test::SettingsTree {
 public:
  Tree() : SettingsTree("") {}

  // Services of the shield controller ("core.shield-controller") and of its sub-module `subId`.
  tbf::PSubsystemServices shieldController() const { return services("shield-controller", "shield-controller"); }
  tbf::PSubsystemServices child(const std::string& subId) const { return shieldController()->getForSubId(subId, subId); }
  // Sets `key` below "core.shield-controller.<subId>".
  void setChild(const std::string& subId, const std::string& key, const std::string& value) {
    config().set("core.shield-controller." + subId + "." + key, value);
  }
};

// A model of the recogniser's shield kind whose verdict has a closed form: GreyValue features on
// 64 x 8 by the mapping `scale` (a 28 x 16 window is resampled whole, its brightness kept),
// without presmoothing or median subtraction, one fully connected layer and a softmax. Output "0"
// (visible) gets the mean feature less `level`, output "1" nothing, so a window is covered exactly
// when its mean feature is below `level`. The gain is 1 so that the float rounding of the
// network's sums is not amplified in the probabilities.
inline constexpr float kGain = 1.0f;  // 1 / 512 per feature: exact in float

inline nn_test::ModelMessage meanModel(float level, const std::string& pins = "01") {
  static float (*const weight)(int, int) = [](int output, int) { return output == 0 ? kGain / 512.0f : 0.0f; };
  nn_test::ModelMessage model(pb::Recognizer_FeatureExtractor::GreyValue, 64, 8, pins);
  model.Vectorization(pb::Recognizer::DEINTERLEAVED).Presmoothing(0.0f, 0.0f);
  model.mutable_message().mutable_featureextractor()->set_mappingmode(pb::Recognizer_FeatureExtractor::scale);
  model.Add(nn_test::DenseLayer("fc", 512, 2, weight, {-kGain * level, 0.0f}))
      .Add(nn_test::LayerMessage("softmax", nn_test::LayerProto::Neuron).Function(nn_test::LayerProto::SOFTMAX));
  return model;
}

// Constant outputs whatever the window: both biases through `function` (zero weights).
inline nn_test::ModelMessage constantModel(float bias0, float bias1, nn_test::LayerProto::NeuronFunctionType function,
                                           const std::string& pins = "01") {
  static float (*const zero)(int, int) = [](int, int) { return 0.0f; };
  nn_test::ModelMessage model(pb::Recognizer_FeatureExtractor::GreyValue, 64, 8, pins);
  model.Presmoothing(0.0f, 0.0f);
  model.mutable_message().mutable_featureextractor()->set_mappingmode(pb::Recognizer_FeatureExtractor::scale);
  model.Add(nn_test::DenseLayer("fc", 512, 2, zero, {bias0, bias1}))
      .Add(nn_test::LayerMessage("out", nn_test::LayerProto::Neuron).Function(function));
  return model;
}

class FakeFrameBuffer : public tbf::Object, public tro::IFrameBuffer {
 public:
  tbf::PFramePart findFrame(int) const override { return recent; }
  tbf::PFramePart getRecentFrame() const override { return recent; }
  tbf::PFramePart recent;
};

// A header over an 8-bit matrix.
inline DizImg headerOf(const cv::Mat& m) {
  return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), m.channels(), m.depth() == CV_32F ? TYP_REAL32 : TYP_UINT8,
                0,      m.data, nullptr};
}

}  // namespace shield_test
