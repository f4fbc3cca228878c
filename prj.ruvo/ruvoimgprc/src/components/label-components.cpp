// label8ConnectedComponents: a union-find labelling over the runs of set pixels of each row.
// The first pass finds the runs (thirty-two pixels at a time) and joins each run with the runs of
// the row above that touch it; the second writes every row once, zeros and the final labels of its
// runs. Runs, the equivalence table and the renumbering map share one scratch block.
//
// The numbering is by ascending root, so the roots must be those of a pixel-by-pixel raster scan
// that starts a label at every set pixel with no set neighbour to its left or above, and that
// joins the class of the upper-right neighbour into the class of the left (or upper-left) one.
// Run by run this means: a run whose first pixel touches the row above takes the root of the
// leftmost run above it, otherwise it starts a label; every other run above it that touches it is
// then joined into that root, from left to right.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

// A run of set pixels [begin, end) of one row and its label: provisional in the first pass,
// final in the second.
struct Run {
  int32_t begin;
  int32_t end;
  int32_t label;
};

// Bit k set where row[k] is non-zero, for the n <= 32 pixels from row.
inline uint64_t SetPixels(const uint8_t* row, int64_t n) {
  namespace simd = nyrimgprc::simd;
  if (n == 32) {
    const auto v = simd::Load<simd::Vec<uint8_t>>(row);
    return ~uint64_t{simd::MaskBits(v == 0)} & 0xFFFFFFFFu;
  }
  uint64_t bits = 0;
  for (int64_t k = 0; k < n; ++k) bits |= uint64_t{row[k] != 0} << k;
  return bits;
}

// The runs of the pixels first .. last - 1 of row into runs; returns the end of the list.
Run* FindRuns(const uint8_t* row, int32_t first, int32_t last, Run* runs) {
  bool inside = false;
  int32_t begin = 0;
  for (int32_t base = first; base < last; base += 32) {
    const int64_t n = last - base < 32 ? last - base : 32;
    const uint64_t all = (uint64_t{1} << n) - 1;
    const uint64_t set = SetPixels(row + base, n);
    // The pixels that differ from the state at the start of the current transition.
    uint64_t change = inside ? ~set & all : set;
    while (change != 0) {
      const int at = __builtin_ctzll(change);
      if (inside) {
        *runs++ = Run{begin, base + at, 0};
      } else {
        begin = base + at;
      }
      inside = !inside;
      change = (inside ? ~set : set) & all & (~uint64_t{0} << at);
    }
  }
  if (inside) *runs++ = Run{begin, last, 0};
  return runs;
}

}  // namespace

