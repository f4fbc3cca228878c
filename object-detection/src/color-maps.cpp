// Gray, saturation and one-channel images of a frame: the library's channel reduction and
// channel copy. Gray is the rounded mean of the channels (BIOP_AVE), saturation the largest
// minus the smallest channel value (BIOP_ADF); both copy a one-channel frame. Element types
// follow the library: the destination's (8-bit in the pool) must be the frame's.
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/channels.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/map-support.h"

namespace vesko {

int PrepareGrayImage(const DizImg* dst, const DizImg* src) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  DizImg target = *dst;
  const int status =
      src->channels == dst->channels ? CopyDizImage(&target, src) : ReduceImageChannels(&target, src, BIOP_AVE);
  return status < 0 ? status : NO_ERRORS;
}

int PrepareSaturationImage(const DizImg* dst, const DizImg* src) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  DizImg target = *dst;
  return ReduceImageChannels(&target, src, BIOP_ADF);
}

void PrepareChannelImage(const DizImg* dst, const DizImg* src, int channel) { detail::ChannelImage(dst, src, channel); }

namespace detail {

int ChannelImage(const DizImg* dst, const DizImg* src, int channel) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  DizImg target = *dst;
  const int destination_channels[] = {0};
  const int source_channels[] = {channel};
  return CopyDizImageChannels(&target, src, destination_channels, source_channels, 1);
}

}  // namespace detail

}  // namespace vesko
