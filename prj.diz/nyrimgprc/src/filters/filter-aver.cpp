// AverFilterImage, the box filter: its entry, its running-sum column pass and its per-type
// driver.
//
// The pass keeps one window sum per column in the caller's accumulator line: the first row
// adds the rows -wing .. wing, every further row adds the incoming row and subtracts the
// outgoing one, so an output costs the same whatever the wing. Rows outside the image come
// from the border option (BO_VOID has no rows to give and is refused). Members, d = 2 wing + 1:
//
//   element                   sums              output element from the window sum S
//   TYP_UINT8 (wings < 128)   uint16            (S + wing) / d by 16-bit multiply-high
//   TYP_INT8 (wings < 128)    int16             signed rounding, 32-bit division
//   TYP_UINT8, TYP_UINT16     uint32            (S + wing) / d
//   TYP_UINT32, TYP_UINT64    uint64            (S + wing) / d
//   TYP_INT8, TYP_INT16       int32             signed rounding: (S + wing) / d for S >= 0,
//   TYP_INT32, TYP_INT64      int64               (S - wing) / d below, truncating
//   TYP_REAL32, TYP_REAL64    their own type    S / d
//
// Integer sums wrap modulo their width (only sums beyond the documented limits ever do); real
// sums are rounded after each addition and subtraction and carry their error down the column.
//
// The driver runs the vertical pass into the destination (or into an intermediate where the
// destination shares memory with the source, and for BO_IGNORE), in the element type: the
// vertical means are rounded before the horizontal pass averages them. The horizontal pass runs
// on the channel rows of transposed stripes of rows. Under BO_IGNORE the image is widened into
// the caller's memory by the horizontal wing and the margins are averaged vertically too.
// Every scratch block of both passes is had before the first one writes.
#include "nyrimgprc/filter.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/src/filters/filter-internal.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::filter {
namespace {

// The horizontal pass as a column pass. The rows are taken in
// stripes: a stripe of the unfolded source is transposed (its `margin` extra elements at both
// ends of each row, the BO_IGNORE neighbours, become extra rows above and below),
// pass(to, from, c) filters the rows c, c + channels, ... of the transposed stripe into the same
// rows of a transposed destination stripe, and that is transposed into the stripe of dstU.
// Every row is filtered on its own, so the stripes give the bytes of one whole-image
// transposition, with buffers that stay in the cache and are reused for every stripe. dstU may
// be sourceU itself: a stripe is read completely before it is written.
inline constexpr int kTransposedStripeRows = 128;

// The two transposed stripes, acquired before anything is written.
struct TransposedStripes {
  diz::ScratchImage transposed, filtered;

