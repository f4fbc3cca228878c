// CheckDizImagesTangle: the worked arrangements, the statuses, and a randomised check that
// every guarantee it gives holds for the bytes a copy would really touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// Pins down what CheckDizImagesTangle promises about copying between two images that may share
// memory. The fixed tests compare its answer and status for known layouts. The randomised test
// carries out the copy directly in shared memory and checks that the result matches the source
// pixels saved beforehand. The image headers own nothing and point into vectors local to each
// test.
DizImg View(uint8_t* data, int width, int height, int stride, int type = TYP_UINT8) {
  return DizImg{width, height, stride, 1, type, 0, data, nullptr};
}

// A failed check comes back as 1000 plus its status, so -1 becomes 999 and can never be taken for
// a set of answer flags.
int Tangle(const DizImg& destination, const DizImg& source) {
  int answer = -100;
  const int status = CheckDizImagesTangle(&answer, &destination, &source);
  return status == 0 ? answer : 1000 + status;
}

TEST(DizImgTangle, WorkedArrangements) {
  std::vector<uint8_t> bytes(32 * 12);
  std::vector<uint8_t> elsewhere(32 * 12);
  uint8_t* const base = bytes.data();
  const DizImg image = View(base, 20, 10, 32);
  const DizImg top_rows = View(base, 20, 9, 32);
  const DizImg lower_rows = View(base + 32, 20, 9, 32);
  const DizImg left = View(base, 10, 10, 32);
  const DizImg right = View(base + 10, 10, 10, 32);
  // Row 0 of this view is the image's row 9. In a top-down copy either way, the step for row 5
  // reads the image row that the step for row 4 has overwritten.
  const DizImg reversed = View(base + 9 * 32, 20, 10, -32);
  // Row 4 starts at byte 64, where row 1 of the stride-64 view starts. Writing that row 1 destroys
  // row 4 before it is read, while in the other direction row 1 has been read long before row 4 is
  // written.
  const DizImg half_stride = View(base, 10, 10, 16);
  struct Case {
    const char* name;
    DizImg destination, source;
    int answer;
  };
  // The two halves share no byte in either direction, yet only one direction answers 7, so a
  // missing flag does not prove an overlap. Thirteen one-bit pixels take two bytes: a shift of 2
  // clears them, a shift of 1 shares a byte.
  const Case cases[] = {
      {"itself", image, image, 3},
      {"disjoint buffers", image, View(elsewhere.data(), 20, 10, 32), 7},
      {"right half from left half", right, left, 7},
      {"left half from right half", left, right, 5},
      {"rows 0-8 from rows 1-9", top_rows, lower_rows, 5},
      {"rows 1-9 from rows 0-8", lower_rows, top_rows, 0},
      {"rows reversed from the image", image, reversed, 0},
      {"the image from its rows reversed", reversed, image, 0},
      {"destination stride above the source's", View(base, 10, 5, 64), half_stride, 0},
      {"same start, destination stride below", half_stride, View(base, 10, 5, 64), 1},
      {"overlapping columns, source later", View(base, 10, 10, 32), View(base + 3, 10, 10, 32), 1},
      {"overlapping columns, source earlier", View(base + 3, 10, 10, 32), View(base, 10, 10, 32), 0},
      {"equal data and stride, other sizes", View(base, 4, 2, 32), image, 3},
      {"one-bit rows in each other's gaps", View(base + 2, 13, 10, 32, TYP_UINT1), View(base, 13, 10, 32, TYP_UINT1), 7},
      {"one-bit rows touching the same byte", View(base + 1, 13, 10, 32, TYP_UINT1), View(base, 13, 10, 32, TYP_UINT1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tangle(c.destination, c.source), c.answer);
  }
}

TEST(DizImgTangle, StatusesAndTheirOrder) {
  std::vector<uint8_t> bytes(64);
  const DizImg image = View(bytes.data(), 4, 4, 4);
  // The data pointer must differ from that of image: the strides are equal, and equal pointers
  // would answer 3 instead of -4.
  const DizImg empty = View(bytes.data() + 8, 0, 4, 4);
  const DizImg invalid_source = DizImg{4, 4, 4, 1, -5, 0, bytes.data(), nullptr};
  const DizImg invalid_destination = View(bytes.data(), 4, 4, 2);
  int answer = 99;
  EXPECT_EQ(CheckDizImagesTangle(nullptr, &image, &image), -1);
  EXPECT_EQ(CheckDizImagesTangle(&answer, &image, nullptr), -1);
  // The source is checked first, so its negative type is returned even though the destination is
  // null.
  EXPECT_EQ(CheckDizImagesTangle(&answer, nullptr, &invalid_source), -5);
  EXPECT_EQ(CheckDizImagesTangle(&answer, nullptr, &image), -1);
  EXPECT_EQ(CheckDizImagesTangle(&answer, &invalid_destination, &image), -1);
  EXPECT_EQ(answer, 99);  // not written on a failed check
  EXPECT_EQ(CheckDizImagesTangle(&answer, &empty, &image), -4);
  EXPECT_EQ(answer, 0);
  // Reset so that the 0 expected below must come from the second call.
  answer = 99;
  EXPECT_EQ(CheckDizImagesTangle(&answer, &image, &empty), -4);
  EXPECT_EQ(answer, 0);
  // Equal pointers and strides answer 3 before anything else, also without pixels.
  const DizImg nothing{0, 0, 0, 0, TYP_UINT8, 0, nullptr, nullptr};
  EXPECT_EQ(CheckDizImagesTangle(&answer, &nothing, &nothing), 0);
  EXPECT_EQ(answer, 3);
}

// The bytes each row of a one-byte image occupies.
std::set<const uint8_t*> Bytes(const DizImg& image) {
  std::set<const uint8_t*> bytes;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) bytes.insert(RowOf(image, y) + x);
  return bytes;
}

