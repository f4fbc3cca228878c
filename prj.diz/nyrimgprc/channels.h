// Channel reduction: ReduceImageChannels turns a multi-channel image into a one-channel image of
// the same width, height, element type, memory kind and extra pointer by combining the channel
// values of each pixel with one BiOp code:
// - BIOP_MIN, BIOP_MAX: the smallest or largest channel value, combined from channel 0 upward
//   by MergeImage's rule of the code;
// - BIOP_ADF: the largest minus the smallest, saturated to the element type's range;
// - BIOP_AVE (MergeImage's BIOP_AVG code): the mean, rounded as box-average shrinking rounds a
//   run of that many elements (ScaleImage's rule).
// A one-channel source is copied whatever the code. Element types as MergeImage (minimum,
// maximum, range) and ScaleImage (mean) serve them.
// Statuses: 0; -1 invalid images, a source of another width, height, element type, memory kind
// or extra pointer, a destination with more than one channel, a destination sharing pixel
// memory with a multi-channel source; -3 any other code with a multi-channel source, or what
// MergeImage, ScaleImage or TransposeDizImage refuse; -2 when scratch memory runs out. A failure
// leaves the destination untouched.
#ifndef NYRIMGPRC_CHANNELS_H
#define NYRIMGPRC_CHANNELS_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/merge.h"

DIZ_EXTERN_C_BEGIN

// The name of the mean among the reductions.
enum { BIOP_AVE = BIOP_AVG };

int ReduceImageChannels(DizImg* dst, const DizImg* src, int op);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_CHANNELS_H
