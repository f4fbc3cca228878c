// outerMultiplyImages: the outer product of a byte column and a byte row, scaled back into bytes:
// dst(x, y) = trunc(column(0, y) * row(x, 0) / 255 + 0.5) in single precision. The product of two
// bytes is exact in float, so only the division and the half are rounded.
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

using detail::Row;

int outerMultiplyImages(const DizImg* dst, const DizImg* column, const DizImg* row) {
  for (const DizImg* img : {dst, column, row})
    if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::AsStatus(CompareDizImagePixels(column, row))) return status;
  if (const int status = detail::AsStatus(CompareDizImagePixels(dst, column))) return status;
  if (dst->height != column->height || dst->width != row->width) return BAD_ARGS;
  if (dst->element_type != TYP_UINT8 || dst->channels != 1) return NOT_IMPLEMENTED;
  if (detail::IsEmpty(dst)) return NO_ERRORS;
  // Element 0 of every column row and of row 0 of `row` are read.
  if (column->width < 1 || row->height < 1) return BAD_ARGS;
  const uint8_t* r = Row<const uint8_t>(row, 0);
  for (int y = 0; y < dst->height; ++y) {
    const float c = Row<const uint8_t>(column, y)[0];
    uint8_t* d = Row<uint8_t>(dst, y);
    for (int x = 0; x < dst->width; ++x) {
      // At most 65025 / 255 + 0.5: within the byte range.
      d[x] = static_cast<uint8_t>(c * static_cast<float>(r[x]) / 255.0f + 0.5f);
    }
  }
  return NO_ERRORS;
}

}  // namespace ruvo
