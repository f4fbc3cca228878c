// CharacterRecognitionEngine and CharacterRecognitionSession (contract in recognition_engine.h and
// dizcharrecog.h).
#include "nyrrectxt/src/recognition_engine.h"

#include <cstdint>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

using Model = pb::Recognizer;

}  // namespace

// The parts are made in the order in which they are needed: feature engine, network, alphabet,
// then the size check that compares the first two. Each is stored as it succeeds and a failing
// return leaves the earlier ones in place, so only NO_ERRORS marks a complete engine.
int CharacterRecognitionEngine::Build(const Model& model) {
  if (!model.has_featureextractor()) return BAD_ARGS;
  featureEngine_ = CreateFeatureComputingEngine(model.featureextractor());
  if (featureEngine_ == nullptr) return BAD_ARGS;

  network_ = std::make_unique<Perceptron::MultiLayerPerceptron>();
  // Only a negative status is a failure, and it is handed on unchanged so that the caller can tell
  // the network's codes apart.
  if (const int status = network_->Configure(model, "/dev/null"); status < 0) return status;

  if (!model.has_outputpins()) return BAD_ARGS;
  auto alphabet = std::make_unique<OutputAlphabet>();
  // Decoding fills a local object first, so alphabet_ stays null after bad text and Recognize then
  // answers BAD_ARGS.
  if (alphabet->Build(model.outputpins()) < 0) return BAD_ARGS;
  alphabet_ = std::move(alphabet);

  // The enumeration's default (value 0) is DEINTERLEAVED, but a model without the field asks for
  // interleaved features: presence decides, not the value read.
  if (!model.has_featurevectorization() || model.featurevectorization() == Model::INTERLEAVED) {
    vectorization_ = FVM_INTERLEAVED;
  } else if (model.featurevectorization() == Model::DEINTERLEAVED) {
    vectorization_ = FVM_DEINTERLEAVED;
  } else {
    return BAD_ARGS;
  }

  const DizImg prototype = featureEngine_->GetFeaturesPrototype();
  // Widening the first factor makes the whole product 64-bit. Additional inputs count only when
  // GetLayerToAdd() is 0: an 8 x 64 prototype with 1 channel gives 512, and with 4 additional
  // inputs the network must then take 516, otherwise 512.
  int64_t inputs = int64_t{prototype.width} * prototype.height * prototype.channels;
  if (network_->GetLayerToAdd() == 0) inputs += network_->GetAdditionalInputVectorSize();
  if (inputs != network_->GetInputVectorSize()) return BAD_ARGS;
  return NO_ERRORS;
}

// The new session owns the feature session but only refers to this engine, which must therefore
// outlive it.
std::unique_ptr<CharacterRecognitionSession> CharacterRecognitionEngine::SpawnSession() {
  if (featureEngine_ == nullptr) return nullptr;
  std::unique_ptr<FeatureComputingSessionInterface> features = featureEngine_->SpawnFeatureComputingSession();
  if (features == nullptr) return nullptr;
  return std::make_unique<CharacterRecognitionSession>(*this, std::move(features));
}

CharacterRecognitionSession::CharacterRecognitionSession(CharacterRecognitionEngine& engine,
                                                         std::unique_ptr<FeatureComputingSessionInterface> features)
    : engine_(engine), features_(std::move(features)) {
  ++engine_.openSessions_;
}

CharacterRecognitionSession::~CharacterRecognitionSession() {
  // The feature session goes before the count drops, so a count of 0 means that no session still
  // holds one.
  features_.reset();
  --engine_.openSessions_;
}

qx::rect2<int> CharacterRecognitionSession::GetMinimumBindingRegion(const qx::rect2<int>& region) const {
  static const qx::rect2<int> kUnknown{-1, -1, -1, -1};
  const FeatureComputingEngineInterface* features = engine_.features();
  return features == nullptr ? kUnknown : features->GetMinimunBindingRegion(region);
}

// Everything that can fail comes before FillCell, so the cell is untouched whenever an error is
// returned.
int CharacterRecognitionSession::Recognize(DizOcrCell* cell, const qx::rect2<int>& region, double parameter) {
  const OutputAlphabet* alphabet = engine_.alphabet();
  if (cell == nullptr || alphabet == nullptr || cell->count != alphabet->variantCount) return BAD_ARGS;
  if (cell->count > 0 && cell->variants == nullptr) return BAD_ARGS;
  const Perceptron::MultiLayerPerceptron* network = engine_.network();
  if (network == nullptr || features_ == nullptr) return BAD_STATE;
  if (const int status = features_->ComputeFeatures(region, featureVector_, engine_.vectorization()); status < 0)
    return status;
  if (const int status = network->Simulate(featureVector_, &outputVector_, parameter); status < 0) return status;
  // FillCell reads one output per alphabet character, so a shorter vector would be read past its
  // end.
  if (outputVector_.size() != alphabet->characters.size()) return BAD_ARGS;
  FillCell(cell, outputVector_.data(), 0.0);
  return NO_ERRORS;
}

// Each variant gets the largest output among its characters, but at least `floor`. For the
// characters "ABA" with outputs 0.2, 0.7, 0.5 variantOf is 0, 1, 0, so A ends at 0.5 and B at 0.7.
// The cell needs room for variantCount variants.
void CharacterRecognitionSession::FillCell(DizOcrCell* cell, const float* outputs, double floor) const {
  const OutputAlphabet& alphabet = *engine_.alphabet();
  for (int32_t v = 0; v < cell->count; ++v) cell->variants[v].confidence = floor;
  for (size_t i = 0; i < alphabet.characters.size(); ++i) {
    DizOcrVariant& variant = cell->variants[alphabet.variantOf[i]];
    variant.character = static_cast<int32_t>(alphabet.characters[i]);
    // A stored NaN does not last: the comparison with it is false, so the next output of the same
    // character replaces it.
    const double output = outputs[i];
    // "Unless the current confidence is greater": a NaN output is taken as it comes.
    if (!(variant.confidence > output)) variant.confidence = output;
  }
}
