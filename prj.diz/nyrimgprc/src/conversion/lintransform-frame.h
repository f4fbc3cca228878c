// The frame that every linear transform kernel runs in: the header checks, the agreement of the
// two images, the overlap report with the decision to read the source directly or from a copy
// in scratch memory, the memory kind, then the rows in ascending order. The kernels differ only
// in the row they hand it.
#ifndef NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_FRAME_H
#define NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_FRAME_H

#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/src/core/line-loop.h"

namespace nyrimgprc::lintransform {

// What the overlap report leaves to the kernel.
struct FramePolicy {
  // The destination element is wider than the source element: an ascending pass over a row
  // that starts at or before its source row (reports 1 and 3) would overwrite source elements
  // before reading them, so such a source is copied first. Report 5 stays direct: every source
  // row starts after its destination row ends.
  bool wider_destination = false;
  // The channel mix: only width and height must agree (channel counts and extra pointers may
  // differ). Each source pixel is read anew for every destination channel and a destination
  // pixel may be wider than its source pixel, so a source that starts within the destination's
  // first row (reports 1 and 3, the very same pixels included) is copied as on report 0; only
  // rows apart (reports 5 and 7) are read directly.
  bool channel_mix = false;
};

// The checks in their fixed order, then the image the rows read: src itself, or `copy` filled
// from it. Nothing is written to dst. An empty pair (either image empty, for the channel mix)
// answers -4, as the overlap report does for images without pixel memory, so that every pair
// has the one rule.
int PrepareSource(DizImg* dst, const DizImg* src, const FramePolicy& policy, diz::ScratchImage& copy,
                  const DizImg** source);

// Runs row(destination row, source row, elements per row) over rows 0 .. height - 1 once every
// check has passed; the copy goes back to scratch memory on every return.
template <class Row>
int RunFrame(DizImg* dst, const DizImg* src, const FramePolicy& policy, const Row& row) {
  diz::ScratchImage copy;
  const DizImg* source = src;
  if (const int status = PrepareSource(dst, src, policy, copy, &source)) return status;
  const ptrdiff_t elements = RowElements(*dst);
  const RowCursor to = RowCursorOf(*dst), from = RowCursorOf(*source);
  for (int32_t y = 0; y < dst->height; ++y) row(to.Row(y), from.Row(y), elements);
  return NO_ERRORS;
}

}  // namespace nyrimgprc::lintransform

#endif  // NYRIMGPRC_SRC_CONVERSION_LINTRANSFORM_FRAME_H
