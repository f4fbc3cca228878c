// Steps of GetImageEdgesCanny on their own, so that tests can feed them gradients and edge images
// that whole images would rarely produce.
#ifndef NYRIMGPRC_SRC_CANNY_INTERNAL_H
#define NYRIMGPRC_SRC_CANNY_INTERNAL_H

#include "nyrimgapi/dizimg.h"

#include <cstddef>
#include <cstdint>

namespace nyrimgprc::canny {

// The direction code of a gradient: 1 when |dx| tan(22.5 deg) > |dy| (an edge running up and
// down), 4 when |dy| tan(22.5 deg) > |dx|, otherwise 2 for dx * dy > 0, 8 for dx * dy < 0 and
// 0 for no direction; single precision throughout.
uint8_t DirectionCode(float dx, float dy);

// One row of the gradient step: the smoothed rows above, at and below it (above and below null
// for the first and last row, whose dy is 0), and the rows that receive the magnitudes and the
// direction codes.
struct GradientLine {
  const float* above;
  const float* row;
  const float* below;
  float* magnitude;
  uint8_t* codes;
};

// dx = row[x + 1] - row[x - 1] (0 at x = 0 and width - 1), dy = below[x] - above[x], the
// magnitude sqrt(dx^2 + dy^2) with one rounding of dx^2 + dy^2 and the direction code (as
// DirectionCode gives it) of every pixel of the row. Returns the greatest of `greatest` and the
// row's magnitudes, where a magnitude replaces the running value only when greater (a NaN never
// does). kVector = false never takes a vector step.
template <bool kVector>
float GradientRow(const GradientLine& line, ptrdiff_t width, float greatest);

// One row of the non-maximum suppression: the magnitudes of the row and of its neighbours above
// and below, and the limits that apply to it.
struct SuppressionLine {
  const float* above;
  const float* row;
  const float* below;
  float low;                 // a maximum's magnitude must be at least this
  int32_t first_horizontal;  // horizontal maxima stay for first_horizontal <= x < end_horizontal
  int32_t end_horizontal;
  bool vertical;  // whether vertical maxima stay in this row
};

// The smoothing step: smooth = GaussFilterImage(ConvertImage(src), sigma, sigma, BO_REPEAT), with
// those calls' statuses; floats is a float image of src's size that may serve for the converted
// frame (its contents are then left undefined). smooth and floats share no memory with src or
// with each other.
int SmoothBytes(DizImg* smooth, const DizImg* src, double sigma, DizImg* floats);

// The least float whose double value is at least `threshold`, so that m >= it in single precision
// says what (double)m >= threshold says; NaN for a NaN threshold.
float LeastFloatAtLeast(double threshold);

// out holds the direction codes of the row on entry. out[x] becomes 255 where pixel x is a maximum
// across the edge its code names (strictly greater than the neighbour before, at least the one
// after) whose magnitude is at least line.low; 0 elsewhere and at x = 0 and width - 1. Reads the
// rows at x - 1 .. x + 1 for x in 1 .. width - 2. kVector = false never takes a vector step.
template <bool kVector>
void SuppressLine(uint8_t* out, const SuppressionLine& line, ptrdiff_t width);

// One row of a thinning stage, in place: row[x] becomes row[x] - min(row[x], row[x + dx],
// vertical[x]) for x in 1 .. width - 2 (0 where all three are 255 on an edge image), every value
// on the right being the one row and vertical had on entry, dx -1 or +1; row[0] and
// row[width - 1] are left as they are. vertical must not share memory with row.
// kVector = false never takes a vector step.
template <bool kVector>
void ThinLine(uint8_t* row, const uint8_t* vertical, int dx, ptrdiff_t width);

// The four thinning stages on a 255/0 TYP_UINT8 edge image whose outer frame is 0: a pixel is
// removed when it and its left-and-above, right-and-above, right-and-below, then left-and-below
// neighbours are 255 in the image as each stage finds it. Works in place without scratch memory.
// 0; -1 for an image without columns or one pixel wide or high, -4 for an image with columns
// but no rows.
int ThinEdgeLines(DizImg* dst);

}  // namespace nyrimgprc::canny

#endif  // NYRIMGPRC_SRC_CANNY_INTERNAL_H
