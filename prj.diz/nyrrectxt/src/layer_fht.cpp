// Configuration and forward pass of LayerFastHough (contract in layer_fht.h).
#include "nyrrectxt/src/layer_fht.h"

#include <array>
#include <cstddef>

#include "nyrimgprc/fht.h"
#include "nyrrectxt/src/dizimg_guard.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

// Both have external linkage because the Apply template in the header uses the second one.
DizStopwatch gsw_MLP_FHT_Configure("gsw_MLP_FHT_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_FHT_Apply("gsw_MLP_FHT_Apply", __FILE__, __LINE__, "");

namespace {

// The option texts in code order; the first exact match wins.
constexpr std::array<const char*, 9> kAngleRanges = {"ARO_0_45",   "ARO_45_90",   "ARO_90_135",
                                                     "ARO_315_0",  "ARO_315_45",  "ARO_45_135",
                                                     "ARO_315_135", "ARO_CTR_HOR", "ARO_CTR_VER"};

// What AngleRangeOf answers for a text that names no option.
constexpr int kUnknownAngleRange = -1;

// The position in kAngleRanges is the code handed to the image library, so reordering the table
// would change the transform: "ARO_315_45" stands at index 4 and gives 4.
int AngleRangeOf(const std::string& text) {
  for (size_t code = 0; code < kAngleRanges.size(); ++code)
    if (text == kAngleRanges[code]) return static_cast<int>(code);
  return kUnknownAngleRange;
}

}  // namespace

int FastHoughLayerBase::Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) {
  const DizStopwatchControl timing(gsw_MLP_FHT_Configure);
  if (!layer.has_name()) return BAD_ARGS;
  name = layer.name();
  if (!layer.has_anglerangeoption() || !layer.has_houghdeskewoption()) return BAD_ARGS;
  // Kept in a local until checked, so that an unknown text leaves the previous angleRange in
  // place.
  const int range = AngleRangeOf(layer.anglerangeoption());
  if (range < 0) return BAD_ARGS;
  angleRange = range;
  if (layer.houghdeskewoption() == "HDO_RAW")
    deskew = 0;
  else if (layer.houghdeskewoption() == "HDO_DESKEW")
    deskew = 1;
  else
    return BAD_ARGS;
  inputChannels = outputChannels = layer.channelscount();
  inputWidth = layer.dimsize().width();
  inputHeight = layer.dimsize().height();

  // These images serve only to learn the output size, which the image library derives from the
  // input size and angleRange. With a 32 x 20 map, code 0 gives 52 x 20 and code 4 gives 52 x 39.
  // The guards are declared after the images they point to, so they are destroyed first on every
  // return path.
  DizImg source{};
  DizImg hough{};
  const DizImgGuard source_guard(&source);
  const DizImgGuard hough_guard(&hough);
  int status = NewDizImagePrototype(&source, inputWidth, inputHeight, inputChannels, TYP_REAL32, 0, AO_EMPTY);
  if (status < 0) return status;
  status = CloneFHTDizImagePrototype(&hough, &source, TYP_REAL32, angleRange, AO_EMPTY);
  if (status < 0) return status;
  outputWidth = hough.width;
  outputHeight = hough.height;

  applyStart = layer.has_applystart() ? layer.applystart() : -1;
  applyEnd = layer.has_applyend() ? layer.applyend() : -1;
  return NO_ERRORS;
}

int FastHoughLayerBase::Transform(int image_type, const void* input, void* output, Info& info) const {
  // Must come first: out_map below is computed from the output size that this call writes into the
  // record.
  FillOutputShapeInfo(info);
  const int element_bytes = GetDizTypeBytes(image_type);
  // Bytes per map, multiplied as ptrdiff_t rather than int so that large maps do not overflow
  // early. A 100 x 50 float map takes 20000 bytes, so map 2 starts at byte 40000.
  const ptrdiff_t in_map = ptrdiff_t{info.inputWidth} * info.inputHeight * element_bytes;
  const ptrdiff_t out_map = ptrdiff_t{info.outputWidth} * info.outputHeight * element_bytes;
  // Byte pointers, because the map strides are in bytes whatever the element type.
  auto* in = static_cast<uint8_t*>(const_cast<void*>(input));
  auto* out = static_cast<uint8_t*>(output);
  // Maps lie one after another rather than interleaved, so each is wrapped as an image of one
  // channel. With no maps the loop is skipped and the call succeeds, with the output shape already
  // written.
  for (int32_t c = 0; c < info.inputChannels; ++c) {
    DizImg source{}, hough{};
    int status = WrapSolidBufferWithDizImage(&source, in + c * in_map, info.inputWidth, info.inputHeight, 1,
                                             image_type, RO_REUSE_CONTAINER);
    if (status < 0) return status;
    status = WrapSolidBufferWithDizImage(&hough, out + c * out_map, info.outputWidth, info.outputHeight, 1,
                                         image_type, RO_REUSE_CONTAINER);
    if (status < 0) return status;
    status = FastHoughTransform(&hough, &source, angleRange, COOP_ADD, deskew);
    if (status < 0) return status;
  }
  return NO_ERRORS;
}

}  // namespace Perceptron
