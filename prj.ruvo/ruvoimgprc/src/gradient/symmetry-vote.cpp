// The symmetry vote: every sample of the step grid adds its weight along the line through its
// pixel centre in its dominant gradient direction, in runs of whole pixels per row (slopes up to
// 1 in magnitude) or per column (steeper ones). Every run is clipped to the image before it is
// written, and every floor is taken into a clamped integer range, so float rounding at the borders
// and huge slopes neither write outside nor convert values that have no integer.
#include <cmath>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/structure-tensor.h"

namespace ruvo {

namespace {

// floor(v) within [-1, limit]: every run that reaches beyond is clipped the same way; NaN is -1.
int FloorIn(float v, int limit) {
  if (!(v >= -1.0f)) return -1;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<int>(std::floor(v));
}

// The integer end of a coordinate: its floor, one less when it is a whole number beyond the
// sample's own coordinate (which keeps ends on the right and bottom borders inside the image).
int EndOf(float v, int own, int limit) {
  if (!(v >= -1.0f)) return -1;
  if (v > static_cast<float>(limit)) return limit;
  const float f = std::floor(v);
  const int end = static_cast<int>(f);
  return f == v && v > static_cast<float>(own) ? end - 1 : end;
}

// Two headers over one image: the same header or the same pixels.
bool SameImage(const DizImg* a, const DizImg* b) { return a == b || (a->data != nullptr && a->data == b->data); }

class Vote {
 public:
  explicit Vote(const DizImg* dst) : dst_(dst), w_(dst->width), h_(dst->height) {}

  // Adds weight to columns first .. last of row y, clipped to the image.
  void row(int y, int first, int last, float weight) {
    if (y < 0 || y >= h_) return;
    if (first < 0) first = 0;
    if (last > w_ - 1) last = w_ - 1;
    float* r = detail::Row<float>(dst_, y);
    for (int x = first; x <= last; ++x) r[x] += weight;
  }
  // Adds weight to rows first .. last of column x, clipped to the image.
  void column(int x, int first, int last, float weight) {
    if (x < 0 || x >= w_) return;
    if (first < 0) first = 0;
    if (last > h_ - 1) last = h_ - 1;
    if (first > last) return;
    uint8_t* cell = reinterpret_cast<uint8_t*>(detail::Row<float>(dst_, first) + x);
    for (int y = first; y <= last; ++y, cell += dst_->stride) *reinterpret_cast<float*>(cell) += weight;
  }

  void line(int x, int y, float s, float weight) {
    const float W = static_cast<float>(w_), H = static_cast<float>(h_);
    const float c = static_cast<float>((y + 0.5) - (x + 0.5) * static_cast<double>(s));
    // The ends where the line meets Y = 0 and Y = H, moved along it onto X = 0 or X = W.
    const auto endAt = [&](float Y, float& ex, float& ey) {
      const float X = (Y - c) / s;
      if (X < 0) {
        ex = 0;
        ey = c;
      } else if (X > W) {
        ex = W;
        ey = s * W + c;
      } else {
        ex = X;
        ey = Y;
      }
    };
    float ax = 0, ay = 0, bx = 0, by = 0;
    endAt(0, ax, ay);
    endAt(H, bx, by);
    const int iA = EndOf(ax, x, w_), jA = EndOf(ay, y, h_);
    const int iB = EndOf(bx, x, w_), jB = EndOf(by, y, h_);
    if (s > 1) {
      int r = jA;
      for (int i = iA; i < iB; ++i) {
        const int end = FloorIn(s * static_cast<float>(i + 1) + c, h_);
        column(i, r, end, weight);
        r = end;
      }
      column(iB, r, jB, weight);
    } else if (s > 0) {
      int q = iA;
      for (int j = jA; j < jB; ++j) {
        const int end = FloorIn((static_cast<float>(j + 1) - c) / s, w_);
        row(j, q, end, weight);
        q = end;
      }
      row(jB, q, iB, weight);
    } else if (s >= -1) {
      int q = iA;
      for (int j = jA; j < jB; ++j) {
        const int start = FloorIn((static_cast<float>(j + 1) - c) / s, w_);
        row(j, start, q, weight);
        q = start;
      }
      row(jB, iB, q, weight);
    } else {
      int r = jA;
      for (int i = iA; i > iB; --i) {
        const int end = FloorIn(s * static_cast<float>(i) + c, h_);
        column(i, r, end, weight);
        r = end;
      }
      column(iB, r, jB, weight);
    }
  }

