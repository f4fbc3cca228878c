// The small-window path of the rectangular morphology: wings up to kLastSmallWingY rows and
// kLastSmallWingX columns, the windows of everyday cleaning steps.
//
// Two output rows at a time: one sweep over the 2 * wingY + 2 source rows of their windows
// forms the extreme of the 2 * wingY rows both share and completes it on each side, straight
// into two line buffers (or into dst when there is no horizontal step). The buffers carry
// wingX pixels on either side: under BO_IGNORE the sweep covers them from the memory beside the
// rows, otherwise they are taken from the buffer's own pixels by the border rule (the vertical
// extreme of a mirrored, repeated or wrapped column is that column's), or are the border or
// neutral pixel. Each row's horizontal window then runs over its buffer into dst. So every
// source row is read from cache 2 * wingY + 2 times per two output rows and dst is written
// once, with no intermediate image and no transposition.
//
// Scratch (row table, line buffers, and a copy of what is read when dst shares memory with it)
// is acquired before the first write.
#include <array>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/morphology/morphology-internal.h"

namespace nyrimgprc::morph {
namespace {

// upper[j] = rows[0][j] (+) .. (+) rows[taps - 1][j], lower[j] = rows[1][j] (+) .. (+) rows[taps][j]:
// the taps - 1 rows both windows share are joined once.
template <bool kVector, class T, class Op>
void VerticalPair(T* upper, T* lower, const T* const* rows, int taps, ptrdiff_t n) {
  if (taps == 3) {
    // The everyday 3x3 window with its rows held in registers and its joins unrolled; the
    // operands keep the general loop's order (it matters for NaN).
    const T *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
      const V shared = Op{}(simd::LoadAt<V>(r1, j), simd::LoadAt<V>(r2, j));
      simd::StoreAt(upper, j, Op{}(shared, simd::LoadAt<V>(r0, j)));
      simd::StoreAt(lower, j, Op{}(shared, simd::LoadAt<V>(r3, j)));
    });
    return;
  }
  ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
    V shared = simd::LoadAt<V>(rows[1], j);
    for (int t = 2; t < taps; ++t) shared = Op{}(shared, simd::LoadAt<V>(rows[t], j));
    simd::StoreAt(upper, j, Op{}(shared, simd::LoadAt<V>(rows[0], j)));
    simd::StoreAt(lower, j, Op{}(shared, simd::LoadAt<V>(rows[taps], j)));
  });
}

// d[j] = rows[0][j] (+) .. (+) rows[taps - 1][j]
template <bool kVector, class T, class Op>
void VerticalOne(T* d, const T* const* rows, int taps, ptrdiff_t n) {
  ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
    V acc = simd::LoadAt<V>(rows[0], j);
    for (int t = 1; t < taps; ++t) acc = Op{}(acc, simd::LoadAt<V>(rows[t], j));
    simd::StoreAt(d, j, acc);
  });
}

// d[j] = padded[j] (+) padded[j + step] (+) .. over taps elements, each tap an unaligned load.
template <bool kVector, class T, class Op>
void HorizontalWindow(T* d, const T* padded, ptrdiff_t n, ptrdiff_t step, int taps) {
  if (taps == 3) {
    const T *p0 = padded, *p1 = padded + step, *p2 = padded + 2 * step;
    ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
      simd::StoreAt(d, j, Op{}(Op{}(simd::LoadAt<V>(p0, j), simd::LoadAt<V>(p1, j)), simd::LoadAt<V>(p2, j)));
    });
    return;
  }
  ForEachStep<kVector, T>(n, [=]<class V>(ptrdiff_t j) {
    V acc = simd::LoadAt<V>(padded, j);
    for (int i = 1; i < taps; ++i) acc = Op{}(acc, simd::LoadAt<V>(padded, j + i * step));
    simd::StoreAt(d, j, acc);
  });
}

// A row as an image whose rows are its pixels, so that GetDizImageLine maps an outside pixel
// index by the border rule exactly as it maps an outside row.
DizImg PixelsAsRows(const uint8_t* row, int pixels, int pixel_bytes, int element_type) {
  return DizImg{1, pixels, pixel_bytes, 1, element_type, 0, const_cast<uint8_t*>(row), nullptr};
}

