// The conditional-combine kernels: one template over (relation, key traits) whose row step is
// chosen by the pixel move width, and the table of its 96 named instances.
//
// A kernel writes into dst, pixel by pixel, src1's pixel where key1 R key2 holds and src2's
// where it does not. Keys hold one element of the kernel's key type per pixel; pixels are
// pixel_bytes opaque bytes, moved as one unit of 1, 2, 4 or 8 bytes, as three bytes, or byte by
// byte.
// Checks, in order: two one-pixel keys decide once and the chosen source is filled (one pixel)
// or copied into dst; a lone one-pixel key2 -3, key1 -1; a one-pixel src2 -3, src1 -1; a
// negative dst size -1, height 0 gives 0; then the row loop, which answers -1 at the first row
// that one of the five images does not have (rows before it stay written), for a pixel size
// below 1, and, before writing anything, for a source or key too narrow for dst's rows (only a
// direct call can pass one). Keys are compared in their own type: unsigned, two's complement,
// or IEEE ordered (!= unordered). The absolute-value kernels first take abs in the key's width:
// the most negative integer stays itself and so ranks lowest; a real's sign bit is inverted
// unless x >= 0 holds, so -0 stays -0 and a NaN stays a NaN.
//
// In place: a dst that is the very same image as a source or key (one key element per pixel at
// the same address) gives the pixel-by-pixel result; block steps are taken only on rows where
// every input is that same row or shares no byte with it.
#ifndef NYRIMGPRC_SRC_COMBINE_COMBINE_KERNELS_H
#define NYRIMGPRC_SRC_COMBINE_COMBINE_KERNELS_H

#include <array>
#include <string>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::combine {

using CombineKernel = int (*)(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* key1,
                              const DizImg* key2, int pixel_bytes);

// Relation codes 0 .. 14 by key element type code; empty where no kernel exists (ops 0, 7 and 8,
// types TYP_UINT1 and TYP_REAL16).
inline constexpr int kOpCount = 15;
using CombineKernelTable = std::array<std::array<CombineKernel, TYP_COUNT>, kOpCount>;

// kVector = false never takes a block step: the parity tests hold the blocks against it.
template <bool kVector>
const CombineKernelTable& CombineKernels();

// "CombineKernel_<Relation>_<KeyType>" of the kernel that serves (op, key type), for messages.
std::string CombineKernelName(int op, int key_type);

}  // namespace nyrimgprc::combine

#endif  // NYRIMGPRC_SRC_COMBINE_COMBINE_KERNELS_H
