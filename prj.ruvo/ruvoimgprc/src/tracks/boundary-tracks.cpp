// Boundary tracks: marks of strong edges (strict local extrema of the smoothed derivative along a
// line) and of thin ridges and valleys (the raw line), kept only where they chain from line to
// line over a minimum length. The horizontal search runs on transposed copies. Every temporary
// (transposed copies, the smoothed image, the derivative, the marks, the chain lengths) is taken
// from scratch memory before dst is first written.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

bool TrackChannels(int channels) { return channels == 1 || channels == 4; }

// Eight chain lengths at a time; the tail runs the same expressions one lane wide.
using Lengths8 = nyrimgprc::simd::Vec<int32_t>;
using Marks8 = nyrimgprc::simd::Vec<uint8_t, 8>;
using nyrimgprc::simd::Load;
using nyrimgprc::simd::Store;

// Lanes of 0 and 1 as eight bytes.
inline Marks8 ToMarks(const Lengths8& lanes) {
  return nyrimgprc::simd::Narrow32<uint8_t>(nyrimgprc::simd::AsM256i(lanes));
}

// The length of a marked cell from the three cells above it: 0 unless at most one of them is a
// chain cell (two or more make a junction, which breaks the chain), else their sum + 1. The lane
// form is the same expression; comparisons of lanes give -1 for true.
inline int32_t ChainLength(int32_t left, int32_t up, int32_t right, bool marked) {
  const int linked = (left != 0) + (up != 0) + (right != 0);
  return marked && linked <= 1 ? left + up + right + 1 : 0;
}

inline Lengths8 ChainLength(const Lengths8& left, const Lengths8& up, const Lengths8& right, const Lengths8& marked) {
  const Lengths8 linked = -((left != 0) + (up != 0) + (right != 0));
  return ((marked != 0) & (linked <= 1)) != 0 ? left + up + right + 1 : Lengths8{};
}

// The chain lengths of marks into lengths (TYP_INT32 of marks' size and channels), then the long
// chains into dst. Both passes run without branches on the data (edge marks of a noisy frame
// defeat branch prediction), eight cells at a time; the outer columns stay 0. Raising the upper
// cells to the lengths below them takes the largest qualifying length of the three below each
// cell, which is what raising from each of them in turn gives.
int SelectInto(const DizImg* dst, const DizImg* marks, const DizImg* lengths, int minEdgeLength) {
  const int w = dst->width, h = dst->height, c = dst->channels;
  if (w < 3 || h == 0) return ZeroFillDizImage(detail::Writable(dst));
  const int64_t rowCells = int64_t{w} * c;
  // Row 0 and the outer columns are 0; the backward pass writes every other cell.
  std::memset(detail::Row<uint8_t>(dst, 0), 0, static_cast<size_t>(rowCells));
  // Cells of the columns 1 .. w - 2.
  const int64_t first = c, end = rowCells - c;
  for (int y = 0; y < h; ++y) {
    int32_t* here = detail::Row<int32_t>(lengths, y);
    for (int64_t i = 0; i < c; ++i) here[i] = here[end + i] = 0;
    if (y == 0) {
      for (int64_t i = first; i < end; ++i) here[i] = 0;
      continue;
    }
    const uint8_t* mark = detail::Row<const uint8_t>(marks, y);
    const int32_t* above = detail::Row<const int32_t>(lengths, y - 1);
    int64_t i = first;
    for (; i + 8 <= end; i += 8) {
      const Lengths8 marked = nyrimgprc::simd::LoadAs<int32_t, 8>(mark + i);
      Store(here + i, ChainLength(Load<Lengths8>(above + i - c), Load<Lengths8>(above + i),
                                  Load<Lengths8>(above + i + c), marked));
    }
    for (; i < end; ++i) here[i] = ChainLength(above[i - c], above[i], above[i + c], mark[i] != 0);
  }
  const Lengths8 minimum = Lengths8{} + minEdgeLength;
  const auto kept = [&](const auto& length) { return length >= minEdgeLength ? length : length - length; };
  const auto keptLanes = [&](const Lengths8& length) { return length >= minimum ? length : Lengths8{}; };
  for (int y = h - 1; y >= 1; --y) {
    int32_t* above = detail::Row<int32_t>(lengths, y - 1);
    const int32_t* here = detail::Row<const int32_t>(lengths, y);
    uint8_t* out = detail::Row<uint8_t>(dst, y);
    const auto raise = [&](int64_t j, int32_t below) {
      if (above[j] != 0 && above[j] < below) above[j] = below;
    };
    for (int64_t j = 0; j < c; ++j) {
      out[j] = out[end + j] = 0;
      raise(j, std::max(kept(here[j]), kept(here[j + c])));
      raise(end + j, std::max(kept(here[end + j - c]), kept(here[end + j])));
    }
    int64_t j = first;
    for (; j + 8 <= end; j += 8) {
      const Lengths8 lower = Load<Lengths8>(here + j);
      Lengths8 below = keptLanes(Load<Lengths8>(here + j - c));
      below = below > keptLanes(lower) ? below : keptLanes(lower);
      const Lengths8 right = keptLanes(Load<Lengths8>(here + j + c));
      below = below > right ? below : right;
      const Lengths8 upper = Load<Lengths8>(above + j);
      Store(above + j, upper != 0 && upper < below ? below : upper);
      Store(out + j, ToMarks(lower >= minimum ? Lengths8{} + 1 : Lengths8{}));
    }
    for (; j < end; ++j) {
      raise(j, std::max(std::max(kept(here[j - c]), kept(here[j])), kept(here[j + c])));
      out[j] = here[j] >= minEdgeLength;
    }
  }
  return NO_ERRORS;
}

