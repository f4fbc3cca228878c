// libFuzzer target of the edge wheel detector: the first bytes choose the image size and the
// settings (as texts through the property tree, both methods), the rest are the pixels of an 8-bit
// edge image (any non-zero byte an edge); a flag pushes the image a second time, or a second image
// of another size. Nothing may crash or read outside an image whatever the chains look like.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edgewheeldetector/edgewheeldetector.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"

namespace {

constexpr std::size_t kHeader = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const int width = 1 + data[0] % 96, height = 1 + data[1] % 64;
  const std::uint8_t flags = data[2];
  mxprops::PTree tree;
  const mxprops::PTree::Ref config = tree.root("fuzz").getSubtree("config");
  const mxprops::PTree::Ref data_ = tree.root("fuzz").getSubtree("data");
  const auto set = [&](const char* key, const std::string& value) { config.set(std::string("edge.") + key, value); };
  set("use-old-detector", (flags & 1) ? "true" : "false");
  set("curvat-wing", std::to_string(static_cast<std::int8_t>(data[3]) % 12));
  set("cc-min-len", std::to_string(data[4] % 64));
  set("cc-max-len", std::to_string(data[5] * 8));
  set("parts-cc-min-len", std::to_string(data[6] % 64));
  set("min-wheel-size", std::to_string(static_cast<std::int8_t>(data[7])));
  set("max-wheel-size", std::to_string(data[8] * 4));
  set("curvat-coef", std::to_string(data[9] / 128.0));
  set("excentr-thres", std::to_string(data[10] * 4.0));
  set("main-min-coverage", std::to_string(static_cast<std::int8_t>(data[11]) / 64.0));
  if (flags & 4) set("parts-max-error", "1e300");
  if (flags & 8) set("main-error-size-bonus-divider", "0");
  auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data_, data_,
                                                                std::make_shared<tbf::ObjectRegistry>());
  tro::EdgeWheelDetector detector;
  if (detector.init(root->getForSubId("edge", "edge")) != 0) return 0;

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0);
  for (std::size_t i = 0; i < pixels.size() && kHeader + i < size; ++i) pixels[i] = data[kHeader + i];
  const DizImg image{width, height, width, 1, TYP_UINT8, 0, pixels.data(), nullptr};
  detector.pushFrame(&image);
  if (flags & 2) {
    // Another size: refused by the copy with an empty wheel list.
    std::vector<std::uint8_t> other(static_cast<std::size_t>(width + 1) * height, 255);
    const DizImg otherImage{width + 1, height, width + 1, 1, TYP_UINT8, 0, other.data(), nullptr};
    detector.pushFrame(&otherImage);
  } else {
    detector.pushFrame(&image);
  }
  return 0;
}
