// Fast Hough transform: sums (or minima, maxima, rounded averages) of an image along every
// discrete straight line of an angle range, computed dyadically in H * ceil(log2 H) combinations
// per column instead of H^2.
//
// - FHT2 is one quadrant of slopes: the lines that cross the source from its top row to its
//   bottom row (topToBottom) or from its left column to its right column, with displacements
//   0 .. crossed size - 1, positions cyclic. Row i of the destination is displacement i; the
//   angle grows with the row when `ascending` is set. The destination has the source's size
//   (transposed when the lines run left to right), the source's channel count and any element
//   type TYP_UINT8 .. TYP_INT64, TYP_REAL32, TYP_REAL64; the source is converted into it first.
// - Every line value is the combination folded over the tree of row halves, each node stored in
//   the destination's element type: 8- and 16-bit sums saturate at every node, 32- and 64-bit
//   integer sums wrap, averages of integers round up at every node, real sums and averages are
//   rounded at every node in their own precision. The minimum and maximum keep the upper half's
//   value unless the lower half's is strictly smaller (greater), so NaN and -0/+0 pairs give the
//   upper half's value on every path.
// - FastHoughTransform stacks the quadrants of one of nine ranges into a Hough image of
//   W + H columns (CloneFHTDizImagePrototype gives its size), with the source padded by zeros so
//   that no line wraps back into it, and optionally deskews every row so that lines through one
//   central point share a column.
// - HoughPoint2Line maps a point of such a Hough image back to its segment in the source.
//
// Statuses: 0; -1 missing images or pixels, sizes that do not match or do not fit, element types
// outside 0 .. 11, a shear that is negative, not finite or too large; -3 TYP_UINT1 or
// TYP_REAL16 destinations of FHT2 and combination codes other than 1, 2, 3, 7; -2 when a
// temporary cannot be had. Every check and every temporary comes before the first write to the
// destination, and no exception leaves these functions.
#ifndef NYRIMGPRC_FHT_H
#define NYRIMGPRC_FHT_H

#include "nyrimgapi/dizimg.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

DIZ_EXTERN_C_BEGIN

// The combination along a line; the numbering of the two-operand pixel operations.
enum CoOp {
  COOP_MIN = 1,
  COOP_MAX = 2,
  COOP_ADD = 3,
  COOP_AVER = 7  // half sum; integers round up at every node
};

// Angles from the vertical: 0 vertical, 45 the diagonal from bottom left to top right,
// 90 horizontal, 135 (= 315) the diagonal from top left to bottom right.
enum AngleRangeOption {
  ARO_0_45 = 0,
  ARO_45_90 = 1,
  ARO_90_135 = 2,
  ARO_315_0 = 3,
  ARO_315_45 = 4,
  ARO_45_135 = 5,
  ARO_315_135 = 6,
  ARO_CTR_HOR = 7,  // centred on the horizontal: quadrant 3 over a sheared source
  ARO_CTR_VER = 8   // centred on the vertical: quadrant 0 over a sheared source
};

// Only HDO_DESKEW (1) deskews; every other value is the raw layout.
enum HoughDeskewOption { HDO_RAW = 0, HDO_DESKEW = 1 };

// Bit 0 of the flags of HoughPoint2Line: the segment as it runs through the source plane,
// neither rejected when it misses the source nor clipped to it.
enum HoughLineFlags { HLF_UNCLIPPED = 1 };

typedef struct HoughPoint {
  int32_t x;  // column of the Hough image
  int32_t y;  // row of the Hough image
} HoughPoint;

// A segment in source coordinates (x column, y row), from (x0, y0) to (x1, y1).
typedef struct HoughLine {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} HoughLine;

// One quadrant of lines (see above). shear >= 0 rotates every row r of the image the lines cross
// (every column with topToBottom clear) cyclically by trunc(r * shear) pixels to the right before
// the lines are taken; a negative, NaN or infinite shear, or one whose product with
// (destination height - 1) leaves int32, gives -1. op is a CoOp value.
int FHT2(DizImg* dst, const DizImg* src, int op, bool topToBottom, bool ascending, double shear DIZ_DEFAULT(0.0));

// Where FHT2(dst, src, COOP_ADD, true, ascending) puts its largest value, without the image:
// the column x, row y and value of the first largest element in raster order (NaN never wins; 0,
// 0 and the lowest float when no element exceeds it), for a search that wants only its strongest
// line. Lines that cannot reach the largest value found so far are not formed. -3 for a source
// that is not one-channel TYP_REAL32, -1 as FHT2 and for missing outputs.
int FHT2FindMax(const DizImg* src, bool ascending, int* x, int* y, float* value);

// The Hough image of range `range` (an AngleRangeOption) in dst, which has the prototype that
// CloneFHTDizImagePrototype gives for src, range and dst's own element type. Quadrants are stacked
// top to bottom, a later one sharing its first row with the last row of the one above (the later
// band's values stay there). deskew: a HoughDeskewOption.
int FastHoughTransform(DizImg* dst, const DizImg* src, int range, int op, int deskew);

// Describes in the empty header dst the Hough image of src for the range: W + H wide, as high as
// the range's quadrants (H, W, W, H, 2H - 1, 2W - 1, 2(W + H) - 3, W, H for codes 0 .. 8), of
// elementType (checked only when allocating) and src's channels, memory kind and extra pointer.
// allocOption AO_ALLOCATE allocates the pixels (16-byte rows) and answers AllocDizImage's status.
int CloneFHTDizImagePrototype(DizImg* dst, const DizImg* src, int elementType, int range, int allocOption);

// The segment of the source src (only its width and height are read) that point of a Hough image
// made with range and deskew stands for. Without HLF_UNCLIPPED in flags, a segment wholly in the
// positions beyond the source gives -4 (the segment is written all the same), and the segment is
// clipped to the source rectangle; a clipping step whose intersection cannot be formed leaves its
// end as it was and is not reported.
// A row beyond the range's own height is not refused: the walk through the quadrants continues
// past the range's last quadrant up to quadrant 3, and only a row beyond quadrant 3 gives -1.
// A point is mapped by the geometry alone, whether or not it lies inside a Hough image of src:
// callers that map points of their own Hough image (the strongest point of a transform) pass
// HLF_UNCLIPPED and clip as they need.
int HoughPoint2Line(HoughLine* line, HoughPoint point, const DizImg* src, int range, int deskew, int flags);

DIZ_EXTERN_C_END

#ifdef __cplusplus

#include <memory>

// FHT2FindMax, call after call, over one image that the caller changes between the calls and says
// where: each direction keeps the lines of its transform's quarters from its last call and forms
// again only the columns a change reaches (a line of a quarter of R rows reads R columns), for a
// search that blacks out a line after each transform. The results are those of FHT2FindMax on the
// image as it is, provided every change since the last call was reported; another image (other
// pixel memory, size or row layout) starts afresh. Two images of the source's size are kept for the search's
// life, leased from the scratch of the thread that uses it, which also destroys it.
class FHT2MaxSearch {
 public:
  FHT2MaxSearch() noexcept;
  ~FHT2MaxSearch();
  FHT2MaxSearch(const FHT2MaxSearch&) = delete;
  FHT2MaxSearch& operator=(const FHT2MaxSearch&) = delete;

  // Columns first .. last of row `row` of the last image searched changed, clipped to the image;
  // nothing before the first search.
  void changed(int row, int first, int last) noexcept;
  // As FHT2FindMax(src, ascending, x, y, value).
  int find(const DizImg* src, bool ascending, int* x, int* y, float* value) noexcept;

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

#endif  // __cplusplus

#endif  // NYRIMGPRC_FHT_H