// The chain-length image for a track image.
auto LengthsOf(const DizImg* tracks) {
  return [tracks](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, tracks, TYP_INT32, AO_EMPTY); };
}

// A wing in 0 .. INT_MAX, truncated; false for NaN and everything outside.
bool WingOf(double wing, int* out) {
  if (!(wing >= 0 && wing < static_cast<double>(INT_MAX) + 1)) return false;
  *out = static_cast<int>(wing);
  return true;
}

// The float F with float v > F exactly when v > t in double: t itself when it is a float, else the
// float just below it (NaN stays NaN). Lets the lanes compare in single precision.
float FloatBelowOrAt(double t) {
  float f = static_cast<float>(t);
  if (static_cast<double>(f) > t) f = std::nextafter(f, -INFINITY);
  return f;
}

using Floats8 = nyrimgprc::simd::Vec<float>;
using Ints8 = nyrimgprc::simd::Vec<int32_t>;

// The four marks of a pixel as the bytes of one int (channel k in byte k): falling edge, rising
// edge, ridge, valley. g is the derivative, before/after its differences to the neighbours, a and b
// the raw row's differences to the neighbours, d1 and d2 those to the pixels two apart; |v| > t is
// written v > t or -v > t. The lane form is the same expression, with the lanes' true (-1) and
// false passed in.
template <class F, class M>
auto LineMarks(const F& g, const F& before, const F& after, const F& a, const F& b, const F& d1, const F& d2,
               const F& edgeThresh, const F& roofThresh, const M& yes, const M& no) {
  const auto bit = [&](const auto& condition) { return (condition ? yes : no) & 1; };
  const auto extremum = ((before > 0) & (after > 0)) | ((before < 0) & (after < 0));
  const auto edge = ((g > edgeThresh) | (-g > edgeThresh)) & extremum;
  const auto roof = ((a > roofThresh) | (-a > roofThresh)) & ((b > roofThresh) | (-b > roofThresh));
  const auto ridge = roof & (a > 0) & (b > 0) & (d1 > 0) & (d2 > 0);
  const auto valley = roof & (a < 0) & (b < 0) & (d1 < 0) & (d2 < 0);
  // Not below 0 (NaN included) counts as rising.
  const auto rising = edge & ((g >= 0) | (g != g));
  return bit(edge & (g < 0)) | (bit(rising) << 8) | (bit(ridge) << 16) | (bit(valley) << 24);
}

// One pixel's marks; with one channel, either edge.
inline void StoreMarks(uint8_t* cell, int channels, int32_t marks) {
  if (channels == 1) {
    cell[0] = (marks | marks >> 8) & 1;
    return;
  }
  for (int k = 0; k < 4; ++k) cell[k] = (marks >> (8 * k)) & 0xFF;
}

struct LineSearch {
  double edgeThresh;
  double roofThresh;
  int wingX;
  int wingY;
};

