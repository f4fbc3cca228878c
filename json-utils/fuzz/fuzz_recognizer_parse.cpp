// libFuzzer target for the model file message: the input is parsed as a pb.Recognizer the way
// model files are read (the checking parse); a parsed message is read through its accessors and
// must serialise to bytes that parse again to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads what the recogniser and the network read, so that every accessor of a parsed layer runs.
int64_t Touch(const pb::Recognizer& r) {
  int64_t sum = 0;
  const auto add = [&sum](int64_t v) { sum += v; };
  add(r.featurevectorization());
  add(static_cast<int64_t>(r.outputpins().size()));
  add(r.usefixed16());
  const auto& fe = r.featureextractor();
  for (int64_t v : {int64_t{fe.type()}, int64_t{fe.gridsizex()}, int64_t{fe.gridsizey()}, int64_t{fe.mappingmode()},
                    int64_t{fe.additionalin()}, int64_t{fe.layertoadd()}, int64_t{fe.normalizedwidth()},
                    int64_t{fe.normalizedheight()}, int64_t{fe.subtractmedian()}})
    add(v);
  for (const auto& layer : r.layers()) {
    Require(pb::Recognizer_NeuralNetworkLayer_Type_IsValid(layer.type()));
    Require(pb::Recognizer_NeuralNetworkLayer_DataType_IsValid(layer.usedatatype()));
    for (int64_t v : {int64_t{layer.channelscount()}, int64_t{layer.filterscount()}, int64_t{layer.groups()},
                      int64_t{layer.applystart()}, int64_t{layer.applyend()}, int64_t{layer.function()},
                      int64_t{layer.poolingtype()}, int64_t{layer.poolingpaddingtype()},
                      int64_t{layer.integerdenominator()}, int64_t{layer.weights_size()}, int64_t{layer.bias_size()},
                      int64_t{layer.integerpackedweights_size()}})
      add(v);
    add(static_cast<int64_t>(layer.name().size() + layer.packedweights().size()));
    for (const auto* size : {&layer.paddingsize(), &layer.stridesize(), &layer.dimsize(), &layer.filtersize(),
                             &layer.windowsize(), &layer.weightsshape(), &layer.blocksize(), &layer.upsize()}) {
      add(size->width());
      add(size->height());
    }
    for (int32_t w : layer.integerpackedweights()) add(w);
  }
  for (const auto& shift : r.shifter().shifts()) {
    add(shift.dx());
    add(shift.dy());
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pb::Recognizer message;
  if (!message.ParseFromArray(data, static_cast<int>(size))) return 0;
  Require(message.IsInitialized());
  (void)Touch(message);
  const std::string bytes = message.SerializeAsString();
  pb::Recognizer again;
  Require(again.ParseFromString(bytes));
  Require(again.SerializeAsString() == bytes);
  return 0;
}
