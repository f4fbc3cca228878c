// The eigen data of one row's samples, eight samples per vector step. The vector instance gives
// the scalar instance's bits: the same single-precision operations per sample, both branches of
// the decomposition computed and the one for each sample selected.
#pragma once

namespace ruvo::detail {

// For the samples x = 0, step, 2 step, ... < width of one row of the tensor: vx, vy of the larger
// eigenvalue's vector and sqrt(l1) - sqrt(l2), written at x. A NaN jxy stops the row there with
// -1, the samples before it written; else 0.
template <bool kVector>
int EigenSamples(float* vx, float* vy, float* anisotropy, const float* jxx, const float* jxy, const float* jyy,
                 int width, int step);

}  // namespace ruvo::detail