 private:
  const DizImg* dst_;
  int w_;
  int h_;
};

}  // namespace

int SymmCenterFromEigen(const DizImg* dst, const DizImg** eigen, float threshold, double sigmaX, double sigmaY,
                        DizBorderOption border, int step) {
  if (eigen == nullptr || step <= 0) return BAD_ARGS;
  if (const int status = detail::ValidStatus(dst)) return status;
  for (int k = 0; k < 3; ++k) {
    if (eigen[k] == nullptr) return BAD_ARGS;
    if (const int status = detail::ValidStatus(eigen[k])) return status;
    // dst is cleared before the eigen images are read: it must not be one of them.
    if (CompareDizImagePrototypes(dst, eigen[k]) != 0 || SameImage(dst, eigen[k])) return BAD_ARGS;
  }
  if (!detail::IsReal(dst)) return NOT_IMPLEMENTED;
  if (const int status = ZeroFillDizImage(detail::Writable(dst))) return status;
  const int w = dst->width, h = dst->height;
  if (w == 0 || h == 0) return NO_ERRORS;
  Vote vote(dst);
  for (int64_t row = 0; row < h; row += step) {
    const int y = static_cast<int>(row);
    const float* vxs = detail::Row<const float>(eigen[0], y);
    const float* vys = detail::Row<const float>(eigen[1], y);
    const float* ans = detail::Row<const float>(eigen[2], y);
    for (int64_t col = 0; col < w; col += step) {
      const int x = static_cast<int>(col);
      const float vx = vxs[x], vy = vys[x], an = ans[x];
      const float weight = an < threshold ? an / threshold : 1.0f;
      const float s = vx != 0 ? vy / vx : 0.0f;
      if (vx == 0 || !std::isfinite(s)) {
        vote.column(x, 0, h - 1, weight);
      } else if (vy == 0) {
        vote.row(y, 0, w - 1, weight);
      } else {
        vote.line(x, y, s, weight);
      }
    }
  }
  const double samples = static_cast<double>((w - 1) / step + 1) * static_cast<double>((h - 1) / step + 1);
  if (const int status = LinTransformImage(detail::Writable(dst), dst, 1.0 / samples, 0); status < 0) return status;
  const int status = GaussFilterImage(detail::Writable(dst), dst, sigmaX, sigmaY, border);
  return status < 0 ? status : NO_ERRORS;
}

int DizImageSymmCenter(const DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int step, float threshold,
                       const DizImg** buffers) {
  if (const int status = detail::ValidStatus(src)) return status;
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::AsStatus(CompareDizImage3DSizes(src, dst))) return status;
  if (src->channels != 1 || step <= 0) return BAD_ARGS;
  if (src->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  diz::ScratchImage temps[6];
  const DizImg* images[6];
  for (int k = 0; k < 6; ++k) {
    if (buffers != nullptr) {
      if (buffers[k] == nullptr || CompareDizImagePrototypes(src, buffers[k]) != 0 || SameImage(dst, buffers[k]))
        return BAD_ARGS;
      images[k] = buffers[k];
    } else {
      if (const int status = temps[k].AllocateLike(src)) return status;
      images[k] = temps[k].get();
    }
  }
  const DizImg** tensor = images;
  const DizImg** eigen = images + 3;
  if (const int status = StructureTensor(tensor, src, sigmaX, sigmaY, true, BO_REPEAT, eigen)) return status;
  if (const int status = EigenFromStructureTensor(eigen, tensor, step)) return status;
  return SymmCenterFromEigen(dst, eigen, threshold, sigmaX, sigmaY, BO_REPEAT, step);
}

}  // namespace ruvo
