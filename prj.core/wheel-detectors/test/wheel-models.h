// Cascade models of the kit's wheel, written by the tests themselves: a cascade of one additive
// stage of one-rectangle stumps over "gray" in a 24 x 24 window, so that a window passes only when
// every test of the stage does.
//
// - ringModelJson: dark tyre samples left, right, above and below at the ring's radius, brighter
//   samples just outside it. A dark round logo disc of that size passes too.
// - wheelModelJson: the ring plus a bright rim inside the tyre and a dark hub at the centre.
// - writeModel: the text to a file; false when it cannot be written.
#pragma once

#include <string>

namespace wd_test {

struct RingShape {
  int radius = 9;          // tyre samples at this distance from the window centre
  int darkBelow = 90;      // a tyre sample's mean is below this
  int brightAbove = 110;   // a sample just outside the wheel is above this
  int rimAbove = 140;      // the rim sample's mean (wheel model) is above this
  int hubBelow = 100;      // the hub's mean (wheel model) is below this
};

// The kit's detailed wheel (tyre from 0.6 to 1 of the radius, bright rim, dark hub) under an
// arch and on the road, both darker than the ring's "outside" samples want: the outside tests are
// made to pass always, the tyre, rim and hub tests decide.
RingShape kitWheelShape();

std::string ringModelJson(const RingShape& shape = RingShape{});
std::string wheelModelJson(const RingShape& shape = RingShape{});
bool writeModel(const std::string& path, const std::string& json);

}  // namespace wd_test
