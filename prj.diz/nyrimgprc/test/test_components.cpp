// The run-length component scanner: worked examples (corners under both connectivities,
// values kept apart, U shapes, maxHeight cuts, hand-out order), random images against a
// flood-fill reference, strips against whole images, the release and reuse of component
// records, the pooled run blocks, row numbers that wrap, the argument checks and allocation
// failures that leave the state usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "nyrimgprc/src/components/components-internal.h"
#include "nyrimgprc/components.h"

namespace {

// The defaulted ordering compares x, y, width, height and area in that order. The multisets of the
// flood-fill comparison need it, and the equality lets whole vectors of boxes be compared at once.
struct Box {
  int x, y, width, height, area;
  bool operator==(const Box&) const = default;
  auto operator<=>(const Box&) const = default;
};

// GoogleTest finds this operator when an expectation fails and prints the box with it instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "{" << b.x << "," << b.y << " " << b.width << "x" << b.height << " area " << b.area << "}";
}

// An 8-bit image from rows of digits ('.' is 0).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // The first row sets the width, so there must be at least one row and all rows must have equal
  // length. "1.2" becomes the pixels 1, 0, 2.
  explicit Picture(const std::vector<std::string>& rows)
      : width(static_cast<int>(rows[0].size())), height(static_cast<int>(rows.size())) {
    for (const std::string& row : rows)
      for (char c : row) pixels.push_back(c == '.' ? 0 : static_cast<uint8_t>(c - '0'));
  }
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // The strip points into pixels and copies nothing, so the picture must outlive it. The stride
  // equals the width because rows are stored without padding: in a picture 3 wide, Strip(1, 1)
  // starts at pixel 3.
  DizImg Strip(int first_row, int rows) {
    return DizImg{width, rows, width, 1, TYP_UINT8, 0, pixels.data() + static_cast<size_t>(first_row) * width, nullptr};
  }
  DizImg Whole() { return Strip(0, height); }
};

// Owns one scanner state for the length of a scope. The constructor and destructor use EXPECT
// because the ASSERT macros return from the function, which neither of them allows. Use the
// records from Find while the Scanner is still alive.
class Scanner {
 public:
  Scanner(int width, bool zero_runs, unsigned connectivity, unsigned max_height = 0xFFFFFFFFu) {
    EXPECT_EQ(InitializeCCState(&state_, width, zero_runs, connectivity, max_height), 0);
  }
  ~Scanner() { EXPECT_EQ(FreeCCState(state_), 0); }
  CCState* get() { return state_; }

  // The components handed out by one call, through its found pointer.
  std::vector<const DizConnComp*> Find(DizImg image, bool more_strips = false, uint32_t first_row = 0) {
    // Must be null before the call, since FindConnComps refuses a pointer that is already set. If
    // the call fails without handing anything out, the result is simply empty.
    DizConnComp* found = nullptr;
    EXPECT_EQ(FindConnComps(&found, state_, &image, more_strips, first_row), 0);
    std::vector<const DizConnComp*> out;
    for (const DizConnComp* c = found; c != nullptr; c = c->next) out.push_back(c);
    return out;
  }

 private:
  CCState* state_ = nullptr;
};

Box BoxOf(const DizConnComp& c) { return {c.x, c.y, c.width, c.height, c.area}; }

std::vector<Box> Boxes(const std::vector<const DizConnComp*>& comps) {
  std::vector<Box> out;
  for (const DizConnComp* c : comps) out.push_back(BoxOf(*c));
  return out;
}

// Every record is self-consistent: its runs cover area pixels inside its box, one value each.
void ExpectConsistent(const DizConnComp& c) {
  int64_t area = 0;
  // Inverted limits, so that the first run replaces all four.
  int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
  for (uint64_t i = 0; i < c.runCount; ++i) {
    const DizRun& r = c.runs[i];
    area += r.length;
    left = std::min(left, r.x);
    // Right and bottom are inclusive, hence the + 1 in the box below: a run at x 2 with length 3
    // ends at 4, and 4 - 2 + 1 gives width 3.
    right = std::max(right, r.x + r.length - 1);
    top = std::min(top, r.y);
    bottom = std::max(bottom, r.y);
  }
  EXPECT_EQ(area, c.area);
  // The area is copied from the record on both sides because the line above has already checked
  // it; only the geometry is compared here.
  EXPECT_EQ(Box({left, top, right - left + 1, bottom - top + 1, c.area}), BoxOf(c));
}

