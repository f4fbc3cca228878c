// FlipDizImage: the mirror image of a source in a destination of the same prototype.
//
// FO_VERTICAL reverses the rows, FO_HORIZONTAL the pixels of every row (a pixel is the unit:
// its channels keep their order; one-bit images move bits), FO_BOTH is the half turn of
// RotateDizImageBy90 and answers exactly as that function does. Any element type, any channel
// count. In place and over shared memory: the vertical flip of the very same pixels swaps row
// pairs through a one-row temporary, any other overlap is left to CopyDizImage; the horizontal
// flip reads the source directly only when CheckDizImagesTangle guarantees that no destination
// row can overlap a source row still to be read (answers 5 and 7), else it reads a full copy.
// The low bits of a partial last row byte beyond the row keep their destination values.
#include <immintrin.h>

#include <utility>

#include "dizimg-internal.h"
#include "nyrimgapi/dizimg-transform.h"
#include "transpose/kernels.h"

namespace nyrimgapi::kernels {
namespace {

inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Reverses the order of the kBytes-wide units of a 32-byte block.
template <int kBytes>
__m256i ReverseUnits(__m256i v);

template <>
__m256i ReverseUnits<1>(__m256i v) {
  const __m256i in_slot = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_slot), 0x4E);
}

template <>
__m256i ReverseUnits<2>(__m256i v) {
  const __m256i in_slot = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                           14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_slot), 0x4E);
}

template <>
__m256i ReverseUnits<4>(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

template <>
__m256i ReverseUnits<8>(__m256i v) {
  return _mm256_permute4x64_epi64(v, 0x1B);
}

// Destination pixels first .. width-1, one by one.
template <class Mover>
void ReversePixels(uint8_t* dst, const uint8_t* src, int width, int first, Mover move) {
  const ptrdiff_t q = move.bytes();
  for (int x = first; x < width; ++x) move(dst + x * q, src + (width - 1 - x) * q);
}

// The vector path reverses 32-byte blocks taken from the far end of the source row; what is
// left (or a row shorter than a block) goes pixel by pixel.
template <int kBytes, KernelPath kPath>
void ReverseRowUnits(uint8_t* dst, const uint8_t* src, int width) {
  const ptrdiff_t row_bytes = static_cast<ptrdiff_t>(width) * kBytes;
  ptrdiff_t done = 0;
  if constexpr (kPath == KernelPath::Vector) {
    for (; done + 32 <= row_bytes; done += 32)
      Store256(dst + done, ReverseUnits<kBytes>(Load256(src + row_bytes - done - 32)));
  }
  ReversePixels(dst, src, width, static_cast<int>(done / kBytes), FixedPixelMove<kBytes>{});
}

template <int kBytes>
void ReverseRowUnitsByPath(uint8_t* dst, const uint8_t* src, int width, KernelPath path) {
  if (path == KernelPath::Vector)
    ReverseRowUnits<kBytes, KernelPath::Vector>(dst, src, width);
  else
    ReverseRowUnits<kBytes, KernelPath::Scalar>(dst, src, width);
}

bool TestBit(const uint8_t* row, int64_t bit) { return (row[bit / 8] & (0x80u >> (bit % 8))) != 0; }
void SetBit(uint8_t* row, int64_t bit) { row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (0x80u >> (bit % 8))); }

}  // namespace

void ReverseRowPixels(uint8_t* dst, const uint8_t* src, int width, int pixel_bytes, KernelPath path) {
  switch (pixel_bytes) {
    case 1: ReverseRowUnitsByPath<1>(dst, src, width, path); break;
    case 2: ReverseRowUnitsByPath<2>(dst, src, width, path); break;
    case 4: ReverseRowUnitsByPath<4>(dst, src, width, path); break;
    case 8: ReverseRowUnitsByPath<8>(dst, src, width, path); break;
    default: WithPixelMove(pixel_bytes, [&](auto move) { ReversePixels(dst, src, width, 0, move); });
  }
}