template <bool kVector, Element T, class Op>
int RunSmallWindow(DizImg* udst, const DizImg* usrc, int channels, int wing_x, int wing_y, int op, int border,
                   const T* values) {
  const ptrdiff_t n = usrc->width, height = usrc->height, pad = ptrdiff_t{wing_x} * channels;
  const ptrdiff_t line = n + 2 * pad;
  const int taps_y = 2 * wing_y + 1, taps_x = 2 * wing_x + 1;
  // What the sweep reads: under BO_IGNORE the rectangle around src, wing pixels and rows wider.
  DizImg read = *usrc;
  if (border == BO_IGNORE) {
    read = DizImg{};
    if (const int status = GetDizImageRegion(&read, usrc, static_cast<int>(-pad), -wing_y, static_cast<int>(line),
                                             static_cast<int>(height + 2 * wing_y), RO_IGNORE_BORDERS))
      return status;
  }
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, udst, &read); status < 0) return status;
  diz::ScratchImage copy;
  if (relation != (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART))
    if (const int status = copy.AllocateLike(&read)) return status;
  diz::ScratchBuffer row_table, lines;
  const size_t entries = static_cast<size_t>(height + 2 * wing_y);
  if (const int status = row_table.AcquireElements<const T*>(entries)) return status;
  // Two line buffers, a third for the spans of wide row windows, and the border (or neutral)
  // line of n elements.
  if (const int status = lines.AcquireElements<T>(3 * static_cast<size_t>(line) + static_cast<size_t>(n)))
    return status;

  DizImg from = read;
  if (copy.get()->data != nullptr) {
    if (const int status = CopyDizImage(copy.get(), &read)) return status;
    from = *copy.get();
  }
  T* upper = lines.as<T>();
  T* lower = upper + line;
  T* spans = lower + line;
  T* border_line = spans + line;
  if (border == BO_VOID) {
    for (ptrdiff_t i = 0; i < n; ++i) border_line[i] = NeutralOf<T>(op);
  } else if (border == BO_CONSTANT) {
    FillConstantLine(border_line, n, values, channels);
  }
  // Entry t stands for source row t - wing_y; under BO_IGNORE the entries are the rows of the
  // rectangle, starting pad elements before the image's rows.
  const T** rows = row_table.as<const T*>();
  const int row_border = border == BO_VOID ? BO_CONSTANT : border;
  for (size_t t = 0; t < entries; ++t)
    rows[t] = border == BO_IGNORE
                  ? RowOf<const T>(from, static_cast<ptrdiff_t>(t))
                  : reinterpret_cast<const T*>(
                        GetDizImageLine(&from, static_cast<int>(t) - wing_y, row_border, border_line));
  // Where each pad pixel of a buffer comes from, the same for every row: the element offset of
  // a pixel of the row in the buffer, or -1 for the border pixel.
  std::array<ptrdiff_t, 2 * kLastSmallWingX> pad_from{};
  const ptrdiff_t span = border == BO_IGNORE ? line : n;  // what the sweep fills
  T* const upper_fill = border == BO_IGNORE ? upper : upper + pad;
  T* const lower_fill = border == BO_IGNORE ? lower : lower + pad;
  if (border != BO_IGNORE) {
    const int pixels = static_cast<int>(n / channels);
    const int pixel_bytes = channels * static_cast<int>(sizeof(T));
    const uint8_t* base = reinterpret_cast<const uint8_t*>(upper + pad);
    const DizImg row_pixels = PixelsAsRows(base, pixels, pixel_bytes, ElemTraits<T>::kType);
    for (int i = 0; i < 2 * wing_x; ++i) {
      const uint8_t* source =
          GetDizImageLine(&row_pixels, i < wing_x ? i - wing_x : pixels + i - wing_x, row_border, base - 1);
      pad_from[static_cast<size_t>(i)] =
          source == base - 1 ? -1 : (source - base) / static_cast<ptrdiff_t>(sizeof(T)) + pad;
    }
  }
  const auto complete_pads = [&](T* buffer) {
    if (border == BO_IGNORE) return;
    for (int i = 0; i < 2 * wing_x; ++i) {
      T* slot = buffer + (i < wing_x ? 0 : n) + ptrdiff_t{i} * channels;
      const ptrdiff_t from_offset = pad_from[static_cast<size_t>(i)];
      const T* pixel = from_offset < 0 ? border_line : buffer + from_offset;
      for (int c = 0; c < channels; ++c) std::memcpy(slot + c, pixel + c, sizeof(T));
    }
  };
  const MorphKernels<T> kernels = MorphKernelsOf<kVector, T>(op);
  const auto finish = [&](T* buffer, ptrdiff_t y) {
    complete_pads(buffer);
    // Wide windows from extremes over doubling spans, a few passes over the cached line.
    if (taps_x >= kFirstDoubledTaps) kernels.window(RowOf<T>(*udst, y), buffer, spans, n, channels, taps_x);
    else HorizontalWindow<kVector, T, Op>(RowOf<T>(*udst, y), buffer, n, channels, taps_x);
  };
  ptrdiff_t y = 0;
  if (wing_y > 0) {
    for (; y + 1 < height; y += 2) {
      if (wing_x == 0) {
        VerticalPair<kVector, T, Op>(RowOf<T>(*udst, y), RowOf<T>(*udst, y + 1), rows + y, taps_y, n);
        continue;
      }
      VerticalPair<kVector, T, Op>(upper_fill, lower_fill, rows + y, taps_y, span);
      finish(upper, y);
      finish(lower, y + 1);
    }
  }
  for (; y < height; ++y) {
    if (wing_x == 0) {
      VerticalOne<kVector, T, Op>(RowOf<T>(*udst, y), rows + y, taps_y, n);
      continue;
    }
    VerticalOne<kVector, T, Op>(upper_fill, rows + y, taps_y, span);
    finish(upper, y);
  }
  return NO_ERRORS;
}

}  // namespace

template <bool kVector, Element T>
int MorphSmallWindow(DizImg* udst, const DizImg* usrc, int channels, int wingX, int wingY, int op, int border,
                     const T* values) {
  if (op == MOP_DILATE)
    return RunSmallWindow<kVector, T, simd::Maximum<T>>(udst, usrc, channels, wingX, wingY, op, border, values);
  return RunSmallWindow<kVector, T, simd::Minimum<T>>(udst, usrc, channels, wingX, wingY, op, border, values);
}

#define NYRIMGPRC_MORPH_INSTANTIATE(T)                                                                  \
  template int MorphSmallWindow<true, T>(DizImg*, const DizImg*, int, int, int, int, int, const T*);  \
  template int MorphSmallWindow<false, T>(DizImg*, const DizImg*, int, int, int, int, int, const T*);

NYRIMGPRC_MORPH_FOR_EACH_ELEMENT(NYRIMGPRC_MORPH_INSTANTIATE)

#undef NYRIMGPRC_MORPH_INSTANTIATE

}  // namespace nyrimgprc::morph