// One scan and its result. Connectivity 0 joins runs that share an edge, 1 also joins runs that
// touch at a corner.
struct Example {
  const char* name;
  std::vector<std::string> rows;
  bool zero_runs;
  unsigned connectivity;
  unsigned max_height;
  std::vector<Box> expected;  // in hand-out order
};

// In "values apart, eight" the 1s at x 0..1 of row 0 touch the 1s at x 2..3 of row 1 at a corner,
// and the 2s do the same mirrored, so two components share the box 4x2 with area 4. In the cut
// bar, five rows with a limit of 2 split into heights 2, 2 and 1.
const Example kExamples[] = {
    {"corner, eight", {"1.", ".1"}, false, 1, 0xFFFFFFFF, {{0, 0, 2, 2, 2}}},
    {"corner, four", {"1.", ".1"}, false, 0, 0xFFFFFFFF, {{0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}}},
    {"values apart",
     {"1122", "2211"},
     false,
     0,
     0xFFFFFFFF,
     {{0, 0, 2, 1, 2}, {2, 0, 2, 1, 2}, {0, 1, 2, 1, 2}, {2, 1, 2, 1, 2}}},
    {"values apart, eight", {"1122", "2211"}, false, 1, 0xFFFFFFFF, {{0, 0, 4, 2, 4}, {0, 0, 4, 2, 4}}},
    {"all zero", {"....", "...."}, false, 1, 0xFFFFFFFF, {}},
    {"all zero kept", {"....", "...."}, true, 0, 0xFFFFFFFF, {{0, 0, 4, 2, 8}}},
    {"U shape", {"5..5", "5..5", "5555", "...."}, false, 0, 0xFFFFFFFF, {{0, 0, 4, 3, 8}}},
    {"bar cut after 2 rows",
     {"1", "1", "1", "1", "1"},
     false,
     0,
     2,
     {{0, 0, 1, 2, 2}, {0, 2, 1, 2, 2}, {0, 4, 1, 1, 1}}},
    // Ended components come out row by row, left to right by their leftmost run in their last row.
    {"order", {"1.2.3", "1...3", "....3"}, false, 0, 0xFFFFFFFF, {{2, 0, 1, 1, 1}, {0, 0, 1, 2, 2}, {4, 0, 1, 3, 3}}},
    {"zero runs kept", {"1.1", "..."}, true, 0, 0xFFFFFFFF, {{0, 0, 1, 1, 1}, {2, 0, 1, 1, 1}, {0, 0, 3, 2, 4}}},
};

TEST(Components, WorkedExamples) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.name);
    Picture picture(example.rows);
    Scanner scanner(picture.width, example.zero_runs, example.connectivity, example.max_height);
    const std::vector<const DizConnComp*> comps = scanner.Find(picture.Whole());
    // Compares vectors, so the hand-out order counts as well as the boxes.
    EXPECT_EQ(Boxes(comps), example.expected);
    for (const DizConnComp* c : comps) ExpectConsistent(*c);
  }
}

