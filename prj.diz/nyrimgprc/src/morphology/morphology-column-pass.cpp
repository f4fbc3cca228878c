// MorphColumnPass: the minimum or maximum of every element's column window on a one-channel
// image, the working step of the rectangular morphology.
//
// Wings 1 to 12 take the direct method: two target rows per pass over the 2 * wing rows that
// their windows share. Wider wings take the van Herk / Gil-Werman running extremes over whole
// rows, three row operations per row whatever the wing. Both give the same elements (for data
// without NaN). Every step is a whole-row operation with the minimum or maximum rule of the
// pixel arithmetic, in vector steps that agree with the element rule by construction.
//
// Outside rows are never materialised: row tables point at the mirrored, repeated or wrapped
// source rows, at one constant line, or (BO_VOID) at a line of the neutral element in the
// direct method; the running extremes drop absent rows instead. In place: the running
// extremes read every source row before writing, the direct method works from a private copy
// when the target shares memory with the rows it reads.
#include <cstring>
#include <utility>

#include "nyrimgapi/dizimg-scratch.h"

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/morphology/morphology-internal.h"

namespace nyrimgprc::morph {
namespace {

// d[i] = a[i] (+) b[i]; d may be a or b.
template <bool kVector, class T, class Op>
void ExtremeLine(T* d, const T* a, const T* b, ptrdiff_t n) {
  ForEachStep<kVector, T>(
      n, [=]<class V>(ptrdiff_t j) { simd::StoreAt(d, j, Op{}(simd::LoadAt<V>(a, j), simd::LoadAt<V>(b, j))); });
}

// d[j] = padded[j] (+) padded[j + step] (+) ... over `taps` elements. Short windows load every
// tap; longer ones form extremes over 2, 4, 8, ... taps, each from two of the previous ones
// (alternating between padded and scratch), and join the last two that cover the window.
template <bool kVector, class T, class Op>
void WindowLine(T* d, T* padded, T* scratch, ptrdiff_t n, ptrdiff_t step, int taps) {
  if (taps < kFirstDoubledTaps) {
    ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
      V acc = simd::LoadAt<V>(padded, j);
      for (int i = 1; i < taps; ++i) acc = Op{}(acc, simd::LoadAt<V>(padded, j + i * step));
      simd::StoreAt(d, j, acc);
    });
    return;
  }
  ptrdiff_t count = n + (taps - 1) * step;
  T* from = padded;
  T* to = scratch;
  int span = 1;
  for (; 2 * span <= taps; span *= 2) {
    count -= span * step;
    ExtremeLine<kVector, T, Op>(to, from, from + span * step, count);
    std::swap(from, to);
  }
  ExtremeLine<kVector, T, Op>(d, from, from + (taps - span) * step, n);
}

template <bool kVector, class T, template <class> class Op>
constexpr MorphKernels<T> KernelsOf() {
  return {&ExtremeLine<kVector, T, Op<T>>, &WindowLine<kVector, T, Op<T>>};
}

template <class T>
int WindowLines(const MorphKernels<T>& k, T* const* targets, const T* const* sources, T* const* forward,
                T* const* backward, int length, int line_count, int wing) {
  if (targets == nullptr || sources == nullptr || forward == nullptr || backward == nullptr) return BAD_ARGS;
  if (length < 0 || line_count < 0 || wing <= 0) return BAD_ARGS;
  const ptrdiff_t n = line_count, w = wing, a = 2 * w, bytes = ptrdiff_t{length} * ptrdiff_t{sizeof(T)};
  const auto copy = [bytes](T* d, const T* s) { std::memcpy(d, s, static_cast<size_t>(bytes)); };
  // Blocks of a = 2w lines: extremes from each block's start forward and from its end backward.
  for (ptrdiff_t e = 0; e < n; e += a) {
    const ptrdiff_t z = (e + a < n ? e + a : n) - 1;
    copy(forward[e], sources[e]);
    for (ptrdiff_t i = e + 1; i <= z; ++i) k.extreme(forward[i], sources[i], forward[i - 1], length);
    copy(backward[z], sources[z]);
    for (ptrdiff_t i = z - 1; i >= e; --i) k.extreme(backward[i], sources[i], backward[i + 1], length);
  }
  // Positions i - w and i + w lie one block length apart: the backward extreme from i - w to
  // the end of its block and the forward extreme from the next block's start to i + w cover
  // the window exactly; near the ends the window is cut to the array.
  if (n > a) {
    const ptrdiff_t padded_n = (n + a - 1) / a * a;
    const ptrdiff_t e = n < padded_n - w ? n : padded_n - w;
    ptrdiff_t i = 0;
    for (; i < w; ++i) copy(targets[i], forward[i + w]);
    for (; i < n - w; ++i) k.extreme(targets[i], backward[i - w], forward[i + w], length);
    for (; i < e; ++i) k.extreme(targets[i], backward[i - w], forward[n - 1], length);
    for (; i < n; ++i) copy(targets[i], backward[i - w]);
  } else {
    // One block: forward extremes up to i + w, the extreme of all lines, or backward extremes.
    const ptrdiff_t whole_from = n - w > 0 ? n - w : 0, whole_to = n < w ? n : w;
    ptrdiff_t i = 0;
    for (; i < n - w; ++i) copy(targets[i], forward[i + w]);
    for (i = whole_from; i < whole_to; ++i) copy(targets[i], backward[0]);
    for (; i < n; ++i) copy(targets[i], backward[i - w]);
  }
  return NO_ERRORS;
}

