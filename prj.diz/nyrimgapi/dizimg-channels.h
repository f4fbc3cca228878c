// Whole channels moved between images of equal width, height, element type, memory kind and
// extra pointer; the channel counts may differ. Every element type of a known size is served
// (elements move as bits, never as numbers). Destinations are described and allocated by the
// caller and are written only after every source has been read, so a destination may share
// pixel memory with a source, the source itself included. Status results as in dizimg.h.
#ifndef NYRIMGAPI_DIZIMG_CHANNELS_H
#define NYRIMGAPI_DIZIMG_CHANNELS_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

// Pair i (0 <= i < count) copies channel source_channels[i] of the source into channel
// destination_channels[i] of the destination; unnamed destination channels keep their values,
// and a channel named twice ends with the later pair's source. Both lists must be present even
// when count is 0. An index outside 0 .. channels - 1 gives -1.
int CopyDizImageChannels(DizImg* destination, const DizImg* source, const int* destination_channels,
                         const int* source_channels, int count);

// Source i fills the next c_i destination channels in order (c_i its channel count); the counts
// must add up to the destination's. Images of zero width or height give -4.
int InterleaveDizImages(DizImg* destination, const DizImg* const* sources, int count);

// Destination i receives the next c_i source channels in order; the counts must add up to the
// source's. On a failure at destination i, destinations 0 .. i - 1 are already written.
int DeinterleaveDizImage(DizImg* const* destinations, const DizImg* source, int count);

DIZ_EXTERN_C_END

#endif  // NYRIMGAPI_DIZIMG_CHANNELS_H
