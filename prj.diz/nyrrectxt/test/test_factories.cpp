// The factory tables: which kind and type pairs have creators, which class each creates, and the
// default state of a created layer.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <typeinfo>

#include "model_builder.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_factories.h"
#include "nyrrectxt/src/layer_fht.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/src/layer_local.h"
#include "nyrrectxt/src/layer_neuron.h"
#include "nyrrectxt/src/layer_pooling.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"

namespace {

using namespace Perceptron;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Check = bool (*)(const AbstractLayer*);

// A plain function for each class, so that its address fits the Check pointers in the tables
// below.
template <class Layer>
bool IsA(const AbstractLayer* layer) {
  // A null layer gives false, and a class derived from Layer counts as a match.
  return dynamic_cast<const Layer*>(layer) != nullptr;
}

// The seven numeric types with creators, by DataType value.
constexpr std::array<int, 7> kFactoryTypes = {LayerProto::REAL32,    LayerProto::FIXED16_11, LayerProto::FIXED16_10,
                                       LayerProto::FIXED16_9, LayerProto::FIXED16_8,  LayerProto::FIXED16_7,
                                       LayerProto::FIXED8_32};

// Turns a DataType value into the column used by all the tables below; -1 means the type has no
// creator, and the tests then expect null.
int TypeSlot(int data_type) {
  for (size_t i = 0; i < kFactoryTypes.size(); ++i)
    if (kFactoryTypes[i] == data_type) return static_cast<int>(i);
  // Callers must test for the negative value before they use the result as an index.
  return -1;
}

// Takes a layer template and fills in the seven types, giving one row of a class table.
template <template <class> class Layer>
std::array<Check, 7> ClassesOf() {
  // Must keep the order of kFactoryTypes: TypeSlot finds the position there and the tests read the
  // same position here.
  return {&IsA<Layer<float>>,      &IsA<Layer<Fixed16<11>>>, &IsA<Layer<Fixed16<10>>>, &IsA<Layer<Fixed16<9>>>,
          &IsA<Layer<Fixed16<8>>>, &IsA<Layer<Fixed16<7>>>,  &IsA<Layer<fixed8_32>>};
}

// ClassesOf wants a template with a single type parameter; these short names are what the rows of
// KindClasses pass to it.
template <class T>
using FC = LayerFullyConnected<T>;
template <class T>
using NeuronLayer = LayerNeuron<T>;
template <class T>
using ConvLayer = LayerConvolution<T>;
template <class T>
using PoolingLayer = LayerPooling<T>;
template <class T>
using RN = LayerResponseNormalization<T>;
template <class T>
using BLSTM = LayerBidirectionalLSTM<T>;
template <class T>
using RNAM = LayerResponseNormalizationAcrossMaps<T>;
template <class T>
using FHT = LayerFastHough<T>;
template <class T>
using Local = LayerLocal<T>;

// Row: the Type value; column: the type slot.
const std::array<std::array<Check, 7>, kLayerKindCount>& KindClasses() {
  // The rows follow the numeric Type values, as the test indexes by kind. If kLayerKindCount grew
  // without a new row, the array would be filled up with null pointers and the test would call
  // one.
  static const std::array<std::array<Check, 7>, kLayerKindCount> table = {
      ClassesOf<FC>(),    ClassesOf<NeuronLayer>(), ClassesOf<ConvLayer>(), ClassesOf<PoolingLayer>(), ClassesOf<RN>(),
      ClassesOf<BLSTM>(), ClassesOf<RNAM>(),   ClassesOf<FHT>(),  ClassesOf<Local>()};
  return table;
}

// Fixes the source type, which leaves a template of the target type alone, the shape ClassesOf
// needs: ConvertClasses<float>::Layer<T> is LayerConvert<float, T>.
template <class From>
struct ConvertClasses {
  template <class To>
  using Layer = LayerConvert<From, To>;
};

const std::array<std::array<Check, 7>, 7>& ConvertClassTable() {
  // The row is the slot of the source type and the column that of the target, both in
  // kFactoryTypes order; exchanging them would still compile.
  static const std::array<std::array<Check, 7>, 7> table = {
      ClassesOf<ConvertClasses<float>::Layer>(),       ClassesOf<ConvertClasses<Fixed16<11>>::Layer>(),
      ClassesOf<ConvertClasses<Fixed16<10>>::Layer>(), ClassesOf<ConvertClasses<Fixed16<9>>::Layer>(),
      ClassesOf<ConvertClasses<Fixed16<8>>::Layer>(),  ClassesOf<ConvertClasses<Fixed16<7>>::Layer>(),
      ClassesOf<ConvertClasses<fixed8_32>::Layer>()};
  return table;
}

// Indexed by the slot of the source type; the target is fixed8_32i in each entry, a type that has
// no slot of its own.
const std::array<Check, 7> kQuantisedInputClasses = {
    &IsA<LayerConvert<float, fixed8_32i>>,       &IsA<LayerConvert<Fixed16<11>, fixed8_32i>>,
    &IsA<LayerConvert<Fixed16<10>, fixed8_32i>>, &IsA<LayerConvert<Fixed16<9>, fixed8_32i>>,
    &IsA<LayerConvert<Fixed16<8>, fixed8_32i>>,  &IsA<LayerConvert<Fixed16<7>, fixed8_32i>>,
    &IsA<LayerConvert<fixed8_32, fixed8_32i>>};

// A layer fresh from its creator has no name and no sizes; the text passed in tells which pair
// failed, as the callers run this in loops.
void ExpectDefaultState(const AbstractLayer& layer, const std::string& what) {
  EXPECT_TRUE(layer.name.empty()) << what;
  EXPECT_EQ(layer.inputWidth, 0) << what;
  EXPECT_EQ(layer.inputHeight, 0) << what;
  EXPECT_EQ(layer.outputWidth, 0) << what;
  EXPECT_EQ(layer.outputHeight, 0) << what;
}

TEST(LayerFactories, EveryKindAndTypeWithACreatorMakesItsClass) {
  int created = 0;
  for (int kind = 0; kind < kLayerKindCount; ++kind) {
    for (int type = 0; type < kDataTypeCount; ++type) {
      const std::string what = "kind " + std::to_string(kind) + " type " + std::to_string(type);
      // Indexes the table directly and calls the entry with the type, so each kind needs a
      // callable entry, even for types it has no creator for: those must answer null.
      std::unique_ptr<AbstractLayer> layer = LayerFactories[static_cast<size_t>(kind)](type);
      const int slot = TypeSlot(type);
      if (slot < 0) {
        EXPECT_EQ(layer, nullptr) << what;
        continue;
      }
      ASSERT_NE(layer, nullptr) << what;
      ++created;
      // The class of this very type, and no other type's.
      for (int other = 0; other < 7; ++other)
        EXPECT_EQ(KindClasses()[static_cast<size_t>(kind)][static_cast<size_t>(other)](layer.get()), other == slot)
            << what << " against slot " << other;
      // Reached only with a layer that is not null, as the ASSERT above ends the test otherwise.
      ExpectDefaultState(*layer, what);
    }
  }
  // 9 kinds times 7 types. The count guards against the loops passing over pairs unnoticed.
  EXPECT_EQ(created, 63);
  // CreateLayer must itself refuse values just outside either range, on both sides, with null and
  // without touching the table.
  EXPECT_EQ(CreateLayer(-1, LayerProto::REAL32), nullptr);
  EXPECT_EQ(CreateLayer(kLayerKindCount, LayerProto::REAL32), nullptr);
  EXPECT_EQ(CreateLayer(LayerProto::Neuron, -1), nullptr);
  EXPECT_EQ(CreateLayer(LayerProto::Neuron, kDataTypeCount), nullptr);
}

TEST(LayerFactories, ConversionsCoverEveryPairOfTheSevenTypes) {
  int created = 0;
  for (int from = 0; from < kDataTypeCount; ++from) {
    // A source type without creators has a null entry in the outer table, while CreateConvertLayer
    // has to answer null for it.
    EXPECT_EQ(ConvertLayerFactories[static_cast<size_t>(from)] != nullptr, TypeSlot(from) >= 0) << from;
    for (int to = 0; to < kDataTypeCount; ++to) {
      const std::string what = std::to_string(from) + " -> " + std::to_string(to);
      std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(from, to);
      // Either side without a slot is enough for null; past this point both slots are valid
      // indices.
      if (TypeSlot(from) < 0 || TypeSlot(to) < 0) {
        EXPECT_EQ(layer, nullptr) << what;
        continue;
      }
      ASSERT_NE(layer, nullptr) << what;
      ++created;
      for (int other = 0; other < 7; ++other)
        EXPECT_EQ(ConvertClassTable()[static_cast<size_t>(TypeSlot(from))][static_cast<size_t>(other)](layer.get()),
                  other == TypeSlot(to))
            << what;
      EXPECT_EQ(layer->GetLayerType(), kLayerConvert) << what;
      ExpectDefaultState(*layer, what);
    }
  }
  // 7 x 7, which includes the conversions from a type to itself.
  EXPECT_EQ(created, 49);
}

TEST(LayerFactories, QuantisedInputConvertersForEverySourceType) {
  int created = 0;
  for (int from = 0; from < kDataTypeCount; ++from) {
    std::unique_ptr<AbstractLayer> layer = CreateQuantizedInputConverter(from);
    // Here the table entry itself is null for a type without a converter, and the creating
    // function must turn that into a null layer.
    if (TypeSlot(from) < 0) {
      EXPECT_EQ(QuantizedInputConverters[static_cast<size_t>(from)], nullptr) << from;
      EXPECT_EQ(layer, nullptr) << from;
      continue;
    }
    ASSERT_NE(layer, nullptr) << from;
    ++created;
    EXPECT_TRUE(kQuantisedInputClasses[static_cast<size_t>(TypeSlot(from))](layer.get())) << from;
  }
  EXPECT_EQ(created, 7);
  // The temporary pointer lives until the end of the full expression, so the raw pointer is still
  // valid inside IsA.
  EXPECT_TRUE(IsA<LayerConvolution<fixed8_32i>>(CreateQuantizedConvolution().get()));
}

TEST(LayerFactories, NeuronDefaultsAreThoseOfAModelWithoutAlphaAOrB) {
  for (int type : kFactoryTypes) {
    std::unique_ptr<AbstractLayer> layer = CreateLayer(LayerProto::Neuron, type);
    ASSERT_NE(layer, nullptr);
    // The cast succeeds only for the REAL32 layer; for the other six types the test checks just
    // that a layer is created.
    if (auto* neuron = dynamic_cast<LayerNeuron<float>*>(layer.get())) {
      EXPECT_EQ(neuron->function.functionCode, 0);
      EXPECT_EQ(neuron->function.alpha, 1.0);
      EXPECT_EQ(neuron->function.a, 1.0f);
      EXPECT_EQ(neuron->function.b, 0.0f);
      // IDENTITY without A or B passes the input through.
      ASSERT_EQ(neuron->Configure(LayerMessage("id", LayerProto::Neuron).Function(LayerProto::IDENTITY), ""), 0);
      // These values have exact float forms, so the outputs can be compared for equality, with no
      // tolerance.
      float in[3] = {-1.5f, 0.0f, 7.25f};
      float out[3] = {};
      DizRecogLayerInfo::AdditionalInfo info{};
      info.inputWidth = 3;
      // The three values are described as one row of width 3 with a single channel; the remaining
      // fields stay zero.
      info.inputHeight = info.inputChannels = 1;
      ASSERT_EQ(neuron->Apply(in, out, nullptr, &info, -1.0), 0);
      EXPECT_EQ(out[0], -1.5f);
      EXPECT_EQ(out[1], 0.0f);
      EXPECT_EQ(out[2], 7.25f);
    }
  }
}

// A kind whose configuration or forward pass is not in the library refuses at Configure with -3,
// keeping the name; the two kinds this library holds configure normally.
TEST(LayerFactories, KindsOutsideTheLibraryConfigureToMinusThree) {
  for (int kind = 0; kind < kLayerKindCount; ++kind) {
    for (int type : kFactoryTypes) {
      std::unique_ptr<AbstractLayer> layer = CreateLayer(kind, type);
      ASSERT_NE(layer, nullptr);
      // typeid gives the class of the object itself only when applied to a polymorphic object, not
      // to the pointer; the reference provides that without a call inside typeid.
      const AbstractLayer& created = *layer;
      // The name is the compiler's own spelling, but with GCC and Clang it contains the class name
      // as text, so a search for part of it works.
      const bool outside = std::string(typeid(created).name()).find("NotInLibrary") != std::string::npos;
      if (kind == LayerProto::FullyConnected || kind == LayerProto::Neuron) {
        EXPECT_FALSE(outside) << kind;
        continue;
      }
      // A kind that the library holds is not configured here, as this bare message has no sizes or
      // weights for it.
      if (!outside) continue;
      const LayerMessage message("pending", static_cast<LayerProto::Type>(kind));
      EXPECT_EQ(layer->Configure(message, ""), NOT_IMPLEMENTED) << kind << " " << type;
      EXPECT_EQ(layer->name, "pending");
      DizRecogLayerInfo::AdditionalInfo info{};
      float buffer[4] = {};
      // The refusal must come from Apply too, not just from Configure. The four floats serve as
      // two of input and two of output, so the pointers are valid and do not overlap.
      EXPECT_EQ(layer->Apply(buffer, buffer + 2, nullptr, &info, 0.0), NOT_IMPLEMENTED);
    }
  }
}

}  // namespace
