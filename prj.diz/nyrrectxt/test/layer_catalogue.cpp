/*
 * Builds a constant table that pairs each layer kind and numeric type with a function pointer able
 * to create that layer. Template packs expand the types at compile time, so a caller picks an
 * entry at run time and calls its make with a LayerSetup. The factory copies the setup straight
 * into the layer's members, without going through Configure. The table is filled on first use and
 * then shared, and filtered views of it hold pointers to its entries, not copies.
 */
#include "layer_catalogue.h"

#include "layer_doubles.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_fht.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/src/layer_local.h"
#include "nyrrectxt/src/layer_lstm.h"
#include "nyrrectxt/src/layer_neuron.h"
#include "nyrrectxt/src/layer_pooling.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"

namespace nn_test {

namespace {

using namespace Perceptron;

// T must match one of these branches: there is no return after them, so a new numeric type needs a
// branch of its own.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, float>) return "float";
  if constexpr (std::is_same_v<T, fixed8_32>) return "fixed8_32";
  if constexpr (std::is_same_v<T, fixed8_32i>) return "fixed8_32i";
  if constexpr (kIsFixed16<T>) return "Fixed16<" + std::to_string(T::kFractionBits) + ">";
}

// The first eight members must exist in every layer type. Each of the others is assigned only if
// the layer has a member of that name, so renaming one in a layer still compiles here and leaves
// the layer's own default in place.
template <class L>
void Setup(L& l, const LayerSetup& s) {
  l.inputWidth = s.inputWidth;
  l.inputHeight = s.inputHeight;
  l.outputWidth = s.outputWidth;
  l.outputHeight = s.outputHeight;
  l.inputChannels = s.inputChannels;
  l.outputChannels = s.outputChannels;
  l.applyStart = s.applyStart;
  l.applyEnd = s.applyEnd;
  if constexpr (requires { l.paddingSize; }) l.paddingSize = s.padding;
  if constexpr (requires { l.filterSize; }) l.filterSize = s.filter;
  if constexpr (requires { l.strideSize; }) l.strideSize = s.stride;
  if constexpr (requires { l.windowSize; }) l.windowSize = s.window;
  if constexpr (requires { l.totalPadding; }) l.totalPadding = s.totalPadding;
  if constexpr (requires { l.paddingType; }) l.paddingType = s.paddingType;
  if constexpr (requires { l.upSize; }) l.upSize = s.up;
  if constexpr (requires { l.blockSize; }) l.blockSize = s.block;
  if constexpr (requires { l.channelsCount; }) l.channelsCount = s.channelsCount;
  if constexpr (requires { l.filtersCount; }) l.filtersCount = s.filtersCount;
  if constexpr (requires { l.groups; }) l.groups = s.groups;
  if constexpr (requires { l.angleRange; }) l.angleRange = s.angleRange;
  if constexpr (requires { l.function.functionCode; }) l.function.functionCode = s.functionCode;
}

// Each instantiation has the same signature, which lets its address stand in CatalogueEntry::make.
// The SizingOnly wrapper supplies Apply and Configure, and the caller owns the result.
template <class L>
std::unique_ptr<AbstractLayer> Make(const LayerSetup& s) {
  auto layer = std::make_unique<SizingOnly<L>>();
  Setup(*layer, s);
  return layer;
}

template <class T>
constexpr bool kQuantised = std::is_same_v<T, fixed8_32> || std::is_same_v<T, fixed8_32i>;

// Only addresses of Make are stored, so filling the table constructs no layer.
template <class T>
void AddKinds(std::vector<CatalogueEntry>& out) {
  const std::string name = TypeName<T>();
  const int bytes = NumericTraits<T>::kBytes;
  const bool q = kQuantised<T>;
  out.push_back({Kind::kFullyConnected, name, bytes, q, &Make<LayerFullyConnected<T>>});
  out.push_back({Kind::kNeuron, name, bytes, q, &Make<LayerNeuron<T>>});
  out.push_back({Kind::kConvolution, name, bytes, q, &Make<LayerConvolution<T>>});
  out.push_back({Kind::kPooling, name, bytes, q, &Make<LayerPooling<T>>});
  out.push_back({Kind::kResponseNorm, name, bytes, q, &Make<LayerResponseNormalization<T>>});
  out.push_back({Kind::kResponseNormMaps, name, bytes, q, &Make<LayerResponseNormalizationAcrossMaps<T>>});
  out.push_back({Kind::kLSTM, name, bytes, q, &Make<LayerLSTM<T>>});
  out.push_back({Kind::kBLSTM, name, bytes, q, &Make<LayerBidirectionalLSTM<T>>});
  out.push_back({Kind::kFastHough, name, bytes, q, &Make<LayerFastHough<T>>});
  out.push_back({Kind::kLocal, name, bytes, q, &Make<LayerLocal<T>>});
}

// The fold adds one entry per target type. Size and quantised flag come from the source alone:
// "fixed8_32 -> float" counts as quantised, "float -> fixed8_32" does not.
template <class From, class... To>
void AddConversions(std::vector<CatalogueEntry>& out) {
  (out.push_back({Kind::kConvert, TypeName<From>() + " -> " + TypeName<To>(), NumericTraits<From>::kBytes,
                  kQuantised<From>, &Make<LayerConvert<From, To>>}),
   ...);
}

// With the seven types of Catalogue this gives 7 x 10 kinds, 1 extra convolution and 7 x 8
// conversions, 127 in all. A conversion from a type to itself is among them.
template <class... From>
void AddAll(std::vector<CatalogueEntry>& out) {
  (AddKinds<From>(out), ...);
  // Stands outside the folds so that it is added once. As fixed8_32i is not in From, it gets no
  // other kinds and is only ever a conversion's target.
  out.push_back({Kind::kConvolution, "fixed8_32i", 1, true, &Make<LayerConvolution<fixed8_32i>>});
  (AddConversions<From, float, Fixed16<7>, Fixed16<8>, Fixed16<9>, Fixed16<10>, Fixed16<11>, fixed8_32,
                  fixed8_32i>(out),
   ...);
}

}  // namespace

// The names are indexed by the enumerator's value, so they must keep the order of Kind: kConvert
// is 8 and picks "LayerConvert". A kind inserted in the middle needs its name at the same place.
const char* KindName(Kind kind) {
  constexpr const char* kNames[] = {"LayerFullyConnected",  "LayerNeuron", "LayerConvolution",
                                    "LayerPooling",         "LayerResponseNormalization",
                                    "LayerResponseNormalizationAcrossMaps", "LayerLSTM",
                                    "LayerBidirectionalLSTM", "LayerConvert", "LayerFastHough", "LayerLocal"};
  return kNames[static_cast<int>(kind)];
}

const std::vector<CatalogueEntry>& Catalogue() {
  // Initialised once, on the first call, and constant afterwards, so the entries' addresses stay
  // valid for the pointers that EntriesOf hands out.
  static const std::vector<CatalogueEntry> entries = [] {
    std::vector<CatalogueEntry> out;
    AddAll<float, Fixed16<7>, Fixed16<8>, Fixed16<9>, Fixed16<10>, Fixed16<11>, fixed8_32>(out);
    return out;
  }();
  return entries;
}

// The loop variable must stay a reference, since the address of a copy would dangle. The result
// keeps table order; kConvolution gives eight entries, kConvert 56.
std::vector<const CatalogueEntry*> EntriesOf(Kind kind) {
  std::vector<const CatalogueEntry*> out;
  for (const CatalogueEntry& e : Catalogue())
    if (e.kind == kind) out.push_back(&e);
  return out;
}

}  // namespace nn_test
