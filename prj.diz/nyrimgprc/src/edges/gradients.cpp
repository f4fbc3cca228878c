// GetImageGradient: the checks, the straight-cross, diagonal-cross and corner schemes, and their
// border completion.
//
// Every step is one operation of the pixel arithmetic on views of the source and the
// destination (no pixel is copied), so integer results saturate after every step exactly as
// the element rules of MergeImage say; the normalised modes then scale in place with
// LinTransformImage. dx is finished (scheme, border, scaling) before dy is begun. Every
// argument is refused before the first write: a destination sharing memory with the source
// would read its own results, and a border option refused half-way would leave a derivative
// half written.
#include "nyrimgprc/gradients.h"

#include <initializer_list>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/edges/gradients-internal.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"

namespace nyrimgprc::gradients {
namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;

bool IsSignedOrReal(int type) {
  return type == TYP_INT8 || type == TYP_INT16 || type == TYP_INT32 || type == TYP_INT64 || type == TYP_REAL16 ||
         type == TYP_REAL32 || type == TYP_REAL64;
}

bool AcceptsBorder(int mode, int border, const DizImg& src) {
  if (mode >= GMO_SCHARR) return border == BO_VOID || src.width < 3 || src.height < 3;
  return border == BO_REPEAT || border == BO_SYMMETRIC || border == BO_VOID;
}

// A destination must share no pixel memory with the source.
int SeparationStatus(const DizImg* dst, const DizImg* src) {
  if (dst == nullptr) return NO_ERRORS;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, src)) return status;
  return relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART) ? NO_ERRORS : BAD_ARGS;
}

// The straight-cross and corner schemes along one axis: positions count along it (columns for
// dx, rows for dy) and every band spans the whole image across it.
struct Axis {
  bool vertical;
  int length;
  int breadth;

  Point At(int along) const { return vertical ? Point{0, along} : Point{along, 0}; }
  int Width(int lines) const { return vertical ? breadth : lines; }
  int Height(int lines) const { return vertical ? lines : breadth; }

  // `lines` lines of d from `at` on = src lines from `a` on minus src lines from `b` on.
  int Difference(DizImg* d, int at, const DizImg* src, int a, int b, int lines) const {
    return MergeViews(BIOP_DIF, Width(lines), Height(lines), d, At(at), src, At(a), src, At(b));
  }
  int Zero(DizImg* d, int at) const { return ZeroRect(d, At(at), Width(1), Height(1)); }
};

Axis AxisOf(const DizImg& src, bool vertical) {
  return vertical ? Axis{true, src.height, src.width} : Axis{false, src.width, src.height};
}

// Modes 0 and 1: s(+1) - s(-1); the edge lines take the one-sided difference (one pixel beyond
// the edge is the edge pixel) or 0 under BO_VOID.
// The linear transform answers an empty image with -4; a gradient of an empty image has nothing
// to scale.
int ScaleInPlace(DizImg* d, double factor) {
  if (d->width == 0 || d->height == 0 || d->channels == 0) return NO_ERRORS;
  return LinTransformImage(d, d, factor, 0.0);
}

int StraightCross(DizImg* d, const DizImg* src, const Axis& axis, int mode, int border) {
  const int n = axis.length;
  if (n >= 3) {
    if (const int status = axis.Difference(d, 1, src, 2, 0, n - 2)) return status;
  }
  if (border == BO_VOID) {
    if (const int status = axis.Zero(d, 0)) return status;
    if (const int status = axis.Zero(d, n - 1)) return status;
  } else {
    if (const int status = axis.Difference(d, 0, src, n == 1 ? 0 : 1, 0, 1)) return status;
    if (const int status = axis.Difference(d, n - 1, src, n - 1, n >= 2 ? n - 2 : 0, 1)) return status;
  }
  return mode == GMO_STRAIGHT_CROSS ? ScaleInPlace(d, 0.5) : NO_ERRORS;
}

// Modes 4 to 7: s(+1) - s(0) stored at the leading or the trailing position of each pair; the
// one line left out is 0.
int CornerDifference(DizImg* d, const DizImg* src, const Axis& axis, bool at_trailing) {
  const int n = axis.length, first = at_trailing ? 1 : 0;
  if (n >= 2) {
    if (const int status = axis.Difference(d, first, src, 1, 0, n - 1)) return status;
  }
  return axis.Zero(d, at_trailing ? 0 : n - 1);
}