// Labels by flood fill: (box, value) of every region of equal value (0 only with zero runs).
std::multiset<std::pair<Box, int>> ReferenceComponents(const Picture& p, bool zero_runs, unsigned connectivity) {
  // One mark per pixel, kept as int so that the loop below can hold a plain reference to it.
  std::vector<int> seen(p.pixels.size(), 0);
  std::multiset<std::pair<Box, int>> out;
  for (int y0 = 0; y0 < p.height; ++y0)
    for (int x0 = 0; x0 < p.width; ++x0) {
      const uint8_t value = p.At(x0, y0);
      if (seen[static_cast<size_t>(y0) * p.width + x0] || (value == 0 && !zero_runs)) continue;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      // Pixels are marked when pushed, not when popped. Otherwise a pixel reached from two
      // neighbours would be stacked twice and counted twice in the area.
      seen[static_cast<size_t>(y0) * p.width + x0] = 1;
      // During the fill, width and height hold the inclusive right and bottom edges; they are
      // turned into sizes once the stack is empty.
      Box box{x0, y0, x0, y0, 0};
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++box.area;
        box.x = std::min(box.x, x);
        box.y = std::min(box.y, y);
        box.width = std::max(box.width, x);
        box.height = std::max(box.height, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Skips the pixel itself and, under four-connectivity, the diagonal steps, where both
            // offsets are non-zero.
            if ((dx == 0 && dy == 0) || (connectivity == 0 && dx != 0 && dy != 0)) continue;
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
            int& mark = seen[static_cast<size_t>(ny) * p.width + nx];
            if (mark || p.At(nx, ny) != value) continue;
            mark = 1;
            stack.emplace_back(nx, ny);
          }
      }
      box.width = box.width - box.x + 1;
      box.height = box.height - box.y + 1;
      // The value is part of the entry because two regions can share a box and area, as in the
      // "values apart, eight" example. A multiset keeps entries that are equal throughout, which a
      // set would merge.
      out.emplace(box, value);
    }
  return out;
}

// Values run from 0 to values - 1. The pixels are filled as one sequence, so a run may continue
// into the next row, and neighbouring draws of the same value merge into longer runs. A given seed
// always yields the same picture, so a failure can be repeated.
Picture RandomPicture(int width, int height, int values, uint64_t seed) {
  Picture p(width, height);
  std::mt19937_64 rng(seed);
  // Runs of random length, so that rows hold long and short runs.
  for (size_t i = 0; i < p.pixels.size();) {
    const uint8_t value = static_cast<uint8_t>(rng() % values);
    for (uint64_t n = 1 + rng() % 12; n > 0 && i < p.pixels.size(); --n) p.pixels[i++] = value;
  }
  return p;
}

TEST(Components, RandomImagesMatchAFloodFill) {
  for (const int width : {1, 7, 8, 9, 17, 33, 250})
    for (const unsigned connectivity : {0u, 1u})
      for (const bool zero_runs : {false, true}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", connectivity " + std::to_string(connectivity) +
                     (zero_runs ? ", zero runs" : ""));
        // The seed leaves out zero_runs, so both settings scan the same picture.
        Picture picture = RandomPicture(width, 40, 3, width * 4 + connectivity);
        Scanner scanner(width, zero_runs, connectivity);
        std::multiset<std::pair<Box, int>> got;
        for (const DizConnComp* c : scanner.Find(picture.Whole())) {
          ExpectConsistent(*c);
          // The first run is enough to find the value, as a component holds a single one. The scan
          // starts at row 0, so the run's coordinates index the picture directly.
          got.emplace(BoxOf(*c), picture.At(c->runs[0].x, c->runs[0].y));
        }
        EXPECT_EQ(got, ReferenceComponents(picture, zero_runs, connectivity));
      }
}

// A bottom-up image is read in its logical row order.
TEST(Components, NegativeStrideReadsLogicalRows) {
  Picture picture({"11..", "..22", "...."});
  DizImg flipped{4, 3, -4, 1, TYP_UINT8, 0, nullptr, nullptr};
  std::vector<uint8_t> reversed;
  for (int y = 2; y >= 0; --y)
    reversed.insert(reversed.end(), picture.pixels.begin() + y * 4, picture.pixels.begin() + y * 4 + 4);
  // The buffer holds rows 2, 1, 0. Offset 8 is the start of the last stored row, which is logical
  // row 0, and the stride of -4 steps back from there. Reading in memory order would put the 1s in
  // row 2 instead of row 0.
  flipped.data = reversed.data() + 8;
  Scanner scanner(4, false, 0);
  EXPECT_EQ(Boxes(scanner.Find(flipped)), (std::vector<Box>{{0, 0, 2, 1, 2}, {2, 1, 2, 1, 2}}));
}

