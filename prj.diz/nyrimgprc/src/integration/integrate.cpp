// IntegrateImage: the checks in their order, the pair rule and one driver per accepted pair of
// element types. The contract is in "nyrimgprc/integrate.h", the line steps in
// integrate-kernels.h.
//
// IM_FULL differs by arithmetic. Real sums are rounded, so the column sums are formed first over
// the whole image and the rows are then summed in place, as the rule orders them. Integer sums
// wrap, so any order gives the same bits, and each row is finished at once: the running sums of
// its terms plus the finished row above, while that row is still in registers or the cache.
#include "nyrimgprc/integrate.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/src/integration/integrate-internal.h"
#include "nyrimgprc/src/integration/integrate-kernels.h"

namespace nyrimgprc::integrate {
namespace {

// Size code (log2 of the bits) and category (0 unsigned, 1 signed, 2 real) of each element type.
struct TypeClass {
  int size_code;
  int category;
};

constexpr std::array<TypeClass, TYP_COUNT> kTypeClasses = {{
    {0, 0},  // TYP_UINT1
    {3, 0},  // TYP_UINT8
    {4, 0},  // TYP_UINT16
    {5, 0},  // TYP_UINT32
    {6, 0},  // TYP_UINT64
    {3, 1},  // TYP_INT8
    {4, 1},  // TYP_INT16
    {5, 1},  // TYP_INT32
    {6, 1},  // TYP_INT64
    {4, 2},  // TYP_REAL16
    {5, 2},  // TYP_REAL32
    {6, 2},  // TYP_REAL64
}};

constexpr bool PairRule(int dst, int src) {
  const TypeClass d = kTypeClasses[dst];
  const TypeClass s = kTypeClasses[src];
  return ((d.category == 2 || d.category == s.category) && s.size_code <= d.size_code) ||
         (s.category != 2 && s.size_code < d.size_code);
}

template <class D>
D* RowOf(const DizImg& image, int32_t y) {
  return reinterpret_cast<D*>(image.data + static_cast<ptrdiff_t>(y) * image.stride);
}

// Rows y .. y + kRows - 1 of both images.
template <Element D, Element S, int kRows>
struct RowGroupOf {
  std::array<D*, kRows> out;
  std::array<const S*, kRows> in;
  RowGroupOf(const DizImg& dst, const DizImg& src, int32_t y) {
    for (int r = 0; r < kRows; ++r) {
      out[r] = RowOf<D>(dst, y + r);
      in[r] = RowOf<const S>(src, y + r);
    }
  }
};

// Running sums along every row of src into dst (which may be src itself), none added above.
template <bool kVector, Element D, Element S>
void RowPass(const DizImg& dst, const DizImg& src) {
  const ptrdiff_t n = RowElements(dst);
  const RowKernels<D, S> kernels = RowKernelsFor<kVector, D, S>(dst.channels);
  int32_t y = 0;
  if (kernels.group != nullptr) {
    for (; y + kRealGroupRows <= dst.height; y += kRealGroupRows) {
      const RowGroupOf<D, S, kRealGroupRows> rows(dst, src, y);
      kernels.group(rows.out.data(), rows.in.data(), n);
    }
  } else if (kernels.blocks.apart != nullptr) {
    for (; y + kGroupRows <= dst.height; y += kGroupRows) {
      const RowGroupOf<D, S, kGroupRows> rows(dst, src, y);
      RowGroupStep<D, S>(rows.out.data(), rows.in.data(), nullptr, n, dst.channels, false, kernels);
    }
  }
  for (; y < dst.height; ++y) RowStep<D, S>(RowOf<D>(dst, y), RowOf<const S>(src, y), nullptr, n, dst.channels, kernels);
}

template <bool kVector, Element D, Element S>
void IntegratePair(const DizImg& dst, const DizImg& src, int mode) {
  const ptrdiff_t n = RowElements(dst);
  if (mode == IM_HORIZONTAL) return RowPass<kVector, D, S>(dst, src);
  if (mode == IM_VERTICAL || ElemTraits<D>::kIsFloat) {
    for (int32_t y = 0; y < dst.height; ++y)
      ColumnStep<kVector>(RowOf<D>(dst, y), RowOf<const S>(src, y), y > 0 ? RowOf<const D>(dst, y - 1) : nullptr, n);
    if (mode == IM_FULL) RowPass<kVector, D, D>(dst, dst);
    return;
  }
  const RowKernels<D, S> kernels = RowKernelsFor<kVector, D, S>(dst.channels);
  int32_t y = 0;
  if (kernels.blocks.stacked != nullptr) {
    for (; y + kGroupRows <= dst.height; y += kGroupRows) {
      const RowGroupOf<D, S, kGroupRows> rows(dst, src, y);
      RowGroupStep<D, S>(rows.out.data(), rows.in.data(), y > 0 ? RowOf<const D>(dst, y - 1) : nullptr, n,
                         dst.channels, true, kernels);
    }
  }
  for (; y < dst.height; ++y) {
    const D* above = y > 0 ? RowOf<const D>(dst, y - 1) : nullptr;
    RowStep<D, S>(RowOf<D>(dst, y), RowOf<const S>(src, y), above, n, dst.channels, kernels);
  }
}

using PairDriver = void (*)(const DizImg& dst, const DizImg& src, int mode);

// Drivers by destination and source type; an empty entry is a pair without kernels (TYP_UINT1,
// TYP_REAL16) or one the rule refuses.
template <bool kVector>
constexpr std::array<std::array<PairDriver, TYP_COUNT>, TYP_COUNT> MakeDrivers() {
  std::array<std::array<PairDriver, TYP_COUNT>, TYP_COUNT> drivers{};
  ForEachElemType([&]<class D>(TypeTag<D>) {
    ForEachElemType([&]<class S>(TypeTag<S>) {
      if constexpr (PairRule(ElemTraits<D>::kType, ElemTraits<S>::kType))
        drivers[ElemTraits<D>::kType][ElemTraits<S>::kType] = &IntegratePair<kVector, D, S>;
    });
  });
  return drivers;
}

template <bool kVector>
constexpr auto kDrivers = MakeDrivers<kVector>();

constexpr int CountComputedPairs() {
  int count = 0;
  for (int dst = 0; dst < TYP_COUNT; ++dst)
    for (int src = 0; src < TYP_COUNT; ++src)
      count += dst != TYP_UINT1 && dst != TYP_REAL16 && src != TYP_UINT1 && src != TYP_REAL16 && PairRule(dst, src) ? 1 : 0;
  return count;
}
static_assert(CountComputedPairs() == 49, "the pair rule accepts 49 pairs of the ten computing types");

// The checks of both images, each -1. Zero channels pass (nothing is written). Pixel memory
// may be shared only by the same image of one element type: a wider destination over its own
// source, or rows that overlap in any other way, would be read after they were written.
int CheckImages(const DizImg& dst, const DizImg& src) {
  if (src.data == nullptr || dst.data == nullptr) return BAD_ARGS;
  if (dst.width != src.width || dst.width <= 0) return BAD_ARGS;
  if (dst.height != src.height || dst.height <= 0) return BAD_ARGS;
  if (dst.channels != src.channels || dst.channels < 0) return BAD_ARGS;
  if (dst.channels == 0) return NO_ERRORS;
  if (dst.data == src.data && dst.stride == src.stride && dst.element_type == src.element_type) return NO_ERRORS;
  int relation = 0;
  if (CheckDizImagesTangle(&relation, &dst, &src) != NO_ERRORS) return BAD_ARGS;
  return relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART) ? NO_ERRORS : BAD_ARGS;
}

}  // namespace