void ReverseRowBits(uint8_t* dst, const uint8_t* src, int width, int pixel_bits) {
  const diz::RowLayout layout = diz::RowLayoutOf(int64_t{width} * pixel_bits);
  std::memset(dst, 0, static_cast<size_t>(layout.whole_bytes));
  if (layout.partial_mask != 0)
    dst[layout.whole_bytes] = static_cast<uint8_t>(dst[layout.whole_bytes] & ~layout.partial_mask);
  for (int x = 0; x < width; ++x) {
    const int64_t to = int64_t{x} * pixel_bits;
    const int64_t from = int64_t{width - 1 - x} * pixel_bits;
    for (int b = 0; b < pixel_bits; ++b)
      if (TestBit(src, from + b)) SetBit(dst, to + b);
  }
}

}  // namespace nyrimgapi::kernels

namespace {

using nyrimgapi::kernels::KernelPath;

int FlipRows(DizImg* destination, const DizImg* source, int answer) {
  if (answer != (TO_TOP_DOWN | TO_BOTTOM_UP)) {
    // Shared memory without the same rows is CopyDizImage's business.
    DizImg reversed{};
    if (FlipDizImageVertically(&reversed, source) != NO_ERRORS) return INTERNAL_ERROR;
    return CopyDizImage(destination, &reversed);
  }
  // The very same pixels: swap row pairs through one row; an odd middle row stays.
  diz::ScratchImage spare;
  if (int status = CloneResizedDizImagePrototype(spare.get(), destination, destination->width, 1, AO_EMPTY);
      status != NO_ERRORS)
    return status;
  if (int status = spare.Allocate(); status != NO_ERRORS) return status;
  const int height = destination->height;
  for (int i = 0; i < height / 2; ++i) {
    DizImg top{}, bottom{};
    if (GetDizImageRegion(&top, destination, 0, i, destination->width, 1) != NO_ERRORS ||
        GetDizImageRegion(&bottom, destination, 0, height - 1 - i, destination->width, 1) != NO_ERRORS)
      return INTERNAL_ERROR;
    const std::pair<DizImg*, const DizImg*> moves[] = {
        {spare.get(), &top}, {&top, &bottom}, {&bottom, spare.get()}};
    for (const auto& [to, from] : moves)
      if (int status = CopyDizImage(to, from); status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

int FlipColumns(DizImg* destination, const DizImg* source, int answer) {
  constexpr int kRowsApart = TO_TOP_DOWN | TO_ROWS_APART;
  diz::ScratchImage copy;
  const DizImg* from = source;
  if ((answer & kRowsApart) != kRowsApart) {
    if (int status = copy.AllocateLike(source); status != NO_ERRORS) return status;
    if (CopyDizImage(copy.get(), source) != NO_ERRORS) return INTERNAL_ERROR;
    from = copy.get();
  }
  if (destination->memory_kind != 0) return NOT_IMPLEMENTED;

  const int pixel_bits = GetDizImageBitsPerPixel(from);
  for (int y = 0; y < destination->height; ++y) {
    uint8_t* dst_row = diz::RowAddress(*destination, y);
    const uint8_t* src_row = diz::RowAddress(*from, y);
    if (pixel_bits % 8 != 0)
      nyrimgapi::kernels::ReverseRowBits(dst_row, src_row, destination->width, pixel_bits);
    else
      nyrimgapi::kernels::ReverseRowPixels(dst_row, src_row, destination->width, pixel_bits / 8,
                                           KernelPath::Vector);
  }
  return NO_ERRORS;
}

}  // namespace

int FlipDizImage(DizImg* destination, const DizImg* source, int mode) {
  if (mode == FO_BOTH) return RotateDizImageBy90(destination, source, 2);
  if (destination == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(destination); status != NO_ERRORS) return status;
  if (source == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(source); status != NO_ERRORS) return status;
  if (CompareDizImagePrototypes(destination, source) != 0) return BAD_ARGS;
  if (diz::IsEmpty(*destination)) return NO_ERRORS;
  // Codes 12 and above have no pixel size to move by.
  if (!diz::IsKnownType(destination->element_type)) return NOT_IMPLEMENTED;
  int answer = 0;
  if (int status = CheckDizImagesTangle(&answer, destination, source); status < 0) return status;
  switch (mode) {
    case FO_VERTICAL: return FlipRows(destination, source, answer);
    case FO_HORIZONTAL: return FlipColumns(destination, source, answer);
    default: return INTERNAL_ERROR;
  }
}
