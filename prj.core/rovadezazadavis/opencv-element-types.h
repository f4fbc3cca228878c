// The element types of an OpenCV matrix and of a DizImg that hold the same values: 8-bit unsigned
// and signed, 16-bit unsigned and signed, 32-bit signed, 32- and 64-bit float. No other depth or
// element type converts (16-bit float, 1-bit, 32- and 64-bit unsigned, 64-bit signed).
#pragma once

#include <array>
#include <utility>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"

namespace tro {

inline constexpr std::array<std::pair<int, int>, 7> kDepthElementTypes{{{CV_8U, TYP_UINT8},
                                                                          {CV_8S, TYP_INT8},
                                                                          {CV_16U, TYP_UINT16},
                                                                          {CV_16S, TYP_INT16},
                                                                          {CV_32S, TYP_INT32},
                                                                          {CV_32F, TYP_REAL32},
                                                                          {CV_64F, TYP_REAL64}}};

// What the conversions below answer for a type that has no counterpart.
inline constexpr int kNoCounterpart = -1;

// kNoCounterpart when the depth has no element type.
constexpr int elementTypeOfDepth(int depth) {
  for (const auto& [cvDepth, type] : kDepthElementTypes)
    if (cvDepth == depth) return type;
  return kNoCounterpart;
}

// kNoCounterpart when the element type has no depth.
constexpr int depthOfElementType(int elementType) {
  for (const auto& [cvDepth, type] : kDepthElementTypes)
    if (type == elementType) return cvDepth;
  return kNoCounterpart;
}

}  // namespace tro