bool IsPairAccepted(int dst, int src) {
  return dst >= 0 && dst < TYP_COUNT && src >= 0 && src < TYP_COUNT && PairRule(dst, src);
}

template <bool kVector>
int IntegrateImageOnPath(DizImg* dst, const DizImg* src, int mode) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  const int dst_type = GetDizImageType(dst);
  const int src_type = GetDizImageType(src);
  if (dst_type < 0 || src_type < 0) return BAD_ARGS;
  if (dst_type >= TYP_COUNT || src_type >= TYP_COUNT) return NOT_IMPLEMENTED;
  if (!PairRule(dst_type, src_type)) return BAD_ARGS;
  const PairDriver driver = kDrivers<kVector>[dst_type][src_type];
  if (driver == nullptr) return NOT_IMPLEMENTED;
  if (const int status = CheckImages(*dst, *src)) return status;
  if (mode != IM_VERTICAL && mode != IM_HORIZONTAL && mode != IM_FULL) return INTERNAL_ERROR;
  driver(*dst, *src, mode);
  return NO_ERRORS;
}

template int IntegrateImageOnPath<true>(DizImg* dst, const DizImg* src, int mode);
template int IntegrateImageOnPath<false>(DizImg* dst, const DizImg* src, int mode);

}  // namespace nyrimgprc::integrate

int IntegrateImage(DizImg* dst, const DizImg* src, int mode) {
  return nyrimgprc::StatusOfCall([&] { return nyrimgprc::integrate::IntegrateImageOnPath<true>(dst, src, mode); });
}
