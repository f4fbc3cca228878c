// The geometry of Hough images: the prototype of the Hough image of a source, and the segment of
// the source that a Hough point stands for.
//
// A Hough image is W + H columns wide (line positions, cyclic) and stacks the quadrants of its
// range (line slopes), each after the first sharing its first row with the last row of the one
// above. Row d of quadrant k at column x is the segment
//   quadrant 0: (x, 0) - (x + H - 1 - d, H - 1)     quadrant 1: (x, 0) - (x - d, H - 1)
//   quadrant 2: (0, x) - (W - 1, x - (W - 1 - d))   quadrant 3: (0, x) - (W - 1, x + d)
// before the centred ranges shear it back. Sizes are formed in 64 bits; a Hough image whose
// width or height leaves int32 is refused with -1.
#include <cmath>
#include <cstdint>
#include <limits>

#include "nyrimgprc/fht.h"
#include "nyrimgprc/src/hough/hough-internal.h"

namespace {

using nyrfht::kRangeCount;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool IsRange(int range) { return static_cast<unsigned>(range) < static_cast<unsigned>(kRangeCount); }

struct Segment {
  int64_t x0, y0, x1, y1;
};

// Halves away from zero.
int64_t RoundHalfAway(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }

// The crossing of segment a with segment b. BAD_ARGS when either has no length, when they lie
// on one line or when one lies strictly on one side of the other's line; INTERNAL_ERROR when the
// side values of a's ends cannot be told apart.
int Intersect(const Segment& a, const Segment& b, double* x, double* y) {
  if ((a.x0 == a.x1 && a.y0 == a.y1) || (b.x0 == b.x1 && b.y0 == b.y1)) return BAD_ARGS;
  const auto sides = [](const Segment& line, const Segment& ends, double* s0, double* s1) {
    const double p = static_cast<double>(line.y0 - line.y1), q = static_cast<double>(line.x1 - line.x0);
    const double c = p * static_cast<double>(line.x0) + q * static_cast<double>(line.y0);
    *s0 = p * static_cast<double>(ends.x0) + q * static_cast<double>(ends.y0) - c;
    *s1 = p * static_cast<double>(ends.x1) + q * static_cast<double>(ends.y1) - c;
  };
  double sb0, sb1, sa0, sa1;
  sides(a, b, &sb0, &sb1);
  sides(b, a, &sa0, &sa1);
  if (sb0 == 0 && sb1 == 0 && sa0 == 0 && sa1 == 0) return BAD_ARGS;
  if (sb0 * sb1 > 0 || sa0 * sa1 > 0) return BAD_ARGS;
  if (std::fabs(sa0 - sa1) < 1e-10) return INTERNAL_ERROR;
  const double t = sa0 / (sa0 - sa1);
  *x = static_cast<double>(a.x0) + t * static_cast<double>(a.x1 - a.x0);
  *y = static_cast<double>(a.y0) + t * static_cast<double>(a.y1 - a.y0);
  return 0;
}

// One clipping mode: two tests, each moving one end of `segment` to where `reference` crosses an
// edge; the second test is skipped when the first one's crossing fails.
void Clip(Segment* segment, const Segment& reference, int mode, int64_t width, int64_t height) {
  const Segment left{0, 0, 0, height - 1}, right{width - 1, 0, width - 1, height - 1};
  const Segment top{0, 0, width - 1, 0}, bottom{0, height - 1, width - 1, height - 1};
  double x, y;
  // Moves an end onto the edge; false when the crossing cannot be formed.
  const auto onto = [&](const Segment& edge, bool vertical_edge, int64_t* ex, int64_t* ey) {
    if (Intersect(reference, edge, &x, &y) != 0) return false;
    if (vertical_edge) {
      *ex = edge.x0;
      *ey = RoundHalfAway(y);
    } else {
      *ex = RoundHalfAway(x);
      *ey = edge.y0;
    }
    return true;
  };
  Segment& s = *segment;
  switch (mode) {
    case 0:
      if (s.x1 >= width && !onto(right, true, &s.x1, &s.y1)) return;
      if (s.x0 < 0) onto(left, true, &s.x0, &s.y0);
      return;
    case 1:
      if (s.x1 < 0 && !onto(left, true, &s.x1, &s.y1)) return;
      if (s.x0 >= width) onto(right, true, &s.x0, &s.y0);
      return;
    case 2:
      if (s.y1 < 0 && !onto(top, false, &s.x1, &s.y1)) return;
      if (s.y0 >= height) onto(bottom, false, &s.x0, &s.y0);
      return;
    default:
      if (s.y1 >= height && !onto(bottom, false, &s.x1, &s.y1)) return;
      if (s.y0 < 0) onto(top, false, &s.x0, &s.y0);
      return;
  }
}

// trunc(v * 0.5) % columns, the remainder with the sign of the dividend.
int64_t HalfShear(int64_t v, int64_t columns) {
  return static_cast<int64_t>(std::trunc(static_cast<double>(v) * 0.5)) % columns;
}

}  // namespace

