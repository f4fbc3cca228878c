// collect8ConnectedCurveSegments: walks thin curves from their first scanned pixel in both
// directions, consuming every pixel it meets, and drawConnectedComponents for the segment lists.
#include <cstdint>

#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

using Point = qx::pnt2<int>;

// Upper-left, upper, upper-right, left, right, lower-left, lower, lower-right.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

class Curves {
 public:
  explicit Curves(const DizImg* img) : img_(img) {}

  bool isSet(int x, int y) const {
    if (x < 0 || y < 0 || x >= img_->width || y >= img_->height) return false;
    return detail::Row<const uint8_t>(img_, y)[x] != 0;
  }
  void clear(Point p) { detail::Row<uint8_t>(img_, p.y)[p.x] = 0; }

  // The set neighbours of p in the fixed order; their count (all eight may be set).
  int neighbours(Point p, Point* out) const {
    int count = 0;
    for (int k = 0; k < 8; ++k)
      if (isSet(p.x + kDx[k], p.y + kDy[k])) out[count++] = {p.x + kDx[k], p.y + kDy[k]};
    return count;
  }

  // From q on: clear each point; stop before a branch point (consumed, not kept); else keep it
  // at the back (or front) and go on with its single neighbour.
  void walk(Point q, std::deque<Point>& segment, bool atBack) {
    for (;;) {
      clear(q);
      Point next[8];
      const int count = neighbours(q, next);
      if (count > 1) return;
      if (atBack)
        segment.push_back(q);
      else
        segment.push_front(q);
      if (count == 0) return;
      q = next[0];
    }
  }

 private:
  const DizImg* img_;
};

}  // namespace

int collect8ConnectedCurveSegments(std::vector<std::deque<qx::pnt2<int>>>& segments, const DizImg* img) {
  if (const int status = detail::AsStatus(AssureDizImageFits(img, TYP_UINT8, 1))) return status;
  Curves curves(img);
  for (int y = 1; y < img->height - 1; ++y)
    for (int x = 1; x < img->width - 1; ++x) {
      if (!curves.isSet(x, y)) continue;
      const Point p{x, y};
      curves.clear(p);
      Point around[8];
      const int count = curves.neighbours(p, around);
      if (count > 2) continue;
      std::deque<Point> segment{p};
      if (count >= 1) curves.walk(around[0], segment, true);
      if (count == 2) curves.walk(around[1], segment, false);
      segments.push_back(std::move(segment));
    }
  return static_cast<int>(segments.size());
}

int drawConnectedComponents(const DizImg* dst, const std::vector<std::deque<qx::pnt2<int>>>& segments) {
  return drawCCImpl(dst, segments);
}

}  // namespace ruvo
