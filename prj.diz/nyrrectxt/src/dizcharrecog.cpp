// The flat interface of the recogniser (contract in dizcharrecog.h): argument checks in the
// specified order, then the engine or session; no exception leaves a call.
#include "nyrrectxt/dizcharrecog.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "nyrimgprc/status-of-call.h"
#include "nyrrectxt/src/recognition_engine.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

using nyrimgprc::StatusOfCall;

namespace {

// Callers check the session for null first, because this dereferences it. A null result means the
// engine carries no alphabet, which the character calls below report as BAD_ARGS.
const OutputAlphabet* AlphabetOf(DizCharRecogSessionHandle session) { return session->engine().alphabet(); }

}  // namespace

// Parses the bytes into a temporary model and builds the engine from it. *out is written only
// after Build succeeds, so a failed call leaves the caller's pointer as it was. On success the
// caller owns the engine and hands it back through DizCharRecogDestroy.
int DizCharRecogCreateFromProtobuf(CharacterRecognitionEngine** out, const void* data, int32_t size) {
  if (out == nullptr || data == nullptr) return BAD_ARGS;
  // The stream's byte limit is size + 1, which must itself be an int.
  if (size < 0 || size == INT32_MAX) return BAD_ARGS;
  return StatusOfCall([&]() -> int {
    pb::Recognizer model;
    google::protobuf::io::CodedInputStream stream(static_cast<const uint8_t*>(data), size);
    // One byte beyond the data, so the limit never cuts the input short: 100 bytes get a limit of
    // 101, and an empty buffer a limit of 1.
    stream.SetTotalBytesLimit(size + 1);
    if (!model.ParseFromCodedStream(&stream)) return BAD_ARGS;
    // Held by a unique_ptr until the end, so a failed or throwing Build frees the half-made
    // engine.
    auto engine = std::make_unique<CharacterRecognitionEngine>();
    if (const int status = engine->Build(model); status < 0) return status;
    *out = engine.release();
    return NO_ERRORS;
  });
}

int DizCharRecogDestroy(CharacterRecognitionEngine** engine) {
  if (engine == nullptr || *engine == nullptr) return BAD_ARGS;
  // Sessions reach back into their engine through engine(), so deleting it under them would leave
  // them with a dangling reference. The refused engine stays intact and can be destroyed once its
  // sessions are gone.
  if ((*engine)->OpenSessions() > 0) return BAD_ARGS;
  delete *engine;
  *engine = nullptr;
  return NO_ERRORS;
}

// The caller owns the new session and must destroy it before the engine, which refuses to go while
// sessions are open.
int DizCharRecogCreateSession(CharacterRecognitionEngine* engine, DizCharRecogSessionHandle* out) {
  if (engine == nullptr || out == nullptr) return BAD_ARGS;
  return StatusOfCall([&]() -> int {
    std::unique_ptr<CharacterRecognitionSession> session = engine->SpawnSession();
    if (session == nullptr) return NO_MEMORY;
    *out = session.release();
    return NO_ERRORS;
  });
}

// Takes the address of the handle so that it can be cleared: a second call through the same
// variable then answers BAD_ARGS instead of deleting twice.
int DizCharRecogSessionDestroy(DizCharRecogSessionHandle* session) {
  if (session == nullptr || *session == nullptr) return BAD_ARGS;
  delete *session;
  *session = nullptr;
  return NO_ERRORS;
}

int DizCharRecogSessionGetVariantCount(DizCharRecogSessionHandle session) {
  if (session == nullptr || AlphabetOf(session) == nullptr) return BAD_ARGS;
  return AlphabetOf(session)->variantCount;
}

// Character codes and errors share the return value: 'A' comes back as 65, a negative value is a
// status. Valid indices run from 0 to variantCount - 1.
int DizCharRecogSessionGetOutputCharacter(DizCharRecogSessionHandle session, int32_t index) {
  if (session == nullptr || AlphabetOf(session) == nullptr) return BAD_ARGS;
  const OutputAlphabet& alphabet = *AlphabetOf(session);
  if (index < 0 || index >= alphabet.variantCount) return BAD_ARGS;
  return static_cast<int>(alphabet.characters[static_cast<size_t>(index)]);
}

