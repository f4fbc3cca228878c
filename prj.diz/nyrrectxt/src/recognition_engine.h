// The recogniser engine behind the flat interface (dizcharrecog.h): its feature engine, network
// and output alphabet, and the sessions that work on bound images.
//
// Build() takes a parsed model and checks that the parts fit (features into the network, one
// output per character); an engine is never changed afterwards. Sessions keep their feature and
// output vectors between recognitions, so a recognition allocates nothing once they have grown.
#ifndef NYRRECTXT_SRC_RECOGNITION_ENGINE_H
#define NYRRECTXT_SRC_RECOGNITION_ENGINE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/feature_engine.h"
#include "nyrrectxt/src/multilayer_perceptron.h"

namespace pb {
class Recognizer;
}

static_assert(sizeof(wchar_t) == 4, "the alphabet keeps one UTF-16 code unit per 32-bit element");

// The characters of the network's outputs and the variant each output feeds: variants are the
// distinct characters, numbered in order of first appearance.
struct OutputAlphabet {
  std::wstring characters;         // one UTF-16 code unit per output
  std::vector<int32_t> variantOf;  // per output
  int32_t variantCount = -1;

  // Decodes UTF-8 text (utfcpp's checked conversion) and numbers the variants; 0, or -1 for text
  // that is not valid UTF-8. The alphabet is unchanged on failure.
  int Build(const std::string& utf8);
};

class CharacterRecognitionEngine {
 public:
  CharacterRecognitionEngine() = default;
  CharacterRecognitionEngine(const CharacterRecognitionEngine&) = delete;
  CharacterRecognitionEngine& operator=(const CharacterRecognitionEngine&) = delete;

  // 0, -1 for a model whose parts are missing or do not fit, the network's negative code.
  int Build(const pb::Recognizer& model);
  // A session with its own feature session; null when none can be made.
  std::unique_ptr<CharacterRecognitionSession> SpawnSession();

  const FeatureComputingEngineInterface* features() const { return featureEngine_.get(); }
  const Perceptron::MultiLayerPerceptron* network() const { return network_.get(); }
  const OutputAlphabet* alphabet() const { return alphabet_.get(); }
  FeatureVectorizationMode vectorization() const { return static_cast<FeatureVectorizationMode>(vectorization_); }
  int OpenSessions() const { return openSessions_.load(); }

 private:
  friend class CharacterRecognitionSession;

  std::unique_ptr<FeatureComputingEngineInterface> featureEngine_;
  std::unique_ptr<Perceptron::MultiLayerPerceptron> network_;
  std::unique_ptr<OutputAlphabet> alphabet_;
  int32_t vectorization_ = FVM_INTERLEAVED;
  // Sessions hold a pointer to their engine: it is not destroyed while any is open. Sessions of
  // one engine may be made and destroyed on several threads.
  std::atomic<int> openSessions_{0};
};

class CharacterRecognitionSession {
 public:
  CharacterRecognitionSession(CharacterRecognitionEngine& engine,
                              std::unique_ptr<FeatureComputingSessionInterface> features);
  ~CharacterRecognitionSession();
  CharacterRecognitionSession(const CharacterRecognitionSession&) = delete;
  CharacterRecognitionSession& operator=(const CharacterRecognitionSession&) = delete;

  const CharacterRecognitionEngine& engine() const { return engine_; }
  FeatureComputingSessionInterface* features() const { return features_.get(); }
  qx::rect2<int> GetMinimumBindingRegion(const qx::rect2<int>& region) const;

  int Recognize(DizOcrCell* cell, const qx::rect2<int>& region, double parameter);
  // The variants of `cell` from an output vector, each confidence starting from `floor`.
  void FillCell(DizOcrCell* cell, const float* outputs, double floor) const;

 private:
  CharacterRecognitionEngine& engine_;
  std::unique_ptr<FeatureComputingSessionInterface> features_;
  std::vector<float> featureVector_;
  std::vector<float> outputVector_;
};

#endif  // NYRRECTXT_SRC_RECOGNITION_ENGINE_H
