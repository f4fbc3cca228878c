// The shared frame of the projective warp kernels: quadrilaterals, convexity, denominator test,
// strategy choice, column tables and row spans. Contract in projective-geometry.h.
//
// All of it is single precision with the fused steps written out, so that every kernel sees the
// same strategy and spans for the same matrix and sizes.
#include "nyrimgprc/src/warps/projective-geometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nyrimgprc/bounds.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {
namespace {

// The smallest and the largest crossing of the quadrilateral's edges with the line at height y;
// both 0 when no edge crosses it. A horizontal edge never counts (its ends are found through the
// neighbouring edges) and a NaN height fails every comparison.
void Crossings(const Quadrilateral& q, float y, float* low, float* high) {
  float found[4];
  int count = 0;
  for (int e = 0; e < 4; ++e) {
    const float ax = q[2 * e], ay = q[2 * e + 1];
    const float bx = q[(2 * e + 2) % 8], by = q[(2 * e + 3) % 8];
    if ((by - y) * (ay - y) <= 0.0f && ay != by) found[count++] = std::fma((y - ay) / (by - ay), bx - ax, ax);
  }
  // Insertion sort: at most four values.
  for (int i = 1; i < count; ++i) {
    const float value = found[i];
    int j = i;
    for (; j > 0 && value < found[j - 1]; --j) found[j] = found[j - 1];
    found[j] = value;
  }
  *low = count > 0 ? found[0] : 0.0f;
  *high = count > 0 ? found[count - 1] : 0.0f;
}

// The destination point of a source corner, from the row sums of the inverse that `sum` forms.
template <class Sum>
void Corner(const float n[3][3], Sum sum, float* x, float* y) {
  const float w = sum(n[2]);
  *x = sum(n[0]) / w;
  *y = sum(n[1]) / w;
}

// Outer: the source rectangle grown by one pixel, corners (-1, -1), (W + 1, -1), (W + 1, H + 1),
// (-1, H + 1); inner: shrunk by one pixel, (1, 1), (W - 1, 1), (W - 1, H - 1), (1, H - 1).
void Quadrilaterals(const float n[3][3], float ws, float hs, Quadrilateral& outer, Quadrilateral& inner) {
  const float wp = ws + 1.0f, hp = hs + 1.0f, wm = ws - 1.0f, hm = hs - 1.0f;
  Corner(n, [](const float* r) { return ((-r[0]) - r[1]) + r[2]; }, &outer[0], &outer[1]);
  Corner(n, [wp](const float* r) { return std::fma(wp, r[0], -r[1]) + r[2]; }, &outer[2], &outer[3]);
  Corner(n, [wp, hp](const float* r) { return std::fma(wp, r[0], hp * r[1]) + r[2]; }, &outer[4], &outer[5]);
  Corner(n, [hp](const float* r) { return (hp * r[1] - r[0]) + r[2]; }, &outer[6], &outer[7]);
  Corner(n, [](const float* r) { return (r[0] + r[1]) + r[2]; }, &inner[0], &inner[1]);
  Corner(n, [wm](const float* r) { return std::fma(wm, r[0], r[1]) + r[2]; }, &inner[2], &inner[3]);
  Corner(n, [wm, hm](const float* r) { return std::fma(wm, r[0], hm * r[1]) + r[2]; }, &inner[4], &inner[5]);
  Corner(n, [hm](const float* r) { return (hm * r[1] + r[0]) + r[2]; }, &inner[6], &inner[7]);
}

bool InUnitInterval(float t) { return t >= 0.0f && t <= 1.0f; }

}  // namespace

void ProjectiveTransform_RowSpans(int32_t spans[4], int32_t width, const Quadrilateral& outer,
                                  const Quadrilateral& inner, float y) {
  float outer_low, outer_high, inner_low, inner_high;
  Crossings(outer, y, &outer_low, &outer_high);
  Crossings(inner, y, &inner_low, &inner_high);
  // trunc(c + 1/2) is the first column whose centre lies right of crossing c.
  int32_t outer_start = TruncateToInt32(outer_low + 0.5f);
  if (outer_start < 0) outer_start = 0;
  if (outer_start > width) outer_start = width;
  int32_t outer_end = TruncateToInt32(outer_high + 0.5f);
  if (outer_end < 0) outer_end = 0;
  if (outer_end > width) outer_end = width;
  int32_t inner_start = TruncateToInt32(inner_low + 0.5f);
  if (inner_start < outer_start) inner_start = outer_start;
  inner_start = (inner_start + 3) & ~3;
  if (inner_start > width) inner_start = width;
  int32_t inner_end = TruncateToInt32(inner_high + 0.5f);
  if (inner_end > outer_end) inner_end = outer_end;
  inner_end &= ~3;
  if (inner_end < inner_start) inner_end = inner_start;
  spans[kOuterStart] = outer_start;
  spans[kInnerStart] = inner_start;
  spans[kInnerEnd] = inner_end;
  spans[kOuterEnd] = outer_end;
}

