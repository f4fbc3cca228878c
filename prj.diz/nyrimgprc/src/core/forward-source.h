// A source that an element-by-element pass may read while it writes the destination.
//
// The element operations write their destination row by row from the top, each row from the
// left. A source that shares memory with the destination in place (same pixels) or ahead of it
// is read before it is overwritten; any other overlap would feed the pass elements it has
// already written, so such a source is read from a copy instead.
#ifndef NYRIMGPRC_SRC_FORWARD_SOURCE_H
#define NYRIMGPRC_SRC_FORWARD_SOURCE_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgapi/dizimg-scratch.h"

namespace nyrimgprc {

// Sets *readable to source itself, or, when the pass could overwrite source elements before
// reading them, fills the empty scratch image `copy` with a copy of source and sets *readable
// to it. Both images must be valid and hold pixels. 0, or the status of the check or of the
// copy (-2 when no scratch block can be had, before anything is written).
inline int ForwardReadableSource(const DizImg* destination, const DizImg* source, diz::ScratchImage& copy,
                                 const DizImg** readable) {
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, destination, source)) return status;
  // A source element at least as wide as the destination's stays ahead of the writes within a
  // row; a narrower one (a float weight of a double destination) only when the rows lie apart.
  const bool wide_source = GetDizTypeBits(source->element_type) >= GetDizTypeBits(destination->element_type);
  if ((tangle & (wide_source ? TO_TOP_DOWN : TO_ROWS_APART)) != 0) {
    *readable = source;
    return NO_ERRORS;
  }
  if (const int status = copy.AllocateLike(source); status < 0) return status;
  if (const int status = CopyDizImage(copy.get(), source)) return status;
  *readable = copy.get();
  return NO_ERRORS;
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_FORWARD_SOURCE_H
