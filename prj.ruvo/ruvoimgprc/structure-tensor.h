// Centres of symmetry of a grey image: central-difference gradients, the structure tensor, its
// per-pixel eigen data (dominant gradient direction and anisotropy), and the vote of every
// sampled pixel along the line through it in its dominant direction, smoothed so that the vote
// image peaks where many such lines cross.
//
// All images are one-channel TYP_REAL32 of the source's size unless stated. 0 on success; -1 for
// null arrays, bad steps, prototype mismatches and images given twice; -3 for images of another
// kind where checked; otherwise the failing image operation's status. Outputs may hold partial
// results after a failure. Temporaries come from the image library's scratch memory.
#pragma once

#include "nyrimgapi/dizimg.h"

namespace ruvo {

// gx(x, y) = src(x + 1, y) - src(x - 1, y), gy(x, y) = src(x, y + 1) - src(x, y - 1); the outer
// columns of gx and rows of gy are 0. Timed by "gsw_getGradient3".
int getGradient(const DizImg* gx, const DizImg* gy, const DizImg* src);
// The same, and magnitude = sqrt(gx^2 + gy^2).
int getGradient(const DizImg* gx, const DizImg* gy, const DizImg* magnitude, const DizImg* src);

// Direction codes (TYP_UINT8) of a gradient, angle in degrees, t = tan(angle) as float: 2 where
// gx gy > 0, 8 where gx gy < 0, else 0; then 1 where t |gx| > |gy|, then 4 where |gx| < t |gy|.
// The outer rows and columns get 0. gx and gy real and dst of their width and height (else -1;
// -3 for other element types or channels). Timed by "gsw_discretizeGradDir".
int discretizeGradDir(const DizImg* dst, const DizImg* gx, const DizImg* gy, float angle);

// tensor = {Jxx, Jxy, Jyy}: the products of the gradient smoothed by a Gauss filter; with
// `centered` the products of the smoothed gradient are subtracted (the local covariance of the
// gradient). buffers (three images, may be null) serve as gx, gy and the work image. Every image
// with src's prototype, all of them distinct, src valid; else -1.
int StructureTensor(const DizImg** tensor, const DizImg* src, double sigmaX, double sigmaY, bool centered,
                    DizBorderOption border, const DizImg** buffers);

// Eigen decomposition of the symmetric [[a, b], [b, d]] in single precision: values (l1 >= l2),
// vectors as columns (column 0 for l1) with a positive x component; for b = 0 the axes, (1, 0)
// first only when a is the larger diagonal element. -1 when matrix[0][1] != matrix[1][0] (NaN too).
int getEigenVectorsAndValues(float vectors[2][2], float values[2], const float matrix[2][2]);

// eigen = {x, y of l1's vector, sqrt(l1) - sqrt(l2)} at the pixels (x, y) of the step grid; other
// pixels are not written. step >= 1, six images of Jxx's prototype, the eigen images distinct
// (else -1); Jxx real (else -3); a non-symmetric (NaN) tensor -1.
int EigenFromStructureTensor(const DizImg** eigen, const DizImg** tensor, int step);

// The vote of every sample of the step grid: weight min(anisotropy / threshold, 1) (1 for NaN)
// along its line through the pixel centre (its whole column for vx = 0 or a slope that is not
// finite, its whole row for vy = 0), clipped to the image; then divided by the number of samples
// and smoothed by a Gauss filter. step > 0, dst of the eigen images' prototype (else -1), dst real
// (else -3).
int SymmCenterFromEigen(const DizImg* dst, const DizImg** eigen, float threshold, double sigmaX, double sigmaY,
                        DizBorderOption border, int step);

// The whole chain on src: the centred structure tensor (BO_REPEAT), its eigen data and the vote,
// all with the same sigmas. src and dst valid and of one 3-D size, src one channel and step > 0
// (else -1), src real (else -3). buffers (six images of src's prototype, may be null): the tensor,
// then the eigen data.
int DizImageSymmCenter(const DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int step, float threshold,
                       const DizImg** buffers);

}  // namespace ruvo