bool IsConvexQuadrilateral(const Quadrilateral& q) {
  const float x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
  const float s = std::fma(y1 - y3, x0, (x3 - x1) * y0);
  const float d = std::fma(x1 - x3, y2, std::fma(y3 - y1, x2, s));
  // Where the diagonal P0 P2 meets the line through P1 and P3, and the other way round.
  const float t1 = std::fma(-x3, y1, std::fma(y3, x1, s)) / d;
  if (!InUnitInterval(t1)) return false;
  const float t2 = std::fma(-x2, y1, std::fma(x1, y2, std::fma(x2 - x1, y0, (y1 - y2) * x0))) / d;
  return InUnitInterval(t2);
}

bool DenominatorKeepsSign(const float m[3][3], int32_t width, int32_t height) {
  const float p = m[2][0] * static_cast<float>(width);
  const float q = m[2][1] * static_cast<float>(height);
  const float corners_00_wh = ((p + q) + m[2][2]) * m[2][2];
  const float corners_0h_w0 = (m[2][2] + q) * (m[2][2] + p);
  // A NaN product fails both.
  return corners_00_wh > 1e-6f && corners_0h_w0 > 1e-6f;
}

void DescribeProjectiveFrame(ProjectiveFrame* frame, const double matrix[3][3], const DizImg& dst, const DizImg& src) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) frame->m[i][j] = RoundToFloat(matrix[i][j]);
  frame->width = dst.width;
  frame->columns = nullptr;
  frame->groups = nullptr;
  frame->invertible = InverseMatrix3x3(frame->inverse, frame->m) != 0;
  frame->convex = false;
  for (int k = 0; k < 8; ++k) frame->outer[k] = frame->inner[k] = 0.0f;
  if (frame->invertible) {
    Quadrilaterals(frame->inverse, static_cast<float>(src.width), static_cast<float>(src.height), frame->outer,
                   frame->inner);
    frame->convex = IsConvexQuadrilateral(frame->outer) && IsConvexQuadrilateral(frame->inner);
  }
  if (dst.width <= kGuardedWidth || !frame->invertible || !DenominatorKeepsSign(frame->m, dst.width, dst.height))
    frame->strategy = RowStrategy::kGuarded;
  // A source one pixel wide or high turns the inner rectangle inside out: its image may pass
  // the convexity test while holding points beyond the source's only column or row.
  else if (frame->convex && src.width > 1 && src.height > 1)
    frame->strategy = RowStrategy::kSpan;
  else
    frame->strategy = RowStrategy::kChecked;
}

int LeaseColumnTables(ProjectiveFrame* frame, diz::ScratchBuffer* columns, diz::ScratchBuffer* groups) {
  const auto width = static_cast<size_t>(frame->width);
  ColumnTerms* terms = TakeTable<ColumnTerms>(columns, width);
  if (terms == nullptr) return NO_MEMORY;
  const size_t grouped_width = frame->strategy == RowStrategy::kSpan ? width & ~size_t{3} : 0;
  float* grouped = nullptr;
  if (grouped_width > 0) {
    grouped = TakeTable<float>(groups, grouped_width * 3);
    if (grouped == nullptr) return NO_MEMORY;
  }
  for (size_t x = 0; x < width; ++x) {
    const float h = static_cast<float>(x) + 0.5f;
    terms[x] = {h * frame->m[0][0], h * frame->m[1][0], h * frame->m[2][0]};
  }
  for (size_t x = 0; x < grouped_width; ++x) {
    float* group = grouped + 12 * (x / 4) + x % 4;
    group[0] = terms[x].xs;
    group[4] = terms[x].ys;
    group[8] = terms[x].ds;
  }
  frame->columns = terms;
  frame->groups = grouped;
  return NO_ERRORS;
}

}  // namespace nyrimgprc::warp
