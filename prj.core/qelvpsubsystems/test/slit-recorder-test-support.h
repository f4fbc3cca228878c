// What the slit recorders' tests share: the recorder's settings in a tree with a registry beside
// it, and frames whose slit column (or row) holds one value per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"

namespace slit_test {

class SlitSettings {
 public:
  SlitSettings()
      : registry_(std::make_shared<tbf::ObjectRegistry>()),
        root_(std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(), registry_)) {}
  SlitSettings& set(const std::string& key, const std::string& value) {
    config().set("slit." + key, value);
    return *this;
  }
  tbf::PSubsystemServices services() const { return root_->getForSubId("slit-recorder", "slit"); }
  bool publish(const std::string& name, const std::shared_ptr<tbf::Object>& object) {
    return registry_->registerObject(name, object);
  }

 private:
  mxprops::PTree::Ref config() { return tree_.root("test").getSubtree("config"); }
  mxprops::PTree::Ref data() { return tree_.root("test").getSubtree("data"); }
  mxprops::PTree tree_;
  std::shared_ptr<tbf::ObjectRegistry> registry_;
  tbf::PSubsystemServices root_;
};

// A grey frame of 0 whose slit (column x = `position`, or row y with `vertical` false) holds
// `value`; its neighbours hold 250, so a line taken one off shows.
inline void slitFrame(Scoped_DizImg& frame, int width, int height, int position, uint8_t value, bool vertical = true) {
  if (frame.get()->data == nullptr) NewDizImagePrototype(frame.get(), width, height, 1, TYP_UINT8);
  DizImg* f = frame.get();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int d = vertical ? x - position : y - position;
      f->data[y * f->stride + x] = d == 0 ? value : (d == 1 || d == -1) ? 250 : 0;
    }
}

}  // namespace slit_test
