// Value masks: 255 where the source holds one value (filter), and 255 where a 255 pixel has a
// non-zero neighbour among its eight (noSalt, which drops isolated 255 pixels; border 0).
#include "nyrimgapi/dizimg.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/map-support.h"

namespace vesko {

using detail::Row;

// Turns gray images into masks of 0 and 255. The two public functions drop the status that the
// detail functions return, so a caller that must notice bad arguments needs the detail ones. Those
// check the image pair before touching a pixel, then fill the output row by row.
void PrepareFilterImage(const DizImg* dst, const DizImg* src, int value) { detail::FilterImage(dst, src, value); }
void PrepareNoSaltImage(const DizImg* dst, const DizImg* src) { detail::NoSaltImage(dst, src); }

namespace detail {

int FilterImage(const DizImg* dst, const DizImg* src, int value) {
  if (CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  DizImg out = *dst;
  // No pixel can match such a value, so the mask is all zero. Without this test the cast would
  // turn 256 into 0 and mark the black pixels.
  if (value < 0 || value > 255) return ZeroFillDizImage(&out);
  const auto wanted = static_cast<uint8_t>(value);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* in = Row(*src, y);
    uint8_t* row = Row(out, y);
    for (int x = 0; x < out.width; ++x) row[x] = in[x] == wanted ? 255 : 0;
  }
  return NO_ERRORS;
}

int NoSaltImage(const DizImg* dst, const DizImg* src) {
  if (CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  const DizImg& out = *dst;
  if (const int status = ZeroImageBorders(&out); status < 0) return status;
  for (int y = 1; y + 1 < out.height; ++y) {
    const uint8_t* above = Row(*src, y - 1);
    const uint8_t* at = Row(*src, y);
    const uint8_t* below = Row(*src, y + 1);
    uint8_t* row = Row(out, y);
    for (int x = 1; x + 1 < out.width; ++x) {
      // One non-zero neighbour makes the OR non-zero, so a neighbour of 1 is enough to keep a 255.
      // Source and output need separate pixels, or the row above would already hold mask values.
      const bool neighbour = (above[x - 1] | above[x] | above[x + 1] | at[x - 1] | at[x + 1] | below[x - 1] |
                              below[x] | below[x + 1]) != 0;
      row[x] = at[x] == 255 && neighbour ? 255 : 0;
    }
  }
  return NO_ERRORS;
}

}  // namespace detail

}  // namespace vesko
