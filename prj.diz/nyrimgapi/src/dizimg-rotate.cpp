// RotateDizImageBy90: the source turned clockwise by quarter turns (only the two low bits count,
// so -1 is a counter-clockwise turn).
//
// Each turn is a header view plus one pixel-moving operation, so pixels move once (plus the
// temporary copy that operation makes for shared memory, which keeps every turn safe in place):
//   0  CopyDizImage(destination, source)
//   1  TransposeDizImage(destination, source with its rows reversed)
//   2  FlipDizImage(destination, source with its rows reversed, FO_HORIZONTAL)
//   3  TransposeDizImage(destination with its rows reversed, source)
// The image that is viewed is checked here: missing -1, invalid its status, empty -4.
#include "dizimg-internal.h"
#include "nyrimgapi/dizimg-transform.h"

namespace {

int ReversedRowsView(DizImg* view, const DizImg* image) {
  if (image == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(image); status < 0) return status;
  if (diz::IsEmpty(*image)) return INTERNAL_ERROR;
  return FlipDizImageVertically(view, image);
}

}  // namespace

int RotateDizImageBy90(DizImg* destination, const DizImg* source, int quarter_turns) {
  DizImg view{};
  switch (quarter_turns & 3) {
    case 0:
      return CopyDizImage(destination, source);
    case 1:
      if (int status = ReversedRowsView(&view, source); status != NO_ERRORS) return status;
      return TransposeDizImage(destination, &view);
    case 2:
      if (int status = ReversedRowsView(&view, source); status != NO_ERRORS) return status;
      return FlipDizImage(destination, &view, FO_HORIZONTAL);
    default:
      if (int status = ReversedRowsView(&view, destination); status != NO_ERRORS) return status;
      return TransposeDizImage(&view, source);
  }
}
