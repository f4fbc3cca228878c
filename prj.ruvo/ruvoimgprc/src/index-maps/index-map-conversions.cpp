// The identity map, the conversions between index maps and offset tables, and the lookup of one
// point. Positions are compared in 64 bits, so no entry value can wrap an offset.
#include "ruvoimgprc/index-maps.h"
#include "ruvoimgprc/src/index-maps/index-map-common.h"

namespace ruvo {

using detail::AsStatus;
using detail::DescribeSource;
using detail::IndexMapStatus;
using detail::MapEntry;
using detail::MapRow;
using detail::SourceLayout;

namespace {

// gt: valid, one channel (else -1) of TYP_INT32 (else -3), of the map's width and height.
int OffsetTableStatus(const DizImg* gt, const DizImg* map) {
  if (const int status = detail::ValidStatus(gt)) return status;
  if (gt->channels != 1) return BAD_ARGS;
  if (gt->element_type != TYP_INT32) return NOT_IMPLEMENTED;
  return AsStatus(CompareDizImage2DSizes(gt, map));
}

// Every map position inside the layout becomes its offset, every other one `outside`.
void FillOffsets(const DizImg* table, const DizImg* map, const SourceLayout& layout, int32_t outside) {
  for (int y = 0; y < map->height; ++y) {
    const MapEntry* in = MapRow(map, y);
    int32_t* out = detail::Row<int32_t>(table, y);
    for (int x = 0; x < map->width; ++x)
      out[x] = layout.Inside(in[x].x, in[x].y) ? layout.Offset(in[x].x, in[x].y) : outside;
  }
}

}  // namespace

int FillIdentityIndexMap(DizImg* map) {
  if (const int status = IndexMapStatus(map)) return status;
  for (int y = 0; y < map->height; ++y) {
    MapEntry* row = MapRow(map, y);
    for (int x = 0; x < map->width; ++x) row[x] = MapEntry{x, y};
  }
  return NO_ERRORS;
}

int IndexMap2GeneralTransform(DizImg* gt, const DizImg* map, const DizImg* proto) {
  if (const int status = IndexMapStatus(map)) return status;
  if (const int status = OffsetTableStatus(gt, map)) return status;
  SourceLayout layout;
  if (const int status = DescribeSource(layout, proto)) return status;
  FillOffsets(gt, map, layout, static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL));
  return NO_ERRORS;
}

int IndexMap2FastGeneralTransform(DizImg* fgt, const DizImg* map, const DizImg* proto, int xd, int yd) {
  if (const int status = IndexMapStatus(map)) return status;
  if (const int status = OffsetTableStatus(fgt, map)) return status;
  SourceLayout layout;
  if (const int status = DescribeSource(layout, proto)) return status;
  if (!layout.Inside(xd, yd)) return BAD_ARGS;
  FillOffsets(fgt, map, layout, layout.Offset(xd, yd));
  return NO_ERRORS;
}

int GeneralTransform2IndexMap(DizImg* map, const DizImg* gt, const DizImg* proto) {
  if (const int status = IndexMapStatus(map)) return status;
  if (const int status = OffsetTableStatus(gt, map)) return status;
  SourceLayout layout;
  if (const int status = DescribeSource(layout, proto)) return status;
  if (gt->width != proto->width || gt->height != proto->height) return BAD_ARGS;
  // A one-row prototype may carry no stride; its offsets then all lie in row 0.
  const int64_t stride = layout.stride != 0 ? layout.stride : INT64_MAX;
  const int32_t sentinel = static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL);
  for (int y = 0; y < gt->height; ++y) {
    const int32_t* in = detail::Row<int32_t>(gt, y);
    MapEntry* out = MapRow(map, y);
    for (int x = 0; x < gt->width; ++x) {
      if (in[x] == sentinel) {
        out[x] = MapEntry{-1, -1};
        continue;
      }
      const int64_t v = in[x];
      // Truncating divisions, as for top-down rows. For bottom-up rows (negative stride) they
      // would not give back the position an offset came from: there the row is the one whose
      // start lies at or below v within one stride.
      int64_t row = v / stride;
      if (stride < 0 && v - row * stride < 0) ++row;
      const int64_t column = stride > 0 ? v % stride / layout.pixelBytes : (v - row * stride) / layout.pixelBytes;
      out[x] = MapEntry{static_cast<int32_t>(column), static_cast<int32_t>(row)};
    }
  }
  return NO_ERRORS;
}

int applyIndexMapToPoint(int* outX, int* outY, int x, int y, const DizImg* map) {
  if (const int status = IndexMapStatus(map)) return status;
  if (outX == nullptr || outY == nullptr) return BAD_ARGS;
  if (x < 0 || x >= map->width || y < 0 || y >= map->height) return BAD_ARGS;
  const MapEntry entry = MapRow(map, y)[x];
  *outX = entry.x;
  *outY = entry.y;
  return NO_ERRORS;
}

}  // namespace ruvo
