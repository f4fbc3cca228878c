// Pixel-moving kernels behind TransposeDizImage and FlipDizImage.
//
// Every kernel works on raw pixel areas that the calling operation has already checked:
// row 0 addresses, signed strides (negative for bottom-up images), width and height >= 1.
// Source and destination never share a byte (the operations copy the source first when they
// would), which the tiled kernels rely on: they park intermediate results in destination bytes.
// Pixels move as raw bits (never through floating-point registers), so NaN payloads, signed
// zeros and half floats come through unchanged. The kernels allocate nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nyrimgapi::kernels {

// Which implementation of a kernel runs: the plain loops, or the SIMD one. Both follow the same
// blocking, so tests compare them byte for byte.
enum class KernelPath { Scalar, Vector };

// One-bit pixels (packed from the most significant bit): 32x32 and 8x8 bit blocks in machine
// words. Destination bits past a row's last pixel keep their values.
void TransposeOneBit(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height);

// Pixels of pixel_bits bits that are not a whole number of bytes: one bit run per pixel.
void TransposeBitRuns(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                      int height, int pixel_bits);

// One-byte pixels: 16x16 tiles, in strips of 128 columns when width >= 128 and height >= 16.
// Reports 0.
int TransposeOneByte(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height, KernelPath path = KernelPath::Vector);

// Two-, three- and four-byte pixels in 8x8 tiles, in bands of two tile rows across the image.
void TransposeTwoBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                       int height, KernelPath path = KernelPath::Vector);
void TransposeThreeBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                         int height, KernelPath path = KernelPath::Vector);
void TransposeFourBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                        int height, KernelPath path = KernelPath::Vector);

// Eight-byte pixels one 64-bit move each; any other whole number of bytes one block each.
void TransposeEightBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                         int height);
void TransposeBlocks(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height, int pixel_bytes);

// Row reversal of the horizontal flip (defined beside FlipDizImage): destination pixel x takes
// source pixel width - 1 - x. ReverseRowPixels serves whole-byte pixels (32-byte AVX2 blocks for
// 1, 2, 4 and 8 bytes), ReverseRowBits the others; the latter keeps the low bits of a partial
// last destination byte that lie beyond the row.
void ReverseRowPixels(uint8_t* dst, const uint8_t* src, int width, int pixel_bytes,
                      KernelPath path = KernelPath::Vector);
void ReverseRowBits(uint8_t* dst, const uint8_t* src, int width, int pixel_bits);

// Moves one pixel of a size fixed at compile time, so that the copy becomes plain moves.
template <int kBytes>
struct FixedPixelMove {
  static constexpr int bytes() { return kBytes; }
  void operator()(uint8_t* dst, const uint8_t* src) const { std::memcpy(dst, src, kBytes); }
};

// Moves one pixel of any size as one block.
struct PixelMove {
  int pixel_bytes;
  int bytes() const { return pixel_bytes; }
  void operator()(uint8_t* dst, const uint8_t* src) const {
    std::memcpy(dst, src, static_cast<size_t>(pixel_bytes));
  }
};

// Calls fn with the cheapest mover for pixels of pixel_bytes bytes: the common multi-channel
// sizes get a fixed-size move, every other size the generic block move.
template <class Fn>
void WithPixelMove(int pixel_bytes, Fn&& fn) {
  switch (pixel_bytes) {
    case 1: fn(FixedPixelMove<1>{}); break;
    case 2: fn(FixedPixelMove<2>{}); break;
    case 3: fn(FixedPixelMove<3>{}); break;
    case 4: fn(FixedPixelMove<4>{}); break;
    case 6: fn(FixedPixelMove<6>{}); break;
    case 8: fn(FixedPixelMove<8>{}); break;
    case 12: fn(FixedPixelMove<12>{}); break;
    case 16: fn(FixedPixelMove<16>{}); break;
    default: fn(PixelMove{pixel_bytes}); break;
  }
}

// The two pixel areas of a transposition: destination row x holds source column x. Row
// addresses are taken in ptrdiff_t from signed strides.
struct TransposeAreas {
  uint8_t* dst;
  ptrdiff_t dst_stride;
  const uint8_t* src;
  ptrdiff_t src_stride;

  uint8_t* DstRow(int x) const { return dst + x * dst_stride; }
  const uint8_t* SrcRow(int y) const { return src + y * src_stride; }
};

}  // namespace nyrimgapi::kernels
