// ConvertImage: entry checks, dispatch by destination element type, and the pair routine that
// every (destination, source) pair shares.
//
// The destination's element type is examined before anything of the source. The pair routine
// then checks both headers, copies equal element types with CopyDizImage, checks that the two
// images agree in everything but the element type, and runs the pair's line converter once over
// a solid pair of images or row by row along each image's own signed stride. Line counts are
// 64-bit, so no image that the headers can describe is too large for one line.
#include <array>
#include <iterator>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::convert {
namespace {

bool IsEmptyImage(const DizImg& image) { return image.width == 0 || image.height == 0 || image.channels == 0; }

using DriverFn = int (*)(DizImg*, const DizImg*);

struct DriverOfType {
  int type;
  DriverFn driver;
};

constexpr DriverOfType kDriverOfType[] = {
    {TYP_UINT8, &ConvertDriver_Uint8},   {TYP_UINT16, &ConvertDriver_Uint16}, {TYP_UINT32, &ConvertDriver_Uint32},
    {TYP_UINT64, &ConvertDriver_Uint64}, {TYP_INT8, &ConvertDriver_Int8},     {TYP_INT16, &ConvertDriver_Int16},
    {TYP_INT32, &ConvertDriver_Int32},   {TYP_INT64, &ConvertDriver_Int64},   {TYP_REAL32, &ConvertDriver_Real32},
    {TYP_REAL64, &ConvertDriver_Real64},
};

constexpr bool OneDriverPerElemType() {
  int covered = 0;
  ForEachElemType([&](auto tag) {
    for (const DriverOfType& entry : kDriverOfType) covered += entry.type == ElemTraits<typename decltype(tag)::type>::kType;
  });
  return covered == static_cast<int>(ElemTypes::kSize) && std::size(kDriverOfType) == ElemTypes::kSize;
}
static_assert(OneDriverPerElemType());

constexpr std::array<DriverFn, TYP_COUNT> kDrivers = [] {
  std::array<DriverFn, TYP_COUNT> drivers{};
  for (const DriverOfType& entry : kDriverOfType) drivers[entry.type] = entry.driver;
  return drivers;
}();

// TYP_REAL16 has no C element type and no driver: only binary32 converts into it (and binary16
// itself, which the pair routine copies).
constexpr LineTable kReal16Lines = [] {
  LineTable lines{};
  lines[TYP_REAL32] = &ConvertLine_Real16_Real32;
  return lines;
}();

}  // namespace

int ConvertImagePair(DizImg* dst, const DizImg* src, LineFn line) {
  // AssureDizImageIsSolid answers -1 or the negative element type for an invalid header.
  if (const int status = AssureDizImageIsSolid(dst); status < 0) return status;
  if (const int status = AssureDizImageIsSolid(src); status < 0) return status;
  if (dst->element_type == src->element_type) return CopyDizImage(dst, src);
  if (CompareDizImage3DSizes(dst, src) != 0 || dst->memory_kind != src->memory_kind || dst->extra != src->extra)
    return BAD_ARGS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  if (IsEmptyImage(*dst)) return INTERNAL_ERROR;

  // Shared pixels are read directly when no write can reach a source element before it is read:
  // a vector step that keeps or narrows the element width loads all its source elements before
  // it stores, and a widening one is only handed rows that lie apart. Otherwise from a copy in
  // scratch memory, made before the first write.
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src)) return status;
  const bool wide_source = GetDizTypeBits(src->element_type) >= GetDizTypeBits(dst->element_type);
  diz::ScratchImage copy;
  const DizImg* from = src;
  if ((tangle & (wide_source ? TO_TOP_DOWN : TO_ROWS_APART)) == 0) {
    if (const int status = copy.AllocateLike(src)) return status;
    if (const int status = CopyDizImage(copy.get(), src)) return status;
    from = copy.get();
  }

  RunLines(FormOneLine(*dst, *from), dst->height, RowElements(*dst),
           [line](ptrdiff_t count, uint8_t* to, const uint8_t* source) { line(to, source, count); },
           RowCursorOf(*dst), RowCursorOf(*from));
  return NO_ERRORS;
}

int ConvertBySourceType(DizImg* dst, const DizImg* src, const LineTable& lines) {
  if (src == nullptr) return BAD_ARGS;
  const int type = src->element_type;
  if (type < 0) return type;
  if (type >= TYP_COUNT) return NOT_IMPLEMENTED;
  // Equal element types need no line converter: the pair routine copies them.
  if (type != dst->element_type && lines[type] == nullptr) return NOT_IMPLEMENTED;
  return ConvertImagePair(dst, src, lines[type]);
}

}  // namespace nyrimgprc::convert

int ConvertImage(DizImg* dst, const DizImg* src) {
  using namespace nyrimgprc::convert;
  return nyrimgprc::StatusOfCall([&]() -> int {
    if (dst == nullptr) return BAD_ARGS;
    const int type = dst->element_type;
    if (type < 0) return type;
    if (type == TYP_REAL16) return ConvertBySourceType(dst, src, kReal16Lines);
    if (type >= TYP_COUNT || kDrivers[type] == nullptr) return NOT_IMPLEMENTED;
    return kDrivers[type](dst, src);
  });
}