TEST(DizImgTangle, EveryGuaranteeHoldsForRandomArrangements) {
  std::mt19937 generator(2024);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(generator); };
  std::vector<uint8_t> memory(2048);
  int counts[8] = {};
  for (int trial = 0; trial < 4000; ++trial) {
    const int width = pick(1, 12);
    const int height = pick(1, 6);
    const auto random_view = [&]() {
      const int stride = pick(width, 24) * (pick(0, 3) == 0 ? -1 : 1);
      // With a negative stride row 0 is the highest in memory. Stride -24 and 6 rows need 120
      // bytes below it, so the view stays within bytes 472 to 683 of memory.
      const int lowest = stride < 0 ? -stride * (height - 1) : 0;
      return View(memory.data() + 512 + lowest + pick(-40, 40), width, height, stride);
    };
    const DizImg destination = random_view();
    const DizImg source = random_view();
    const int answer = Tangle(destination, source);
    // Also guards the index into counts, because a failed call gives a number near 1000.
    ASSERT_TRUE(answer == 0 || answer == 1 || answer == 3 || answer == 5 || answer == 7) << answer;
    ++counts[answer];

    if (answer == 7) {
      const auto d = Bytes(destination);
      for (const uint8_t* byte : Bytes(source)) ASSERT_EQ(d.count(byte), 0u) << "trial " << trial;
    }
    if (answer & TO_TOP_DOWN) {
      // A top-down pass reading the source directly gives the source's pixels; with rows apart
      // the bytes of a row may even be written right to left.
      for (bool reverse_rows : {false, true}) {
        if (reverse_rows && !(answer & TO_ROWS_APART)) continue;
        // The same seed refills memory before each pass, since the previous pass has overwritten
        // it.
        FillRandomBytes(memory, static_cast<uint32_t>(trial));
        // Saved before copying, because the copy may legitimately overwrite source bytes it has
        // already read.
        std::vector<uint8_t> expected;
        for (int y = 0; y < height; ++y) expected.insert(expected.end(), RowOf(source, y), RowOf(source, y) + width);
        for (int y = 0; y < height; ++y)
          for (int i = 0; i < width; ++i) {
            const int x = reverse_rows ? width - 1 - i : i;
            // Bytes go straight from source to destination; a temporary row or memmove would hide
            // an unsuitable order.
            RowOf(destination, y)[x] = RowOf(source, y)[x];
          }
        std::vector<uint8_t> result;
        for (int y = 0; y < height; ++y)
          result.insert(result.end(), RowOf(destination, y), RowOf(destination, y) + width);
        ASSERT_EQ(result, expected) << "trial " << trial << " answer " << answer;
      }
    }
  }
  // Makes sure the random views really reach these answers. 3 is left out, since it needs equal
  // data pointers and strides, which random views seldom have.
  for (int answer : {0, 1, 5, 7}) EXPECT_GT(counts[answer], 20) << answer;
}

}  // namespace
