// The Hough track search transforms a transposed copy of the x-t image, with the lines running top
// to bottom and the slope sense turned over, instead of the x-t image itself with the lines running
// left to right. Both must give the same Hough image bit for bit (same dyadic lines, same rounding
// at every node), or the peaks, their ties and the counted wheels would move.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lane-scene/seeded-random.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/fht.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace hough_orientation_test {

float* rowOf(const DizImg* image, int r) { return reinterpret_cast<float*>(image->data + r * image->stride); }

// Sparse weights of the detectors' kinds (the fixed 50 and 100, scaled scores) on a zero image,
// as a painted pass gives them, with sums where candidates share a pixel.
void paint(DizImg* image, lane_scene::SeededRandom& random) {
  for (int r = 0; r < image->height; ++r) std::memset(rowOf(image, r), 0, sizeof(float) * image->width);
  const int candidates = random.uniformInt(1, image->width * image->height / 8 + 1);
  for (int i = 0; i < candidates; ++i) {
    const int x = random.uniformInt(0, image->width - 1), y = random.uniformInt(0, image->height - 1);
    const double kind = random.uniform();
    rowOf(image, y)[x] += kind < 0.4 ? 50.0f : kind < 0.6 ? 100.0f : static_cast<float>(random.uniform(0.2, 1.4));
  }
}

struct Peak {
  int x = -1, y = -1;
  float value = -1.0f;
};

TEST(HoughOrientation, TransposedTransformEqualsTheLeftToRightOneBitForBit) {
  lane_scene::SeededRandom random(86);
  for (int trial = 0; trial < 300; ++trial) {
    const int W = random.uniformInt(1, 260), H = random.uniformInt(1, 180);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << W << " x " << H);
    Scoped_DizImg image, transposed, direct, viaTranspose;
    ASSERT_EQ(NewDizImagePrototype(image, W, H, 1, TYP_REAL32), 0);
    paint(image, random);
    ASSERT_EQ(CloneTransposedDizImagePrototype(transposed, image), 0);
    ASSERT_EQ(TransposeDizImage(transposed, image), 0);
    ASSERT_EQ(NewDizImagePrototype(direct, H, W, 1, TYP_REAL32), 0);
    ASSERT_EQ(NewDizImagePrototype(viaTranspose, H, W, 1, TYP_REAL32), 0);
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "t growing with x" : "t shrinking with x");
      ASSERT_EQ(FHT2(direct, image, COOP_ADD, false, forward), 0);
      ASSERT_EQ(FHT2(viaTranspose, transposed, COOP_ADD, true, !forward), 0);
      for (int r = 0; r < W; ++r)
        ASSERT_EQ(std::memcmp(rowOf(direct, r), rowOf(viaTranspose, r), sizeof(float) * H), 0) << "Hough row " << r;
      Peak a, b;
      ASSERT_EQ(ruvo::DizImg_FindMax(direct, &a.x, &a.y, &a.value), 0);
      ASSERT_EQ(ruvo::DizImg_FindMax(viaTranspose, &b.x, &b.y, &b.value), 0);
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.value, b.value);
    }
  }
}

}  // namespace hough_orientation_test
