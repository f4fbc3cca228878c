// Channel folding (contract in fold_channels.h).
#include "nyrrectxt/src/fold_channels.h"

#include <cstring>
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgapi/dizimg.h"

namespace Perceptron {

namespace {

// `data` as an image in its present order, wrapped into `source`: interleaved data is one row of
// K channels per position, planar data one row per channel; width and height are that image's.
// The position count is formed in 64 bits so that a block of more positions than int32 holds is
// refused, not wrapped.
struct PresentOrder {
  int status;
  int width;
  int height;
};

PresentOrder WrapPresentOrder(DizImg* source, void* data, qx::size2<int> size, int channels, bool to_planar,
                              int image_type) {
  if (size.width < 0 || size.height < 0) return {BAD_ARGS, 0, 0};
  const int64_t positions = int64_t{size.width} * size.height;
  if (positions > std::numeric_limits<int32_t>::max()) return {BAD_ARGS, 0, 0};
  const int width = to_planar ? channels : static_cast<int>(positions);
  const int height = to_planar ? static_cast<int>(positions) : channels;
  return {WrapSolidBufferWithDizImage(source, data, width, height, 1, image_type), width, height};
}

}  // namespace

int FoldChannelsThroughScratch(void* data, void* scratch, qx::size2<int> size, int channels, bool to_planar,
                               int image_type) {
  if (channels == 1) return NO_ERRORS;
  DizImg source{};
  const PresentOrder present = WrapPresentOrder(&source, data, size, channels, to_planar, image_type);
  if (present.status) return present.status;
  DizImg target{};
  if (const int status = WrapSolidBufferWithDizImage(&target, scratch, present.height, present.width, 1, image_type))
    return status;
  if (const int status = TransposeDizImage(&target, &source)) return status;
  std::memcpy(data, scratch, static_cast<size_t>(target.stride) * static_cast<size_t>(target.height));
  return NO_ERRORS;
}

int FoldChannelsThroughTemporary(void* data, qx::size2<int> size, int channels, bool to_planar, int image_type) {
  if (channels == 1) return NO_ERRORS;
  DizImg source{};
  const PresentOrder present = WrapPresentOrder(&source, data, size, channels, to_planar, image_type);
  if (present.status) return present.status;
  diz::ScratchImage transposed(
      [&source](DizImg* target) { return CloneTransposedDizImagePrototype(target, &source, AO_EMPTY); });
  if (const int status = transposed.status()) return status;
  if (const int status = TransposeDizImage(transposed.get(), &source)) return status;
  // The same bytes seen in the new order: the rows of the temporary go back without their gaps.
  DizImg result{};
  if (const int status =
          WrapSolidBufferWithDizImage(&result, data, present.height, present.width, 1, image_type, RO_REUSE_CONTAINER))
    return status;
  return CopyDizImage(&result, transposed.get());
}

int Fixed8_32FoldChannels(int32_t* data, int32_t* scratch, qx::size2<int> size, int channels, bool toPlanar) {
  return FoldChannelsThroughScratch(data, scratch, size, channels, toPlanar, TYP_INT32);
}

}  // namespace Perceptron