int CloneFHTDizImagePrototype(DizImg* dst, const DizImg* src, int elementType, int range, int allocOption) {
  if (src == nullptr || !IsRange(range)) return BAD_ARGS;
  const int64_t width = src->width, height = src->height;
  const int64_t columns = width + height;
  const int64_t rows = nyrfht::RangeRows(range, width, height);
  if (dst == nullptr || columns < 0 || rows < 0 || columns > kInt32Max || rows > kInt32Max) return BAD_ARGS;
  if (dst->data != nullptr) return BAD_ARGS;
  *dst = DizImg{static_cast<int32_t>(columns), static_cast<int32_t>(rows), 0, src->channels, elementType,
                src->memory_kind, nullptr, src->extra};
  if (allocOption != AO_ALLOCATE) return NO_ERRORS;
  const int status = AllocDizImage(dst, 16);
  return status < 0 ? status : NO_ERRORS;
}

int HoughPoint2Line(HoughLine* line, HoughPoint point, const DizImg* src, int range, int deskew, int flags) {
  if (line == nullptr || src == nullptr) return BAD_ARGS;
  const int64_t width = src->width, height = src->height;
  const int64_t columns = width + height;
  if (point.y < 0 || point.x >= columns || !IsRange(range)) return BAD_ARGS;
  if (columns > kInt32Max || columns <= 0) return BAD_ARGS;

  // The quadrant of the row: the walk goes on past the range's last quadrant, up to quadrant 3.
  int quadrant = nyrfht::FirstQuadrant(range);
  int64_t d = point.y;
  while (d > nyrfht::QuadrantRows(quadrant, width, height) - 1) {
    d -= nyrfht::QuadrantRows(quadrant, width, height) - 1;
    if (++quadrant > 3) return BAD_ARGS;
  }

  int64_t x = point.x;
  if (deskew == HDO_DESKEW)
    x -= nyrfht::DeskewShift(range, quadrant, d, nyrfht::QuadrantRows(quadrant, width, height), width, height);
  if (x < 0) x += columns;

  Segment s{};
  switch (quadrant) {
    case 0: s = {x, 0, x + height - 1 - d, height - 1}; break;
    case 1: s = {x, 0, x - d, height - 1}; break;
    case 2: s = {0, x, width - 1, x - (width - 1 - d)}; break;
    default: s = {0, x, width - 1, x + d}; break;
  }
  if (range == ARO_CTR_VER) {
    s.x0 -= HalfShear(s.y0, columns);
    s.x1 -= HalfShear(s.y1, columns);
  } else if (range == ARO_CTR_HOR) {
    s.y0 -= HalfShear(s.x0, columns);
    s.y1 -= HalfShear(s.x1, columns);
  }

  const auto store = [&] { *line = HoughLine{static_cast<int32_t>(s.x0), static_cast<int32_t>(s.y0),
                                             static_cast<int32_t>(s.x1), static_cast<int32_t>(s.y1)}; };
  const bool unclipped = (flags & HLF_UNCLIPPED) != 0;
  if (!unclipped) {
    const auto beyond = [&](int64_t a, int64_t b, int64_t size) {
      return size <= a && a < columns && size <= b && b < columns;
    };
    if (beyond(s.x0, s.x1, width) || beyond(s.y0, s.y1, height)) {
      store();
      return INTERNAL_ERROR;
    }
  }
  if (quadrant == 0 && s.x1 >= columns) {
    s.x0 -= columns;
    s.x1 -= columns;
  } else if (quadrant == 3 && s.y1 >= columns) {
    s.y0 -= columns;
    s.y1 -= columns;
  }
  if (!unclipped) {
    const Segment reference = s;
    if (range == ARO_CTR_VER) {
      Clip(&s, reference, 0, width, height);
      Clip(&s, reference, 1, width, height);
    } else if (range == ARO_CTR_HOR) {
      Clip(&s, reference, 2, width, height);
      Clip(&s, reference, 3, width, height);
    } else {
      Clip(&s, reference, quadrant, width, height);
    }
  }
  store();
  return NO_ERRORS;
}