TEST(Components, StripsGiveTheComponentsOfTheWholeImage) {
  Picture picture = RandomPicture(61, 37, 2, 9);
  for (const unsigned connectivity : {0u, 1u})
    for (const unsigned max_height : {0xFFFFFFFFu, 5u})
      for (const int strip : {1, 4, 10, 36}) {
        // With 37 rows, strips of 36 leave a single row for the last call, and strips of 10 leave
        // 7.
        SCOPED_TRACE("strip " + std::to_string(strip) + ", max height " + std::to_string(max_height));
        Scanner whole(61, false, connectivity, max_height);
        const std::vector<Box> expected = Boxes(whole.Find(picture.Whole()));
        Scanner strips(61, false, connectivity, max_height);
        std::vector<Box> got;
        for (int first = 0; first < picture.height; first += strip) {
          const int rows = std::min(strip, picture.height - first);
          // False only for the last strip, which makes the scanner close what is still open.
          const bool more = first + rows < picture.height;
          // Passing the strip's first row makes the boxes come out in whole-image coordinates,
          // comparable with the single scan.
          for (const DizConnComp* c : strips.Find(picture.Strip(first, rows), more, static_cast<uint32_t>(first))) {
            // Each call hands out the components that ended in it.
            EXPECT_GE(c->y + c->height, first);
            // The sum is the row after the component's last one. It may equal first, when a
            // component open at the end of the previous strip is not continued. With more strips
            // to come, a component that reaches the last row stays open: for rows 4..7 the sum
            // lies in 4..7, and 8 is possible only in the last strip.
            EXPECT_LE(c->y + c->height, first + rows - (more ? 1 : 0));
            got.push_back(BoxOf(*c));
          }
        }
        EXPECT_EQ(got, expected);
      }
}

TEST(Components, EmptyLastStripClosesTheOpenComponents) {
  Picture picture({"1.1", "111"});
  Scanner scanner(3, false, 0);
  // The component reaches the last row, so with more strips announced it stays open and nothing is
  // handed out.
  EXPECT_TRUE(scanner.Find(picture.Whole(), true, 0).empty());
  DizImg no_rows{3, 0, 3, 1, TYP_UINT8, 0, nullptr, nullptr};
  // The area is 2 pixels from the first row plus 3 from the second.
  EXPECT_EQ(Boxes(scanner.Find(no_rows, false, 2)), (std::vector<Box>{{0, 0, 3, 2, 5}}));
  // The state is idle again: a new scan starts from its own first row.
  EXPECT_EQ(Boxes(scanner.Find(picture.Strip(1, 1), false, 7)), (std::vector<Box>{{0, 7, 3, 1, 3}}));
}

// Row numbers are 32-bit and may wrap inside a component.
TEST(Components, RowNumbersWrap) {
  Picture picture({".1.", ".1.", ".1.", "11."});
  Scanner scanner(3, false, 1);
  // The four rows are numbered 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1. The record's y is signed, so the
  // first reads as -2, and the height has to be counted across the wrap.
  const std::vector<const DizConnComp*> comps = scanner.Find(picture.Whole(), false, 0xFFFFFFFEu);
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0]->y, -2);
  EXPECT_EQ(comps[0]->height, 4);
  EXPECT_EQ(comps[0]->area, 5);
}

