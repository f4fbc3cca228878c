/*
 * Builds a chain of layers from a protobuf model and runs float vectors through it. Configure
 * appends the layers, with conversions between differing data types, settles their shapes and
 * makes a trial plan of a full run. Simulate and ApplyLayers both end in Run, which has PlanRun
 * size the memory first and then passes the data from layer to layer between two work vectors. A
 * shape record travels along with the data, and PlanRun and Run have to step it in the same way,
 * because the vectors are sized from the plan. The layers have to be configured before anything is
 * run.
 */
#include "nyrrectxt/src/multilayer_perceptron.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/layer_factories.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/size_limits.h"

namespace Perceptron {

DizStopwatch gsw_MLP_Configure("gsw_MLP_Configure", __FILE__, __LINE__, "");
// Shared by Simulate and ApplyLayers, so its figure covers both ways into Run.
DizStopwatch gsw_MLP_Simulate("gsw_MLP_Simulate", __FILE__, __LINE__, "");

namespace {

using Proto = pb::Recognizer_NeuralNetworkLayer;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Clears the record byte by byte, which is valid only while Info stays a trivially copyable
// struct.
Info Zeroed() {
  Info info;
  std::memset(&info, 0, sizeof info);
  return info;
}

// Moves the record from a layer's output to the next layer's input. The output fields and
// everything else in it keep the values the last layer left.
void Advance(Info& info) {
  info.inputWidth = info.outputWidth;
  info.inputHeight = info.outputHeight;
  info.inputChannels = info.outputChannels;
}

// Input and output get the same shape, which suits a conversion and any layer that takes its shape
// from a neighbour.
void SetShape(AbstractLayer& layer, int32_t width, int32_t height, int32_t channels) {
  layer.inputWidth = layer.outputWidth = width;
  layer.inputHeight = layer.outputHeight = height;
  layer.inputChannels = layer.outputChannels = channels;
}

// Takes 64 bits so that sums can be tested before they are narrowed to int. The -1 of a refused
// size fails here as well.
bool VectorSizeOk(int64_t n) { return n >= 0 && n <= kMaxVectorElements; }
bool BufferSizeOk(int64_t n) { return n >= 0 && n <= kMaxBufferBytes; }

constexpr size_t kBlockAlignment = 64;
// Rounds up to a multiple of 64: 100 becomes 128, and 0 stays 0. The count must not be negative,
// since the cast would turn it into a huge size.
size_t AlignedBytes(int64_t bytes) {
  return (static_cast<size_t>(bytes) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

}  // namespace

// PlanRun fills this only when the whole plan succeeds; after a failure the members keep their
// former values.
struct MultiLayerPerceptron::RunSizes {
  int64_t working = 0;  // floats of each work vector
  int64_t scratch = 0;  // bytes of the layers' scratch
  int64_t output = 0;   // values of the run's result
};

MultiLayerPerceptron::~MultiLayerPerceptron() = default;

// Turns the listed exceptions into status codes; others pass through to the caller.
// std::invalid_argument needs its own handler because it derives from std::logic_error. After a
// failure the layers appended so far remain in layers_, so the status has to be checked before a
// run.
int MultiLayerPerceptron::Configure(const pb::Recognizer& model, const std::string& text) {
  const DizStopwatchControl timing(gsw_MLP_Configure);
  try {
    return ConfigureChain(model, text);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  } catch (const std::invalid_argument&) {
    return BAD_ARGS;
  } catch (const std::runtime_error&) {
    return BAD_ARGS;
  }
}

int MultiLayerPerceptron::ConfigureChain(const pb::Recognizer& model, const std::string& text) {
  const auto& extractor = model.featureextractor();
  // A field that the model leaves out does not touch the member, which keeps the value it had.
  if (extractor.has_additionalin()) additionalInputs_ = extractor.additionalin();
  if (extractor.has_layertoadd()) layerToAdd_ = extractor.layertoadd();
  layers_.clear();
  // These values mean that no size is known yet; SizeChain replaces them only when it succeeds.
  inputVectorSize_ = outputVectorSize_ = -1;
  largestVectorSize_ = -2;

  // A null layer means that the factory has none for this kind and type. Otherwise the layer's own
  // Configure status is returned, and the callers treat a negative one as failure.
  auto append = [this, &text](std::unique_ptr<AbstractLayer> layer, const Proto& message) -> int {
    if (layer == nullptr) return NOT_IMPLEMENTED;
    // Ownership passes to layers_ here, so the layer is reached through back() from now on.
    layers_.push_back(std::move(layer));
    return layers_.back()->Configure(message, text);
  };

  // The type of the values that leave the chain built so far. It starts as REAL32 because a run is
  // fed with floats.
  int current = Proto::REAL32;
  for (const Proto& message : model.layers()) {
    if (!message.has_type()) return BAD_ARGS;
    const int type = message.has_usedatatype() ? message.usedatatype() : Proto::REAL32;
    int status = NO_ERRORS;
    // This pair is appended without comparing types, so the input converter is there even when the
    // values already have type FIXED8_32. Both layers are configured from the same message.
    if (message.type() == Proto::Convolution && type == Proto::FIXED8_32) {
      status = append(CreateQuantizedInputConverter(current), message);
      if (status < 0) return status;
      status = append(CreateQuantizedConvolution(), message);
      if (status < 0) return status;
      current = type;
      continue;
    }
    // Inserted conversions take places of their own in layers_. A REAL32 layer followed by one of
    // another type ends as four entries: layer, conversion, layer, conversion. Layer indices
    // elsewhere in the class count these entries, not the messages of the model.
    if (type != current) {
      status = append(CreateConvertLayer(current, type), message);
      if (status < 0) return status;
    }
    status = append(CreateLayer(message.type(), type), message);
    if (status < 0) return status;
    current = type;
  }
  // Run copies its result out as floats, so the chain has to end in REAL32. The conversion is
  // configured from the last message, as no later one exists.
  if (current != Proto::REAL32 && model.layers_size() > 0) {
    const int status = append(CreateConvertLayer(current, Proto::REAL32), model.layers(model.layers_size() - 1));
    if (status < 0) return status;
  }
  // Must come before the trial plan: it refuses an empty chain, so that front() below has a layer,
  // and it gives shapes to the layers that lack one.
  const int status = SizeChain();
  if (status < 0) return status;
  if (additionalInputs_ < 0) return BAD_ARGS;
  // The run that Simulate makes must be possible within the limits.
  Info start = Zeroed();
  layers_.front()->FillAdditionalInfo(start);
  RunSizes sizes;
  // Only the status counts here; the sizes are dropped and every run plans anew. A first layer
  // that does not state its input size leaves inputVectorSize_ negative, and the plan then starts
  // from a length of 0.
  return PlanRun(0, GetNumberOfLayers() - 1, std::max(inputVectorSize_, 0), start, false, sizes);
}

// Walks from front to back, so a layer that borrows the shape of its predecessor finds it already
// settled. The size members are assigned at the very end, but SetShape changes layers along the
// way, even if a later one is refused.
int MultiLayerPerceptron::SizeChain() {
  const int count = GetNumberOfLayers();
  if (count == 0) return INTERNAL_ERROR;
  Info record = Zeroed();
  int64_t largest = -2;
  int output = -1;
  for (int i = 0; i < count; ++i) {
    AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
    if (layer.GetLayerType() == kLayerConvert) {
      // A conversion takes the shape of the vector it converts: the output of the nearest earlier
      // layer that knows its input, else the input of the nearest later one.
      for (int j = i - 1; j >= 0; --j) {
        const AbstractLayer& earlier = *layers_[static_cast<size_t>(j)];
        earlier.FillAdditionalInfo(record);
        if (earlier.GetInputVectorSize(&record) > 0) {
          SetShape(layer, earlier.outputWidth, earlier.outputHeight, earlier.outputChannels);
          break;
        }
      }
      // The record has to be filled again, because SetShape may just have changed the layer. If
      // the input is still unknown, as for a conversion at the head of the chain, the search turns
      // to the later layers.
      layer.FillAdditionalInfo(record);
      if (layer.GetInputVectorSize(&record) < 0) {
        for (int j = i + 1; j < count; ++j) {
          const AbstractLayer& later = *layers_[static_cast<size_t>(j)];
          later.FillAdditionalInfo(record);
          if (later.GetInputVectorSize(&record) > 0) {
            SetShape(layer, later.inputWidth, later.inputHeight, later.inputChannels);
            break;
          }
        }
      }
      // Conversions do not count towards the largest vector or the output size.
      continue;
    }
    layer.FillAdditionalInfo(record);
    const int size = layer.GetOutputVectorSize(&record);
    // Widened before the subtraction, so that extreme bounds from a model cannot overflow int32.
    const int64_t range = int64_t{layer.applyEnd} - layer.applyStart;
    // The output size is the layer's own figure, else the length of its apply range, else that of
    // the layers before. A range from 10 to 30 with no stated size gives 20. With none of the
    // three the model is refused.
    if (size > 0) {
      output = size;
    } else if (range > 0) {
      if (!VectorSizeOk(range)) return BAD_ARGS;
      output = static_cast<int>(range);
    } else if (output <= 0) {
      return BAD_ARGS;
    }
    layer.FillAdditionalInfo(record);
    const int input = layer.GetInputVectorSize(&record);
    largest = std::max({largest, int64_t{layer.applyEnd}, int64_t{input}});
    // A layer without a known input takes the previous output shape for both its sides. The first
    // layer has no predecessor and stays as it is.
    if (i > 0 && input < 0) {
      const AbstractLayer& previous = *layers_[static_cast<size_t>(i - 1)];
      SetShape(layer, previous.outputWidth, previous.outputHeight, previous.outputChannels);
    }
  }
  // Still negative when the chain holds nothing but conversions, or when no other layer states an
  // input size or an apply end.
  if (largest < 0) return INTERNAL_ERROR;
  if (!VectorSizeOk(largest)) return BAD_ARGS;
  record = Zeroed();
  layers_.front()->FillAdditionalInfo(record);
  inputVectorSize_ = layers_.front()->GetInputVectorSize(&record);
  largestVectorSize_ = static_cast<int>(largest);
  outputVectorSize_ = output;
  return NO_ERRORS;
}

// Walks the record through layers first .. last as a run does, from `start` (the record at the
// first layer's input), and finds the work vector and scratch sizes the run needs.
int MultiLayerPerceptron::PlanRun(int first, int last, int length, const Info& start, bool wholeOnly,
                                  RunSizes& sizes) const {
  Info shape = start;
  // The record is passed only when every layer runs on its whole input; with null the figure comes
  // from the layers' own views and apply ranges instead.
  const int figure = GetMaxVectorSizeOfLayers(first, last, length, wholeOnly ? &shape : nullptr);
  if (figure < 0 || length < 0) return BAD_ARGS;
  int64_t working = std::max(figure, length);
  int64_t scratch = 0;
  // With first > last no layer runs, and the result size is simply what layer last reports for the
  // starting record.
  if (first <= last) {
    const int buffer = GetBufferSizeForLayers(first, last, &shape);
    if (buffer < 0) return BAD_ARGS;
    scratch = buffer;
  }
  Info record = start;
  int64_t length_now = length;  // values of the vector that reaches layer i
  for (int i = first; i <= last; ++i) {
    const AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
    const int input = layer.GetInputVectorSize(&record);
    if (!VectorSizeOk(input)) return BAD_ARGS;
    // A negative applyEnd stands for the end of the input. A layer is partial when its range
    // leaves out part of the input, unless the caller supplied the record, which makes every layer
    // run whole.
    const int end = layer.applyEnd < 0 ? input : layer.applyEnd;
    const bool whole = wholeOnly || (layer.applyStart <= 0 && end == input);
    int64_t offset = 0;
    const int64_t limit = std::max(length_now, int64_t{input});
    if (!whole) {
      offset = std::max(layer.applyStart, 0);
      // The range has to lie inside the vector that reaches the layer, since Run offsets both work
      // vectors by its start.
      if (offset > end || end > limit) return BAD_ARGS;
      // A partial layer works from its own view, not from the shape carried along, so its sizes
      // are asked for again below.
      layer.FillAdditionalInfo(record);
    }
    const int reads = layer.GetInputVectorSize(&record);
    // Has to come before the output and scratch sizes, because rules such as
    // ConvolutionBufferBytes read the output fields of the record.
    layer.FillOutputShapeInfo(record);
    const int writes = layer.GetOutputVectorSize(&record);
    const int bytes = layer.GetBufferSize(&record);
    if (!VectorSizeOk(reads) || !VectorSizeOk(writes) || !BufferSizeOk(bytes)) return BAD_ARGS;
    // Values around the range are carried over: 100 values, a range from 10 to 30 and 20 results
    // give 10 + 20 + 70 = 100. The terms were tested above and the sum is formed in 64 bits.
    length_now = whole ? writes : offset + writes + (limit - end);
    // Both work vectors have this one size, so it has to cover what a layer reads and what it
    // writes, each counted from the offset.
    working = std::max({working, int64_t{input}, offset + reads, offset + writes, length_now});
    scratch = std::max(scratch, int64_t{bytes});
    if (whole) Advance(record);
  }
  // Asked of the record as the loop leaves it, just as Run does at its end, so that the two counts
  // can be compared.
  const int result = layers_[static_cast<size_t>(last)]->GetOutputVectorSize(&record);
  if (!VectorSizeOk(result)) return BAD_ARGS;
  working = std::max(working, int64_t{result});
  if (!VectorSizeOk(working) || !BufferSizeOk(scratch)) return BAD_ARGS;
  sizes.working = working;
  sizes.scratch = scratch;
  sizes.output = result;
  return NO_ERRORS;
}

int MultiLayerPerceptron::Simulate(const std::vector<float>& input, std::vector<float>* output,
                                   double parameter) const {
  const DizStopwatchControl timing(gsw_MLP_Simulate);
  if (output == nullptr) return BAD_ARGS;
  // The size is limited before the cast to int below, which would otherwise be able to wrap.
  if (layers_.empty() || input.size() > static_cast<size_t>(kMaxVectorElements)) return BAD_ARGS;
  // No caller record, so the layers use their own views and apply ranges, and capacity -1, since
  // the vector is resized to fit. An input shorter than the first layer expects is followed by
  // zeros, because Run clears the work vectors.
  return Run(0, GetNumberOfLayers() - 1, input.data(), static_cast<int>(input.size()), nullptr, parameter, output,
             nullptr, -1);
}

// Allows first > last, in which case only last has to be valid and the input is copied to the
// output at the size that layer reports. A negative outputCapacity switches off the check against
// the room in output.
int MultiLayerPerceptron::ApplyLayers(int first, int last, const float* input, float* output, int inputLength,
                                      Info* shape, double parameter, int outputCapacity) const {
  const DizStopwatchControl timing(gsw_MLP_Simulate);
  if (output == nullptr) return BAD_ARGS;
  if (!ValidIndex(last) || (first <= last && !ValidIndex(first)) || inputLength < 0) return BAD_ARGS;
  if (input == nullptr && inputLength > 0) return BAD_ARGS;
  return Run(first, last, input, inputLength, shape, parameter, nullptr, output, outputCapacity);
}

// Makes the same plan as ApplyLayers without running a layer, so a caller can learn how many
// values output must hold.
int MultiLayerPerceptron::GetRunOutputVectorSize(int first, int last, int inputLength, const Info* shape) const {
  if (!ValidIndex(last) || (first <= last && !ValidIndex(first)) || inputLength < 0) return BAD_ARGS;
  try {
    RunSizes sizes;
    const Info record = RunStart(first, last, shape);
    if (PlanRun(first, last, inputLength, record, shape != nullptr, sizes) < 0) return BAD_ARGS;
    return static_cast<int>(sizes.output);
  } catch (const std::bad_alloc&) {
    return BAD_ARGS;
  }
}

// The record at the input of layer first: the caller's, else the first layer's own view (the
// last layer's when no layer runs).
DizRecogLayerInfo::AdditionalInfo MultiLayerPerceptron::RunStart(int first, int last, const Info* caller) const {
  Info record = Zeroed();
  if (caller != nullptr) {
    record = *caller;
  } else {
    layers_[static_cast<size_t>(first <= last ? first : last)]->FillAdditionalInfo(record);
  }
  return record;
}

// The caller's record and output are written only after every layer has succeeded and the count
// has been checked, so a failure on the way leaves both as they were.
int MultiLayerPerceptron::Run(int first, int last, const float* input, int length, Info* caller, double parameter,
                              std::vector<float>* vector_output, float* output, int64_t capacity) const {
  try {
    Info record = RunStart(first, last, caller);
    RunSizes sizes;
    int status = PlanRun(first, last, length, record, caller != nullptr, sizes);
    if (status < 0) return status;
    if (caller != nullptr && first <= last) {
      const int reads = layers_[static_cast<size_t>(first)]->GetInputVectorSize(&record);
      if (!VectorSizeOk(reads)) return BAD_ARGS;
      sizes.working = std::max(sizes.working, int64_t{reads});
    }

    // One block: work vectors A and B, then the layers' scratch. The vectors hold at least one
    // value, so that no layer is ever handed a null vector for an empty one.
    sizes.working = std::max<int64_t>(sizes.working, 1);
    const size_t vector_bytes = AlignedBytes(sizes.working * static_cast<int64_t>(sizeof(float)));
    diz::ScratchBuffer block;
    // With 100 floats and 10 scratch bytes each vector takes 448 bytes, the scratch starts at 896
    // and the block has 960. The rounding keeps b and the scratch at multiples of 64 from the
    // base.
    status = block.Acquire(2 * vector_bytes + AlignedBytes(sizes.scratch));
    if (status < 0) return status;
    auto* base = block.as<unsigned char>();
    float* a = reinterpret_cast<float*>(base);
    float* b = reinterpret_cast<float*>(base + vector_bytes);
    void* scratch = sizes.scratch > 0 ? base + 2 * vector_bytes : nullptr;
    // Zeroed, so that no layer ever reads a value that this call has not written.
    std::memset(base, 0, 2 * vector_bytes);
    // ApplyLayers accepts a null input of length 0, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (length > 0) std::memcpy(a, input, static_cast<size_t>(length) * sizeof(float));

    // At the top of each round a holds the values to read and b takes the results. The swap
    // restores this, so the final result is in a whatever the number of layers.
    for (int i = first; i <= last; ++i) {
      const AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
      const int size = layer.GetInputVectorSize(&record);
      const int end = layer.applyEnd < 0 ? size : layer.applyEnd;
      // The same test as in PlanRun; the two have to change together, or the vectors would be
      // sized for another kind of step.
      if (caller != nullptr || (layer.applyStart <= 0 && end == size)) {
        status = layer.Apply(a, b, scratch, &record, parameter);
        if (status < 0) return status;
        // Copies the output fields of the record, so Apply has to leave in them the shape that
        // FillOutputShapeInfo gave the plan.
        Advance(record);
      } else {
        const int start = std::max(layer.applyStart, 0);
        layer.FillAdditionalInfo(record);
        // Both pointers are moved by start, so results land at the place of the values they
        // replace. For 100 values and a range from 10 to 30, the copies below then carry over
        // values 0 to 9 and 30 to 99.
        status = layer.Apply(a + start, b + start, scratch, &record, parameter);
        if (status < 0) return status;
        if (start > 0) std::memcpy(b, a, static_cast<size_t>(start) * sizeof(float));
        // The size was taken before the record was refilled with the layer's own view, so it still
        // describes the vector that reached this layer.
        if (size > end) std::memcpy(b + end, a + end, static_cast<size_t>(size - end) * sizeof(float));
      }
      std::swap(a, b);
    }

    const int count = layers_[static_cast<size_t>(last)]->GetOutputVectorSize(&record);
    // The run must end where the plan said: the work vectors and a caller's output were sized
    // from it.
    if (count < 0 || count != sizes.output) return BAD_ARGS;
    // Tested before the copy, so nothing is written to an output that is too small.
    if (capacity >= 0 && count > capacity) return BAD_ARGS;
    if (vector_output != nullptr) {
      if (vector_output->size() != static_cast<size_t>(count)) vector_output->resize(static_cast<size_t>(count));
      std::copy(a, a + count, vector_output->begin());
    } else {
      std::copy(a, a + count, output);
    }
    // The record has been advanced past the last layer, so its input fields describe the result
    // and it can be handed to a run that starts at the next layer.
    if (caller != nullptr) *caller = record;
    return NO_ERRORS;
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

// Goes straight to the layer: no plan, no work vectors, no apply range and no type conversion. The
// caller has to supply buffers of the right size, holding values of the layer's own type.
int MultiLayerPerceptron::ApplyLayer(int index, void* input, void* output, void* buffer, Info* shape,
                                     double parameter) const {
  if (!ValidIndex(index)) return BAD_ARGS;
  return layers_[static_cast<size_t>(index)]->Apply(input, output, buffer, shape, parameter);
}

int MultiLayerPerceptron::GetLayerType(int index) const {
  return ValidIndex(index) ? layers_[static_cast<size_t>(index)]->GetLayerType() : BAD_ARGS;
}

int MultiLayerPerceptron::FillAdditionalInfoForLayer(Info& shape, int index) const {
  if (!ValidIndex(index)) return BAD_ARGS;
  layers_[static_cast<size_t>(index)]->FillAdditionalInfo(shape);
  return NO_ERRORS;
}

// The chain keeps ownership, and the pointer is valid only until the next Configure clears the
// layers.
const AbstractLayer* MultiLayerPerceptron::Layer(int index) const {
  return ValidIndex(index) ? layers_[static_cast<size_t>(index)].get() : nullptr;
}

// With a caller's record the answer is for that shape; without one it is for the layer's
// configured view.
int MultiLayerPerceptron::GetInputVectorSizeOfLayer(int index, Info* shape) const {
  if (!ValidIndex(index)) return BAD_ARGS;
  const AbstractLayer& layer = *layers_[static_cast<size_t>(index)];
  if (shape != nullptr) return layer.GetInputVectorSize(shape);
  Info record = Zeroed();
  layer.FillAdditionalInfo(record);
  return layer.GetInputVectorSize(&record);
}

int MultiLayerPerceptron::GetOutputVectorSizeOfLayer(int index, Info* shape) const {
  if (!ValidIndex(index)) return BAD_ARGS;
  const AbstractLayer& layer = *layers_[static_cast<size_t>(index)];
  if (shape != nullptr) return layer.GetOutputVectorSize(shape);
  Info record = Zeroed();
  layer.FillAdditionalInfo(record);
  return layer.GetOutputVectorSize(&record);
}

// Without a record only the last layer's own view counts and first is ignored. With one, the shape
// is walked through a copy, so the caller's record stays unchanged.
int MultiLayerPerceptron::GetOutputVectorSizeOfLayers(int first, int last, Info* shape) const {
  if (!ValidIndex(last)) return BAD_ARGS;
  if (shape == nullptr) return GetOutputVectorSizeOfLayer(last, nullptr);
  if (first <= last && !ValidIndex(first)) return BAD_ARGS;
  Info record = *shape;
  for (int i = first; i <= last; ++i) {
    layers_[static_cast<size_t>(i)]->FillOutputShapeInfo(record);
    // Not advanced after the last layer, so that its input fields still describe its own input
    // when the size is asked for.
    if (i < last) Advance(record);
  }
  return layers_[static_cast<size_t>(last)]->GetOutputVectorSize(&record);
}

// Follows the caller's shape from layer to layer if there is one, else adds up the running length
// from the apply ranges. The starting length counts as well, and is the whole answer when no layer
// runs.
int MultiLayerPerceptron::GetMaxVectorSizeOfLayers(int first, int last, int length, Info* shape) const {
  if (first > last) return length;
  if (!ValidIndex(first) || !ValidIndex(last)) return BAD_ARGS;
  int64_t result = length;
  if (shape != nullptr) {
    Info record = *shape;
    for (int i = first; i <= last; ++i) {
      const AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
      layer.FillOutputShapeInfo(record);
      // A refused size of -1 cannot raise the maximum, so it does not show in the result; PlanRun
      // tests the sizes of each layer itself.
      result = std::max(result, int64_t{layer.GetOutputVectorSize(&record)});
      Advance(record);
    }
  } else {
    Info record = Zeroed();
    int64_t running = length;
    for (int i = first; i <= last; ++i) {
      const AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
      layer.FillAdditionalInfo(record);
      // Values past the apply range are kept: a length of 100, a range from 10 to 30 and 20
      // results give 20 + 10 + 70 = 100. A negative applyEnd leaves nothing beyond.
      const int64_t beyond = layer.applyEnd < 0 ? 0 : running - layer.applyEnd;
      running = int64_t{layer.GetOutputVectorSize(&record)} + std::max(layer.applyStart, 0) + beyond;
      // The index counts entries of layers_, inserted conversions included. The additional inputs
      // stay in the running length for the layers that follow.
      if (i == layerToAdd_) running += additionalInputs_;
      result = std::max(result, running);
    }
  }
  return VectorSizeOk(result) ? static_cast<int>(result) : BAD_ARGS;
}

// Takes the maximum and not the sum, because the layers run one after another and share the same
// scratch. Without a record the answer is 0.
int MultiLayerPerceptron::GetBufferSizeForLayers(int first, int last, Info* shape) const {
  if (shape == nullptr || first > last) return 0;
  if (!ValidIndex(first) || !ValidIndex(last)) return BAD_ARGS;
  Info record = *shape;
  int64_t result = 0;
  for (int i = first; i <= last; ++i) {
    const AbstractLayer& layer = *layers_[static_cast<size_t>(i)];
    layer.FillOutputShapeInfo(record);
    const int bytes = layer.GetBufferSize(&record);
    if (bytes < 0) return BAD_ARGS;
    result = std::max(result, int64_t{bytes});
    Advance(record);
  }
  return BufferSizeOk(result) ? static_cast<int>(result) : BAD_ARGS;
}

}  // namespace Perceptron