  int Acquire(const DizImg* dstU, const DizImg& sourceU) {
    const int stripe = dstU->height < kTransposedStripeRows ? dstU->height : kTransposedStripeRows;
    DizImg first{};
    int status = GetDizImageRegion(&first, &sourceU, 0, 0, sourceU.width, stripe);
    if (status == NO_ERRORS) status = CloneTransposedDizImagePrototype(transposed.get(), &first, AO_EMPTY);
    if (status == NO_ERRORS) status = transposed.Allocate();
    first = DizImg{};
    if (status == NO_ERRORS) status = GetDizImageRegion(&first, dstU, 0, 0, dstU->width, stripe);
    if (status == NO_ERRORS) status = CloneTransposedDizImagePrototype(filtered.get(), &first, AO_EMPTY);
    if (status == NO_ERRORS) status = filtered.Allocate();
    return status;
  }
};

template <class Pass>
int RunTransposedChannelPasses(DizImg* dstU, const DizImg& sourceU, int64_t margin, int channels,
                               TransposedStripes& stripes, Pass&& pass) {
  const int height = dstU->height;
  const int stripe = height < kTransposedStripeRows ? height : kTransposedStripeRows;
  diz::ScratchImage& transposed = stripes.transposed;
  diz::ScratchImage& filtered = stripes.filtered;
  int status = NO_ERRORS;
  for (int y = 0; y < height && status == NO_ERRORS; y += stripe) {
    const int rows = height - y < stripe ? height - y : stripe;
    DizImg source_rows{}, destination_rows{}, source_t{}, destination_t{}, inner{};
    status = GetDizImageRegion(&source_rows, &sourceU, 0, y, sourceU.width, rows);
    if (status == NO_ERRORS) status = GetDizImageRegion(&destination_rows, dstU, 0, y, dstU->width, rows);
    if (status == NO_ERRORS)
      status = GetDizImageRegion(&source_t, transposed.get(), 0, 0, rows, transposed.get()->height);
    if (status == NO_ERRORS)
      status = GetDizImageRegion(&destination_t, filtered.get(), 0, 0, rows, filtered.get()->height);
    if (status == NO_ERRORS) status = TransposeDizImage(&source_t, &source_rows);
    if (status == NO_ERRORS) status = GetDizImageRegion(&inner, &source_t, 0, static_cast<int>(margin), rows, dstU->width);
    for (int c = 0; c < channels && status == NO_ERRORS; ++c) {
      DizImg from{}, to{};
      status = SliceDizImageVertically(&from, &inner, c, channels, -1);
      if (status == NO_ERRORS) status = SliceDizImageVertically(&to, &destination_t, c, channels, -1);
      if (status == NO_ERRORS) status = pass(&to, &from, c);
    }
    if (status == NO_ERRORS) status = TransposeDizImage(&destination_rows, &destination_t);
  }
  return status;
}

// d = 2 wing + 1 must fit an int32.
constexpr int kLargestBoxWing = (1 << 30) - 1;

template <Element T, class A, bool kVector>
class BoxLines {
  // Integer sums are added in the unsigned type of their width: wrapping, never undefined.
  using SumV = simd::WrapVec<A>;
  using UA = simd::SlotOf<SumV>;
  static constexpr int L = simd::kSlots<A>;
  static constexpr bool kMultiplyHigh = std::is_same_v<T, uint8_t> && std::is_same_v<A, uint16_t>;

 public:
  explicit BoxLines(int wing)
      : window_(2 * wing + 1), divider_(static_cast<uint16_t>(kMultiplyHigh ? window_ : 1u)) {}

  // sums[k] += x[k]
  void Add(A* sums, const T* x, ptrdiff_t n) const {
    ptrdiff_t k = 0;
    if constexpr (kVector)
      for (; k + L <= n; k += L) simd::Store(sums + k, simd::Load<SumV>(sums + k) + Widen(x + k));
    for (; k < n; ++k) simd::Put(sums, k, Plus(simd::Get(sums, k), simd::Get(x, k)));
  }

  // sums[k] = (sums[k] + incoming[k]) - outgoing[k], then d[k] = its mean; with no rows to
  // move (both null) only the means.
  void Slide(T* d, A* sums, const T* incoming, const T* outgoing, ptrdiff_t n) const {
    ptrdiff_t k = 0;
    if constexpr (kVector) {
      for (; k + L <= n; k += L) {
        SumV s = simd::Load<SumV>(sums + k);
        if (incoming != nullptr) {
          s = (s + Widen(incoming + k)) - Widen(outgoing + k);
          simd::Store(sums + k, s);
        }
        StoreMeans(d + k, s);
      }
    }
    for (; k < n; ++k) {
      A s = simd::Get(sums, k);
      if (incoming != nullptr) {
        s = Minus(Plus(s, simd::Get(incoming, k)), simd::Get(outgoing, k));
        simd::Put(sums, k, s);
      }
      simd::Put(d, k, Mean(s));
    }
  }

  T Mean(A s) const {
    if constexpr (kMultiplyHigh) {
      return static_cast<T>(std::min<uint16_t>(divider_.Divide<kByteSums>(s), 255));
    } else {
      // 16-bit sums are divided in 32 bits, like the members with 32-bit sums.
      using D = std::conditional_t<(sizeof(A) < 4), typename ElemTraits<A>::Wide, A>;
      return static_cast<T>(RoundedMean<D>(static_cast<D>(s), static_cast<D>(window_)));
    }
  }