TEST(Components, ReleasedRecordsAreUnlinkedAndReused) {
  Picture picture({"1.2.3.4"});
  Scanner scanner(7, false, 0);
  std::vector<const DizConnComp*> comps = scanner.Find(picture.Whole());
  ASSERT_EQ(comps.size(), 4u);
  // Find returns const records, while the release call needs a mutable one.
  DizConnComp* second = const_cast<DizConnComp*>(comps[1]);
  // Two from the middle: the list closes over them.
  ASSERT_EQ(FreeConnComp(scanner.get(), second, 2), 0);
  DizConnComp* first = nullptr;
  ASSERT_EQ(GetFirstConnComp(&first, scanner.get()), 0);
  ASSERT_EQ(first, comps[0]);
  EXPECT_EQ(first->next, comps[3]);
  EXPECT_EQ(comps[3]->prev, first);
  // A released record can still be read here: its runs are null, and releasing it a second time is
  // refused.
  EXPECT_EQ(second->runs, nullptr);
  EXPECT_EQ(FreeConnComp(scanner.get(), second, 1), -1);
  // Everything from the first on.
  ASSERT_EQ(FreeConnComp(scanner.get(), first, -1), 0);
  ASSERT_EQ(GetFirstConnComp(&first, scanner.get()), 0);
  EXPECT_EQ(first, nullptr);
  // The next scan takes the released records again (the last released first).
  std::set<const DizConnComp*> released(comps.begin(), comps.end());
  for (const DizConnComp* c : scanner.Find(picture.Whole())) {
    EXPECT_EQ(released.count(c), 1u);
    ExpectConsistent(*c);
  }
  // A count of 0 succeeds even without a state. Counts below -1 are refused, and so is a null
  // record with a positive count.
  EXPECT_EQ(FreeConnComp(nullptr, nullptr, 0), 0);
  EXPECT_EQ(FreeConnComp(scanner.get(), const_cast<DizConnComp*>(comps[0]), -2), -1);
  EXPECT_EQ(FreeConnComp(scanner.get(), nullptr, 1), -1);
}

TEST(Components, RunBlocksHoldAtLeastTwoHundredRuns) {
  for (const int width : {150, 200, 300}) {
    Picture picture(width, 1);
    // Alternating 0 and 1 with zero runs kept makes each pixel a run and a component of its own,
    // the most runs a row of this width can hold.
    for (int x = 0; x < width; ++x) picture.pixels[x] = static_cast<uint8_t>(x % 2);
    Scanner scanner(width, true, 0);
    EXPECT_EQ(scanner.Find(picture.Whole()).size(), static_cast<size_t>(width));
    ASSERT_EQ(scanner.get()->runBlocks.size(), 1u);
    // Widths 150 and 200 both give a block of 200 runs, width 300 gives one of 300.
    EXPECT_EQ(scanner.get()->runBlocks[0].capacity, static_cast<uint64_t>(std::max(width, 200)));
    // Must read 0 although the components are still in the hand-out list, so their runs do not
    // count as live in the block.
    EXPECT_EQ(scanner.get()->runBlocks[0].live, 0u);
  }
}