// Needs no bound image, and the region is not compared with one here.
int DizCharRecogSessionGetMinimalBindingRegion(DizCharRecogSessionHandle session, const qx::rect2<int>* region,
                                               qx::rect2<int>* out) {
  if (session == nullptr || region == nullptr || out == nullptr) return BAD_ARGS;
  *out = session->GetMinimumBindingRegion(*region);
  return NO_ERRORS;
}

int DizCharRecogSessionBindImage(DizCharRecogSessionHandle session, const DizImg* image) {
  if (session == nullptr || image == nullptr) return BAD_ARGS;
  // Tested before the pixels: on an engine without feature extraction, an image without data
  // answers BAD_STATE, not BAD_ARGS.
  if (session->features() == nullptr) return BAD_STATE;
  if (image->data == nullptr) return BAD_ARGS;
  return StatusOfCall([&]() -> int { return session->features()->BindImage(image); });
}

// Only the two pointers are checked here; the cell's contents, the region and the parameter go to
// the session as they are.
int DizCharRecogSessionRecognize(DizOcrCell* cell, qx::rect2<int> region, DizCharRecogSessionHandle session,
                                 double parameter) {
  if (cell == nullptr || session == nullptr) return BAD_ARGS;
  return StatusOfCall([&]() -> int { return session->Recognize(cell, region, parameter); });
}

// The cell must not own an array yet, since its old pointer is overwritten without being freed.
// When memory runs out, the cell is left unchanged.
int AllocateDizOcrCell(DizOcrCell* cell, int32_t count) {
  if (cell == nullptr || count <= 0) return BAD_ARGS;
  // Zeroed memory, so every variant starts with defined contents. It comes from calloc and must
  // therefore go back through std::free, as FreeDizOcrCell does, never through delete[].
  auto* variants = static_cast<DizOcrVariant*>(std::calloc(static_cast<size_t>(count), sizeof(DizOcrVariant)));
  if (variants == nullptr) return NO_MEMORY;
  cell->variants = variants;
  cell->count = count;
  return NO_ERRORS;
}

int FreeDizOcrCell(DizOcrCell* cell) {
  if (cell == nullptr) return BAD_ARGS;
  // Freeing a null pointer does nothing, so a cell without variants is accepted.
  std::free(cell->variants);
  // Cleared so that a second call, or a recognition into the freed cell, finds nothing to use.
  cell->variants = nullptr;
  return NO_ERRORS;
}

// Requires out->values to be null, so that an array the record still owns is not lost. The record
// is filled only after the features are computed and copied; a failure before that leaves it
// untouched.
int DizCharRecogSessionExtractAndVectorizeFeatures(DizFeaturesVector* out, const qx::rect2<int>* region,
                                                   DizCharRecogSessionHandle session) {
  if (out == nullptr || region == nullptr || session == nullptr || out->values != nullptr) return BAD_ARGS;
  if (session->features() == nullptr) return BAD_STATE;
  return StatusOfCall([&]() -> int {
    std::vector<float> features;
    if (const int status = session->features()->ComputeFeatures(*region, features, session->engine().vectorization());
        status < 0)
      return status;
    // The vector's own buffer cannot be handed over, so the values move to a new[] array that
    // DizCharRecogFreeFeaturesVector can delete.
    auto values = std::make_unique<float[]>(features.size());
    std::copy(features.begin(), features.end(), values.get());
    out->values = values.release();
    out->count = static_cast<int32_t>(features.size());
    return NO_ERRORS;
  });
}