 private:
  static SumV Widen(const T* x) { return reinterpret_cast<SumV>(simd::LoadAs<A, L>(x)); }
  static A Plus(A s, T x) { return static_cast<A>(static_cast<UA>(s) + static_cast<UA>(static_cast<A>(x))); }
  static A Minus(A s, T x) { return static_cast<A>(static_cast<UA>(s) - static_cast<UA>(static_cast<A>(x))); }

  void StoreMeans(T* d, SumV s) const {
    if constexpr (std::is_floating_point_v<A>) {
      simd::Store(d, s / simd::Splat<A, L>(static_cast<A>(window_)));
    } else if constexpr (kMultiplyHigh) {
      // Means of at most 255 packed to bytes, both register halves in order in the low half.
      const __m256i q = simd::AsM256i(divider_.Divide<kByteSums>(s));
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0xD8);
      simd::Store(d, _mm256_castsi256_si128(bytes));
    } else {
      for (int i = 0; i < L; ++i) simd::Put(d, i, Mean(static_cast<A>(s[i])));
    }
  }

  // A window of at most 255 bytes sums to at most 255 times its size.
  static constexpr auto kByteSums = RoundingDivider16::Dividends::kSumFits16;

  unsigned window_;
  RoundingDivider16 divider_;
};

uint8_t* RowOf(const DizImg& image, int64_t y) { return image.data + y * static_cast<ptrdiff_t>(image.stride); }

// The column pass with its row table (height + 2 wing entries) given: nothing to acquire.
template <Element T, class A, bool kVector>
int RunBoxColumnPass(DizImg* dst, const DizImg* src, A* sums, const T** rows, int wing, int border,
                     const T* borderLine) {
  const ptrdiff_t n = RowElements(*src);
  const int64_t height = src->height;
  // Source rows -wing .. height + wing - 1, row y at entry y + wing.
  for (int64_t i = 0; i < height + 2 * int64_t{wing}; ++i)
    rows[i] = reinterpret_cast<const T*>(BorderRow(*src, i - wing, border, borderLine));
  const BoxLines<T, A, kVector> lines(wing);
  std::fill(sums, sums + n, A{0});
  for (int64_t i = 0; i <= 2 * int64_t{wing}; ++i) lines.Add(sums, rows[i], n);
  lines.Slide(reinterpret_cast<T*>(RowOf(*dst, 0)), sums, nullptr, nullptr, n);
  for (int64_t y = 1; y < height; ++y)
    lines.Slide(reinterpret_cast<T*>(RowOf(*dst, y)), sums, rows[y + 2 * int64_t{wing}], rows[y - 1], n);
  return NO_ERRORS;
}

}  // namespace

template <Element T, class A, bool kVector>
int BoxFilterColumnPass(DizImg* dst, const DizImg* src, A* sums, int wing, int border, const T* borderLine) {
  if (const int status = AssureDizImageIsValid(dst); status != NO_ERRORS) return status;
  if (const int status = AssureDizImageIsValid(src); status != NO_ERRORS) return status;
  if (dst->element_type != src->element_type || src->element_type != ElemTraits<T>::kType) return BAD_ARGS;
  if (dst->channels != src->channels) return BAD_ARGS;
  // A larger wing would overflow the window size.
  if (wing <= 0 || wing > kLargestBoxWing) return BAD_ARGS;
  if (sums == nullptr) return BAD_ARGS;
  if (border == BO_CONSTANT && borderLine == nullptr) return BAD_ARGS;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;
  if (border == BO_VOID || !IsBorderOption(border)) return NOT_IMPLEMENTED;
  // Rows are mapped modulo the source's height: a source of another size is no image to read.
  if (src->width != dst->width || src->height != dst->height) return BAD_ARGS;
  diz::ScratchBuffer rows;
  if (const int status = rows.AcquireElements<const T*>(static_cast<size_t>(src->height) + 2 * size_t(wing)))
    return status;
  return RunBoxColumnPass<T, A, kVector>(dst, src, sums, rows.as<const T*>(), wing, border, borderLine);
}

