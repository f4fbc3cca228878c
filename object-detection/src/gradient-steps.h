// The steps that several maps share: central differences under a pixel operation, the
// single-precision gradient with its magnitude, the direction code image, and the absolute
// differences with their sign product and magnitude.
#ifndef OBJECT_DETECTION_SRC_GRADIENT_STEPS_H
#define OBJECT_DETECTION_SRC_GRADIENT_STEPS_H

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"

namespace vesko::detail {

// Borders of dx and dy zeroed; their interiors receive op(s(i, j + 1), s(i, j - 1)) and
// op(s(i + 1, j), s(i - 1, j)) (MergeImage). All three images share one prototype.
int CentralDifferences(DizImg& dx, DizImg& dy, const DizImg& s, int op);

// The source converted to 32-bit reals, its central differences gx and gy and the magnitude
// sqrt(gx^2 + gy^2), all in scratch memory.
class RealGradient {
 public:
  explicit RealGradient(const DizImg* src);
  // 0, or the first negative code of the scratch memory, the conversion and the differences.
  int Compute();
  DizImg& gx() { return *gx_.get(); }
  DizImg& gy() { return *gy_.get(); }
  DizImg& magnitude() { return *magnitude_.get(); }

 private:
  const DizImg* src_;
  diz::ScratchImage s_, gx_, gy_, magnitude_;
};

// Zero on the border, the direction code of (gx, gy) inside (gx, gy 32-bit reals).
int ComputeGradientDirectionImage(const DizImg& codes, const DizImg& gx, const DizImg& gy);

// Interior codes of the fast raw edge map from the absolute differences and their sign product:
// 1 where ax * t > ay, 4 where ax < ay * t, else 2 or 8 by the sign; the border is zero.
class AbsGradient {
 public:
  explicit AbsGradient(const DizImg* src);
  int Compute();
  const DizImg& ax() { return *ax_.get(); }
  const DizImg& ay() { return *ay_.get(); }
  const DizImg& sign() { return *sign_.get(); }
  const DizImg& magnitude() { return *magnitude_.get(); }

 private:
  int SignOf(DizImg& sign, const DizImg& ahead, const DizImg& behind);

  const DizImg* src_;
  diz::ScratchImage ax_, ay_, sign_, sx_, sy_, minus_, magnitude_;
};

// Keeps each interior code whose pixel is a strict maximum of magnitude along the code's
// direction, else 0; border pixels are left as they are.
void SuppressNonMaxima(const DizImg& codes, const DizImg& magnitude);

}  // namespace vesko::detail

#endif  // OBJECT_DETECTION_SRC_GRADIENT_STEPS_H
