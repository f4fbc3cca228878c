// label8ConnectedComponents: a raster union-find labelling in three passes (provisional labels
// with joins, roots, renumbering by ascending root), and the bounding boxes of its labels. The
// equivalence table and the renumbering map share one scratch block sized for the most
// provisional labels the inner pixels can make.
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

int label8ConnectedComponents(const DizImg* labels, const DizImg* src) {
  if (AssureDizImageFits(src, TYP_UINT8, 1) != 0 || AssureDizImageFits(labels, TYP_INT32, 1) != 0)
    return NOT_IMPLEMENTED;
  if (const int status = detail::AsStatus(CompareDizImage2DSizes(labels, src))) return status;
  const int w = src->width, h = src->height;
  if (w == 0 || h == 0) return 1;
  if (const int status = ZeroFillDizImage(detail::Writable(labels))) return status;
  if (w < 3 || h < 3) return 1;

  const size_t most = static_cast<size_t>(w - 2) * static_cast<size_t>(h - 2) + 1;
  diz::ScratchBuffer block;
  if (const int status = block.AcquireElements<int32_t>(2 * most)) return status;
  ConnComp table(block.as<int32_t>(), most);
  int32_t* number = block.as<int32_t>() + most;

  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* s = detail::Row<const uint8_t>(src, y);
    int32_t* up = detail::Row<int32_t>(labels, y - 1);
    int32_t* here = detail::Row<int32_t>(labels, y);
    for (int x = 1; x < w - 1; ++x) {
      if (s[x] == 0) continue;
      const int32_t left = table.get(here[x - 1]), upLeft = table.get(up[x - 1]);
      const int32_t upper = table.get(up[x]), upRight = table.get(up[x + 1]);
      if ((left | upLeft | upper | upRight) == 0) {
        here[x] = table.add();
        continue;
      }
      // In a raster scan L and UL share a class when both are set, and so do U and UR.
      const int32_t a = left > upLeft ? left : upLeft;
      const int32_t b = upper > upRight ? upper : upRight;
      if (a != b && a != 0) {
        if (b != 0) table.setParent(table.get(b), table.get(a));
        here[x] = table.get(a);
      } else {
        here[x] = b;
      }
    }
  }

  const size_t used = table.size();
  for (size_t i = 0; i < used; ++i) number[i] = 0;
  for (int y = 1; y < h - 1; ++y) {
    int32_t* row = detail::Row<int32_t>(labels, y);
    for (int x = 1; x < w - 1; ++x)
      if (row[x] != 0) {
        row[x] = table.get(row[x]);
        number[row[x]] = 1;
      }
  }
  int32_t count = 0;
  for (size_t i = 1; i < used; ++i)
    if (number[i] != 0) number[i] = ++count;
  for (int y = 1; y < h - 1; ++y) {
    int32_t* row = detail::Row<int32_t>(labels, y);
    for (int x = 1; x < w - 1; ++x) row[x] = number[row[x]];
  }
  return count + 1;
}

int computeComponentBounds(std::vector<qx::rect2<int>>& bounds, const DizImg* labels, int labelCount) {
  if (const int status = detail::ValidStatus(labels)) return status;
  if (AssureDizImageFits(labels, TYP_INT32, 1) != 0) return NOT_IMPLEMENTED;
  bounds.resize(labelCount >= 1 ? static_cast<size_t>(labelCount) - 1 : 0);
  for (int y = 0; y < labels->height; ++y) {
    const int32_t* row = detail::Row<const int32_t>(labels, y);
    for (int x = 0; x < labels->width; ++x) {
      const int32_t k = row[x];
      if (k < 1 || k >= labelCount) continue;
      qx::rect2<int>& box = bounds[static_cast<size_t>(k) - 1];
      if (box.width == 0) {
        box = {x, y, 1, 1};
        continue;
      }
      const int right = box.x + box.width - 1 > x ? box.x + box.width - 1 : x;
      const int bottom = box.y + box.height - 1 > y ? box.y + box.height - 1 : y;
      box.x = box.x < x ? box.x : x;
      box.y = box.y < y ? box.y : y;
      box.width = right - box.x + 1;
      box.height = bottom - box.y + 1;
    }
  }
  return NO_ERRORS;
}

}  // namespace ruvo
