// tro::shieldcontroller::Feature and FeatureVector: one pair of neighbouring shield cells of
// different colours, with the per-frame brightness at both centres and the verdicts of the
// contrast test and of the recogniser. Plain values; a vector's order names the same pair in every
// vector of one controller.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"

namespace tro::shieldcontroller {

struct Feature {
  ruvo::TPoint<int> blackPoint{};  // centre of the dark cell, at the holder's offset
  ruvo::TPoint<int> whitePoint{};  // centre of the bright cell
  bool horizontal = false;         // the cells are neighbours within one row
  std::uint8_t blackValue = 0;
  std::uint8_t whiteValue = 0;
  float value = 0.0f;  // +1 visible, -1 covered, 0 prepared
  float filteredValue = 0.0f;
  std::int32_t nnRectX0 = 0;  // the feature's window in the recogniser's shield image
  std::int32_t nnRectY0 = 0;
  bool nnCovered = false;
  bool nnRecognized = false;  // the recogniser's verdict replaces the contrast test
  bool nnClassCovered = false;
  double nnVisibleProbability = 0.0;
  bool contrastInverted = false;  // blackValue >= whiteValue when the recogniser ran
  double contrastCoverScore = 0.0;
};

using FeatureVector = std::vector<Feature>;

}  // namespace tro::shieldcontroller
