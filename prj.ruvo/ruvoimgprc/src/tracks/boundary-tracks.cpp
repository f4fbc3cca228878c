// Boundary tracks: marks of strong edges (strict local extrema of the smoothed derivative along a
// line) and of thin ridges and valleys (the raw line), kept only where they chain from line to
// line over a minimum length. The horizontal search runs on a transposed copy of the source.
// Each line's marks go straight into its chain lengths (no mark or derivative image); the kept
// marks of a transposed search are turned back strip by strip while in the cache. Every
// temporary (the transposed copy, the smoothed image, the chain lengths, a row of marks, a strip
// of kept marks) is taken from scratch memory before dst is first written.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

bool TrackChannels(int channels) { return channels == 1 || channels == 4; }

// Chain lengths a whole register at a time, in the narrowest slots that keep every decision:
// lengths saturate at the slots' largest value, which changes no comparison with a minimum
// length up to that value, no maximum and no chain link (a saturated length stays non-zero).
// Bytes serve minimum lengths up to 255, sixteen bits up to 65535, thirty-two bits the rest (a
// length never exceeds the rows above its cell). The tail runs the same expressions one slot
// wide.
template <class L>
using Lengths = nyrimgprc::simd::Vec<L>;
template <class L>
inline constexpr ptrdiff_t kLengthSlots = nyrimgprc::simd::kSlots<L>;
template <class L>
inline constexpr bool kSaturated = sizeof(L) < sizeof(int32_t);
using nyrimgprc::simd::Load;
using nyrimgprc::simd::Store;

