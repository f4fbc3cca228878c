// What the index-map operations share: the index-map check, the source layout of a prototype
// and its offsets in 64 bits, and typed pixel rows.
#pragma once

#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/remap.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo::detail {

// Valid (the check's own negative answer, else -1) with two channels of TYP_INT32 (else -1).
inline int IndexMapStatus(const DizImg* map) {
  if (const int status = ValidStatus(map)) return status;
  return AsStatus(AssureDizImageFits(map, TYP_INT32, 2));
}

// One index-map pixel: source column and row.
struct MapEntry {
  int32_t x, y;
};

inline MapEntry* MapRow(const DizImg* map, int y) { return Row<MapEntry>(map, y); }

// The byte layout of a source described by a prototype, with every offset it can give known to
// fit int32 and to differ from the sentinel.
struct SourceLayout {
  int width = 0, height = 0;
  int64_t stride = 0, pixelBytes = 0;

  bool Inside(int64_t x, int64_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }
  int32_t Offset(int64_t x, int64_t y) const { return static_cast<int32_t>(y * stride + x * pixelBytes); }
};

// -3 for an element type without a whole-byte size; -1 for a stride that cannot hold the rows
// (a prototype of several rows without one), or offsets beyond int32 or reaching the sentinel.
inline int DescribeSource(SourceLayout& layout, const DizImg* proto) {
  if (const int status = AsStatus(AssureDizImagePrototypeIsValid(proto))) return status;
  const int elementBytes = GetDizTypeBytes(proto->element_type);
  if (elementBytes <= 0) return NOT_IMPLEMENTED;
  const int64_t pixelBytes = int64_t{elementBytes} * proto->channels;
  const int64_t stride = proto->stride;
  const int64_t absStride = stride < 0 ? -stride : stride;
  if (proto->height > 1 && absStride < pixelBytes * proto->width) return BAD_ARGS;
  const int64_t lastRow = proto->height > 0 ? int64_t{proto->height - 1} * stride : 0;
  const int64_t lastColumn = proto->width > 0 ? int64_t{proto->width - 1} * pixelBytes : 0;
  const int64_t lowest = lastRow < 0 ? lastRow : 0;
  const int64_t highest = (lastRow > 0 ? lastRow : 0) + lastColumn;
  const int64_t sentinel = static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL);
  if (highest > INT32_MAX || lowest <= sentinel) return BAD_ARGS;
  layout = SourceLayout{proto->width, proto->height, stride, pixelBytes};
  return NO_ERRORS;
}

}  // namespace ruvo::detail
