// LayerFastHough<T>: the fast Hough transform of every input map. Here: its sizes and shapes. The
// output map has the size of the image library's Hough image of a float map of the input size
// for the layer's angle range (0 x 0 when there is none); the channels are the input's.
#ifndef NYRRECTXT_SRC_LAYER_FHT_H
#define NYRRECTXT_SRC_LAYER_FHT_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerFastHough : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override { shapes::FastHoughOutputShape(info, angleRange); }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerFastHough; }

  int32_t angleRange = 0;  // AngleRangeOption, 0 .. 8
  int32_t deskew = 0;      // HoughDeskewOption
  int32_t channelsCount = 0;
  shapes::Size dimSize{0, 0};
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_FHT_H
