// Checks, enlargement plans and area dividers shared by the Haar-like classifier kinds.
#include "object-detection/haar-features.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "object-detection/src/libdivide-sse.h"

namespace vesko {

AreaDivider MakeAreaDivider(uint32_t area) {
  assert(area != 0);
  // libdivide ends the process for a zero divisor; the readers never let one through.
  const libdivide::libdivide_u32_t made = libdivide::libdivide_u32_gen(area == 0 ? 1u : area);
  return AreaDivider{made.magic, made.more};
}

uint32_t DivideByArea(uint32_t numerator, const AreaDivider& divider) {
  return detail::Quotient(numerator, divider);
}

void DivideByArea4(const uint32_t numerators[4], const AreaDivider& divider, uint32_t quotients[4]) {
  namespace simd = nyrimgprc::simd;
  const auto in = simd::Load<simd::Vec<uint32_t, 4>>(numerators);
  simd::Store(quotients, detail::Quotient4(in, detail::ToLibdivide(divider)));
}

bool RectangleInsideIntegral(const DizImg& integral, int x, int y, int windows, const Rect<int>& rect) {
  const int64_t c0 = int64_t{x} + rect.x;
  const int64_t c1 = c0 + rect.width + (windows - 1);
  const int64_t r0 = int64_t{y} + rect.y;
  const int64_t r1 = r0 + rect.height;
  const int64_t columns = int64_t{integral.width} * integral.channels;
  return integral.data != nullptr && c0 >= 0 && r0 >= 0 && c1 < columns && r1 < integral.height && c0 <= c1 &&
         r0 <= r1;
}

int ReadWindowSize(const qx::yajl::Node& node, const std::string& key) {
  const qx::yajl::Node value = node[key];
  const int size = value.Int();
  if (size < 0 || size > kMaxWindowSize) {
    value.ThrowInvalidArgument("window size " + std::to_string(size) + " outside 0 .. " +
                               std::to_string(kMaxWindowSize));
  }
  return size;
}

Rect<int> ReadWindowRectangle(const qx::yajl::Node& node, const std::string& key, int width, int height) {
  const qx::yajl::Node value = node[key];
  const Rect<int> rect = dataToRect<int>(value);
  if (rect.width < 0 || rect.height < 0) value.ThrowInvalidArgument("rectangle of negative width or height");
  const int64_t halfWidth = width / 2;
  const int64_t halfHeight = height / 2;
  // The window's pixels lie at offsets -(width/2) .. width/2, so a rectangle may end one past.
  const bool inside = rect.x >= -halfWidth && int64_t{rect.x} + rect.width <= halfWidth + 1 &&
                      rect.y >= -halfHeight && int64_t{rect.y} + rect.height <= halfHeight + 1;
  if (!inside) {
    value.ThrowInvalidArgument("rectangle (" + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
                               std::to_string(rect.width) + ", " + std::to_string(rect.height) +
                               ") leaves the window of " + std::to_string(width) + "x" + std::to_string(height));
  }
  return rect;
}

float ReadFloat(const qx::yajl::Node& node) {
  const double value = node.Double();
  // Beyond this the nearest float is infinity; converting such a double directly is undefined.
  constexpr double kFirstOverflow = 0x1.ffffffp127;
  if (std::fabs(value) >= kFirstOverflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
  return static_cast<float>(value);
}

namespace {

// trunc(value * factor) when it fits in int64 with room to spare, else false.
bool Scaled(int value, double factor, int64_t* out) {
  const double product = std::trunc(static_cast<double>(value) * factor);
  constexpr double kLimit = 0x1p40;  // far beyond any window size, far inside int64
  if (!(product > -kLimit && product < kLimit)) return false;
  *out = static_cast<int64_t>(product);
  return true;
}

// The smallest odd size >= size whose half holds every needed offset.
int64_t Fit(int64_t size, int64_t need) { return size > 2 * need + 1 ? size : 2 * need + 1; }

}  // namespace

template <int kRects>
bool PlanExpansion(double factor, int width, int height, const Rect<int> (&rects)[kRects], bool needsArea,
                   ExpansionPlan<kRects>* plan) {
  if (!(factor >= 1.0)) return false;
  int64_t w = 0;
  int64_t h = 0;
  int64_t r[kRects][4];
  if (!Scaled(width, factor, &w) || !Scaled(height, factor, &h)) return false;
  for (int i = 0; i < kRects; ++i) {
    if (!Scaled(rects[i].x, factor, &r[i][0]) || !Scaled(rects[i].y, factor, &r[i][1]) ||
        !Scaled(rects[i].width, factor, &r[i][2]) || !Scaled(rects[i].height, factor, &r[i][3])) {
      return false;
    }
  }
  if (w % 2 == 0) ++w;
  if (h % 2 == 0) ++h;
  // Growing by 2 while a rectangle sticks out ends at the first odd size whose half reaches
  // -x, x and x + width (a negative width never occurs: the readers refuse it).
  for (int i = 0; i < kRects; ++i) {
    const int64_t needX = std::max({-r[i][0], r[i][0], r[i][0] + r[i][2], int64_t{0}});
    const int64_t needY = std::max({-r[i][1], r[i][1], r[i][1] + r[i][3], int64_t{0}});
    w = Fit(w, needX);
    h = Fit(h, needY);
  }
  if (w < 0 || h < 0 || w > kMaxWindowSize || h > kMaxWindowSize) return false;
  if (needsArea) {
    for (int i = 0; i < kRects; ++i) {
      if (r[i][2] * r[i][3] == 0) return false;
    }
  }
  plan->width = static_cast<int>(w);
  plan->height = static_cast<int>(h);
  for (int i = 0; i < kRects; ++i) {
    plan->rects[i] = Rect<int>{static_cast<int>(r[i][0]), static_cast<int>(r[i][1]), static_cast<int>(r[i][2]),
                               static_cast<int>(r[i][3])};
  }
  return true;
}

template bool PlanExpansion<1>(double, int, int, const Rect<int> (&)[1], bool, ExpansionPlan<1>*);
template bool PlanExpansion<2>(double, int, int, const Rect<int> (&)[2], bool, ExpansionPlan<2>*);
template bool PlanExpansion<3>(double, int, int, const Rect<int> (&)[3], bool, ExpansionPlan<3>*);

}  // namespace vesko
