// LinTransformImageEx: the channel-mixing kernels, one template over the destination element
// type D and the source element type S, instantiated for all 100 pairs, and the entry.
//
// Per destination element j of a pixel: acc = shift[j], then for every source channel k in
// ascending order acc = fma(x_k, M[j][k], acc) in the pair's working precision P (the global
// transform's rule), then the global transform's store. Where the source element already is P
// (Real32 in single, Real64 in double precision), whole blocks of 8 floats or 4 doubles from
// channel 0 on are separately rounded products added one by one in channel order, and only the
// remaining channels are fused. Single-precision kernels work from float copies of the
// coefficients made once per call; double-precision kernels read the caller's rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/conversion/lintransform-frame.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/src/conversion/lintransform-store.h"
#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/core/simd.h"

namespace nyrimgprc::lintransform {
namespace {

// What differs between the pairs: the working precision, the products taken in blocks, the
// store (by D).
template <class D, class S>
struct MatrixTraits {
  using P = WorkOf<D, S>;
  static constexpr int kBlock = std::is_same_v<S, P> ? (std::is_same_v<P, float> ? 8 : 4) : 0;
};

// The coefficients as the pass reads them: D rows of S values and D shifts, in P.
template <class P>
struct Coefficients {
  const P* const* rows;
  const P* shifts;
};

// One destination element from the source pixel s of `channels` elements.
template <class D, class S>
inline D MixElement(const S* s, int32_t channels, const typename MatrixTraits<D, S>::P* m,
                    typename MatrixTraits<D, S>::P shift) {
  using P = typename MatrixTraits<D, S>::P;
  constexpr int kBlock = MatrixTraits<D, S>::kBlock;
  P acc = shift;
  int32_t k = 0;
  if constexpr (kBlock > 0) {
    for (; k + kBlock <= channels; k += kBlock) {
      P products[kBlock];
      for (int i = 0; i < kBlock; ++i) products[i] = s[k + i] * m[k + i];
      for (int i = 0; i < kBlock; ++i) acc = acc + products[i];
    }
  }
  for (; k < channels; ++k) acc = simd::Fma(convert::ConvertElement<P, S>(s[k]), m[k], acc);
  return StoreAs<D>(acc);
}

// Every destination channel of a pixel is stored before the next is computed, and the source
// pixel is read anew for each: the frame reads the source directly only where its rows lie
// apart from the destination's, so nothing read here has been written.
template <class D, class S>
void MixRow(uint8_t* to, const uint8_t* from, int32_t width, int32_t dst_channels, int32_t src_channels,
            const Coefficients<typename MatrixTraits<D, S>::P>& c) {
  D* d = reinterpret_cast<D*>(to);
  const S* s = reinterpret_cast<const S*>(from);
  for (int32_t x = 0; x < width; ++x, d += dst_channels, s += src_channels)
    for (int32_t j = 0; j < dst_channels; ++j) d[j] = MixElement<D, S>(s, src_channels, c.rows[j], c.shifts[j]);
}

// The float copies of a single-precision kernel: each value the nearest float (beyond the
// float range an infinity), rows laid out one after the other.
struct FloatTables {
  diz::ScratchBuffer block, rows, shifts;

  int Make(const double* const* from_rows, const double* from_shifts, int32_t dst_channels, int32_t src_channels,
           TableLease lease) {
    const auto count = static_cast<uint64_t>(dst_channels) * static_cast<uint64_t>(src_channels);
    if (count > SIZE_MAX / sizeof(float)) return NO_MEMORY;
    if (const int status = lease(block, static_cast<size_t>(count) * sizeof(float), 0)) return status;
    if (const int status = lease(rows, static_cast<size_t>(dst_channels) * sizeof(const float*), 1)) return status;
    if (const int status = lease(shifts, static_cast<size_t>(dst_channels) * sizeof(float), 2)) return status;
    float* m = block.as<float>();
    for (int32_t j = 0; j < dst_channels; ++j) {
      float* row = m + static_cast<ptrdiff_t>(j) * src_channels;
      for (int32_t k = 0; k < src_channels; ++k) row[k] = static_cast<float>(from_rows[j][k]);
      rows.as<const float*>()[j] = row;
      shifts.as<float>()[j] = static_cast<float>(from_shifts[j]);
    }
    return NO_ERRORS;
  }
};

template <class D, class S>
int MixPair(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts, TableLease lease) {
  using P = typename MatrixTraits<D, S>::P;
  diz::ScratchImage copy;
  const DizImg* source = src;
  if (const int status = PrepareSource(dst, src, FramePolicy{.channel_mix = true}, copy, &source)) return status;
  Coefficients<P> c{};
  FloatTables tables;
  if constexpr (std::is_same_v<P, float>) {
    if (const int status = tables.Make(rows, shifts, dst->channels, source->channels, lease)) return status;
    c = {tables.rows.as<const float*>(), tables.shifts.as<float>()};
  } else {
    c = {rows, shifts};
  }
  const RowCursor to = RowCursorOf(*dst), from = RowCursorOf(*source);
  for (int32_t y = 0; y < dst->height; ++y)
    MixRow<D, S>(to.Row(y), from.Row(y), dst->width, dst->channels, source->channels, c);
  return NO_ERRORS;
}

using MixKernel = int (*)(DizImg*, const DizImg*, const double* const*, const double*, TableLease);
using MixTable = std::array<std::array<MixKernel, TYP_COUNT>, TYP_COUNT>;  // [destination][source]

constexpr MixTable MakeMixTable() {
  MixTable table{};
  ForEachElemType([&table](auto dst_tag) {
    using D = typename decltype(dst_tag)::type;
    ForEachElemType([&table](auto src_tag) {
      using S = typename decltype(src_tag)::type;
      table[ElemTraits<D>::kType][ElemTraits<S>::kType] = &MixPair<D, S>;
    });
  });
  return table;
}

constexpr MixTable kMixTable = MakeMixTable();

bool IsUnsupportedType(int type) { return type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT; }

int LinTransformExChecked(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts,
                          TableLease lease) {
  if (dst == nullptr) return BAD_ARGS;
  if (dst->element_type < 0) return dst->element_type;
  if (IsUnsupportedType(dst->element_type)) return NOT_IMPLEMENTED;
  if (src == nullptr) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (IsUnsupportedType(src->element_type)) return NOT_IMPLEMENTED;
  // Missing coefficients are refused before any kernel runs rather than read through.
  if (rows == nullptr || shifts == nullptr) return BAD_ARGS;
  for (int32_t j = 0; j < dst->channels; ++j)
    if (rows[j] == nullptr) return BAD_ARGS;
  return kMixTable[dst->element_type][src->element_type](dst, src, rows, shifts, lease);
}

}  // namespace

int LeaseFromScratch(diz::ScratchBuffer& buffer, size_t bytes, int /*table*/) { return buffer.Acquire(bytes); }

int LinTransformExWith(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts,
                       TableLease lease) {
  return StatusOfCall([&] { return LinTransformExChecked(dst, src, rows, shifts, lease); });
}

}  // namespace nyrimgprc::lintransform

int LinTransformImageEx(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts) {
  return nyrimgprc::lintransform::LinTransformExWith(dst, src, rows, shifts,
                                                     &nyrimgprc::lintransform::LeaseFromScratch);
}
