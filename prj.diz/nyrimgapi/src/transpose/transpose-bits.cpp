// Transposition kernels for pixels that are not a whole number of bytes.
//
// One-bit pixels: pixel x of a row is bit 0x80 >> (x mod 8) of byte x / 8, so byte k of a
// source row holds source columns 8k .. 8k+7 and byte k of a destination row source rows
// 8k .. 8k+7. Whole 32x32 bit blocks are transposed in 32-bit words, the 8x8 blocks beside and
// below them and the partial bytes in 64-bit words. A partial last byte of a destination row
// keeps its bits beyond the row; when the height is a multiple of 8 nothing past a destination
// row's last whole byte is read or written, and when the width is a multiple of 8 nothing past
// a source row's last whole byte is read.
// Other sizes (2-7, 9-15 ... bits) copy one bit run per pixel with bitcpy, leaving every
// destination bit outside the runs alone.
#include <bit>

#include "kernels.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgapi::kernels {
namespace {

static_assert(std::endian::native == std::endian::little,
              "32-bit bit blocks are loaded in little-endian byte order");

uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// One exchange pass of distance kD over a 32x32 block held as 32 little-endian words: for every
// row pair (i, i + kD) with i & kD == 0, pixel j of row i with j & kD != 0 trades places with
// pixel j - kD of row i + kD. Inside a byte a lower pixel index is a higher bit, across bytes a
// lower byte, so for kD < 8 the moving pixels of row i lie kD bits below their partners and for
// kD >= 8 kD bits above them. kLowMask marks the lower bit of every such pair.
template <int kD, uint32_t kLowMask>
void ExchangePass(uint32_t (&w)[32]) {
  for (int i = 0; i < 32; ++i) {
    if (i & kD) continue;
    uint32_t& low = kD < 8 ? w[i] : w[i + kD];
    uint32_t& high = kD < 8 ? w[i + kD] : w[i];
    const uint32_t t = ((high >> kD) ^ low) & kLowMask;
    low ^= t;
    high ^= t << kD;
  }
}

void Transpose32x32(uint32_t (&w)[32]) {
  ExchangePass<1, 0x55555555u>(w);
  ExchangePass<2, 0x33333333u>(w);
  ExchangePass<4, 0x0F0F0F0Fu>(w);
  ExchangePass<8, 0x00FF00FFu>(w);
  ExchangePass<16, 0x0000FFFFu>(w);
}

// An 8x8 bit block with row i in bits 8i .. 8i+7 (pixel 0 in the top bit of the row's byte):
// afterwards byte j holds column j.
uint64_t Transpose8x8(uint64_t x) {
  x = ((x << 9) & 0xAA00AA00AA00AA00ull) | ((x >> 9) & 0x0055005500550055ull) |
      (x & 0x55AA55AA55AA55AAull);
  x = ((x << 18) & 0xCCCC0000CCCC0000ull) | ((x >> 18) & 0x0000333300003333ull) |
      (x & 0x3333CCCC3333CCCCull);
  x = ((x << 36) & 0xF0F0F0F000000000ull) | ((x >> 36) & 0x000000000F0F0F0Full) |
      (x & 0x0F0F0F0FF0F0F0F0ull);
  return x;
}

// Byte `byte` of source rows first .. first+rows-1 (rows <= 8), transposed; missing rows are 0.
uint64_t TransposedColumnByte(const TransposeAreas& a, int first, int rows, int byte) {
  uint64_t x = 0;
  for (int i = 0; i < rows; ++i) x |= static_cast<uint64_t>(a.SrcRow(first + i)[byte]) << (8 * i);
  return Transpose8x8(x);
}

// Stores bytes 0 .. count-1 of a transposed block into byte `byte` of destination rows
// first .. first+count-1, of which only the top row_bits bits belong to the row (the others
// are 0 in x and keep their destination values).
void StoreRowBytes(const TransposeAreas& a, uint64_t x, int first, int count, int byte, int row_bits) {
  const uint8_t keep = static_cast<uint8_t>(0xFFu >> row_bits);
  for (int j = 0; j < count; ++j) {
    uint8_t* d = a.DstRow(first + j) + byte;
    const uint8_t value = static_cast<uint8_t>(x >> (8 * j));
    *d = row_bits == 8 ? value : static_cast<uint8_t>((*d & keep) | value);
  }
}

// An 8x8 bit block: source rows 8k .. 8k+rows-1, byte m, into destination rows 8m .. 8m+count-1,
// byte k.
void MoveBitBlock(const TransposeAreas& a, int k, int rows, int m, int count) {
  StoreRowBytes(a, TransposedColumnByte(a, 8 * k, rows, m), 8 * m, count, k, rows);
}

}  // namespace

void TransposeOneBit(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height) {
  const TransposeAreas a{dst, dst_stride, src, src_stride};
  const int w8 = width / 8, h8 = height / 8;
  const int w32 = 4 * (width / 32), h32 = 4 * (height / 32);
  const int w_rest = width % 8, h_rest = height % 8;

  for (int row_block = 0; row_block < height / 32; ++row_block) {
    for (int column_block = 0; column_block < width / 32; ++column_block) {
      uint32_t w[32];
      for (int i = 0; i < 32; ++i) w[i] = LoadWord(a.SrcRow(32 * row_block + i) + 4 * column_block);
      Transpose32x32(w);
      for (int i = 0; i < 32; ++i) StoreWord(a.DstRow(32 * column_block + i) + 4 * row_block, w[i]);
    }
  }
  // 8x8 blocks beside the 32x32 blocks, then below them.
  for (int k = 0; k < h32; ++k)
    for (int m = w32; m < w8; ++m) MoveBitBlock(a, k, 8, m, 8);
  for (int k = h32; k < h8; ++k)
    for (int m = 0; m < w8; ++m) MoveBitBlock(a, k, 8, m, 8);
  // Partial source byte: its bits beyond the row end up in result bytes that are not stored.
  if (w_rest != 0) {
    for (int k = 0; k < h8; ++k) MoveBitBlock(a, k, 8, w8, w_rest);
  }
  // Partial destination byte: only its top h_rest bits are replaced.
  if (h_rest != 0) {
    for (int m = 0; m < w8; ++m) MoveBitBlock(a, h8, h_rest, m, 8);
    if (w_rest != 0) MoveBitBlock(a, h8, h_rest, w8, w_rest);
  }
}

void TransposeBitRuns(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                      int height, int pixel_bits) {
  const TransposeAreas a{dst, dst_stride, src, src_stride};
  // Bit offsets in 64 bits, handed to bitcpy as a byte address and a bit inside that byte.
  for (int y = 0; y < height; ++y) {
    const int64_t to = int64_t{y} * pixel_bits;
    for (int x = 0; x < width; ++x) {
      const int64_t from = int64_t{x} * pixel_bits;
      bitcpy(a.DstRow(x) + to / 8, static_cast<int>(to % 8), a.SrcRow(y) + from / 8, static_cast<int>(from % 8),
             pixel_bits);
    }
  }
}

}  // namespace nyrimgapi::kernels