// The running-extremum method over H + 2 * wing lines (H lines under BO_VOID, whose windows are
// cut at the image's edges instead). Columns are independent, so where the target is the
// source itself or apart from everything read, the lines are taken in slabs of columns whose
// forward and backward lines stay in cache; a target that overlaps otherwise is done in one
// slab, every source element being read before the first target element is written.
template <class T>
int ColumnPassByWindows(const MorphKernels<T>& k, DizImg* dst, const DizImg* src, int wing, int border, const T* values,
                        int count, bool in_slabs) {
  constexpr int kSlabElements = static_cast<int>(kWindowSlabBytes / sizeof(T));
  const int width = src->width, height = src->height;
  const int slab = in_slabs && width > kSlabElements ? kSlabElements : width;
  const size_t lines = size_t(height) + 2 * size_t(wing);
  // Six tables of line pointers, then the constant and discard lines, then forward and
  // backward lines of one slab each.
  diz::ScratchBuffer tables, pixels;
  if (const int status = tables.AcquireElements<T*>(6 * lines)) return status;
  const size_t slab_line = (size_t(slab) + 63) / 64 * 64;
  if (const int status = pixels.AcquireElements<T>(2 * size_t(width) + 2 * lines * slab_line)) return status;
  const T** sources = const_cast<const T**>(tables.as<T*>());
  const T** slab_sources = sources + lines;
  T** targets = tables.as<T*>() + 2 * lines;
  T** slab_targets = targets + lines;
  T** forward = slab_targets + lines;
  T** backward = forward + lines;
  T* constant = pixels.as<T>();
  T* discard = constant + width;
  T* window_lines = discard + width;
  if (border == BO_CONSTANT) FillConstantLine(constant, width, values, count);
  for (size_t l = 0; l < lines; ++l) {
    const ptrdiff_t r = ptrdiff_t(l) - wing;
    const bool inside = r >= 0 && r < height;
    if (inside || (border != BO_CONSTANT && border != BO_VOID)) {
      sources[l] = reinterpret_cast<const T*>(GetDizImageLine(src, static_cast<int>(r), border));
    } else {
      sources[l] = border == BO_CONSTANT ? constant : nullptr;
    }
    targets[l] = r >= 0 && r < dst->height ? RowOf<T>(*dst, r) : discard;
    forward[l] = window_lines + l * slab_line;
    backward[l] = window_lines + (lines + l) * slab_line;
  }
  // Under BO_VOID only the image's own rows take part.
  const ptrdiff_t first = border == BO_VOID ? wing : 0;
  const int count_used = border == BO_VOID ? height : static_cast<int>(lines);
  for (int x = 0; x < width; x += slab) {
    const int length = slab < width - x ? slab : width - x;
    for (ptrdiff_t l = first; l < first + count_used; ++l) {
      slab_sources[l] = sources[l] + x;
      slab_targets[l] = targets[l] + x;
    }
    if (const int status =
            WindowLines(k, slab_targets + first, slab_sources + first, forward, backward, length, count_used, wing))
      return status;
  }
  return NO_ERRORS;
}

}  // namespace

template <bool kVector, Element T>
MorphKernels<T> MorphKernelsOf(int op) {
  return op == MOP_DILATE ? KernelsOf<kVector, T, simd::Maximum>() : KernelsOf<kVector, T, simd::Minimum>();
}

template <Element T, bool kVector>
int ErodeWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                     int lineCount, int wing) {
  return WindowLines(MorphKernelsOf<kVector, T>(MOP_ERODE), targets, sources, forward, backward, length, lineCount,
                     wing);
}

template <Element T, bool kVector>
int DilateWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                      int lineCount, int wing) {
  return WindowLines(MorphKernelsOf<kVector, T>(MOP_DILATE), targets, sources, forward, backward, length, lineCount,
                     wing);
}

