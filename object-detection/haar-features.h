// Pieces that the Haar-like classifier kinds share: rectangle sums over a pool's integral
// image, the checks of window sizes and feature rectangles on reading, the planning of an
// enlargement, and the dividers by rectangle areas.
//
// Sums are taken modulo 2^32 in unsigned arithmetic: S(r) = I(c1, r1) - I(c1, r0) - I(c0, r1) +
// I(c0, r0) with c0 = x + r.x, c1 = c0 + r.width, r0 = y + r.y, r1 = r0 + r.height, where I(c, r)
// is element c of row r of the 32-bit integral image. Comparisons read 32-bit results as signed
// numbers on every path (two's complement), so the one-window, run and four-window passes
// agree for every input.
#ifndef OBJECT_DETECTION_HAAR_FEATURES_H
#define OBJECT_DETECTION_HAAR_FEATURES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "json-utils/yajl-node.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/rect.h"

namespace vesko {

// Window sizes that models may give: candidate positions are int16, so no window can be wider.
inline constexpr int kMaxWindowSize = 32767;

// libdivide's unsigned 32-bit divider (multiplier and shift byte with its add flag).
struct AreaDivider {
  uint32_t magic = 0;
  uint8_t more = 0;
};

// The divider of area; area must not be 0 (a zero area gives the divider of 1 instead of
// ending the process, and debug builds assert).
AreaDivider MakeAreaDivider(uint32_t area);
// floor(numerator / area) through the divider, one value or four columns.
uint32_t DivideByArea(uint32_t numerator, const AreaDivider& divider);
void DivideByArea4(const uint32_t numerators[4], const AreaDivider& divider, uint32_t quotients[4]);

// Element c of row r of a 32-bit integral image.
inline uint32_t IntegralAt(const DizImg& integral, int c, int r) {
  uint32_t value;
  std::memcpy(&value, integral.data + ptrdiff_t{r} * integral.stride + ptrdiff_t{c} * 4, sizeof value);
  return value;
}

inline uint32_t RectangleSum(const DizImg& integral, int x, int y, const Rect<int>& rect) {
  const int c0 = x + rect.x;
  const int c1 = c0 + rect.width;
  const int r0 = y + rect.y;
  const int r1 = r0 + rect.height;
  return IntegralAt(integral, c1, r1) - IntegralAt(integral, c1, r0) - IntegralAt(integral, c0, r1) +
         IntegralAt(integral, c0, r0);
}

// Whether every corner of rect, for windows at (x, y) .. (x + windows - 1, y), lies inside the
// integral image (64-bit arithmetic): the caller's contract, asserted in debug builds.
bool RectangleInsideIntegral(const DizImg& integral, int x, int y, int windows, const Rect<int>& rect);

// node[key] as a window size 0 .. kMaxWindowSize; std::invalid_argument naming the key
// otherwise.
int ReadWindowSize(const qx::yajl::Node& node, const std::string& key);
// node[key] as a rectangle with non-negative width and height whose pixels lie inside a window
// of width x height: -(width/2) <= x and x + rect.width <= width/2 + 1, likewise vertically;
// std::invalid_argument naming the key otherwise.
Rect<int> ReadWindowRectangle(const qx::yajl::Node& node, const std::string& key, int width, int height);
// node[key] as a number stored as the nearest 32-bit float (beyond the float range: infinity).
float ReadFloat(const qx::yajl::Node& node);

// The geometry after an enlargement by factor: window and rectangles scaled and truncated toward
// zero, an even size made odd, then the window grown by 2 until every rectangle fits (the
// rectangles are never moved). Planned in wide arithmetic so that nothing out of range is ever
// converted.
template <int kRects>
struct ExpansionPlan {
  int width = 0;
  int height = 0;
  Rect<int> rects[kRects];
};

// False (plan untouched) unless factor >= 1 and the enlarged window stays within
// kMaxWindowSize; with needsArea, also false when a rectangle would have area 0.
template <int kRects>
bool PlanExpansion(double factor, int width, int height, const Rect<int> (&rects)[kRects], bool needsArea,
                   ExpansionPlan<kRects>* plan);

extern template bool PlanExpansion<1>(double, int, int, const Rect<int> (&)[1], bool, ExpansionPlan<1>*);
extern template bool PlanExpansion<2>(double, int, int, const Rect<int> (&)[2], bool, ExpansionPlan<2>*);
extern template bool PlanExpansion<3>(double, int, int, const Rect<int> (&)[3], bool, ExpansionPlan<3>*);

}  // namespace vesko

#endif  // OBJECT_DETECTION_HAAR_FEATURES_H
