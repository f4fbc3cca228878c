// The pool over its life: empty until the first frame, headers that keep their addresses,
// buffers reused when frames shrink or keep their size (no allocation per frame), grown when
// they do not, and the integral images' layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object-detection/image-pool.h"
#include "object-detection/preprocessing.h"
#include "object-detection/test/pool-test-support.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"

namespace {

using od_test::PixelsOf;
using od_test::Plane;
using od_test::PoolHolder;

// The summed-area table with a zero first row and column, per channel, modulo 2^32.
std::vector<uint32_t> ExpectedIntegral(const DizImg& image) {
  const Plane s = od_test::PlaneOf(image);
  // One more row and column than the frame. They are never written by the loops, which start at 1,
  // and so keep the zeros that the recurrence reads at the top and left edges.
  const int w = s.width + 1, h = s.height + 1, c = s.channels;
  std::vector<uint32_t> sums(static_cast<size_t>(w) * h * c, 0);
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        const auto at = [&](int yy, int xx) -> uint32_t& { return sums[(static_cast<size_t>(yy) * w + xx) * c + k]; };
        // The sum above plus the sum to the left counts their common rectangle twice, so it is
        // taken off once. For the frame 1 2 3 / 4 5 6, entry (2, 2) is 5 + 3 + 5 - 1 = 12.
        // Unsigned arithmetic makes any overflow wrap instead of being undefined.
        at(y, x) = s.At(y - 1, x - 1, k) + at(y - 1, x) + at(y, x - 1) - at(y - 1, x - 1);
      }
  return sums;
}

// Callers may fetch headers before any frame exists and keep the pointers. update then has to fill
// those same headers rather than hand out new ones, which is why the addresses are compared again
// after it.
TEST(PoolLifecycle, FreshPoolIsEmptyUntilTheFirstFrameThenFillsTheSameHeaders) {
  PoolHolder pool(vesko::ImagePool::create());
  const DizImg* integral = pool->integral("gray");
  const DizImg* gray = pool->image("gray");
  const DizImg* base = pool->base();
  ASSERT_NE(integral, nullptr);
  ASSERT_NE(gray, nullptr);
  for (const DizImg* empty : {integral, gray, base}) {
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->width, 0);
  }
  // The integral was asked for first and the image second, yet the name is listed once in each
  // list.
  EXPECT_EQ(pool->imageNames(), std::vector<std::string>{"gray"});
  EXPECT_EQ(pool->integralNames(), std::vector<std::string>{"gray"});

  const tro_test::TestImage frame = od_test::RandomGrayFrame(7, 5, 1);
  ASSERT_EQ(pool->update(frame.get()), 0);
  EXPECT_EQ(pool->integral("gray"), integral);
  EXPECT_EQ(pool->image("gray"), gray);
  EXPECT_EQ(pool->base(), base);
  EXPECT_EQ(PixelsOf(gray), PixelsOf(frame.get()));
  EXPECT_EQ(PixelsOf(base), PixelsOf(frame.get()));
  ASSERT_EQ(integral->width, 8);
  ASSERT_EQ(integral->height, 6);
  EXPECT_EQ(tro_test::Elements<uint32_t>(*integral), ExpectedIntegral(*frame.get()));
}

