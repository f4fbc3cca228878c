/*
 * Turns the integer codes of a model into layer objects through constant tables of function
 * pointers. A table slot fixes one half of the choice, the layer kind or the source type, and
 * OfType then turns the run-time DataType into a compile-time scalar for the maker it was given.
 * The lookups check only the code that indexes a table; the second code needs no check, because
 * the switch in OfType answers null for values it does not list. The caller owns the layer
 * returned.
 */
#include "nyrrectxt/src/layer_factories.h"

#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_fht.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/src/layer_local.h"
#include "nyrrectxt/src/layer_neuron.h"
#include "nyrrectxt/src/layer_pooling.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"

namespace Perceptron {
namespace {

using Proto = pb::Recognizer_NeuralNetworkLayer;

// Makers of one layer class template for a numeric type T.
template <template <LayerScalar> class Layer>
struct KindMaker {
  template <LayerScalar T>
  static std::unique_ptr<AbstractLayer> Make() {
    return MakeLayer<Layer<T>>();
  }
};

// From is bound by the struct and To is left to Make, which gives this maker the one-parameter
// form that OfType expects.
template <LayerScalar From>
struct ConvertMaker {
  template <LayerScalar To>
  static std::unique_ptr<AbstractLayer> Make() {
    return MakeLayer<LayerConvert<From, To>>();
  }
};

// The creator for the DataType value, for the seven types that have creators.
template <class Maker>
std::unique_ptr<AbstractLayer> OfType(int dataType) {
  switch (dataType) {
    case Proto::REAL32: return Maker::template Make<float>();
    case Proto::FIXED16_11: return Maker::template Make<Fixed16<11>>();
    case Proto::FIXED16_10: return Maker::template Make<Fixed16<10>>();
    case Proto::FIXED16_9: return Maker::template Make<Fixed16<9>>();
    case Proto::FIXED16_8: return Maker::template Make<Fixed16<8>>();
    case Proto::FIXED16_7: return Maker::template Make<Fixed16<7>>();
    case Proto::FIXED8_32: return Maker::template Make<fixed8_32>();
    // Also takes negative and oversized codes, so callers may pass a DataType straight from the
    // model.
    default: return nullptr;
  }
}

// Binds the source type, leaving plain functions whose addresses fit the tables. For REAL32 to
// FIXED8_32, the REAL32 slot holds ConvertFrom<float>::Create, which reaches LayerConvert<float,
// fixed8_32> through OfType.
template <LayerScalar From>
struct ConvertFrom {
  static std::unique_ptr<AbstractLayer> Create(int to) { return OfType<ConvertMaker<From>>(to); }
  // The target fixed8_32i has no case in OfType, hence a separate creator without an argument.
  static std::unique_ptr<AbstractLayer> CreateQuantizedInput() { return MakeLayer<LayerConvert<From, fixed8_32i>>(); }
};

// KindMaker takes a template with a single LayerScalar parameter; the alias presents
// LayerConvolution in that form.
template <LayerScalar T>
using Convolution = LayerConvolution<T>;

constexpr std::array<LayerFactory, kDataTypeCount> MakeConvertTable() {
  // The braces set every slot to null; seven are filled below and the other eleven stay null,
  // which the lookup tests before calling.
  std::array<LayerFactory, kDataTypeCount> table{};
  table[Proto::REAL32] = &ConvertFrom<float>::Create;
  table[Proto::FIXED16_11] = &ConvertFrom<Fixed16<11>>::Create;
  table[Proto::FIXED16_10] = &ConvertFrom<Fixed16<10>>::Create;
  table[Proto::FIXED16_9] = &ConvertFrom<Fixed16<9>>::Create;
  table[Proto::FIXED16_8] = &ConvertFrom<Fixed16<8>>::Create;
  table[Proto::FIXED16_7] = &ConvertFrom<Fixed16<7>>::Create;
  table[Proto::FIXED8_32] = &ConvertFrom<fixed8_32>::Create;
  return table;
}

constexpr std::array<LayerCreator, kDataTypeCount> MakeQuantizedInputTable() {
  std::array<LayerCreator, kDataTypeCount> table{};
  table[Proto::REAL32] = &ConvertFrom<float>::CreateQuantizedInput;
  table[Proto::FIXED16_11] = &ConvertFrom<Fixed16<11>>::CreateQuantizedInput;
  table[Proto::FIXED16_10] = &ConvertFrom<Fixed16<10>>::CreateQuantizedInput;
  table[Proto::FIXED16_9] = &ConvertFrom<Fixed16<9>>::CreateQuantizedInput;
  table[Proto::FIXED16_8] = &ConvertFrom<Fixed16<8>>::CreateQuantizedInput;
  table[Proto::FIXED16_7] = &ConvertFrom<Fixed16<7>>::CreateQuantizedInput;
  table[Proto::FIXED8_32] = &ConvertFrom<fixed8_32>::CreateQuantizedInput;
  return table;
}

}  // namespace

// The position is the Type code, so an entry must not be moved. CreateLayer calls the slot without
// a null test, and a shorter list would still compile with null slots at its end, so
// kLayerKindCount and the list must grow together.
const std::array<LayerFactory, kLayerKindCount> LayerFactories = {
    &OfType<KindMaker<LayerFullyConnected>>,                   // FullyConnected
    &OfType<KindMaker<LayerNeuron>>,                           // Neuron
    &OfType<KindMaker<Convolution>>,                           // Convolution
    &OfType<KindMaker<LayerPooling>>,                          // Pooling
    &OfType<KindMaker<LayerResponseNormalization>>,            // ResponseNormalization
    &OfType<KindMaker<LayerBidirectionalLSTM>>,                // BidirectionalLSTM
    &OfType<KindMaker<LayerResponseNormalizationAcrossMaps>>,  // ResponseNormalizationAcrossMaps
    &OfType<KindMaker<LayerFastHough>>,                        // FastHough
    &OfType<KindMaker<LayerLocal>>,                            // Local
};

const std::array<LayerFactory, kDataTypeCount> ConvertLayerFactories = MakeConvertTable();
const std::array<LayerCreator, kDataTypeCount> QuantizedInputConverters = MakeQuantizedInputTable();

std::unique_ptr<AbstractLayer> CreateLayer(int kind, int dataType) {
  // Tested before the cast, since a negative kind would become a huge index.
  if (kind < 0 || kind >= kLayerKindCount) return nullptr;
  return LayerFactories[static_cast<size_t>(kind)](dataType);
}

std::unique_ptr<AbstractLayer> CreateConvertLayer(int from, int to) {
  if (from < 0 || from >= kDataTypeCount) return nullptr;
  // Two kinds of null result meet here: an empty slot for the source type, and a factory that
  // finds no creator for the target.
  const LayerFactory factory = ConvertLayerFactories[static_cast<size_t>(from)];
  return factory == nullptr ? nullptr : factory(to);
}

std::unique_ptr<AbstractLayer> CreateQuantizedInputConverter(int from) {
  if (from < 0 || from >= kDataTypeCount) return nullptr;
  const LayerCreator creator = QuantizedInputConverters[static_cast<size_t>(from)];
  return creator == nullptr ? nullptr : creator();
}

std::unique_ptr<AbstractLayer> CreateQuantizedConvolution() { return MakeLayer<LayerConvolution<fixed8_32i>>(); }

}  // namespace Perceptron
