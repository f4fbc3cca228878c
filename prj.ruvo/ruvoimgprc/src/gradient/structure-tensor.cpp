// The structure tensor of a real image and its per-pixel eigen decomposition. The tensor's gradient
// and work images are the caller's buffers or scratch temporaries taken before the first write.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/src/gradient/eigen-samples.h"
#include "ruvoimgprc/structure-tensor.h"

namespace ruvo {

namespace {

// Two headers over one image: the same header or the same pixels.
bool SameImage(const DizImg* a, const DizImg* b) { return a == b || (a->data != nullptr && a->data == b->data); }

// Compares every pair once. Images without pixels count as distinct unless they are the same
// header.
bool AllDistinct(std::initializer_list<const DizImg*> images) {
  for (auto i = images.begin(); i != images.end(); ++i)
    for (auto j = i + 1; j != images.end(); ++j)
      if (SameImage(*i, *j)) return false;
  return true;
}

// The null test must come first, because the calls after it are given the pointer.
bool LikeModel(const DizImg* model, std::initializer_list<const DizImg*> images) {
  for (const DizImg* img : images)
    if (img == nullptr || CompareDizImagePrototypes(model, img) != 0 || detail::ValidStatus(img) != 0) return false;
  return true;
}

// Makes the non-negative results of MergeImage NO_ERRORS, so that callers can test for nonzero.
// dst may also be an operand, as in the centring step of StructureTensor.
int Merge(const DizImg* dst, const DizImg* a, const DizImg* b, int op) {
  const int status = MergeImage(detail::Writable(dst), a, b, op);
  return status < 0 ? status : NO_ERRORS;
}

int Smooth(const DizImg* img, double sigmaX, double sigmaY, DizBorderOption border) {
  const int status = GaussFilterImage(detail::Writable(img), img, sigmaX, sigmaY, border);
  return status < 0 ? status : NO_ERRORS;
}

}  // namespace

// Smooths the products gx gx, gx gy and gy gy into tensor[0..2]. With centered, the products of
// the smoothed gradients are subtracted, which turns the mean products into covariances: where gx
// is 2 throughout the window, the entry is 4 - 2 * 2 = 0.
int StructureTensor(const DizImg** tensor, const DizImg* src, double sigmaX, double sigmaY, bool centered,
                    DizBorderOption border, const DizImg** buffers) {
  if (tensor == nullptr) return BAD_ARGS;
  if (const int status = detail::ValidStatus(src)) return status;
  const DizImg* jxx = tensor[0];
  const DizImg* jxy = tensor[1];
  const DizImg* jyy = tensor[2];
  if (!LikeModel(src, {jxx, jxy, jyy}) || !AllDistinct({src, jxx, jxy, jyy})) return BAD_ARGS;
  // The gradient buffers are cleared before src is read, and are read again after the tensor
  // images are written, so a shared image would destroy an input. All three buffers are required,
  // even when centered is false and the third is not used.
  if (buffers != nullptr &&
      (!LikeModel(src, {buffers[0], buffers[1], buffers[2]}) ||
       !AllDistinct({src, jxx, jxy, jyy, buffers[0], buffers[1], buffers[2]})))
    return BAD_ARGS;
  // Declared at function level because gx, gy and work point into them until the return.
  diz::ScratchImage tempGx, tempGy, tempWork;
  const DizImg* gx = buffers != nullptr ? buffers[0] : nullptr;
  const DizImg* gy = buffers != nullptr ? buffers[1] : nullptr;
  const DizImg* work = buffers != nullptr ? buffers[2] : nullptr;
  if (buffers == nullptr) {
    const int status = tempGx.AllocateLike(src);
    const int statusY = status ? status : tempGy.AllocateLike(src);
    // The work image serves the centring step alone, so it is allocated only for that; each
    // allocation is skipped once an earlier one has failed.
    const int statusW = statusY ? statusY : (centered ? tempWork.AllocateLike(src) : NO_ERRORS);
    if (statusW) return statusW;
    gx = tempGx.get();
    gy = tempGy.get();
    work = tempWork.get();
  }
  if (const int status = getGradient(gx, gy, src)) return status;
  if (detail::IsEmpty(src)) return NO_ERRORS;
  if (const int status = Merge(jxx, gx, gx, BIOP_MUL)) return status;
  if (const int status = Merge(jxy, gx, gy, BIOP_MUL)) return status;
  if (const int status = Merge(jyy, gy, gy, BIOP_MUL)) return status;
  for (const DizImg* j : {jxx, jxy, jyy})
    if (const int status = Smooth(j, sigmaX, sigmaY, border)) return status;
  if (!centered) return NO_ERRORS;
  // The gradients are smoothed in place only now, since the products above need them raw. Buffers
  // of the caller therefore end up with smoothed gradients when centered is true and raw ones
  // otherwise.
  if (const int status = Smooth(gx, sigmaX, sigmaY, border)) return status;
  if (const int status = Smooth(gy, sigmaX, sigmaY, border)) return status;
  // Each entry is a tensor image followed by the two gradients whose product is taken from it.
  const DizImg* pairs[3][3] = {{jxx, gx, gx}, {jxy, gx, gy}, {jyy, gy, gy}};
  for (const auto& p : pairs) {
    if (const int status = Merge(work, p[1], p[2], BIOP_MUL)) return status;
    if (const int status = Merge(p[0], p[0], work, BIOP_DIF)) return status;
  }
  return NO_ERRORS;
}

// Column k of vectors belongs to values[k], the larger eigenvalue first. For {{2, 1}, {1, 2}}, e =
// 2, the values are 3 and 1, and the vectors are about (0.707, 0.707) and (0.707, -0.707).
int getEigenVectorsAndValues(float vectors[2][2], float values[2], const float matrix[2][2]) {
  const float a = matrix[0][0], b = matrix[0][1], d = matrix[1][1];
  // Written as a negated equality so that a NaN off the diagonal is refused along with an
  // asymmetric matrix; EigenSamples relies on this to stop at a NaN.
  if (!(matrix[0][1] == matrix[1][0])) return BAD_ARGS;
  const float e = std::sqrt(4.0f * b * b + (a - d) * (a - d));
  const float l1 = (a + d + e) * 0.5f;
  const float l2 = (a + d - e) * 0.5f;
  values[0] = l1;
  values[1] = l2;
  if (b != 0) {
    const float lambdas[2] = {l1, l2};
    for (int k = 0; k < 2; ++k) {
      const float l = lambdas[k];
      // The row (a - l) vx + b vy = 0 gives vy = (l - a) / b * vx, and unit length then fixes vx,
      // taken as positive.
      const float vx = 1.0f / std::sqrt((a - l) * (a - l) / (b * b) + 1.0f);
      vectors[0][k] = vx;
      vectors[1][k] = ((l - a) / b) * vx;
    }
  } else {
    // A diagonal matrix has the axes as its vectors. For a = 5, d = 2, l1 is 5 and |2 - 5| > |5 -
    // 5| puts x first; for a = d both distances are equal and y comes first.
    const bool xFirst = std::fabs(d - l1) > std::fabs(a - l1);
    vectors[0][0] = xFirst ? 1.0f : 0.0f;
    vectors[1][0] = xFirst ? 0.0f : 1.0f;
    vectors[0][1] = xFirst ? 0.0f : 1.0f;
    vectors[1][1] = xFirst ? 1.0f : 0.0f;
  }
  return NO_ERRORS;
}

namespace detail {

namespace {

using Floats = nyrimgprc::simd::Vec<float>;
constexpr int kSlots = static_cast<int>(nyrimgprc::simd::kSlots<float>);

// Slot l = p[l * step].
Floats Samples(const float* p, int step) {
  Floats v;
  for (int l = 0; l < kSlots; ++l) v[l] = p[ptrdiff_t{l} * step];
  return v;
}

// |v| as std::fabs gives it: the sign bit cleared, NaN kept a NaN.
Floats Abs(Floats v) {
  return nyrimgprc::simd::BitCast<Floats>(nyrimgprc::simd::AsBits(v) & nyrimgprc::simd::Splat<uint32_t>(0x7fffffffu));
}

// Touches the sampled positions only; the elements between them keep their values.
void PutSamples(float* p, int step, Floats v) {
  for (int l = 0; l < kSlots; ++l) p[ptrdiff_t{l} * step] = v[l];
}

}  // namespace

template <bool kVector>
int EigenSamples(float* vx, float* vy, float* anisotropy, const float* jxx, const float* jxy, const float* jyy,
                 int width, int step) {
  int64_t x = 0;
  if constexpr (kVector) {
    using nyrimgprc::simd::Select;
    using nyrimgprc::simd::Splat;
    using nyrimgprc::simd::Sqrt;
    // Distance from the first slot's sample to the last one's: with 8 slots and step 3 it is 21,
    // so a group is taken only while x + 21 is inside the row. It is 64-bit so that a large step
    // cannot overflow it.
    const int64_t span = int64_t{kSlots - 1} * step;
    for (; x + span < width; x += int64_t{kSlots} * step) {
      const Floats a = Samples(jxx + x, step), b = Samples(jxy + x, step), d = Samples(jyy + x, step);
      // A NaN leaves the group to the scalar rule, which stops at it with the samples before it
      // written.
      bool nan = false;
      for (int l = 0; l < kSlots; ++l) nan |= !(b[l] == b[l]);
      if (nan) break;
      // These expressions mirror getEigenVectorsAndValues operation by operation; a change to the
      // order or form on one side must be made on the other, or the two instances stop giving
      // equal bits.
      const Floats e = Sqrt(Splat(4.0f) * b * b + (a - d) * (a - d));
      const Floats l1 = (a + d + e) * Splat(0.5f);
      const Floats l2 = (a + d - e) * Splat(0.5f);
      // Slots with b = 0 divide by zero here and give infinities or NaN, which the selections on
      // offAxes below discard.
      const Floats ux = Splat(1.0f) / Sqrt((a - l1) * (a - l1) / (b * b) + Splat(1.0f));
      const Floats uy = ((l1 - a) / b) * ux;
      // b = 0: the axes, x first only where a is the larger diagonal element.
      const auto xFirst = Abs(d - l1) > Abs(a - l1);
      const auto offAxes = b != Splat(0.0f);
      const Floats one = Splat(1.0f), zero = Splat(0.0f);
      PutSamples(anisotropy + x, step, Sqrt(l1) - Sqrt(l2));
      PutSamples(vx + x, step, Select(offAxes, ux, Select(xFirst, one, zero)));
      PutSamples(vy + x, step, Select(offAxes, uy, Select(xFirst, zero, one)));
    }
  }
  // Takes the samples left over after the last full group, or everything from a group that holds a
  // NaN; the scalar instance does the whole row here.
  for (; x < width; x += step) {
    // jxy fills both off-diagonal places, so the symmetry test can fail only for a NaN.
    const float m[2][2] = {{jxx[x], jxy[x]}, {jxy[x], jyy[x]}};
    float vectors[2][2], values[2];
    if (getEigenVectorsAndValues(vectors, values, m)) return BAD_ARGS;
    vx[x] = vectors[0][0];
    vy[x] = vectors[1][0];
    anisotropy[x] = std::sqrt(values[0]) - std::sqrt(values[1]);
  }
  return NO_ERRORS;
}

// The header only declares the template, so both instances must be generated here for other
// sources to link to them.
template int EigenSamples<false>(float*, float*, float*, const float*, const float*, const float*, int, int);
template int EigenSamples<true>(float*, float*, float*, const float*, const float*, const float*, int, int);

}  // namespace detail

// Decomposes the pixels whose row and column are multiples of step and leaves the other pixels of
// the eigen images as they were. On a NaN it returns BAD_ARGS with the earlier rows already
// written.
int EigenFromStructureTensor(const DizImg** eigen, const DizImg** tensor, int step) {
  if (step < 1 || eigen == nullptr || tensor == nullptr || tensor[0] == nullptr) return BAD_ARGS;
  const DizImg* model = tensor[0];
  if (const int status = detail::ValidStatus(model)) return status;
  if (!LikeModel(model, {tensor[1], tensor[2], eigen[0], eigen[1], eigen[2]})) return BAD_ARGS;
  // Only the outputs must differ from one another. EigenSamples copies the inputs of a sample or
  // group before it writes there, so an eigen image may also be one of the tensor images.
  if (!AllDistinct({eigen[0], eigen[1], eigen[2]})) return BAD_ARGS;
  if (!detail::IsReal(model)) return NOT_IMPLEMENTED;
  // A 64-bit counter, so that adding a large step past the last row cannot overflow.
  for (int64_t row = 0; row < model->height; row += step) {
    const int y = static_cast<int>(row);
    if (detail::EigenSamples<true>(detail::Row<float>(eigen[0], y), detail::Row<float>(eigen[1], y),
                                   detail::Row<float>(eigen[2], y), detail::Row<const float>(tensor[0], y),
                                   detail::Row<const float>(tensor[1], y), detail::Row<const float>(tensor[2], y),
                                   model->width, step))
      return BAD_ARGS;
  }
  return NO_ERRORS;
}

}  // namespace ruvo
