// The line and row loops: which elements take vector steps and which the scalar tail, with the
// vector steps on and off; element-wise lines in place and within one vector of a source; and
// the row cursor over cyclic sources, gaps between rows and bottom-up images.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace {

namespace simd = nyrimgprc::simd;
using nyrimgprc::LineOperand;
using nyrimgprc::RowCursor;
using nyrimgprc::RunLine;
using nyrimgprc::RunLines;
using nyrimgprc::RunSteps;
using nyrimgprc::ValueOperand;

// Marks each element with the slot count of the step that handled it.
template <bool kVector, class T>
std::vector<int> StepWidths(ptrdiff_t n) {
  std::vector<int> widths(static_cast<size_t>(n), 0);
  RunSteps<kVector, T>(n, [&]<class V>(ptrdiff_t i) {
    const int slots = static_cast<int>(sizeof(V) / sizeof(T));
    for (int k = 0; k < slots; ++k) widths[static_cast<size_t>(i + k)] += slots;
  });
  return widths;
}

struct StepCase {
  ptrdiff_t n;
  int vector_elements;  // of uint16_t, 16 slots a step
};

TEST(RunSteps, WholeVectorsThenElementByElementEachElementOnce) {
  const StepCase cases[] = {{0, 0}, {1, 0}, {15, 0}, {16, 16}, {17, 16}, {31, 16}, {32, 32}, {33, 32}, {100, 96}};
  for (const StepCase& c : cases) {
    const std::vector<int> vector = StepWidths<true, uint16_t>(c.n), scalar = StepWidths<false, uint16_t>(c.n);
    for (ptrdiff_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(vector[static_cast<size_t>(i)], i < c.vector_elements ? 16 : 1) << "n " << c.n << " element " << i;
      EXPECT_EQ(scalar[static_cast<size_t>(i)], 1) << "n " << c.n << " element " << i;
    }
  }
}

// a - b with a vector form, so that the order of reads and writes shows in overlapping lines.
struct Difference {
  template <class V>
  V operator()(V a, V b) const {
    return a - b;
  }
};

// d = a - b where d starts `shift` elements from a in one buffer, element by element.
std::vector<int32_t> ElementByElement(std::vector<int32_t> buffer, ptrdiff_t margin, ptrdiff_t shift, ptrdiff_t n,
                                      int32_t b) {
  for (ptrdiff_t i = 0; i < n; ++i) buffer[static_cast<size_t>(margin + shift + i)] = buffer[static_cast<size_t>(margin + i)] - b;
  return buffer;
}

TEST(RunLine, OverlapsWithinOneVectorGiveTheElementByElementResult) {
  constexpr ptrdiff_t kMargin = 20, kN = 41;
  std::vector<int32_t> start(kN + 2 * kMargin);
  for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<int32_t>(i * i % 97);
  for (ptrdiff_t shift = -9; shift <= 9; ++shift) {
    for (const bool vector : {true, false}) {
      std::vector<int32_t> buffer = start;
      int32_t* a = buffer.data() + kMargin;
      if (vector) RunLine<true>(a + shift, LineOperand<int32_t>{a}, ValueOperand<int32_t>{5}, kN, Difference{});
      else RunLine<false>(a + shift, LineOperand<int32_t>{a}, ValueOperand<int32_t>{5}, kN, Difference{});
      EXPECT_EQ(buffer, ElementByElement(start, kMargin, shift, kN, 5)) << "shift " << shift << " vector " << vector;
    }
  }
}

TEST(RunLine, ValueOperandStandsForEveryElementOnEitherSide) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<float> first(x.size()), second(x.size());
  RunLine<true>(first.data(), ValueOperand<float>{100.0f}, LineOperand<float>{x.data()}, 11, Difference{});
  RunLine<true>(second.data(), LineOperand<float>{x.data()}, ValueOperand<float>{100.0f}, 11, Difference{});
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(first[i], 100.0f - x[i]);
    EXPECT_EQ(second[i], x[i] - 100.0f);
  }
}

TEST(RowCursor, CyclicSourcesGapsAndBottomUpRows) {
  std::vector<uint8_t> pixels(5 * 8);
  const RowCursor top_down{pixels.data(), 8, 5};
  const RowCursor bottom_up{pixels.data() + 4 * 8, -8, 5};
  const RowCursor one_row{pixels.data(), 8, 1};
  const RowCursor two_rows{pixels.data(), 8, 2};
  for (int32_t y = 0; y < 5; ++y) {
    EXPECT_EQ(top_down.Row(y), pixels.data() + 8 * y);
    EXPECT_EQ(bottom_up.Row(y), pixels.data() + 8 * (4 - y));
    EXPECT_EQ(one_row.Row(y), pixels.data());
    EXPECT_EQ(two_rows.Row(y), pixels.data() + 8 * (y % 2));
  }
}

TEST(RunLines, RowByRowOrOnceOverTheWholeBuffer) {
  std::vector<uint8_t> pixels(3 * 10);
  const RowCursor rows{pixels.data(), 10, 3};
  std::vector<std::pair<ptrdiff_t, ptrdiff_t>> calls;
  const auto record = [&](ptrdiff_t n, uint8_t* row) { calls.emplace_back(n, row - pixels.data()); };
  RunLines(false, 3, 7, record, rows);
  EXPECT_EQ(calls, (std::vector<std::pair<ptrdiff_t, ptrdiff_t>>{{7, 0}, {7, 10}, {7, 20}}));
  calls.clear();
  RunLines(true, 3, 10, record, rows);
  EXPECT_EQ(calls, (std::vector<std::pair<ptrdiff_t, ptrdiff_t>>{{30, 0}}));
  calls.clear();
  RunLines(false, 0, 10, record, rows);
  RunLines(true, 3, 0, record, rows);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