// The arguments were checked at the entry.
template <Element T, class A, bool kVector>
int AverFilterImageTpl(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  const int channels = src->channels;
  // Under BO_IGNORE the rows are widened by the horizontal wing into the caller's memory.
  const int64_t margin = border == BO_IGNORE ? int64_t{wingX} * channels : 0;
  const int64_t height = src->height, width = src->width;
  const int64_t span = std::max(height, width + (margin > 0 ? 2 * int64_t{wingX} + 1 : 0));
  const int64_t wing = std::max(wingX, wingY);
  DizImg srcU{}, dstU{}, wide{};
  if (const int status = UnfoldDizImageChannels(&srcU, src); status != NO_ERRORS) return status;
  if (const int status = UnfoldDizImageChannels(&dstU, dst); status != NO_ERRORS) return status;
  if (margin == 0) wide = srcU;
  else if (const int status = WidenedRegion(&wide, srcU, margin); status != NO_ERRORS) return status;
  // The vertical means go straight into the destination when it shares no byte with the
  // source (the horizontal pass reads each stripe of rows before writing it back); otherwise,
  // and for the widened rows of BO_IGNORE, into an intermediate.
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, src); status < 0) return status;
  const bool direct = margin == 0 && relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART);
  // Sums, the row table, the border line; the intermediate; the transposed stripes.
  diz::ScratchBuffer sums, rows, line;
  diz::ScratchImage intermediate;
  TransposedStripes stripes;
  if (const int status = sums.AcquireElements<A>(static_cast<size_t>(span * channels))) return status;
  if (const int status = rows.AcquireElements<const T*>(static_cast<size_t>(span + 2 * wing))) return status;
  if (border == BO_CONSTANT)
    if (const int status = line.AcquireElements<T>(static_cast<size_t>(span * channels))) return status;
  if (wingY > 0 && !direct)
    if (const int status = intermediate.AllocateLike(&wide)) return status;
  const DizImg* current = wingY > 0 ? (direct ? &dstU : intermediate.get()) : &wide;
  if (wingX > 0)
    if (const int status = stripes.Acquire(&dstU, *current)) return status;
  // Under BO_CONSTANT: the vertical pass reads element k of every outside row as the border
  // pixel's channel k mod channels; the horizontal pass of channel c is given a line of c's value.
  const auto* value = static_cast<const T*>(borderValue);
  T* border_line = line.as<T>();
  const size_t line_length = static_cast<size_t>(span * channels);
  if (border == BO_CONSTANT)
    for (size_t k = 0; k < line_length; ++k) border_line[k] = simd::Get(value, static_cast<ptrdiff_t>(k % channels));
  const T* row_border = border == BO_CONSTANT ? border_line : value;
  if (wingY > 0) {
    DizImg* target = direct ? &dstU : intermediate.get();
    if (const int status = RunBoxColumnPass<T, A, kVector>(target, &wide, sums.as<A>(), rows.as<const T*>(), wingY,
                                                           border, row_border))
      return status;
  }
  if (wingX == 0) return current == &dstU ? NO_ERRORS : CopyDizImage(&dstU, current);
  return RunTransposedChannelPasses(&dstU, *current, margin, channels, stripes, [&](DizImg* to, const DizImg* from, int c) {
    if (border == BO_CONSTANT) std::fill(border_line, border_line + line_length, simd::Get(value, c));
    return RunBoxColumnPass<T, A, kVector>(to, from, sums.as<A>(), rows.as<const T*>(), wingX, border, row_border);
  });
}

