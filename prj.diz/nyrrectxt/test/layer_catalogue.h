// Every layer kind for every numeric type it exists for (127 layers: ten kinds over the seven
// types, the quantised convolution and the 56 conversions), behind one runtime table, so that
// the size tests take kind and type as data. The layers are built for sizing: their forward pass
// and, where the kind has none yet, their configuration refuse with -3.
#ifndef NYRRECTXT_TEST_LAYER_CATALOGUE_H
#define NYRRECTXT_TEST_LAYER_CATALOGUE_H

#include <memory>
#include <string>
#include <vector>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/layer_shapes.h"

namespace nn_test {

enum class Kind {
  kFullyConnected,
  kNeuron,
  kConvolution,
  kPooling,
  kResponseNorm,
  kResponseNormMaps,
  kLSTM,
  kBLSTM,
  kConvert,
  kFastHough,
  kLocal
};

const char* KindName(Kind kind);

// The layer's members, as a Configure would set them; each kind takes the ones it has.
struct LayerSetup {
  int32_t inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0;
  int32_t inputChannels = 0, outputChannels = 0, applyStart = -1, applyEnd = -1;
  Perceptron::shapes::Size padding{0, 0}, filter{0, 0}, stride{1, 1}, window{0, 0}, totalPadding{0, 0};
  Perceptron::shapes::Size up{1, 1}, block{1, 1};
  int32_t channelsCount = 0, filtersCount = 0, groups = 1, paddingType = 1, angleRange = 0, functionCode = 0;
};

struct CatalogueEntry {
  Kind kind;
  std::string type;   // "Fixed16<9>", or "float -> fixed8_32i" for a conversion
  int element_bytes;  // of the layer's (source) type
  bool quantised;     // fixed8_32 or fixed8_32i (the conversion's source)
  std::unique_ptr<Perceptron::AbstractLayer> (*make)(const LayerSetup&);
};

const std::vector<CatalogueEntry>& Catalogue();
std::vector<const CatalogueEntry*> EntriesOf(Kind kind);

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_LAYER_CATALOGUE_H