TEST(PoolLifecycle, ThreeByTwoFrameGivesFourByThreeIntegral) {
  tro_test::TestImage frame(3, 2, 1, TYP_UINT8);
  const uint8_t values[] = {1, 2, 3, 4, 5, 6};
  // k % 3 is the column and k / 3 the row: k = 4 puts the value 5 at column 1, row 1.
  for (int k = 0; k < 6; ++k) frame.Put<uint8_t>(k % 3, k / 3, 0, values[k]);
  PoolHolder pool(vesko::ImagePool::create());
  const DizImg* integral = pool->integral("gray");
  ASSERT_EQ(pool->update(frame.get()), 0);
  ASSERT_EQ(integral->width, 4);
  ASSERT_EQ(integral->height, 3);
  ASSERT_EQ(integral->element_type, TYP_UINT32);
  // The last row accumulates both frame rows: 1 + 4 = 5, then 1 + 2 + 4 + 5 = 12, then 21 for the
  // whole frame.
  EXPECT_EQ(tro_test::Elements<uint32_t>(*integral), (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
  EXPECT_EQ(tro_test::ElementAt<uint32_t>(*integral, 2, 3), 21u);
}

TEST(PoolLifecycle, SmallerFrameReusesTheBuffers) {
  PoolHolder pool(vesko::ImagePool::create());
  const DizImg* gray = pool->image("gray");
  const DizImg* gradient = pool->image("gray|gradient0");
  const DizImg* integral = pool->integral("gray|gradient0");
  const DizImg* base = pool->base();
  ASSERT_EQ(pool->update(od_test::RandomGrayFrame(100, 50, 2).get()), 0);
  // Copies of the headers, not pointers. The second update rewrites the headers in place, so
  // pointers would show the new state on both sides of the comparison.
  const DizImg before[] = {*base, *gray, *gradient, *integral};
  const tro_test::TestImage small = od_test::RandomGrayFrame(80, 40, 3);
  ASSERT_EQ(pool->update(small.get()), 0);
  const DizImg* after[] = {base, gray, gradient, integral};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(after[k]->data, before[k].data) << k;
    // The stride stays that of the 100-pixel frame although rows are now 80 wide, so code reading
    // these images must step by stride and not by width.
    EXPECT_EQ(after[k]->stride, before[k].stride) << k;
    // Index 3 is the integral, which is one larger than the frame in both directions.
    EXPECT_EQ(after[k]->width, k == 3 ? 81 : 80) << k;
    EXPECT_EQ(after[k]->height, k == 3 ? 41 : 40) << k;
  }
  EXPECT_GE(gray->stride, 100);
  EXPECT_EQ(PixelsOf(gray), PixelsOf(small.get()));
  Plane expected = od_test::GradientFast(od_test::PlaneOf(*small.get()), 0);
  EXPECT_EQ(PixelsOf(gradient), expected.px);
}

TEST(PoolLifecycle, LargerFrameOrOtherTypeKeepsTheHeaders) {
  PoolHolder pool(vesko::ImagePool::create());
  const DizImg* gray = pool->image("gray");
  const DizImg* base = pool->base();
  ASSERT_EQ(pool->update(od_test::RandomGrayFrame(20, 10, 4).get()), 0);
  const tro_test::TestImage large = od_test::RandomGrayFrame(64, 48, 5);
  ASSERT_EQ(pool->update(large.get()), 0);
  EXPECT_EQ(pool->image("gray"), gray);
  EXPECT_EQ(pool->base(), base);
  EXPECT_EQ(PixelsOf(gray), PixelsOf(large.get()));
  // Three channels instead of one, so the base has to change its format as well as its size while
  // the pointer held in base stays valid.
  const tro_test::TestImage colour = od_test::RandomGrayFrame(30, 20, 6, 3);
  ASSERT_EQ(pool->update(colour.get()), 0);
  EXPECT_EQ(base->channels, 3);
  EXPECT_EQ(PixelsOf(base), PixelsOf(colour.get()));
}

TEST(PoolLifecycle, StableFrameSizeKeepsHeadersAndPixelsAndAllocatesNothing) {
  PoolHolder pool(vesko::ImagePool::create());
  const std::vector<std::string> names = {"gray", "gray|gradient0", "canny0", "canny2", "rawCanny", "hog0",
                                          "noSalt", "filter9", "saturation", "channel0", "gradient3", "gray|gradient1"};
  // Stored in pairs: the image of names[k] is at 2 * k and its integral at 2 * k + 1. The checks
  // below depend on this order.
  std::vector<const DizImg*> headers;
  for (const std::string& name : names) {
    headers.push_back(pool->image(name));
    headers.push_back(pool->integral(name));
  }
  const tro_test::TestImage first = od_test::RandomGrayFrame(97, 61, 7), second = od_test::RandomGrayFrame(97, 61, 8);
  ASSERT_EQ(pool->update(first.get()), 0);
  std::vector<const uint8_t*> pixels;
  // Pixel addresses are taken after the first update, since a fresh pool's headers have null data.
  for (const DizImg* header : headers) pixels.push_back(header->data);
  // Starts with the second frame and alternates, so the contents change from call to call while
  // the size does not.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(pool->update((k % 2 ? first : second).get()), 0);
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(pool->image(names[k]), headers[2 * k]) << names[k];
    EXPECT_EQ(pool->integral(names[k]), headers[2 * k + 1]) << names[k];
    EXPECT_EQ(headers[2 * k]->data, pixels[2 * k]) << names[k];
    EXPECT_EQ(headers[2 * k + 1]->data, pixels[2 * k + 1]) << names[k];
  }
  // The skip leaves the test here, so the address checks above still run under the sanitizer and
  // just the fault count is dropped.
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "page faults are not ours under the address sanitizer";
  const long faults = tro_test::FaultsAfterWarmUp([&] { pool->update(second.get()); });
  // The bound is less than one fault per repeated call on average. An update that touched newly
  // mapped memory each time would reach it.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

TEST(PoolLifecycle, CreateWithPrototypeAllocatesTheBase) {
  PoolHolder pool(vesko::ImagePool::create(32, 16, 3, TYP_UINT8));
  const DizImg* base = pool->base();
  ASSERT_NE(base->data, nullptr);
  EXPECT_EQ(base->width, 32);
  EXPECT_EQ(base->height, 16);
  EXPECT_EQ(base->channels, 3);
  EXPECT_EQ(base->element_type, TYP_UINT8);
  // The first frame of that prototype lands in the same pixels.
  const uint8_t* pixels = base->data;
  ASSERT_EQ(pool->update(od_test::RandomGrayFrame(32, 16, 9, 3).get()), 0);
  EXPECT_EQ(base->data, pixels);
}

// destroy changes the caller's pointer itself, so it cannot be left dangling. A second call then
// receives null and has to leave it null.
TEST(PoolLifecycle, DestroySetsThePointerToNull) {
  vesko::ImagePool* pool = vesko::ImagePool::create();
  pool->image("gray");
  vesko::ImagePool::destroy(pool);
  EXPECT_EQ(pool, nullptr);
  vesko::ImagePool::destroy(pool);
  EXPECT_EQ(pool, nullptr);
}

// The sequence shrinks, outgrows the first height, changes the channel count and then the element
// type. The header address must survive all four, but the pixel address is required to stay for
// the shrink alone, so pixel pointers must be read again after the other steps.
TEST(PoolLifecycle, ItemsOnlyGrowWhileTypeAndChannelsStay) {
  vesko::ImagePoolItem item(10, 8, 1, TYP_UINT8);
  const DizImg* view = item.image();
  const uint8_t* pixels = view->data;
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(item.image(6, 8, 1, TYP_UINT8), view);
  EXPECT_EQ(view->data, pixels);
  EXPECT_EQ(view->width, 6);
  EXPECT_EQ(item.image(10, 9, 1, TYP_UINT8), view);
  EXPECT_EQ(view->height, 9);
  EXPECT_EQ(item.image(10, 9, 2, TYP_UINT8), view);
  EXPECT_EQ(view->channels, 2);
  EXPECT_EQ(item.image(3, 3, 2, TYP_UINT32), view);
  EXPECT_EQ(view->element_type, TYP_UINT32);
  EXPECT_NE(view->data, nullptr);
  vesko::ImagePoolItem empty;
  EXPECT_EQ(empty.image()->data, nullptr);
}

}  // namespace
