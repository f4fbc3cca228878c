// MultiLayerPerceptron: the chain of layers of a model, with a conversion layer wherever the
// numeric type changes, its vector sizes, and its runs on float vectors.
//
// Configure builds the chain once (a second call destroys the earlier chain first). It returns
// 0; -1 for a layer without Type, a layer whose output size cannot be found, a negative
// AdditionalIn, or a chain whose run would size a vector or scratch buffer negative or beyond
// the limits of size_limits.h or apply a layer to a range outside the vector that reaches it;
// -3 for a kind or numeric type without a creator; -4 for no layers or no real layer with a
// non-negative input size or applyEnd; a layer's negative Configure status; -2 when memory runs
// out. No exception leaves it (nor Simulate and ApplyLayers).
//
// Runs (Simulate, ApplyLayers) hold one scratch block per call for the two work vectors, in which
// the layers take turns to read and write, and the layers' scratch. They are sized from the
// shape record that the run really passes through the layers, never below the figures of
// GetMaxVectorSizeOfLayers and GetBufferSizeForLayers. A layer with an apply range works on
// the vector from applyStart on (offsets count floats) and the values outside its range pass
// through unchanged. Indices outside the chain give -1, as do the size queries for them.
#ifndef NYRRECTXT_SRC_MULTILAYER_PERCEPTRON_H
#define NYRRECTXT_SRC_MULTILAYER_PERCEPTRON_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nyrrectxt/src/abstract_layer.h"
#include "stopwatch/dizstopwatch.h"

namespace pb {
class Recognizer;
}

namespace Perceptron {

extern DizStopwatch gsw_MLP_Configure;
extern DizStopwatch gsw_MLP_Simulate;

class MultiLayerPerceptron {
 public:
  using Info = DizRecogLayerInfo::AdditionalInfo;

  MultiLayerPerceptron() = default;
  MultiLayerPerceptron(const MultiLayerPerceptron&) = delete;
  MultiLayerPerceptron& operator=(const MultiLayerPerceptron&) = delete;
  ~MultiLayerPerceptron();

  // `text` is handed to every layer's Configure.
  int Configure(const pb::Recognizer& model, const std::string& text);

  // Runs the whole chain on `input`; `output` gets the last layer's output. -1 without output;
  // `parameter` goes to every layer's Apply.
  int Simulate(const std::vector<float>& input, std::vector<float>* output, double parameter) const;
  // Runs layers first .. last on the first inputLength values of input; output receives the
  // values that the run produces, GetRunOutputVectorSize(first, last, inputLength, shape) of
  // them. With a shape record every layer works on its whole input and the record is advanced
  // in place; first > last copies the input. With outputCapacity >= 0 a run that would produce
  // more values than that is refused with -1 and output is not written.
  int ApplyLayers(int first, int last, const float* input, float* output, int inputLength, Info* shape,
                  double parameter, int outputCapacity = -1) const;
  int ApplyLayer(int index, void* input, void* output, void* buffer, Info* shape, double parameter) const;

  int GetInputVectorSize() const { return inputVectorSize_; }
  int GetOutputVectorSize() const { return outputVectorSize_; }
  int GetLargestVectorSize() const { return largestVectorSize_; }
  int GetAdditionalInputVectorSize() const { return additionalInputs_; }
  int GetLayerToAdd() const { return layerToAdd_; }
  int GetNumberOfLayers() const { return static_cast<int>(layers_.size()); }
  int GetLayerType(int index) const;
  // The layer's own view of its input (FillAdditionalInfo); 0, or -1 for a bad index.
  int FillAdditionalInfoForLayer(Info& shape, int index) const;
  int GetInputVectorSizeOfLayer(int index, Info* shape) const;
  int GetOutputVectorSizeOfLayer(int index, Info* shape) const;
  int GetOutputVectorSizeOfLayers(int first, int last, Info* shape) const;
  // The number of values that ApplyLayers with the same arguments writes: the output of layer
  // last under the record as the run passes it through the layers. Without a record layers
  // that receive another shape than their configured one produce other counts than
  // GetOutputVectorSizeOfLayers announces. -1 when the run is not possible.
  int GetRunOutputVectorSize(int first, int last, int inputLength, const Info* shape) const;
  int GetMaxVectorSizeOfLayers(int first, int last, int length, Info* shape) const;
  int GetBufferSizeForLayers(int first, int last, Info* shape) const;
  // The layer object (null for a bad index), for callers that inspect the chain.
  const AbstractLayer* Layer(int index) const;

 private:
  struct RunSizes;
  bool ValidIndex(int index) const { return index >= 0 && index < GetNumberOfLayers(); }
  int ConfigureChain(const pb::Recognizer& model, const std::string& text);
  int SizeChain();
  int PlanRun(int first, int last, int length, const Info& start, bool wholeOnly, RunSizes& sizes) const;
  Info RunStart(int first, int last, const Info* caller) const;
  int Run(int first, int last, const float* input, int length, Info* caller, double parameter,
          std::vector<float>* vector_output, float* output, int64_t capacity) const;

  int inputVectorSize_ = -1;
  int outputVectorSize_ = -1;
  int largestVectorSize_ = -2;
  int additionalInputs_ = 0;
  int layerToAdd_ = -1;
  std::vector<std::unique_ptr<AbstractLayer>> layers_;
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_MULTILAYER_PERCEPTRON_H