namespace {

using AverDriver = int (*)(DizImg*, const DizImg*, int, int, int, const void*);
// The narrow-sum instance serves 8-bit images whose wings are both at most 127; for other
// types both entries are the same instance.
struct AverDrivers {
  AverDriver narrow;
  AverDriver wide;
};
template <bool kVector>
constexpr auto kAverDrivers = MakeTypeTable<AverDrivers>([](auto tag) -> AverDrivers {
  using T = typename decltype(tag)::type;
  return {&AverFilterImageTpl<T, BoxNarrowSum<T>, kVector>, &AverFilterImageTpl<T, BoxSum<T>, kVector>};
});
static_assert(kAverDrivers<true>[TYP_UINT1].wide == nullptr && kAverDrivers<true>[TYP_REAL16].wide == nullptr);

}  // namespace

template <bool kVector>
int AverFilterImagePath(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  if (const int status = AssureDizImageIsValid(dst); status != NO_ERRORS) return status;
  if (const int status = AssureDizImageIsValid(src); status != NO_ERRORS) return status;
  if (wingX < 0 || wingY < 0) return BAD_ARGS;
  const int type = src->element_type;
  if (dst->element_type != type || type >= TYP_COUNT || !IsBorderOption(border)) return NOT_IMPLEMENTED;
  const AverDrivers drivers = kAverDrivers<kVector>[type];
  if (drivers.wide == nullptr) return NOT_IMPLEMENTED;
  if (CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (border == BO_CONSTANT && borderValue == nullptr) return BAD_ARGS;
  if (wingX == 0 && wingY == 0) return CopyDizImage(dst, src);
  // An image without pixels has nothing to average vertically, and no channel rows to form
  // for a horizontal pass.
  if (src->width == 0 || src->height == 0 || src->channels == 0) return wingX > 0 ? INTERNAL_ERROR : NO_ERRORS;
  if (border == BO_VOID) return NOT_IMPLEMENTED;
  if (std::max(wingX, wingY) > kLargestBoxWing) return BAD_ARGS;
  const bool narrow = wingX <= kLargestNarrowBoxWing && wingY <= kLargestNarrowBoxWing;
  return (narrow ? drivers.narrow : drivers.wide)(dst, src, wingX, wingY, border, borderValue);
}

template int AverFilterImagePath<true>(DizImg*, const DizImg*, int, int, int, const void*);
template int AverFilterImagePath<false>(DizImg*, const DizImg*, int, int, int, const void*);

#define NYRIMGPRC_INSTANTIATE_BOX(T, A)                                                                      \
  template int BoxFilterColumnPass<T, A, true>(DizImg*, const DizImg*, A*, int, int, const T*);             \
  template int BoxFilterColumnPass<T, A, false>(DizImg*, const DizImg*, A*, int, int, const T*);            \
  template int AverFilterImageTpl<T, A, true>(DizImg*, const DizImg*, int, int, int, const void*);          \
  template int AverFilterImageTpl<T, A, false>(DizImg*, const DizImg*, int, int, int, const void*);

NYRIMGPRC_INSTANTIATE_BOX(uint8_t, uint16_t)
NYRIMGPRC_INSTANTIATE_BOX(int8_t, int16_t)
NYRIMGPRC_INSTANTIATE_BOX(uint8_t, uint32_t)
NYRIMGPRC_INSTANTIATE_BOX(int8_t, int32_t)
NYRIMGPRC_INSTANTIATE_BOX(uint16_t, uint32_t)
NYRIMGPRC_INSTANTIATE_BOX(int16_t, int32_t)
NYRIMGPRC_INSTANTIATE_BOX(uint32_t, uint64_t)
NYRIMGPRC_INSTANTIATE_BOX(int32_t, int64_t)
NYRIMGPRC_INSTANTIATE_BOX(uint64_t, uint64_t)
NYRIMGPRC_INSTANTIATE_BOX(int64_t, int64_t)
NYRIMGPRC_INSTANTIATE_BOX(float, float)
NYRIMGPRC_INSTANTIATE_BOX(double, double)

}  // namespace nyrimgprc::filter

int AverFilterImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall(
      [&] { return nyrimgprc::filter::AverFilterImagePath<true>(dst, src, wingX, wingY, border, borderValue); });
}