// Runs layers first to last on a caller-supplied vector, sizing the result before the run. The
// result array belongs to the out record and is released by DizCharRecogFreeFeaturesVector.
int DizCharRecogSessionApplyLayersToFeaturesVector(DizFeaturesVector* out, const DizFeaturesVector* in, int32_t first,
                                                   int32_t last, DizCharRecogSessionHandle session,
                                                   DizRecogLayerInfo::AdditionalInfo* info, double parameter) {
  if (session == nullptr || out == nullptr || in == nullptr || out->values != nullptr || in->values == nullptr)
    return BAD_ARGS;
  const Perceptron::MultiLayerPerceptron* network = session->engine().network();
  if (network == nullptr) return BAD_STATE;
  return StatusOfCall([&]() -> int {
    int64_t expected = network->GetInputVectorSizeOfLayer(first, nullptr);
    const int join = network->GetLayerToAdd();
    if (join >= first && join >= last) expected += network->GetAdditionalInputVectorSize();
    // Without layer info the input must have exactly the expected length. With it, the input may
    // have another shape, so only a negative count is refused here and the size query below judges
    // the rest.
    if (info == nullptr && in->count != expected) return BAD_ARGS;
    if (in->count < 0) return BAD_ARGS;
    const int announced = network->GetOutputVectorSizeOfLayers(first, last, info);
    if (announced <= 0) return BAD_ARGS;
    // Layers accept inputs of other shapes than their configured ones, so the run may produce
    // more values than the last layer announces: the record holds whichever is larger, the
    // announced length keeping zeros after a shorter result.
    const int produced = network->GetRunOutputVectorSize(first, last, in->count, info);
    if (produced < 0) return BAD_ARGS;
    // With 10 announced and 12 produced the record holds 12 values; with 10 announced and 8
    // produced it holds 10, the last two staying zero.
    const int length = std::max(announced, produced);
    out->values = new float[static_cast<size_t>(length)]();
    out->count = length;
    // The array length goes along as the last argument, and any non-negative status is reported as
    // plain NO_ERRORS.
    const int status =
        network->ApplyLayers(first, last, in->values, out->values, in->count, info, parameter, length);
    return status < 0 ? status : NO_ERRORS;
  });
}

// Turns raw network outputs into character variants. The cell needs exactly variantCount entries,
// which AllocateDizOcrCell provides when given the result of DizCharRecogSessionGetVariantCount.
int DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(DizOcrCell* cell, const DizFeaturesVector* outputs,
                                                           DizCharRecogSessionHandle session) {
  if (session == nullptr || outputs == nullptr || outputs->values == nullptr || cell == nullptr) return BAD_ARGS;
  const OutputAlphabet* alphabet = AlphabetOf(session);
  if (alphabet == nullptr || cell->count != alphabet->variantCount) return BAD_ARGS;
  // Catches a cell that went through FreeDizOcrCell, whose variants are null whatever its count
  // says.
  if (cell->count > 0 && cell->variants == nullptr) return BAD_ARGS;
  // The sign is tested first, because a negative count cast to size_t would become a huge number.
  // The outputs are measured against the character list, the cell against variantCount.
  if (outputs->count < 0 || static_cast<size_t>(outputs->count) != alphabet->characters.size()) return BAD_ARGS;
  // So low that every output, however negative, replaces it.
  session->FillCell(cell, outputs->values, -1e30);
  return NO_ERRORS;
}

// Resetting the record makes it usable as an output again, since the calls that fill one refuse a
// non-null values pointer.
int DizCharRecogFreeFeaturesVector(DizFeaturesVector* vector) {
  if (vector == nullptr) return BAD_ARGS;
  delete[] vector->values;
  vector->values = nullptr;
  vector->count = 0;
  return NO_ERRORS;
}

// Describes each layer of the network in an array the caller releases with
// DizCharRecogFreeLayersInfo. The record must arrive with null layers and is written only once all
// layers are described.
int DizCharRecogSessionGetLayersInfo(DizRecogLayersInfo* out, DizCharRecogSessionHandle session) {
  if (out == nullptr || session == nullptr || out->layers != nullptr) return BAD_ARGS;
  const Perceptron::MultiLayerPerceptron* network = session->engine().network();
  if (network == nullptr) return BAD_STATE;
  return StatusOfCall([&]() -> int {
    const int count = network->GetNumberOfLayers();
    // Value-initialised: a layer writes only the fields of its kind into its shape record.
    auto layers = std::make_unique<DizRecogLayerInfo[]>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      DizRecogLayerInfo& record = layers[static_cast<size_t>(i)];
      record.layerType = network->GetLayerType(i);
      // Null stands for no additional info, so both sizes are asked for without a caller-supplied
      // shape.
      record.inputVectorSize = network->GetInputVectorSizeOfLayer(i, nullptr);
      record.outputVectorSize = network->GetOutputVectorSizeOfLayer(i, nullptr);
      network->FillAdditionalInfoForLayer(record.info, i);
    }
    out->layers = layers.release();
    out->count = count;
    return NO_ERRORS;
  });
}

// Deleting a null array is harmless, so an empty record is accepted; the cleared one can be passed
// to DizCharRecogSessionGetLayersInfo again.
int DizCharRecogFreeLayersInfo(DizRecogLayersInfo* info) {
  if (info == nullptr) return BAD_ARGS;
  delete[] info->layers;
  info->layers = nullptr;
  info->count = 0;
  return NO_ERRORS;
}