template <Element T, bool kVector>
int MorphColumnPassDirect(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count) {
  const MorphKernels<T> k = MorphKernelsOf<kVector, T>(op);
  const int width = src->width, height = src->height;
  // The constant (or neutral) line, then the row table: entry t stands for source row t - wing.
  diz::ScratchBuffer direct_line, row_table;
  if (const int status = direct_line.AcquireElements<T>(size_t(width))) return status;
  const size_t entries = size_t(height) + 2 * size_t(wing);
  if (const int status = row_table.AcquireElements<const T*>(entries)) return status;
  T* direct = direct_line.as<T>();
  if (border == BO_VOID) {
    for (int x = 0; x < width; ++x) direct[x] = NeutralOf<T>(op);
    border = BO_CONSTANT;
  } else if (border == BO_CONSTANT) {
    FillConstantLine(direct, width, values, count);
  }
  const T** rows = row_table.as<const T*>();
  for (size_t t = 0; t < entries; ++t)
    rows[t] = reinterpret_cast<const T*>(GetDizImageLine(src, static_cast<int>(t) - wing, border, direct));
  // Rows y and y + 1 share the 2 * wing entries y + 1 .. y + 2 * wing: their extreme S is
  // formed in row y + 1 and then completed on each side.
  int y = 0;
  for (; y + 1 < height; y += 2) {
    T* upper = RowOf<T>(*dst, y);
    T* lower = RowOf<T>(*dst, y + 1);
    k.extreme(lower, rows[y + 1], rows[y + 2], width);
    for (int t = y + 3; t <= y + 2 * wing; ++t) k.extreme(lower, lower, rows[t], width);
    k.extreme(upper, lower, rows[y], width);
    k.extreme(lower, lower, rows[y + 2 * wing + 1], width);
  }
  if (y < height) {
    T* last = RowOf<T>(*dst, y);
    k.extreme(last, rows[y], rows[y + 1], width);
    for (int t = y + 2; t <= y + 2 * wing; ++t) k.extreme(last, last, rows[t], width);
  }
  return NO_ERRORS;
}

template <Element T, bool kVector>
int MorphColumnPass(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count) {
  if (CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (wing < 1 || src->channels != 1 || src->width < 1 || src->height < 1) return BAD_ARGS;
  if (src->element_type != ElemTraits<T>::kType) return BAD_ARGS;
  if (src->data == nullptr || dst->data == nullptr) return BAD_ARGS;
  if (border == BO_CONSTANT && (values == nullptr || count < 1)) return BAD_ARGS;
  if (border < BO_IGNORE || border > BO_VOID) return NOT_IMPLEMENTED;
  if (GetDizImageLine(src, 0, border) == nullptr || GetDizImageLine(dst, 0) == nullptr) return BAD_ARGS;
  if (ptrdiff_t{src->height} + 2 * ptrdiff_t{wing} > std::numeric_limits<int32_t>::max()) return BAD_ARGS;

  // Under BO_IGNORE the wing rows around src are read as well: the target must keep clear of
  // them too, or the direct method works from a copy that takes them along.
  const int width = src->width, height = src->height;
  DizImg reach{};
  const DizImg* read = src;
  if (border == BO_IGNORE) {
    if (const int status = GetDizImageRegion(&reach, src, 0, -wing, width, height + 2 * wing, RO_IGNORE_BORDERS))
      return status;
    read = &reach;
  }
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, read)) return status;
  const bool apart = relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART);

  if (wing > kLastDirectColumnWing) {
    const bool in_place = dst->data == src->data && dst->stride == src->stride;
    return ColumnPassByWindows(MorphKernelsOf<kVector, T>(op), dst, src, wing, border, values, count,
                               apart || in_place);
  }
  if (apart) return MorphColumnPassDirect<T, kVector>(dst, src, wing, op, border, values, count);

  diz::ScratchImage copy(diz::ScratchCloneOf(read));
  if (const int status = copy.status()) return status;
  if (const int status = CopyDizImage(copy.get(), read)) return status;
  if (border != BO_IGNORE) return MorphColumnPassDirect<T, kVector>(dst, copy.get(), wing, op, border, values, count);
  DizImg inner{};
  if (const int status = GetDizImageRegion(&inner, copy.get(), 0, wing, width, height)) return status;
  return MorphColumnPassDirect<T, kVector>(dst, &inner, wing, op, BO_IGNORE, values, count);
}

#define NYRIMGPRC_MORPH_INSTANTIATE_PATH(T, V)                                                          \
  template MorphKernels<T> MorphKernelsOf<V, T>(int);                                                   \
  template int MorphColumnPass<T, V>(DizImg*, const DizImg*, int, int, int, const T*, int);             \
  template int MorphColumnPassDirect<T, V>(DizImg*, const DizImg*, int, int, int, const T*, int);       \
  template int ErodeWindowLines<T, V>(T* const*, const T* const*, T* const*, T* const*, int, int, int); \
  template int DilateWindowLines<T, V>(T* const*, const T* const*, T* const*, T* const*, int, int, int);
#define NYRIMGPRC_MORPH_INSTANTIATE(T) \
  NYRIMGPRC_MORPH_INSTANTIATE_PATH(T, true) NYRIMGPRC_MORPH_INSTANTIATE_PATH(T, false)

NYRIMGPRC_MORPH_FOR_EACH_ELEMENT(NYRIMGPRC_MORPH_INSTANTIATE)

#undef NYRIMGPRC_MORPH_INSTANTIATE
#undef NYRIMGPRC_MORPH_INSTANTIATE_PATH

}  // namespace nyrimgprc::morph
