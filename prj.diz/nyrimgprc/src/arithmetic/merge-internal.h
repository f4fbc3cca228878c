// What the parts of MergeImage share: the kernel tables that the element-kind files build and
// the one-bit path.
#ifndef NYRIMGPRC_SRC_MERGE_INTERNAL_H
#define NYRIMGPRC_SRC_MERGE_INTERNAL_H

#include <array>
#include <cstddef>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/element-traits.h"

namespace nyrimgprc::merge {

// Operation codes index the tables directly: 0 .. BIOP_XOR.
inline constexpr int kOpTableSize = BIOP_XOR + 1;

inline bool IsOpCodeInTable(int op) { return op >= 0 && op < kOpTableSize; }

// Kernels write exactly n destination elements in increasing index order; n <= 0 writes
// nothing. A destination line equal to a source line is fine; other overlaps give the result
// of an element-by-element pass.
template <class T>
using LineKernel = void (*)(T* destination, const T* a, const T* b, ptrdiff_t n);
// d[i] = f(x[i], v) in the value-second table, d[i] = f(v, x[i]) in the value-first table.
template <class T>
using ValueKernel = void (*)(T* destination, const T* x, T v, ptrdiff_t n);

// The kernels of one element type by operation code; a null entry is a code without a kernel.
// Codes whose rule is symmetric hold the same kernel, f(x, v) with the full image's element
// first, in both value tables.
template <class T>
struct MergeKernelSet {
  std::array<LineKernel<T>, kOpTableSize> line{};
  std::array<ValueKernel<T>, kOpTableSize> value_second{};
  std::array<ValueKernel<T>, kOpTableSize> value_first{};
};

// Built once per type in the element-kind files. kVector = false gives kernels that never
// take a vector step, so that tests can hold the vector paths against the element rules.
template <Element T, bool kVector>
const MergeKernelSet<T>& MergeKernelsOf();

// The one-bit path; mask bit 0 for a 1 x 1 first source, bit 1 for a 1 x 1 second source.
int MergeBitImages(DizImg* dst, const DizImg* src1, const DizImg* src2, int op, int single_pixel_mask);

}  // namespace nyrimgprc::merge

#endif  // NYRIMGPRC_SRC_MERGE_INTERNAL_H
