// FillAdditionalInfo of every kind and numeric type on a poisoned record: the fields each kind
// writes take its values, and every other field keeps the caller's bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "layer_catalogue.h"

namespace {

using nn_test::Catalogue;
using nn_test::CatalogueEntry;
using nn_test::Kind;
using nn_test::LayerSetup;
using Info = DizRecogLayerInfo::AdditionalInfo;

constexpr uint8_t kPoison = 0xA5;
constexpr int32_t kPoisonInt = static_cast<int32_t>(0xA5A5A5A5u);

// Distinct values for every member a kind may report.
LayerSetup Distinct() {
  LayerSetup s;
  s.inputWidth = 11;
  s.inputHeight = 12;
  s.outputWidth = 13;
  s.outputHeight = 14;
  s.inputChannels = 15;
  s.outputChannels = 16;
  s.applyStart = 17;
  s.applyEnd = 18;
  s.padding = {2, 3};
  s.filter = {4, 5};
  s.stride = {6, 7};
  s.up = {8, 9};
  s.paddingType = 1;
  s.functionCode = 9;
  return s;
}

// What one kind writes besides the shape: each pair, or nothing (poison kept).
struct Expected {
  int32_t padding[2], filter[2], stride[2], up[2];
  bool apply_range;
  bool resets_quantisation;
  bool writes_pooling_mode;
  bool writes_function;
};

constexpr Expected kPlain = {{0, 0}, {0, 0}, {1, 1}, {1, 1}, true, true, false, false};

Expected ExpectedOf(const CatalogueEntry& e) {
  switch (e.kind) {
    case Kind::kNeuron: return {{0, 0}, {0, 0}, {1, 1}, {1, 1}, true, true, false, true};
    case Kind::kConvolution: return {{2, 3}, {4, 5}, {6, 7}, {1, 1}, true, e.quantised, false, false};
    case Kind::kLocal: return {{2, 3}, {4, 5}, {6, 7}, {8, 9}, true, false, false, false};
    case Kind::kPooling: return {{2, 3}, {0, 0}, {6, 7}, {1, 1}, true, false, true, false};
    case Kind::kLSTM:
    case Kind::kBLSTM: return {{0, 0}, {0, 0}, {1, 1}, {1, 1}, false, false, false, false};
    default: return kPlain;
  }
}

TEST(LayerInfo, FillAdditionalInfoOnAPoisonedRecord) {
  for (const CatalogueEntry& e : Catalogue()) {
    SCOPED_TRACE(testing::Message() << KindName(e.kind) << " " << e.type);
    const Expected x = ExpectedOf(e);
    Info info;
    std::memset(&info, kPoison, sizeof info);
    e.make(Distinct())->FillAdditionalInfo(info);
    EXPECT_EQ(info.inputWidth, 11);
    EXPECT_EQ(info.inputHeight, 12);
    EXPECT_EQ(info.outputWidth, 13);
    EXPECT_EQ(info.outputHeight, 14);
    EXPECT_EQ(info.inputChannels, 15);
    EXPECT_EQ(info.outputChannels, 16);
    EXPECT_EQ(info.paddingX, x.padding[0]);
    EXPECT_EQ(info.paddingY, x.padding[1]);
    EXPECT_EQ(info.filterWidth, x.filter[0]);
    EXPECT_EQ(info.filterHeight, x.filter[1]);
    EXPECT_EQ(info.strideX, x.stride[0]);
    EXPECT_EQ(info.strideY, x.stride[1]);
    EXPECT_EQ(info.upWidth, x.up[0]);
    EXPECT_EQ(info.upHeight, x.up[1]);
    EXPECT_EQ(info.applyStart, x.apply_range ? 17 : kPoisonInt);
    EXPECT_EQ(info.applyEnd, x.apply_range ? 18 : kPoisonInt);
    EXPECT_EQ(info.poolingPaddingType, x.writes_pooling_mode ? 1 : kPoisonInt);
    EXPECT_EQ(info.neuronFunction, x.writes_function ? 9 : kPoisonInt);
    uint32_t scale_bits = 0;
    std::memcpy(&scale_bits, &info.scale, sizeof scale_bits);
    EXPECT_EQ(scale_bits, x.resets_quantisation ? 0u : 0xA5A5A5A5u);
    EXPECT_EQ(info.zeroPoint, x.resets_quantisation ? 0 : kPoison);
  }
}

// A kind's own view is the first record of a run; what the caller then reads of it is sized the
// same way by the layer.
TEST(LayerInfo, OwnViewSizesLikeTheConfiguredShape) {
  for (const CatalogueEntry& e : Catalogue()) {
    const auto layer = e.make(Distinct());
    Info info{};
    layer->FillAdditionalInfo(info);
    const bool recurrent = e.kind == Kind::kLSTM || e.kind == Kind::kBLSTM;
    EXPECT_EQ(layer->GetInputVectorSize(&info), recurrent ? 11 * 12 : 11 * 12 * 15) << KindName(e.kind) << " " << e.type;
  }
}

}  // namespace
