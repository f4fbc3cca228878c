// Boundary tracks: marks of strong edges (strict local extrema of the smoothed derivative along a
// line) and of thin ridges and valleys (the raw line), kept only where they chain from line to
// line over a minimum length. The horizontal search runs on transposed copies. Every temporary
// (transposed copies, the smoothed image, the derivative, the marks, the chain lengths) is taken
// from scratch memory before dst is first written.
#include <climits>
#include <cmath>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

bool TrackChannels(int channels) { return channels == 1 || channels == 4; }

// The chain lengths of marks into lengths (TYP_INT32 of marks' size and channels), then the long
// chains into dst; lengths and dst are cleared here.
int SelectInto(const DizImg* dst, const DizImg* marks, const DizImg* lengths, int minEdgeLength) {
  if (const int status = ZeroFillDizImage(detail::Writable(dst))) return status;
  if (const int status = ZeroFillDizImage(detail::Writable(lengths))) return status;
  const int w = dst->width, h = dst->height, c = dst->channels;
  if (w < 3) return NO_ERRORS;
  for (int y = 1; y < h; ++y) {
    const uint8_t* mark = detail::Row<const uint8_t>(marks, y);
    const int32_t* above = detail::Row<const int32_t>(lengths, y - 1);
    int32_t* here = detail::Row<int32_t>(lengths, y);
    for (int x = 1; x < w - 1; ++x)
      for (int k = 0; k < c; ++k) {
        const int64_t i = int64_t{x} * c + k;
        if (mark[i] == 0) continue;
        const int32_t up[3] = {above[i - c], above[i], above[i + c]};
        const int linked = (up[0] != 0) + (up[1] != 0) + (up[2] != 0);
        // Two or more chain cells above: a junction, which breaks the chain.
        if (linked <= 1) here[i] = up[0] + up[1] + up[2] + 1;
      }
  }
  for (int y = h - 1; y >= 1; --y) {
    int32_t* above = detail::Row<int32_t>(lengths, y - 1);
    const int32_t* here = detail::Row<const int32_t>(lengths, y);
    uint8_t* out = detail::Row<uint8_t>(dst, y);
    for (int x = 1; x < w - 1; ++x)
      for (int k = 0; k < c; ++k) {
        const int64_t i = int64_t{x} * c + k;
        const int32_t length = here[i];
        if (length < minEdgeLength) continue;
        for (const int64_t j : {i - c, i, i + c})
          if (above[j] != 0 && above[j] < length) above[j] = length;
        out[i] = 1;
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
  if (const int status = ZeroFillDizImage(detail::Writable(marks))) return status;
  if (w < 3 || h == 0) return NO_ERRORS;
  if (const int status = AverFilterImage(smooth, src, p.wingX, p.wingY, BO_REPEAT); status < 0) return status;
  if (const int status = ZeroFillDizImage(grad)) return status;
  DizImg inner{}, right{}, left{};
  if (const int status = GetDizImageRegion(&inner, grad, 1, 0, w - 2, h, 0)) return status;
  if (const int status = GetDizImageRegion(&right, smooth, 2, 0, w - 2, h, 0)) return status;
  if (const int status = GetDizImageRegion(&left, smooth, 0, 0, w - 2, h, 0)) return status;
  if (const int status = MergeImage(&inner, &right, &left, BIOP_DIF); status < 0) return status;
  for (int y = 0; y < h; ++y) {
    const float* g = detail::Row<const float>(grad, y);
    const float* s = detail::Row<const float>(src, y);
    uint8_t* m = detail::Row<uint8_t>(marks, y);
    for (int x = 1; x < w - 1; ++x) {
      const float before = g[x] - g[x - 1], after = g[x] - g[x + 1];
      if (std::fabs(static_cast<double>(g[x])) > p.edgeThresh &&
          ((before > 0 && after > 0) || (before < 0 && after < 0)))
        m[int64_t{x} * c + (c == 1 || g[x] < 0 ? 0 : 1)] = 1;
      if (c == 1) continue;
      const float a = s[x] - s[x - 1], b = s[x] - s[x + 1];
      if (!(std::fmin(std::fabs(a), std::fabs(b)) > p.roofThresh)) continue;
      const float d1 = s[x] - s[x >= 2 ? x - 2 : 0];
      const float d2 = s[x] - s[x + 2 <= w - 1 ? x + 2 : w - 1];
      if (a > 0 && b > 0 && d1 > 0 && d2 > 0) m[int64_t{x} * c + 2] = 1;
      if (a < 0 && b < 0 && d1 < 0 && d2 < 0) m[int64_t{x} * c + 3] = 1;
    }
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
  diz::ScratchImage sourceT(likeSearched(src)), tracksT(likeSearched(dst)), smooth(likeSearched(src)),
      grad(likeSearched(src)), marks(likeSearched(dst)), lengths(LengthsOf(marks.get()));
  if (const int status = diz::FirstScratchFailure(sourceT, tracksT, smooth, grad, marks, lengths)) return status;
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
