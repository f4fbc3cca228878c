// Layers without their forward pass, for the tests of what precedes it: Apply refuses with -3,
// and SizingOnly also refuses Configure for kinds whose configuration is built elsewhere.
#ifndef NYRRECTXT_TEST_LAYER_DOUBLES_H
#define NYRRECTXT_TEST_LAYER_DOUBLES_H

#include <string>

#include "nyrrectxt/src/abstract_layer.h"

namespace nn_test {

template <class Layer>
class WithoutForwardPass : public Layer {
 public:
  int Apply(void*, void*, void*, Perceptron::AbstractLayer::Info*, double) const override { return NOT_IMPLEMENTED; }
};

template <class Layer>
class SizingOnly final : public WithoutForwardPass<Layer> {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer&, const std::string&) override { return NOT_IMPLEMENTED; }
};

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_LAYER_DOUBLES_H