int label8ConnectedComponents(const DizImg* labels, const DizImg* src) {
  if (AssureDizImageFits(src, TYP_UINT8, 1) != 0 || AssureDizImageFits(labels, TYP_INT32, 1) != 0)
    return NOT_IMPLEMENTED;
  if (const int status = detail::AsStatus(CompareDizImage2DSizes(labels, src))) return status;
  const int w = src->width, h = src->height;
  if (w == 0 || h == 0) return 1;
  if (w < 3 || h < 3) {
    if (const int status = ZeroFillDizImage(detail::Writable(labels))) return status;
    return 1;
  }

  // A row of n inner pixels has at most (n + 1) / 2 runs, each at most one provisional label.
  const size_t rows = static_cast<size_t>(h - 2);
  const size_t most = rows * static_cast<size_t>((w - 1) / 2);
  const size_t runBytes = (most * sizeof(Run) + 63) / 64 * 64;
  const size_t tableBytes = ((most + 1) * sizeof(int32_t) + 63) / 64 * 64;
  const size_t rowBytes = (rows + 1) * sizeof(size_t);
  diz::ScratchBuffer block;
  if (const int status = block.Acquire(runBytes + 2 * tableBytes + rowBytes)) return status;
  char* const base = block.as<char>();
  Run* const runs = reinterpret_cast<Run*>(base);
  ConnComp table(reinterpret_cast<int32_t*>(base + runBytes), most + 1);
  int32_t* const number = reinterpret_cast<int32_t*>(base + runBytes + tableBytes);
  size_t* const rowFirst = reinterpret_cast<size_t*>(base + runBytes + 2 * tableBytes);

  // Runs of the inner columns 1 .. w - 2 of the inner rows; row r of the list is image row r + 1.
  Run* end = runs;
  rowFirst[0] = 0;
  for (size_t r = 0; r < rows; ++r) {
    Run* const rowStart = end;
    end = FindRuns(detail::Row<const uint8_t>(src, static_cast<int>(r) + 1), 1, w - 1, end);
    rowFirst[r + 1] = static_cast<size_t>(end - runs);
    if (r == 0) {
      for (Run* run = rowStart; run != end; ++run) run->label = table.add();
      continue;
    }
    const Run* above = runs + rowFirst[r - 1];
    const Run* const aboveEnd = rowStart;
    for (Run* run = rowStart; run != end; ++run) {
      // Runs above touch this one when they reach column begin - 1 and start by column end.
      while (above != aboveEnd && above->end < run->begin) ++above;
      const Run* touch = above;
      int32_t root;
      if (touch != aboveEnd && touch->begin <= run->begin + 1) {
        root = table.get(touch->label);
        ++touch;
      } else {
        root = table.add();
      }
      for (; touch != aboveEnd && touch->begin <= run->end; ++touch) {
        const int32_t other = table.get(touch->label);
        if (other != root) table.setParent(other, root);
      }
      run->label = root;
      // The last run above that touched may touch the next run too.
      if (touch != above) above = touch - 1;
    }
  }

  // Roots numbered 1 .. N in ascending order, then every run's label through its root.
  const size_t used = table.size();
  int32_t count = 0;
  for (size_t i = 1; i < used; ++i) number[i] = table.get(static_cast<int32_t>(i)) == static_cast<int32_t>(i) ? ++count : 0;
  for (Run* run = runs; run != end; ++run) run->label = number[table.get(run->label)];

  const size_t rowSize = static_cast<size_t>(w) * sizeof(int32_t);
  std::memset(detail::Row<int32_t>(labels, 0), 0, rowSize);
  std::memset(detail::Row<int32_t>(labels, h - 1), 0, rowSize);
  for (size_t r = 0; r < rows; ++r) {
    int32_t* const row = detail::Row<int32_t>(labels, static_cast<int>(r) + 1);
    std::memset(row, 0, rowSize);
    for (size_t i = rowFirst[r]; i < rowFirst[r + 1]; ++i) {
      const Run& run = runs[i];
      for (int32_t x = run.begin; x < run.end; ++x) row[x] = run.label;
    }
  }
  return count + 1;
}

int computeComponentBounds(std::vector<qx::rect2<int>>& bounds, const DizImg* labels, int labelCount) {
  if (const int status = detail::ValidStatus(labels)) return status;
  if (AssureDizImageFits(labels, TYP_INT32, 1) != 0) return NOT_IMPLEMENTED;
  bounds.resize(labelCount >= 1 ? static_cast<size_t>(labelCount) - 1 : 0);
  for (int y = 0; y < labels->height; ++y) {
    const int32_t* row = detail::Row<const int32_t>(labels, y);
    for (int x = 0; x < labels->width; ++x) {
      const int32_t k = row[x];
      if (k < 1 || k >= labelCount) continue;
      qx::rect2<int>& box = bounds[static_cast<size_t>(k) - 1];
      if (box.width == 0) {
        box = {x, y, 1, 1};
        continue;
      }
      const int right = box.x + box.width - 1 > x ? box.x + box.width - 1 : x;
      const int bottom = box.y + box.height - 1 > y ? box.y + box.height - 1 : y;
      box.x = box.x < x ? box.x : x;
      box.y = box.y < y ? box.y : y;
      box.width = right - box.x + 1;
      box.height = bottom - box.y + 1;
    }
  }
  return NO_ERRORS;
}

}  // namespace ruvo