// Marks of the line search on (marks, src) along every row; smooth and grad are work images of
// src's prototype.
int MarkLines(const DizImg* marks, const DizImg* src, DizImg* smooth, DizImg* grad, const LineSearch& p) {
  const int w = src->width, h = src->height, c = marks->channels;
  if (w < 3 || h == 0) return ZeroFillDizImage(detail::Writable(marks));
  if (const int status = AverFilterImage(smooth, src, p.wingX, p.wingY, BO_REPEAT); status < 0) return status;
  // The derivative is 0 in the outer columns, the marks there too; every other cell is written.
  for (int y = 0; y < h; ++y) {
    float* g = detail::Row<float>(grad, y);
    g[0] = g[w - 1] = 0;
    uint8_t* m = detail::Row<uint8_t>(marks, y);
    std::memset(m, 0, static_cast<size_t>(c));
    std::memset(m + int64_t{w - 1} * c, 0, static_cast<size_t>(c));
  }
  DizImg inner{}, right{}, left{};
  if (const int status = GetDizImageRegion(&inner, grad, 1, 0, w - 2, h, 0)) return status;
  if (const int status = GetDizImageRegion(&right, smooth, 2, 0, w - 2, h, 0)) return status;
  if (const int status = GetDizImageRegion(&left, smooth, 0, 0, w - 2, h, 0)) return status;
  if (const int status = MergeImage(&inner, &right, &left, BIOP_DIF); status < 0) return status;
  const float edgeThresh = FloatBelowOrAt(p.edgeThresh), roofThresh = FloatBelowOrAt(p.roofThresh);
  const int64_t vectorEnd = w - 3;  // the last column whose neighbours two apart lie inside
  for (int y = 0; y < h; ++y) {
    const float* g = detail::Row<const float>(grad, y);
    const float* s = detail::Row<const float>(src, y);
    uint8_t* m = detail::Row<uint8_t>(marks, y);
    int64_t x = 1;
    const auto one = [&](int64_t at) {
      const float before = g[at] - g[at - 1], after = g[at] - g[at + 1];
      const float a = s[at] - s[at - 1], b = s[at] - s[at + 1];
      const float d1 = s[at] - s[at >= 2 ? at - 2 : 0];
      const float d2 = s[at] - s[at + 2 <= w - 1 ? at + 2 : w - 1];
      StoreMarks(m + at * c, c,
                 LineMarks<float, int32_t>(g[at], before, after, a, b, d1, d2, edgeThresh, roofThresh, 1, 0));
    };
    one(x++);
    {
      for (; x + 8 <= vectorEnd + 1; x += 8) {
        const Floats8 gx = Load<Floats8>(g + x), sx = Load<Floats8>(s + x);
        const Ints8 cells = LineMarks<Floats8, Ints8>(
            gx, gx - Load<Floats8>(g + x - 1), gx - Load<Floats8>(g + x + 1), sx - Load<Floats8>(s + x - 1),
            sx - Load<Floats8>(s + x + 1), sx - Load<Floats8>(s + x - 2), sx - Load<Floats8>(s + x + 2),
            Floats8{} + edgeThresh, Floats8{} + roofThresh, Ints8{} + 1, Ints8{});
        if (c == 1)
          Store(m + x, ToMarks((cells | cells >> 8) & 1));
        else
          Store(m + x * 4, cells);
      }
    }
    for (; x < w - 1; ++x) one(x);
  }
  return NO_ERRORS;
}

}  // namespace

int selectTracks(const DizImg* dst, const DizImg* marks, int minEdgeLength, int channels) {
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::ValidStatus(marks)) return status;
  if (!TrackChannels(channels) || AssureDizImageFits(dst, TYP_UINT8, channels) != 0) return BAD_ARGS;
  if (CompareDizImagePrototypes(dst, marks) != 0) return BAD_ARGS;
  diz::ScratchImage lengths(LengthsOf(dst));
  if (const int status = lengths.status()) return status;
  return SelectInto(dst, marks, lengths.get(), minEdgeLength);
}

int getOneDimensionalBoundaryTracks(const DizImg* dst, const DizImg* src, const BoundaryTracksType::Dimension& dimension,
                                    int minEdgeLength, double averFilterWingX, double averFilterWingY,
                                    double edgeThresh, double roofThresh) {
  if (const int status = detail::ValidStatus(src)) return status;
  if (const int status = detail::ValidStatus(dst)) return status;
  if (!detail::IsReal(src)) return BAD_ARGS;
  if (dst->element_type != TYP_UINT8 || !TrackChannels(dst->channels) || dst->width != src->width ||
      dst->height != src->height)
    return BAD_ARGS;
  LineSearch search{edgeThresh, roofThresh, 0, 0};
  if (!WingOf(averFilterWingX, &search.wingX) || !WingOf(averFilterWingY, &search.wingY)) return BAD_ARGS;

  const bool alongRows = dimension == BoundaryTracksType::VERTICAL;
  const auto likeSearched = [alongRows](const DizImg* model) {
    return [model, alongRows](DizImg* target) {
      return alongRows ? CloneDizImagePrototype(target, model, AO_EMPTY)
                       : CloneTransposedDizImagePrototype(target, model, AO_EMPTY);
    };
  };
  // S and D are the searched images: src and dst themselves, or transposed copies.
  diz::ScratchImage sourceT, tracksT;
  if (!alongRows) {
    for (auto [copy, model] : {std::pair{&sourceT, src}, std::pair{&tracksT, dst}}) {
      if (const int status = likeSearched(model)(copy->get())) return status;
      if (const int status = copy->Allocate()) return status;
    }
  }
  diz::ScratchImage smooth(likeSearched(src)), grad(likeSearched(src)), marks(likeSearched(dst)),
      lengths(LengthsOf(marks.get()));
  if (const int status = diz::FirstScratchFailure(smooth, grad, marks, lengths)) return status;
  const DizImg* S = src;
  const DizImg* D = dst;
  if (!alongRows) {
    if (const int status = TransposeDizImage(sourceT.get(), src)) return status;
    S = sourceT.get();
    D = tracksT.get();
  }
  if (const int status = MarkLines(marks.get(), S, smooth.get(), grad.get(), search)) return status;
  if (const int status = SelectInto(D, marks.get(), lengths.get(), minEdgeLength)) return status;
  if (!alongRows) return TransposeDizImage(detail::Writable(dst), D);
  return NO_ERRORS;
}

}  // namespace ruvo
