// What the slit recorders' tests share: the recorder's settings in a tree with a registry beside
// it, and frames whose slit column (or row) holds one value per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/settings-tree.h"

namespace slit_test {

class SlitSettings : public tro_test::SettingsTree {
 public:
  SlitSettings& set(const std::string& key, const std::string& value) {
    config().set("slit." + key, value);
    return *this;
  }
  tbf::PSubsystemServices services() const { return root()->getForSubId("slit-recorder", "slit"); }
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
