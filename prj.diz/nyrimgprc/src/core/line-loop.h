// The loops of the line kernels: vector steps over a line followed by a scalar tail through the
// same functor, and the row loop that runs a line kernel over images.
//
// Every kernel table comes in two instantiations, template <bool kVector>: kVector = false never
// takes a vector step, so the parity tests can hold the vector steps against the scalar rule.
#ifndef NYRIMGPRC_SRC_CORE_LINE_LOOP_H
#define NYRIMGPRC_SRC_CORE_LINE_LOOP_H

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc {

// ---- Steps along one line ------------------------------------------------------------------

// Runs step.template operator()<V>(i), which handles the elements i .. i + slots(V) - 1, over
// [0, n) in increasing order: whole vectors of T while they fit (with kVector), then element
// by element with V = T.
template <bool kVector, class T, class Step>
[[gnu::always_inline]] inline void RunSteps(ptrdiff_t n, Step&& step) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    for (; i + simd::kSlots<T> <= n; i += simd::kSlots<T>) step.template operator()<simd::Vec<T>>(i);
  }
  for (; i < n; ++i) step.template operator()<T>(i);
}

// An operand of RunLine: a source line, or one value that stands for every element.
template <class T>
struct LineOperand {
  const T* line;
  T At(ptrdiff_t i) const { return simd::LoadAt<T>(line, i); }
  simd::Vec<T> VecAt(ptrdiff_t i) const { return simd::LoadAt<simd::Vec<T>>(line, i); }
  const void* Address() const { return line; }
};

template <class T>
struct ValueOperand {
  T value;
  simd::Vec<T> splat = simd::Splat(value);
  T At(ptrdiff_t) const { return value; }
  simd::Vec<T> VecAt(ptrdiff_t) const { return splat; }
  const void* Address() const { return nullptr; }
};

template <class Op, class T>
concept HasVectorStep = requires(const Op& op, simd::Vec<T> v) {
  { op(v, v) } -> std::same_as<simd::Vec<T>>;
};

// A destination that starts less than one vector away from a source line, without being that
// line, would see a vector step read source elements that an element-by-element pass has
// already overwritten; such lines go element by element. Exact in-place lines keep the steps.
inline bool StartsWithinOneVector(const void* destination, const void* source) {
  if (source == nullptr) return false;
  const auto d = reinterpret_cast<uintptr_t>(destination), s = reinterpret_cast<uintptr_t>(source);
  const uintptr_t gap = d > s ? d - s : s - d;
  return gap != 0 && gap < static_cast<uintptr_t>(simd::kVectorBytes);
}

// d[i] = op(a[i], b[i]) for i in [0, n), in increasing order; the vector steps need
// op(Vec<T>, Vec<T>) and are left out where the destination overlaps an operand closely.
template <bool kVector, class T, class A, class B, class Op>
inline void RunLine(T* d, const A& a, const B& b, ptrdiff_t n, const Op& op) {
  ptrdiff_t i = 0;
  if constexpr (kVector && HasVectorStep<Op, T>) {
    if (!StartsWithinOneVector(d, a.Address()) && !StartsWithinOneVector(d, b.Address())) {
      for (; i + simd::kSlots<T> <= n; i += simd::kSlots<T>) simd::StoreAt(d, i, op(a.VecAt(i), b.VecAt(i)));
    }
  }
  for (; i < n; ++i) simd::StoreAt(d, i, op(a.At(i), b.At(i)));
}

// ---- Rows of images ------------------------------------------------------------------------

// One image as the row loop sees it. A source shorter than the destination is used cyclically:
// destination row y reads row y mod height (a one-row source serves every row). A negative
// stride walks a bottom-up image.
struct RowCursor {
  uint8_t* data;
  ptrdiff_t stride;
  int32_t height;

  uint8_t* Row(int32_t y) const { return data + static_cast<ptrdiff_t>(height > 1 ? y % height : 0) * stride; }
};

inline RowCursor RowCursorOf(const DizImg& image) { return {image.data, image.stride, image.height}; }

inline bool IsSolidImage(const DizImg& image) { return AssureDizImageIsSolid(&image) == 0; }

// Elements of one row, channels interleaved, in 64 bits (never a wrapped int32 product).
inline ptrdiff_t RowElements(const DizImg& image) {
  return static_cast<ptrdiff_t>(image.width) * static_cast<ptrdiff_t>(image.channels);
}

// True when every image is solid and as tall as the first, so that their pixels form lines of
// equal length laid end to end and one kernel call can cover the whole buffer.
template <class... Images>
bool FormOneLine(const DizImg& first, const Images&... others) {
  return IsSolidImage(first) && ((IsSolidImage(others) && others.height == first.height) && ...);
}

// Runs line(count, row of each cursor...) for destination rows 0 .. rows - 1, row y of every
// cursor being its cyclic row; with `whole` set, once with count = rows * elements_per_row and
// row 0 of each cursor (the caller has checked FormOneLine). Counts are ptrdiff_t, so a whole
// buffer never overflows a 32-bit count.
template <class Line, class... Cursors>
void RunLines(bool whole, int32_t rows, ptrdiff_t elements_per_row, Line&& line, const Cursors&... cursors) {
  if (rows <= 0 || elements_per_row <= 0) return;
  if (whole) {
    line(elements_per_row * rows, cursors.Row(0)...);
    return;
  }
  for (int32_t y = 0; y < rows; ++y) line(elements_per_row, cursors.Row(y)...);
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_CORE_LINE_LOOP_H
