// LayerFastHough<T>: every input map replaced by its fast Hough image, the sums of the map along
// every digital line of an angle range (the image library's FastHoughTransform, COOP_ADD).
//
// Configure (every type alike, timed by "gsw_MLP_FHT_Configure"), in this order, a failure keeping
// what the earlier steps set: Name required (-1, layer unchanged); AngleRangeOption and
// HoughDeskewOption both required (-1); the angle range by exact text, case and blanks included
// ("ARO_0_45" 0, "ARO_45_90" 1, "ARO_90_135" 2, "ARO_315_0" 3, "ARO_315_45" 4, "ARO_45_135" 5,
// "ARO_315_135" 6, "ARO_CTR_HOR" 7, "ARO_CTR_VER" 8; anything else -1); the deskew option
// ("HDO_RAW" 0, "HDO_DESKEW" 1, anything else -1); the channel counts from ChannelsCount and the
// input map size from DimSize (0 when absent); the output map size of the Hough image of a float
// image of that size (W + H wide; H, W, W, H, 2H - 1, 2W - 1, 2W + 2H - 3, W, H high by range),
// whose description's negative status is returned; the apply range (-1 for an absent end).
//
// Apply (timed by "gsw_MLP_FHT_Apply"): -1 for a missing pointer (nothing written). The record is
// used as it comes, never compared with the configuration: its input size and map count give the
// maps, and the output shape is written from them. Each map and its Hough map are wrapped over
// the caller's vectors and transformed in place, map by map; the first negative status of a wrap
// or of the transform is returned (earlier maps stay written). Element types: float maps as
// TYP_REAL32; Fixed16 maps as TYP_INT16, their raw values summed with 16-bit saturation at every
// node of the transform; fixed8_32 units as TYP_INT32, summed in wrapping 32-bit arithmetic. The
// record's scale passes through. No scratch of the layer's own.
#ifndef NYRRECTXT_SRC_LAYER_FHT_H
#define NYRRECTXT_SRC_LAYER_FHT_H

#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_FHT_Configure;
extern DizStopwatch gsw_MLP_FHT_Apply;

// What the seven numeric types share: the options, their configuration and the shape rules.
class FastHoughLayerBase : public AbstractLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& text) override;
  void FillOutputShapeInfo(Info& info) const override { shapes::FastHoughOutputShape(info, angleRange); }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerFastHough; }

  int32_t angleRange = 0;  // AngleRangeOption, 0 .. 8
  int32_t deskew = 0;      // HoughDeskewOption: 0 raw, 1 deskewed

 protected:
  // Apply after the pointer checks, with maps of the image element type `image_type`.
  int Transform(int image_type, const void* input, void* output, Info& info) const;
};

template <LayerScalar T>
class LayerFastHough : public FastHoughLayerBase {
  static constexpr int kImageType = std::is_same_v<T, float>       ? TYP_REAL32
                                    : std::is_same_v<T, fixed8_32> ? TYP_INT32
                                                                   : TYP_INT16;

 public:
  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const override {
    const DizStopwatchControl timing(gsw_MLP_FHT_Apply);
    if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
    return Transform(kImageType, input, output, *info);
  }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_FHT_H