TEST(Components, RefusesBadArguments) {
  // A recognisable non-null value that is never dereferenced. It shows below that a refused call
  // does not write to its output.
  CCState* state = reinterpret_cast<CCState*>(&state);
  CCState* const untouched = state;
  EXPECT_EQ(InitializeCCState(&state, 4, false, 2, 1), -1);
  EXPECT_EQ(InitializeCCState(&state, 4, false, 0, 0), -1);
  EXPECT_EQ(InitializeCCState(&state, 0, false, 0, 1), -1);
  EXPECT_EQ(InitializeCCState(&state, -3, false, 0, 1), -1);
  EXPECT_EQ(InitializeCCState(nullptr, 4, false, 0, 1), -1);
  EXPECT_EQ(state, untouched);

  Picture picture({"1111", "1..1"});
  Scanner scanner(4, false, 0);
  DizImg image = picture.Whole();
  DizConnComp* found = nullptr;
  DizConnComp dummy{};
  DizConnComp* not_null = &dummy;
  EXPECT_EQ(FindConnComps(&not_null, scanner.get(), &image, false, 0), -1);
  // Two pixels of two channels make 4 elements a row, as many as the scanner's width, so a count
  // of elements alone would let this image through.
  DizImg two_channels{2, 2, 4, 2, TYP_UINT8, 0, picture.pixels.data(), nullptr};
  EXPECT_EQ(FindConnComps(&found, scanner.get(), &two_channels, false, 0), -1);
  // The bad images are copies of the valid one, or close to it, so that each call is refused for
  // what was changed.
  DizImg signed_type = image;
  signed_type.element_type = TYP_INT8;
  EXPECT_EQ(FindConnComps(&found, scanner.get(), &signed_type, false, 0), -1);
  DizImg narrower{3, 2, 4, 1, TYP_UINT8, 0, picture.pixels.data(), nullptr};
  EXPECT_EQ(FindConnComps(&found, scanner.get(), &narrower, false, 0), -1);
  DizImg short_stride = image;
  short_stride.stride = 2;
  EXPECT_EQ(FindConnComps(&found, scanner.get(), &short_stride, false, 0), -1);
  DizImg no_pixels = image;
  no_pixels.data = nullptr;
  EXPECT_EQ(FindConnComps(&found, scanner.get(), &no_pixels, false, 0), -1);
  EXPECT_EQ(FindConnComps(nullptr, scanner.get(), &image, false, 0), -1);
  EXPECT_EQ(FindConnComps(&found, nullptr, &image, false, 0), -1);
  EXPECT_EQ(FindConnComps(&found, scanner.get(), nullptr, false, 0), -1);
  EXPECT_EQ(GetFirstConnComp(nullptr, scanner.get()), -1);
  EXPECT_EQ(GetFirstConnComp(&found, nullptr), -1);
  EXPECT_EQ(found, nullptr);
  // The refusals left the state as it was.
  EXPECT_EQ(Boxes(scanner.Find(image)), (std::vector<Box>{{0, 0, 4, 2, 6}}));
  EXPECT_EQ(FreeCCState(nullptr), 0);
}

// Every allocation of a scan failing in turn: -2, the components handed out before stay valid,
// and the state is idle and usable for the next scan.
TEST(Components, AllocationFailuresLeaveAUsableState) {
  Picture picture = RandomPicture(230, 30, 3, 5);
  Scanner reference(230, true, 1);
  const std::vector<Box> expected = Boxes(reference.Find(picture.Whole()));
  int failures = 0;
  // Has no upper limit: the budget grows until a scan gets through without a failed allocation,
  // and that success ends the loop.
  for (int budget = 0;; ++budget) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    CCState* state = nullptr;
    nyrimgprc::cc::SetAllocationBudgetForTest(budget);
    const int init_status = InitializeCCState(&state, 230, true, 1, 0xFFFFFFFF);
    if (init_status != 0) {
      // Lifted before the assertions, because a failing ASSERT leaves the function and would carry
      // the limit into later tests.
      nyrimgprc::cc::SetAllocationBudgetForTest(-1);
      ASSERT_EQ(init_status, -2);
      ASSERT_EQ(state, nullptr);
      ++failures;
      continue;
    }
    DizImg image = picture.Whole();
    DizConnComp* found = nullptr;
    const int status = FindConnComps(&found, state, &image, false, 0);
    // The rescan below has to succeed, so the limit must be gone by then.
    nyrimgprc::cc::SetAllocationBudgetForTest(-1);
    std::vector<Box> got;
    // Walked even when the call failed, since components finished before the failure are still
    // handed out and must be intact.
    for (const DizConnComp* c = found; c != nullptr; c = c->next) {
      ExpectConsistent(*c);
      got.push_back(BoxOf(*c));
    }
    if (status == 0) {
      EXPECT_EQ(got, expected);
      EXPECT_EQ(FreeCCState(state), 0);
      break;
    }
    ASSERT_EQ(status, -2);
    ++failures;
    // What came out before the failure must be the beginning of the full result, in the same
    // order.
    ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    // A fresh null pointer, because found may already be set and would then be refused. The walk
    // starts at the new scan's first record, so components left over from the failed scan do not
    // appear in it.
    DizConnComp* again = nullptr;
    ASSERT_EQ(FindConnComps(&again, state, &image, false, 0), 0);
    std::vector<Box> rescanned;
    for (const DizConnComp* c = again; c != nullptr; c = c->next) rescanned.push_back(BoxOf(*c));
    EXPECT_EQ(rescanned, expected);
    EXPECT_EQ(FreeCCState(state), 0);
  }
  // Guards against a budget that has no effect: the first scan would then succeed and the loop
  // would have tested nothing.
  EXPECT_GT(failures, 3);
}

