// tro::AsyncOCVRovadezazadaVisualizer: the debug visualizer. These are its item configuration
// members: at start-up it creates its fixed named items, the operator's marks and the optional
// image window from its own settings subtree, and the initial visibility table and view scales
// of its current properties.
//
// Settings (below the visualizer's subtree; defaults in brackets):
//   scale [0.75], shield-window-scale [2.0]: finite and above 0;
//   visibility.<item name> [true], visibility.marks [true], visibility.xt-img [false];
//   items.{display-pass-info,last-vehicle-wheels-info,last-vehicle-height-info}.org.x [10] and .y
//     [70, 83, 96], .font-scale [0.8], .font-color.r/g/b [255/0/0], .font-thickness [1, at least 0];
//   items.y-top-shield.thickness [2, at least 1], .dx [8], .dy [8];
//   items.shield-features.line-width [1, at least 1];
//   mark-count [0, at most 1000], mark-%d-x, mark-%d-y [0].
// A value that would make every later draw fail is refused with mxprops::PropsError naming its key.
// Items are drawn in name order; the item set is fixed after initVisItems.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "property-tree/mxprops.h"
#include "rovadezazadavis/img-item.h"
#include "rovadezazadavis/visualizer-items.h"
#include "rovadezazadavis/visualizer-params.h"
#include "ruvoimgprc/frame-filters.h"

namespace tro {

class AsyncOCVRovadezazadaVisualizer {
 public:
  explicit AsyncOCVRovadezazadaVisualizer(mxprops::PTree::ConstRef settings);
  virtual ~AsyncOCVRovadezazadaVisualizer() = default;

  // Creates the fixed items and the marks, and the visibility table and scales of currentProps.
  void initVisItems();
  // Creates the marks and enters their visibility into params.
  void loadMarks(VisualizerParams& params);
  // Creates the image item "xt-img" when its visibility setting asks for it.
  void initImgItems();

  const std::map<std::string, std::shared_ptr<Item>>& items() const { return visItems; }
  const std::map<std::string, std::shared_ptr<ImgItem>>& imgItems() const { return imgItemMap; }
  const VisualizerParams& props() const { return currentProps; }

 protected:
  mxprops::PTree::ConstRef settings;
  std::map<std::string, std::shared_ptr<Item>> visItems;
  std::map<std::string, std::shared_ptr<ImgItem>> imgItemMap;
  VisualizerParams currentProps;
  ruvo::ImgScaler mainScaler;
  ruvo::ImgScaler shieldWindowScaler;
};

}  // namespace tro
