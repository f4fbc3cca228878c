// ImgRobertsCross: the two diagonal differences of every 2 x 2 neighbourhood, top-left minus
// bottom-right and bottom-left minus top-right (BIOP_DIF, saturating at 0 for unsigned types),
// into channels 0 and 1 of the result. The work images and the result are sized by the first frame.
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgprc/merge.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/src/arithmetics/frame-filters-common.h"

namespace ruvo {

namespace {

int Done(int status) { return status < 0 ? status : NO_ERRORS; }

}  // namespace

int ImgRobertsCross::pushFrame(const DizImg* frame) {
  if (const int status = detail::FrameStatus(frame)) return status;
  if (frame->width < 2 || frame->height < 2) return BAD_ARGS;
  if (!value.hasPixels()) {
    const int width = frame->width - 1, height = frame->height - 1;
    diagonal.release();
    antiDiagonal.release();
    if (const int status = CloneResizedDizImagePrototype(diagonal.get(), frame, width, height, AO_ALLOCATE))
      return status;
    if (const int status = CloneResizedDizImagePrototype(antiDiagonal.get(), frame, width, height, AO_ALLOCATE))
      return status;
    if (const int status =
            CloneDimensionedDizImagePrototype(value.get(), diagonal.get(), 2 * frame->channels, AO_ALLOCATE))
      return status;
  }
  const int width = diagonal.get()->width, height = diagonal.get()->height;
  DizImg topLeft{}, bottomLeft{}, topRight{}, bottomRight{};
  if (const int status = GetDizImageRegion(&topLeft, frame, 0, 0, width, height)) return status;
  if (const int status = GetDizImageRegion(&bottomLeft, frame, 0, 1, width, height)) return status;
  if (const int status = GetDizImageRegion(&topRight, frame, 1, 0, width, height)) return status;
  if (const int status = GetDizImageRegion(&bottomRight, frame, 1, 1, width, height)) return status;
  if (const int status = MergeImage(diagonal.get(), &topLeft, &bottomRight, BIOP_DIF); status < 0) return status;
  if (const int status = MergeImage(antiDiagonal.get(), &bottomLeft, &topRight, BIOP_DIF); status < 0)
    return status;
  static constexpr int kFirst[] = {0};
  static constexpr int kSecond[] = {1};
  if (const int status = CopyDizImageChannels(value.get(), diagonal.get(), kFirst, kFirst, 1); status < 0)
    return status;
  return Done(CopyDizImageChannels(value.get(), antiDiagonal.get(), kSecond, kFirst, 1));
}

}  // namespace ruvo
