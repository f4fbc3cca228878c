// InvertIndexMap: scatter, then hole filling by a ring search.
//
// The scatter writes each map position into the inverse at the position the map entry names, so
// the last position in row order wins (the mean of sums and counts that each hit resets to one
// position is exactly that position).
//
// The ring search reads rings r = 1, 2, ... around a hole in a fixed order and takes the first
// filled pixel. Every pixel a clipped ring reads lies at Chebyshev distance <= r from the hole,
// and every pixel of the image at distance exactly r lies on ring r, so the first ring holding a
// filled pixel is ring d, d the hole's distance to the nearest filled pixel, and only that ring
// needs reading. d comes from a two-pass chessboard distance transform, which is exact; this
// keeps large holes (a map that shows little of the frame) linear instead of quadratic in their
// size.
#include <algorithm>
#include <climits>

#include "nyrimgapi/dizimg-scratch.h"
#include "ruvoimgprc/index-maps.h"
#include "ruvoimgprc/src/index-maps/index-map-common.h"

namespace ruvo {

using detail::MapEntry;
using detail::MapRow;

namespace {

constexpr int32_t kFar = INT32_MAX / 2;

bool Filled(const MapEntry& e) { return e.x >= 0 && e.y >= 0; }

// distance(x, y) = Chebyshev distance to the nearest filled pixel of `filled`, kFar when none.
void ChessboardDistances(const DizImg* distance, const DizImg* filled) {
  const int w = filled->width, h = filled->height;
  for (int y = 0; y < h; ++y) {
    const MapEntry* in = MapRow(filled, y);
    int32_t* d = detail::Row<int32_t>(distance, y);
    const int32_t* up = y > 0 ? detail::Row<int32_t>(distance, y - 1) : nullptr;
    for (int x = 0; x < w; ++x) {
      int32_t best = Filled(in[x]) ? 0 : kFar;
      if (x > 0) best = std::min(best, d[x - 1] + 1);
      if (up != nullptr) {
        best = std::min(best, up[x] + 1);
        if (x > 0) best = std::min(best, up[x - 1] + 1);
        if (x + 1 < w) best = std::min(best, up[x + 1] + 1);
      }
      d[x] = best;
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    int32_t* d = detail::Row<int32_t>(distance, y);
    const int32_t* down = y + 1 < h ? detail::Row<int32_t>(distance, y + 1) : nullptr;
    for (int x = w - 1; x >= 0; --x) {
      int32_t best = d[x];
      if (x + 1 < w) best = std::min(best, d[x + 1] + 1);
      if (down != nullptr) {
        best = std::min(best, down[x] + 1);
        if (x > 0) best = std::min(best, down[x - 1] + 1);
        if (x + 1 < w) best = std::min(best, down[x + 1] + 1);
      }
      d[x] = best;
    }
  }
}

// The first filled pixel of ring r around (x, y) in the search order: top row, bottom row (left
// to right), left column, right column (top to bottom), each clipped to the image.
bool SearchRing(MapEntry& found, const DizImg* copy, int x, int y, int r) {
  const int left = std::max(x - r, 0), right = std::min(x + r, copy->width - 1);
  const int top = std::max(y - r, 0), bottom = std::min(y + r, copy->height - 1);
  for (const int row : {top, bottom}) {
    const MapEntry* line = MapRow(copy, row);
    for (int c = left; c <= right; ++c)
      if (Filled(line[c])) return found = line[c], true;
  }
  for (const int column : {left, right})
    for (int row = top; row <= bottom; ++row)
      if (const MapEntry& e = MapRow(copy, row)[column]; Filled(e)) return found = e, true;
  return false;
}

}  // namespace

int InvertIndexMap(DizImg* inv, const DizImg* map) {
  if (const int status = detail::IndexMapStatus(inv)) return status;
  if (const int status = detail::IndexMapStatus(map)) return status;
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, inv, map); status < 0) return status;
  if (tangle != (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART)) return NOT_IMPLEMENTED;
  const int w = inv->width, h = inv->height;
  const bool searchHoles = std::max(w, h) > 1;
  diz::ScratchImage copy(diz::ScratchCloneOf(inv));
  diz::ScratchImage distance([inv](DizImg* t) { return CloneDimensionedDizImagePrototype(t, inv, 1, AO_EMPTY); });
  if (const int status = diz::FirstScratchFailure(copy, distance)) return status;

  const MapEntry none{-1, -1};
  if (FillDizImage(inv, &none, sizeof none) < 0) return INTERNAL_ERROR;
  for (int i = 0; i < map->height; ++i) {
    const MapEntry* row = MapRow(map, i);
    for (int j = 0; j < map->width; ++j)
      if (row[j].x >= 0 && row[j].x < w && row[j].y >= 0 && row[j].y < h) MapRow(inv, row[j].y)[row[j].x] = MapEntry{j, i};
  }
  if (!searchHoles) return NO_ERRORS;

  // Holes read only the copy, so a filled hole never feeds another.
  if (CopyDizImage(copy.get(), inv) < 0) return INTERNAL_ERROR;
  ChessboardDistances(distance.get(), copy.get());
  for (int y = 0; y < h; ++y) {
    const int32_t* d = detail::Row<int32_t>(distance.get(), y);
    MapEntry* out = MapRow(inv, y);
    for (int x = 0; x < w; ++x)
      if (d[x] > 0 && d[x] < kFar) SearchRing(out[x], copy.get(), x, y, d[x]);
  }
  return NO_ERRORS;
}

}  // namespace ruvo
