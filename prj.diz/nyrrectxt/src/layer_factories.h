// The three tables from which the network creates its layers by the model's codes: the layer of a
// kind for a numeric type, the conversion from one numeric type to another, and the converter in
// front of the 8-bit quantised convolution. The seven numeric types with creators are REAL32,
// FIXED16_11 .. FIXED16_7 and FIXED8_32; every other DataType value, and every value outside
// 0 .. 17, has none. A slot without a creator yields no object and allocates nothing; creation
// throws only std::bad_alloc.
//
// A kind whose configuration or forward pass the library does not hold yet is created as
// NotInLibrary<Layer>: its Configure copies the name and refuses with -3 and its Apply refuses
// with -3, so the network refuses every model that uses it. Such a kind is created as itself
// as soon as its class is complete; the tables need no change.
#ifndef NYRRECTXT_SRC_LAYER_FACTORIES_H
#define NYRRECTXT_SRC_LAYER_FACTORIES_H

#include <array>
#include <memory>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

using LayerCreator = std::unique_ptr<AbstractLayer> (*)();
using LayerFactory = std::unique_ptr<AbstractLayer> (*)(int dataType);

inline constexpr int kLayerKindCount = 9;  // NeuralNetworkLayer.Type values
inline constexpr int kDataTypeCount = 18;  // NeuralNetworkLayer.DataType values

template <class Layer>
class NotInLibrary final : public Layer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    if (layer.has_name()) this->name = layer.name();
    return NOT_IMPLEMENTED;
  }
  int Apply(void*, void*, void*, AbstractLayer::Info*, double) const override { return NOT_IMPLEMENTED; }
};

template <class Layer>
std::unique_ptr<AbstractLayer> MakeLayer() {
  if constexpr (std::is_abstract_v<Layer>) {
    return std::make_unique<NotInLibrary<Layer>>();
  } else {
    return std::make_unique<Layer>();
  }
}

// Indexed by the layer's Type: the factory takes the DataType.
extern const std::array<LayerFactory, kLayerKindCount> LayerFactories;
// Indexed by the source DataType (null for types without creators): the factory takes the
// target DataType and makes LayerConvert<From, To>.
extern const std::array<LayerFactory, kDataTypeCount> ConvertLayerFactories;
// Indexed by the source DataType (null for types without creators): LayerConvert<From, fixed8_32i>.
extern const std::array<LayerCreator, kDataTypeCount> QuantizedInputConverters;

// The tables looked up with range checks: null for a value outside a table or a slot without a
// creator.
std::unique_ptr<AbstractLayer> CreateLayer(int kind, int dataType);
std::unique_ptr<AbstractLayer> CreateConvertLayer(int from, int to);
std::unique_ptr<AbstractLayer> CreateQuantizedInputConverter(int from);
// The quantised convolution, which no table holds: the network builds it directly.
std::unique_ptr<AbstractLayer> CreateQuantizedConvolution();

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_FACTORIES_H
