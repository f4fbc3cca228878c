// The frame every projective warp kernel stands on: the float matrix and its inverse, the two
// quadrilaterals that bound the source in destination coordinates (the source rectangle grown
// and shrunk by one pixel), the per-column tables, the per-row terms, the row strategy and the
// zones of a row. A kernel supplies only its sampling; ProduceRows walks the rows.
//
// Every strategy gives each pixel the value of the kernel's per-pixel rule, so the strategies are
// a speed measure only:
// - span: rows cut by ProjectiveTransform_RowSpans into the outside (no arithmetic), two border
//   zones (per-pixel rule) and an unchecked zone of four-column groups (no bound test);
// - checked: the per-pixel rule everywhere;
// - guarded: the same, but a pixel whose denominator is zero is handed to the kernel unsampled.
// The unchecked zone holds only pixels whose centres lie in the inner quadrilateral, which maps
// inside the source with a margin of one pixel; the margin absorbs the rounding of the corners
// and crossings.
#ifndef NYRIMGPRC_SRC_WARPS_PROJECTIVE_GEOMETRY_H
#define NYRIMGPRC_SRC_WARPS_PROJECTIVE_GEOMETRY_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::warp {

// Widest destination that always takes the guarded strategy.
inline constexpr int32_t kGuardedWidth = 24;

// Corners x0, y0, x1, y1, x2, y2, x3, y3 in destination coordinates.
using Quadrilateral = float[8];

// Columns of one row: outer start, inner start, inner end, outer end.
enum RowSpan { kOuterStart = 0, kInnerStart = 1, kInnerEnd = 2, kOuterEnd = 3 };

// Intersects the row whose centre line is y with the two quadrilaterals. Columns left of outer
// start and from outer end on have their centres outside the outer quadrilateral (or on its
// edge); columns from inner start up to inner end have them inside the inner one (or on its
// edge). Inner start and inner end are multiples of 4 (but where they meet the width or each
// other), 0 <= outer start <= outer end <= width and outer start <= inner start <= inner end <=
// width; inner start may lie beyond outer end. Allocates nothing.
void ProjectiveTransform_RowSpans(int32_t spans[4], int32_t width, const Quadrilateral& outer,
                                  const Quadrilateral& inner, float y);

// The convexity test on the quadrilateral's diagonals: both cross each other within their ends
// (ends included). NaN or infinite corners and parallel diagonals fail.
bool IsConvexQuadrilateral(const Quadrilateral& q);

// D at the destination corners (0, 0) and (w, h), and at (0, h) and (w, 0), multiplied in pairs:
// both products above the float nearest 1e-6 mean that D keeps one sign over the destination.
bool DenominatorKeepsSign(const float m[3][3], int32_t width, int32_t height);

enum class RowStrategy { kSpan, kChecked, kGuarded };

// The column terms of one destination column: (x + 1/2) m00, (x + 1/2) m10, (x + 1/2) m20.
struct ColumnTerms {
  float xs, ys, ds;
};

// The row terms of one destination row, v = y + 1/2: m01 v + m02, m11 v + m12, m21 v + m22, each
// rounded once.
struct RowTerms {
  float v, rx, ry, rd;
};

struct ProjectiveFrame {
  float m[3][3];
  bool invertible;
  float inverse[3][3];
  Quadrilateral outer, inner;
  bool convex;
  RowStrategy strategy;
  int32_t width;
  // One entry per destination column.
  const ColumnTerms* columns;
  // Groups of four columns, each the four xs, the four ys, the four ds (the same bits as
  // `columns`); group g starts at groups + 12 g = groups + 3 x for its first column x. Held only
  // under the span strategy.
  const float* groups;

  RowTerms Row(int32_t y) const {
    const float v = static_cast<float>(y) + 0.5f;
    return {v, std::fma(m[0][1], v, m[0][2]), std::fma(m[1][1], v, m[1][2]), std::fma(m[2][1], v, m[2][2])};
  }
};

// The float matrix, inverse, quadrilaterals and strategy of a warp of src into dst (both checked
// beforehand); the tables are not yet held.
void DescribeProjectiveFrame(ProjectiveFrame* frame, const double matrix[3][3], const DizImg& dst, const DizImg& src);

// The column tables leased into the two blocks and filled: NO_ERRORS or NO_MEMORY.
int LeaseColumnTables(ProjectiveFrame* frame, diz::ScratchBuffer* columns, diz::ScratchBuffer* groups);

// Walks the destination rows top to bottom under the frame's strategy. The sampler provides:
//   Pixel(row, x, terms)          the per-pixel rule;
//   ZeroDenominator(row, x)       what a guarded pixel with D = +-0 receives;
//   Group(row, x, terms)          four pixels x .. x + 3 of the unchecked zone;
//   Groups(row, begin, end, terms) optionally, the whole unchecked zone of a row (a multiple of
//                                 four columns), for a sampler that takes more than four at once;
//   Outside(row, begin, end)      pixels wholly outside the source.
template <class Sampler>
void ProduceRows(const ProjectiveFrame& frame, const DizImg& dst, Sampler& sampler) {
  const int32_t width = dst.width;
  for (int32_t y = 0; y < dst.height; ++y) {
    const RowTerms terms = frame.Row(y);
    switch (frame.strategy) {
      case RowStrategy::kGuarded: {
        uint8_t* row = GetDizImageLine(&dst, y, BO_VOID, nullptr);
        for (int32_t x = 0; x < width; ++x) {
          if (terms.rd + frame.columns[x].ds == 0.0f)
            sampler.ZeroDenominator(row, x);
          else
            sampler.Pixel(row, x, terms);
        }
        break;
      }
      case RowStrategy::kChecked: {
        uint8_t* row = GetDizImageLine(&dst, y, BO_VOID, nullptr);
        for (int32_t x = 0; x < width; ++x) sampler.Pixel(row, x, terms);
        break;
      }
      case RowStrategy::kSpan: {
        int32_t spans[4];
        ProjectiveTransform_RowSpans(spans, width, frame.outer, frame.inner, terms.v);
        uint8_t* row = GetDizImageLine(&dst, y, BO_VOID, nullptr);
        sampler.Outside(row, 0, spans[kOuterStart]);
        for (int32_t x = spans[kOuterStart]; x < spans[kInnerStart]; ++x) sampler.Pixel(row, x, terms);
        if constexpr (requires { sampler.Groups(row, 0, 0, terms); }) {
          sampler.Groups(row, spans[kInnerStart], spans[kInnerEnd], terms);
        } else {
          for (int32_t x = spans[kInnerStart]; x < spans[kInnerEnd]; x += 4) sampler.Group(row, x, terms);
        }
        for (int32_t x = spans[kInnerEnd]; x < spans[kOuterEnd]; ++x) sampler.Pixel(row, x, terms);
        sampler.Outside(row, spans[kOuterEnd], width);
        break;
      }
    }
  }
}

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_WARPS_PROJECTIVE_GEOMETRY_H