// Slots of 0 and 1 as bytes.
inline nyrimgprc::simd::Vec<uint8_t, 8> ToMarks(const Lengths<int32_t>& slots) {
  return nyrimgprc::simd::Narrow32<uint8_t>(nyrimgprc::simd::AsM256i(slots));
}
inline nyrimgprc::simd::Vec<uint8_t, 16> ToMarks(const Lengths<uint16_t>& slots) {
  const __m256i v = nyrimgprc::simd::AsM256i(slots);
  return nyrimgprc::simd::BitCast<nyrimgprc::simd::Vec<uint8_t, 16>>(
      _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
inline Lengths<uint8_t> ToMarks(const Lengths<uint8_t>& slots) { return slots; }

// length + 1, saturated in the narrow slots.
template <class L>
  requires std::is_arithmetic_v<L>
inline L Longer(L length) {
  if constexpr (kSaturated<L>) return length == std::numeric_limits<L>::max() ? length : static_cast<L>(length + 1);
  else return length + 1;
}
template <class V>
  requires nyrimgprc::simd::kIsVector<V>
inline V Longer(const V& length) {
  using L = nyrimgprc::simd::SlotOf<V>;
  if constexpr (kSaturated<L>) return nyrimgprc::simd::Saturating<L>::Add(length, V{} + 1);
  else return length + 1;
}

// The length of a marked cell from the three cells above it: 0 unless at most one of them is a
// chain cell (two or more make a junction, which breaks the chain), else their sum + 1. The slot
// form is the same expression; comparisons of slots give -1 for true.
template <class L>
  requires std::is_arithmetic_v<L>
inline L ChainLength(L left, L up, L right, bool marked) {
  const int linked = (left != 0) + (up != 0) + (right != 0);
  return marked && linked <= 1 ? Longer<L>(static_cast<L>(left + up + right)) : L{0};
}

template <class V>
  requires nyrimgprc::simd::kIsVector<V>
inline V ChainLength(const V& left, const V& up, const V& right, const V& marked) {
  const auto linked = -((left != 0) + (up != 0) + (right != 0));
  return ((marked != 0) & (linked <= 1)) != 0 ? Longer(left + up + right) : V{};
}

// The chain lengths of one row (cells 0 .. cells - 1, c per pixel) from the row above and the
// row's marks; the outer columns are 0. Without branches on the data (edge marks of a noisy
// frame defeat branch prediction), a register of cells at a time.
template <class L>
void ChainRow(L* here, const L* above, const uint8_t* mark, int64_t cells, int c) {
  using V = Lengths<L>;
  constexpr ptrdiff_t kStep = kLengthSlots<L>;
  const int64_t first = c, end = cells - c;
  for (int64_t i = 0; i < c; ++i) here[i] = here[end + i] = 0;
  int64_t i = first;
  for (; i + kStep <= end; i += kStep) {
    const V marked = nyrimgprc::simd::LoadAs<L, kStep>(mark + i);
    Store(here + i, ChainLength(Load<V>(above + i - c), Load<V>(above + i), Load<V>(above + i + c), marked));
  }
  for (; i < end; ++i) here[i] = ChainLength<L>(above[i - c], above[i], above[i + c], mark[i] != 0);
}

// The marks of the long chains of a row (out: 1 where the row's length reaches minEdgeLength,
// the outer columns 0), and the upper row raised to the lengths below it: each upper cell takes
// the largest qualifying length of the three below it, which is what raising from each of them
// in turn gives.
template <class L>
void KeepRow(uint8_t* out, L* above, const L* here, int64_t cells, int c, L minEdgeLength) {
  using V = Lengths<L>;
  constexpr ptrdiff_t kStep = kLengthSlots<L>;
  const int64_t first = c, end = cells - c;
  const V minimum = V{} + minEdgeLength;
  const auto kept = [&](L length) { return length >= minEdgeLength ? length : L{0}; };
  const auto keptSlots = [&](const V& length) { return length >= minimum ? length : V{}; };
  const auto raise = [&](int64_t j, L below) {
    if (above[j] != 0 && above[j] < below) above[j] = below;
  };
  for (int64_t j = 0; j < c; ++j) {
    out[j] = out[end + j] = 0;
    raise(j, std::max(kept(here[j]), kept(here[j + c])));
    raise(end + j, std::max(kept(here[end + j - c]), kept(here[end + j])));
  }
  int64_t j = first;
  for (; j + kStep <= end; j += kStep) {
    const V lower = Load<V>(here + j);
    V below = keptSlots(Load<V>(here + j - c));
    below = below > keptSlots(lower) ? below : keptSlots(lower);
    const V right = keptSlots(Load<V>(here + j + c));
    below = below > right ? below : right;
    const V upper = Load<V>(above + j);
    Store(above + j, upper != 0 && upper < below ? below : upper);
    Store(out + j, ToMarks(lower >= minimum ? V{} + 1 : V{}));
  }
  for (; j < end; ++j) {
    raise(j, std::max(std::max(kept(here[j - c]), kept(here[j])), kept(here[j + c])));
    out[j] = here[j] >= minEdgeLength;
  }
}

// Where the kept marks of the searched rows go: rows of dst itself, or, for a search on the
// transposed source, strips of rows in scratch memory that are transposed into dst's columns
// while they are in the cache (no whole transposed track image is written and read back).
class TrackRows {
 public:
  // 64 bytes of every dst row per strip: one cache line at a time.
  int Open(const DizImg* dst, bool transposed, int searchedWidth) {
    dst_ = dst;
    transposed_ = transposed;
    if (!transposed_) return NO_ERRORS;
    stripRows_ = 64 / dst->channels;
    const int64_t rowBytes = int64_t{searchedWidth} * dst->channels;
    if (const int status = block_.Acquire(static_cast<size_t>(rowBytes * stripRows_))) return status;
    return WrapAlignedBufferWithDizImage(&strip_, block_.data(), searchedWidth, stripRows_, dst->channels, TYP_UINT8,
                                         static_cast<int>(rowBytes));
  }
  // Row y's storage; rows are asked for from the last one up to row 0.
  uint8_t* Row(int y) {
    if (!transposed_) return detail::Row<uint8_t>(dst_, y);
    return detail::Row<uint8_t>(&strip_, y % stripRows_);
  }
  // Row y is complete: a strip whose first row it is goes to dst.
  int Done(int y, int searchedHeight) {
    if (!transposed_ || (y % stripRows_ != 0)) return NO_ERRORS;
    const int rows = std::min(stripRows_, searchedHeight - y);
    DizImg part{}, columns{};
    if (const int status = GetDizImageRegion(&part, &strip_, 0, 0, strip_.width, rows)) return status;
    if (const int status = GetDizImageRegion(&columns, dst_, y, 0, rows, dst_->height)) return status;
    return TransposeDizImage(&columns, &part);
  }

 private:
  const DizImg* dst_ = nullptr;
  bool transposed_ = false;
  int stripRows_ = 0;
  diz::ScratchBuffer block_;
  DizImg strip_{};
};

// The backward pass over complete chain lengths (h rows of cells cells) into rows.
template <class L>
int KeepLongChains(TrackRows& rows, const DizImg* lengths, int h, int64_t cells, int c, L minEdgeLength) {
  for (int y = h - 1; y >= 1; --y) {
    KeepRow<L>(rows.Row(y), detail::Row<L>(lengths, y - 1), detail::Row<const L>(lengths, y), cells, c, minEdgeLength);
    if (const int status = rows.Done(y, h)) return status;
  }
  // Row 0 starts no chain.
  std::memset(rows.Row(0), 0, static_cast<size_t>(cells));
  return rows.Done(0, h);
}

// selectTracks over slots of L: chain lengths of marks, then the long chains into dst.
template <class L>
int SelectInto(const DizImg* dst, const DizImg* marks, const DizImg* lengths, L minEdgeLength) {
  const int w = dst->width, h = dst->height, c = dst->channels;
  if (w < 3 || h == 0) return ZeroFillDizImage(detail::Writable(dst));
  const int64_t cells = int64_t{w} * c;
  std::fill_n(detail::Row<L>(lengths, 0), cells, L{0});
  for (int y = 1; y < h; ++y)
    ChainRow<L>(detail::Row<L>(lengths, y), detail::Row<const L>(lengths, y - 1), detail::Row<const uint8_t>(marks, y),
                cells, c);
  TrackRows rows;
  if (const int status = rows.Open(dst, false, w)) return status;
  return KeepLongChains<L>(rows, lengths, h, cells, c, minEdgeLength);
}

// The slots of the chain lengths for a minimum length.
int LengthType(int minEdgeLength) {
  if (minEdgeLength <= std::numeric_limits<uint8_t>::max()) return TYP_UINT8;
  if (minEdgeLength <= std::numeric_limits<uint16_t>::max()) return TYP_UINT16;
  return TYP_INT32;
}

// The chain-length image for track images of width x height cells of c channels.
auto LengthsOf(int width, int height, int c, int minEdgeLength) {
  return [=](DizImg* target) {
    return NewDizImagePrototype(target, width, height, c, LengthType(minEdgeLength), 0, AO_EMPTY);
  };
}

// run(minimum) with minimum in the slots LengthType chose; a minimum below 0 passes every length
// as 0 does.
template <class Run>
int WithLengthSlots(int minEdgeLength, Run&& run) {
  switch (LengthType(minEdgeLength)) {
    case TYP_UINT8: return run(static_cast<uint8_t>(std::max(minEdgeLength, 0)));
    case TYP_UINT16: return run(static_cast<uint16_t>(minEdgeLength));
    default: return run(int32_t{minEdgeLength});
  }
}

// A wing in 0 .. INT_MAX, truncated; false for NaN and everything outside.
bool WingOf(double wing, int* out) {
  if (!(wing >= 0 && wing < static_cast<double>(INT_MAX) + 1)) return false;
  *out = static_cast<int>(wing);
  return true;
}

// The float F with float v > F exactly when v > t in double: t itself when it is a float, else the
// float just below it (NaN stays NaN). Lets the slots compare in single precision.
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
// written v > t or -v > t. The slot form is the same expression, with the slots' true (-1) and
// false passed in.
template <class F, class M>
[[gnu::always_inline]] inline auto LineMarks(const F& g, const F& before, const F& after, const F& a, const F& b, const F& d1, const F& d2,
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

// The marks of one searched row into the cells of its columns 1 .. w - 2 (the outer ones are not
// written): s is the row, smooth the smoothed row. The derivative is the difference of the
// smoothed neighbours, 0 in the outer columns.
void MarkRow(uint8_t* m, const float* s, const float* smooth, int w, int c, float edgeThresh, float roofThresh) {
  const auto g = [&](int64_t at) { return at == 0 || at == w - 1 ? 0.0f : smooth[at + 1] - smooth[at - 1]; };
  const auto one = [&](int64_t at) {
    const float gx = g(at);
    const float before = gx - g(at - 1), after = gx - g(at + 1);
    const float a = s[at] - s[at - 1], b = s[at] - s[at + 1];
    const float d1 = s[at] - s[at >= 2 ? at - 2 : 0];
    const float d2 = s[at] - s[at + 2 <= w - 1 ? at + 2 : w - 1];
    StoreMarks(m + at * c, c, LineMarks<float, int32_t>(gx, before, after, a, b, d1, d2, edgeThresh, roofThresh, 1, 0));
  };
  // Eight pixels whose neighbours two apart lie inside, where the derivatives on either side
  // are inner ones too.
  const auto eight = [&](int64_t at) __attribute__((always_inline)) {
    const Floats8 gx = Load<Floats8>(smooth + at + 1) - Load<Floats8>(smooth + at - 1);
    const Floats8 gBefore = Load<Floats8>(smooth + at) - Load<Floats8>(smooth + at - 2);
    const Floats8 gAfter = Load<Floats8>(smooth + at + 2) - Load<Floats8>(smooth + at);
    const Floats8 sx = Load<Floats8>(s + at);
    const Ints8 cells = LineMarks<Floats8, Ints8>(
        gx, gx - gBefore, gx - gAfter, sx - Load<Floats8>(s + at - 1), sx - Load<Floats8>(s + at + 1),
        sx - Load<Floats8>(s + at - 2), sx - Load<Floats8>(s + at + 2), Floats8{} + edgeThresh,
        Floats8{} + roofThresh, Ints8{} + 1, Ints8{});
    if (c == 1)
      Store(m + at, ToMarks((cells | cells >> 8) & 1));
    else
      Store(m + at * 4, cells);
  };
  int64_t x = 1;
  one(x++);
  for (; x + 8 <= w - 2; x += 8) eight(x);
  // The rest but the last pixel as the eight that end there: the pixels already marked are
  // marked again alike.
  if (x < w - 2 && w - 10 >= 2) {
    eight(w - 10);
    x = w - 2;
  }
  for (; x < w - 1; ++x) one(x);
}

}  // namespace

int selectTracks(const DizImg* dst, const DizImg* marks, int minEdgeLength, int channels) {
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::ValidStatus(marks)) return status;
  if (!TrackChannels(channels) || AssureDizImageFits(dst, TYP_UINT8, channels) != 0) return BAD_ARGS;
  if (CompareDizImagePrototypes(dst, marks) != 0) return BAD_ARGS;
  diz::ScratchImage lengths(LengthsOf(dst->width, dst->height, dst->channels, minEdgeLength));
  if (const int status = lengths.status()) return status;
  return WithLengthSlots(minEdgeLength,
                         [&](auto minimum) { return SelectInto(dst, marks, lengths.get(), minimum); });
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
  // The searched image S is src itself or its transposed copy: its rows are the lines searched.
  const int w = alongRows ? src->width : src->height, h = alongRows ? src->height : src->width;
  const int c = dst->channels;
  if (w < 3 || h == 0) return ZeroFillDizImage(detail::Writable(dst));
  diz::ScratchImage sourceT;
  if (!alongRows) {
    if (const int status = CloneTransposedDizImagePrototype(sourceT.get(), src, AO_EMPTY)) return status;
    if (const int status = sourceT.Allocate()) return status;
  }
  diz::ScratchImage smooth(alongRows ? diz::ScratchCloneOf(src) : diz::ScratchCloneOf(sourceT.get())),
      lengths(LengthsOf(w, h, c, minEdgeLength));
  if (const int status = diz::FirstScratchFailure(smooth, lengths)) return status;
  const int64_t cells = int64_t{w} * c;
  diz::ScratchBuffer markRow;
  if (const int status = markRow.Acquire(static_cast<size_t>(cells))) return status;
  TrackRows rows;
  if (const int status = rows.Open(dst, !alongRows, w)) return status;

  const DizImg* S = src;
  if (!alongRows) {
    if (const int status = TransposeDizImage(sourceT.get(), src)) return status;
    S = sourceT.get();
  }
  if (const int status = AverFilterImage(smooth.get(), S, search.wingX, search.wingY, BO_REPEAT); status < 0)
    return status;
  const float edge = FloatBelowOrAt(search.edgeThresh), roof = FloatBelowOrAt(search.roofThresh);
  uint8_t* const mark = markRow.as<uint8_t>();
  // Each row's marks go straight into its chain lengths; row 0 starts no chain.
  return WithLengthSlots(minEdgeLength, [&](auto minimum) {
    using L = decltype(minimum);
    std::fill_n(detail::Row<L>(lengths.get(), 0), cells, L{0});
    for (int y = 1; y < h; ++y) {
      MarkRow(mark, detail::Row<const float>(S, y), detail::Row<const float>(smooth.get(), y), w, c, edge, roof);
      ChainRow<L>(detail::Row<L>(lengths.get(), y), detail::Row<const L>(lengths.get(), y - 1), mark, cells, c);
    }
    return KeepLongChains<L>(rows, lengths.get(), h, cells, c, minimum);
  });
}

}  // namespace ruvo
