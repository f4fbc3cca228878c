// The JSON reader against jsoncpp's CharReader on a generated detector model of about 1 MB (read
// the ratio of the times; the goal is at most 1.0), and the parse of a generated model file of
// about 5 MB (bytes_per_second). Each parse's result is checked.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "json-utils/test/json_generator.h"
#include "json-utils/yajl-parser.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

const std::string& Detector() {
  static const std::string text = jsontest::DetectorDocument(1 << 20, 2024);
  return text;
}

// Detectors and stages of the parsed document: both readers must see the same.
size_t StagesOf(const qx::yajl::Node& root) {
  size_t stages = 0;
  const qx::yajl::Node detectors = root["detectors"];
  for (size_t i = 0; i < detectors.Length(); ++i) stages += detectors[i]["classifier"]["stages"].Length();
  return stages;
}

size_t StagesOf(const Json::Value& root) {
  size_t stages = 0;
  for (const Json::Value& detector : root["detectors"]) stages += detector["classifier"]["stages"].size();
  return stages;
}

size_t ExpectedStages() {
  const qx::yajl::Parser parser(Detector(), "detector");
  return StagesOf(parser.GetRoot());
}

void BM_ParseDetector_Ours(benchmark::State& state) {
  const std::string& text = Detector();
  const size_t expected = ExpectedStages();
  qx::yajl::Parser parser;
  for (auto _ : state) {
    parser.Parse(text, "detector");
    if (StagesOf(parser.GetRoot()) != expected) state.SkipWithError("wrong tree");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDetector_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseDetector_Jsoncpp(benchmark::State& state) {
  const std::string& text = Detector();
  const size_t expected = ExpectedStages();
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || StagesOf(root) != expected)
      state.SkipWithError("jsoncpp parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDetector_Jsoncpp)->Unit(benchmark::kMillisecond);

// A convolutional model of about 5 MB: float weights in most layers, integer-packed weights in
// some, as the model files in service carry them.
const std::string& Model() {
  static const std::string bytes = [] {
    pb::Recognizer model;
    auto* fe = model.mutable_featureextractor();
    fe->set_type(pb::Recognizer_FeatureExtractor_Type_GreyValue);
    fe->set_gridsizex(32);
    fe->set_gridsizey(64);
    model.set_outputpins("0123456789");
    uint32_t state = 1;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int l = 0; l < 12; ++l) {
      auto* layer = model.add_layers();
      layer->set_name("layer" + std::to_string(l));
      layer->set_type(l % 2 == 0 ? pb::Recognizer_NeuralNetworkLayer::Convolution
                                 : pb::Recognizer_NeuralNetworkLayer::FullyConnected);
      layer->mutable_weightsshape()->set_width(256);
      layer->mutable_weightsshape()->set_height(512);
      if (l % 3 == 2) {
        layer->set_integerdenominator(4096);
        for (int i = 0; i < 256 * 512; ++i) layer->add_integerpackedweights(static_cast<int32_t>(next() >> 20) - 2048);
      } else {
        for (int i = 0; i < 256 * 512; ++i) layer->add_weights(static_cast<float>(next() >> 8) / 16777216.0f - 0.5f);
      }
      for (int i = 0; i < 512; ++i) layer->add_bias(0.01f * static_cast<float>(i));
    }
    return model.SerializeAsString();
  }();
  return bytes;
}

void BM_ParseModel(benchmark::State& state) {
  const std::string& bytes = Model();
  for (auto _ : state) {
    pb::Recognizer model;
    if (!model.ParseFromString(bytes) || model.layers_size() != 12) state.SkipWithError("model parse failed");
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["model_mb"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_ParseModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