TEST(Components, RunTestsAndJoins) {
  const auto run = [](int x, int length) {
    DizRunInternal r{};
    r.x = x;
    r.length = length;
    return r;
  };
  // a = [2, 5), b starts at 5 (edge to edge), 6 (corner gap of one), 4 (overlap).
  EXPECT_TRUE(run(2, 3).IsLeftTo<CT_FOUR_CONNECTED>(run(5, 1)));
  // Under eight-connectivity a run ending at 5 still touches one starting at 5 through the corner,
  // so it counts as left only from a start of 6 on.
  EXPECT_FALSE(run(2, 3).IsLeftTo<CT_EIGHT_CONNECTED>(run(5, 1)));
  EXPECT_TRUE(run(2, 3).IsLeftTo<CT_EIGHT_CONNECTED>(run(6, 1)));
  EXPECT_FALSE(run(2, 3).IsAdjacent<CT_FOUR_CONNECTED>(run(5, 1)));
  EXPECT_TRUE(run(2, 3).IsAdjacent<CT_EIGHT_CONNECTED>(run(5, 1)));
  EXPECT_TRUE(run(5, 1).IsAdjacent<CT_EIGHT_CONNECTED>(run(2, 3)));
  EXPECT_TRUE(run(2, 3).IsAdjacent<CT_FOUR_CONNECTED>(run(4, 9)));

  DizRunInternal runs[4] = {};
  const uint32_t first_rows[4] = {10, 3, 0xFFFFFFF0u, 7};
  for (int i = 0; i < 4; ++i) {
    // Each run starts as the root of its own component. The root carries the run count, the row
    // range and the tail of the chain linked through next.
    runs[i].parent = runs[i].tail = &runs[i];
    runs[i].runCount = 1;
    runs[i].firstRow = runs[i].lastRow = first_rows[i];
  }
  // The row range is judged by distance back from row 12: row 3 is 9 back and row 10 only 2, so 3
  // becomes the first row.
  ConnectRunsHacked(&runs[0], &runs[1], 12);  // equal counts: a's root wins
  EXPECT_EQ(runs[1].parent, &runs[0]);
  EXPECT_EQ(runs[0].next, &runs[1]);
  EXPECT_EQ(runs[0].runCount, 2);
  EXPECT_EQ(runs[0].firstRow, 3u);
  EXPECT_EQ(runs[0].lastRow, 12u);
  // Joins by root, although runs[1] is not one. In 32-bit arithmetic 12 - 0xFFFFFFF0 is 28,
  // further back than the 9 of row 3, so the wrapped number is the earlier row.
  ConnectRunsHacked(&runs[2], &runs[1], 12);  // the larger component wins; 0xFFFFFFF0 lies further back
  EXPECT_EQ(runs[2].parent, &runs[0]);
  EXPECT_EQ(runs[0].tail, &runs[2]);
  EXPECT_EQ(runs[0].firstRow, 0xFFFFFFF0u);
  ConnectRunsHacked(&runs[1], &runs[2], 13);  // same root: nothing changes
  EXPECT_EQ(runs[0].lastRow, 12u);
  // Takes no current row, so it cannot measure distances and compares row numbers as plain
  // unsigned values.
  ConnectRuns(&runs[3], &runs[0]);
  EXPECT_EQ(runs[3].parent, &runs[0]);
  EXPECT_EQ(runs[0].runCount, 4);
  EXPECT_EQ(runs[0].firstRow, 7u);  // the unsigned minimum of 0xFFFFFFF0 and 7
  EXPECT_EQ(runs[0].lastRow, 12u);
}

}  // namespace