// Modes 2 and 3: dx = s(x, y) - s(x-1, y-1), dy = s(x-1, y) - s(x, y-1). Under BO_REPEAT and
// BO_SYMMETRIC the top row and the left column take the differences of the clamped pixels;
// lines without pixels (a one-column or one-row source) are skipped.
int DiagonalCross(DizImg* d, const DizImg* src, bool is_dy, int mode, int border) {
  const int w = src->width, h = src->height;
  if (w >= 2 && h >= 2) {
    const Point a = is_dy ? Point{0, 1} : Point{1, 1}, b = is_dy ? Point{1, 0} : Point{0, 0};
    if (const int status = MergeViews(BIOP_DIF, w - 1, h - 1, d, {1, 1}, src, a, src, b)) return status;
  }
  if (border == BO_VOID) {
    if (const int status = ZeroRect(d, {0, 0}, w, 1)) return status;
    if (const int status = ZeroRect(d, {0, 1}, 1, h - 1)) return status;
  } else {
    if (const int status = ZeroRect(d, {0, 0}, 1, 1)) return status;
    const Point top_a = is_dy ? Point{0, 0} : Point{1, 0}, top_b = is_dy ? Point{1, 0} : Point{0, 0};
    if (const int status = MergeViews(BIOP_DIF, w - 1, 1, d, {1, 0}, src, top_a, src, top_b)) return status;
    if (const int status = MergeViews(BIOP_DIF, 1, h - 1, d, {0, 1}, src, {0, 1}, src, {0, 0})) return status;
  }
  return mode == GMO_DIAGONAL_CROSS ? ScaleInPlace(d, kHalfSqrt2) : NO_ERRORS;
}

int ComputeBoth(DizImg* dx, DizImg* dy, const DizImg* src, int mode, int border) {
  for (const bool is_dy : {false, true}) {
    DizImg* d = is_dy ? dy : dx;
    if (d == nullptr) continue;
    const Axis axis = AxisOf(*src, is_dy);
    int status = NO_ERRORS;
    if (mode <= GMO_STRAIGHT_CROSS_DRAFT) {
      status = StraightCross(d, src, axis, mode, border);
    } else if (mode <= GMO_DIAGONAL_CROSS_DRAFT) {
      status = DiagonalCross(d, src, is_dy, mode, border);
    } else {
      // The difference sits at the later position of its pair for left (dx) or top (dy) corners.
      const bool at_trailing = is_dy ? (mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_RIGHT_TOP)
                                     : (mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_LEFT_BOTTOM);
      status = CornerDifference(d, src, axis, at_trailing);
    }
    if (status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

}  // namespace

int MergeViews(int op, int width, int height, DizImg* dst, Point at, const DizImg* a, Point a_at, const DizImg* b,
               Point b_at) {
  if (width <= 0 || height <= 0) return NO_ERRORS;
  DizImg d{}, va{}, vb{};
  if (const int status = GetDizImageRegion(&d, dst, at.x, at.y, width, height)) return status;
  if (const int status = GetDizImageRegion(&va, a, a_at.x, a_at.y, width, height)) return status;
  if (const int status = GetDizImageRegion(&vb, b, b_at.x, b_at.y, width, height)) return status;
  return MergeImage(&d, &va, &vb, op);
}

int ZeroRect(DizImg* image, Point at, int width, int height) {
  if (width <= 0 || height <= 0) return NO_ERRORS;
  DizImg view{};
  if (const int status = GetDizImageRegion(&view, image, at.x, at.y, width, height)) return status;
  return ZeroFillDizImage(&view);
}

}  // namespace nyrimgprc::gradients

int GetImageGradient(DizImg* dx, DizImg* dy, const DizImg* src, int mode, int border, const void* /*borderValue*/) {
  using namespace nyrimgprc::gradients;
  if (src == nullptr || src->data == nullptr || src->element_type < 0) return BAD_ARGS;
  if (!IsSignedOrReal(src->element_type)) return BAD_ARGS;
  if (src->width < 0 || src->height < 0) return BAD_ARGS;
  if (dx != nullptr && CompareDizImagePrototypes(dx, src) != 0) return BAD_ARGS;
  if (dy != nullptr && CompareDizImagePrototypes(dy, src) != 0) return BAD_ARGS;
  if (src->width == 0 || src->height == 0) return NO_ERRORS;
  if (dx == nullptr && dy == nullptr) return NO_ERRORS;
  if (mode < GMO_STRAIGHT_CROSS || mode > GMO_SCHARR_DRAFT) return NOT_IMPLEMENTED;
  if (const int status = SeparationStatus(dx, src)) return status;
  if (const int status = SeparationStatus(dy, src)) return status;
  if (!AcceptsBorder(mode, border, *src)) return NOT_IMPLEMENTED;
  return nyrimgprc::StatusOfCall([&] {
    return mode >= GMO_SCHARR ? ScharrGradient(dx, dy, src, mode, border) : ComputeBoth(dx, dy, src, mode, border);
  });
}
