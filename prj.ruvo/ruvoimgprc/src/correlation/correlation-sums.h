// The centred sums of two real images of one size, shared by the whole-image correlation and the
// best-window search (which reuses the pattern's mean across windows, so both give the same bits).
#pragma once

#include "nyrimgapi/dizimg.h"

namespace ruvo::detail {

struct CorrelationSums {
  float ab = 0;
  float aa = 0;
  float bb = 0;
};

// Sums over the images in eight interleaved slots: element x of a row goes to slot x % 8, the rows
// in order, the slots combined as ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)). The vector
// body and the tail run the same slot arithmetic, so the order is one.
CorrelationSums SumCentred(const DizImg* a, const DizImg* b, float meanA, float meanB);

// corr = ab / (sqrt(aa bb) + 2^-16).
float GuardedCorrelation(const CorrelationSums& sums);

// The whole-image mean as averageImageRegion computes it, in single precision.
int WholeMean(const DizImg* img, float* mean);

}  // namespace ruvo::detail
