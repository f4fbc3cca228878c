// What the pool registers and computes: names in byte order, chains registered link by link,
// equivalent names, each image computed once per update, the shared edge pass, and every
// failure reported with the earlier images kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object-detection/image-pool.h"
#include "object-detection/preprocessing.h"
#include "object-detection/test/pool-test-support.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"

namespace {

using od_test::PixelsOf;
using od_test::Plane;
using od_test::PoolHolder;

// Runs a reference map that takes a plane and N on a frame and returns the pixels alone, ready to
// compare with PixelsOf. Maps without an N, such as Hog, do not fit the pointer type and are
// called directly.
std::vector<uint8_t> Model(const DizImg* frame, Plane (*model)(const Plane&, int), int n) {
  return model(od_test::PlaneOf(*frame), n).px;
}

TEST(ImagePool, IntegralOfAChainRegistersItsParentFirst) {
  PoolHolder pool(vesko::ImagePool::create());
  // No frame has been given yet: names are registered without pixels. The chain's own image joins
  // as the integral's source, but the parent gets no integral.
  pool->integral("gray|gradient0");
  EXPECT_EQ(pool->imageNames(), (std::vector<std::string>{"gray", "gray|gradient0"}));
  EXPECT_EQ(pool->integralNames(), std::vector<std::string>{"gray|gradient0"});
}

TEST(ImagePool, NamesListInByteOrder) {
  PoolHolder pool(vesko::ImagePool::create());
  // Registered out of order, so the sorted list cannot come from insertion order. The hex escape
  // ends before the g, which is no hex digit, so the name is the byte 0xC3 followed by "gray".
  for (const char* name : {"saturation", "gray|gradient0", "\xC3gray", "grayscale", "canny0", "rawCanny", "gray"})
    pool->image(name);
  // These images are registered already, so the integrals add no image name and the list below
  // stays at seven.
  for (const char* name : {"rawCanny", "canny0", "gray"}) pool->integral(name);
  // 's' < '|', and bytes above 0x7F come after every letter: byte order, not a dictionary's.
  EXPECT_EQ(pool->imageNames(), (std::vector<std::string>{"canny0", "gray", "grayscale", "gray|gradient0", "rawCanny",
                                                          "saturation", "\xC3gray"}));
  EXPECT_EQ(pool->integralNames(), (std::vector<std::string>{"canny0", "gray", "rawCanny"}));
}

TEST(ImagePool, EquivalentNamesComputeTheSameImage) {
  const tro_test::TestImage frame = od_test::RandomGrayFrame(23, 17, 11);
  const struct {
    std::vector<std::string> names;
    std::vector<uint8_t> expected;
  } groups[] = {
      {{"gray", "grayscale", "gray7"}, PixelsOf(frame.get())},
      {{"gradient", "gradient0", "gradientX", "gradient0abc"}, Model(frame.get(), od_test::GradientFast, 0)},
      {{"gradient3", "gradient+3", "gradient 3"}, Model(frame.get(), od_test::GradientFast, 3)},
      {{"canny", "canny0", "canny00"}, Model(frame.get(), od_test::Canny, 0)},
      {{"canny2", "canny2x"}, Model(frame.get(), od_test::Canny, 2)},
      {{"hog", "hog0"}, od_test::Hog(od_test::PlaneOf(*frame.get())).px},
  };
  PoolHolder pool(vesko::ImagePool::create());
  // With a frame in place, image() computes a newly registered name at once, which is why the loop
  // needs no further update.
  ASSERT_EQ(pool->update(frame.get()), 0);
  for (const auto& group : groups)
    for (const std::string& name : group.names) EXPECT_EQ(PixelsOf(pool->image(name)), group.expected) << name;
  // Registered after the first frame, then refreshed together by the next.
  const tro_test::TestImage next = od_test::RandomGrayFrame(23, 17, 12);
  ASSERT_EQ(pool->update(next.get()), 0);
  for (const char* name : {"canny", "canny0", "canny00"})
    EXPECT_EQ(PixelsOf(pool->image(name)), Model(next.get(), od_test::Canny, 0)) << name;
}

TEST(ImagePool, EachImageComputedOncePerUpdateAndChainsReuseTheirParent) {
  PoolHolder pool(vesko::ImagePool::create());
  pool->image("gray");
  pool->integral("gray|gradient0");
  pool->image("canny0");
  pool->image("canny2");
  const tro_test::TestImage frame = od_test::RandomGrayFrame(41, 29, 13);
  // Read after registration and just before the update, so that the difference covers that update
  // alone.
  const uint64_t before = pool.impl().computations();
  ASSERT_EQ(pool->update(frame.get()), 0);
  // gray, gray|gradient0 from gray, one edge pass for both directions, one integral.
  EXPECT_EQ(pool.impl().computations() - before, 4u);
  EXPECT_EQ(PixelsOf(pool->image("canny0")), Model(frame.get(), od_test::Canny, 0));
  EXPECT_EQ(PixelsOf(pool->image("canny2")), Model(frame.get(), od_test::Canny, 2));
  // The frame has one channel, so gray equals the frame and the gradient can be modelled straight
  // from it.
  EXPECT_EQ(PixelsOf(pool->image("gray|gradient0")), Model(frame.get(), od_test::GradientFast, 0));
  // Direction 1 was never asked for and never made.
  EXPECT_EQ(pool->imageNames(), (std::vector<std::string>{"canny0", "canny2", "gray", "gray|gradient0"}));
  // The same frame again costs the same 4: update() recomputes for the frame it is given and does
  // not skip a repeated one.
  const uint64_t again = pool.impl().computations();
  ASSERT_EQ(pool->update(frame.get()), 0);
  EXPECT_EQ(pool.impl().computations() - again, 4u);
}

TEST(ImagePool, ChainsComputeEachLinkFromThePreviousOne) {
  const tro_test::TestImage frame = od_test::RandomGrayFrame(30, 20, 14);
  PoolHolder pool(vesko::ImagePool::create());
  ASSERT_EQ(pool->update(frame.get()), 0);
  const DizImg* chain = pool->image("gradient0|filter0|noSalt");
  Plane expected = od_test::NoSalt(od_test::Filter(od_test::GradientFast(od_test::PlaneOf(*frame.get()), 0), 0));
  EXPECT_EQ(PixelsOf(chain), expected.px);
  EXPECT_EQ(pool->imageNames(),
            (std::vector<std::string>{"gradient0", "gradient0|filter0", "gradient0|filter0|noSalt"}));
}

TEST(ImagePool, UpdateByNameRegistersTheChainAloneUntilTheNextFrame) {
  const tro_test::TestImage first = od_test::RandomGrayFrame(30, 20, 15), second = od_test::RandomGrayFrame(30, 20, 16);
  PoolHolder pool(vesko::ImagePool::create());
  ASSERT_EQ(pool->update(first.get()), 0);
  // Updating by name registers the image and its integral together, computed from the frame
  // already held, but leaves the parents out of both lists.
  ASSERT_EQ(pool->update(std::string("gray|gradient0|noSalt")), 0);
  EXPECT_EQ(pool->imageNames(), std::vector<std::string>{"gray|gradient0|noSalt"});
  EXPECT_EQ(pool->integralNames(), std::vector<std::string>{"gray|gradient0|noSalt"});
  const auto expected = [](const tro_test::TestImage& frame) {
    return od_test::NoSalt(od_test::GradientFast(od_test::PlaneOf(*frame.get()), 0)).px;
  };
  // The pointer is kept across the updates below: the pool refills this same image, so it shows
  // the second frame's result and then the first's.
  const DizImg* chain = pool->image("gray|gradient0|noSalt");
  EXPECT_EQ(PixelsOf(chain), expected(first));
  // Known names are not recomputed.
  const uint64_t known = pool.impl().computations();
  EXPECT_EQ(pool->update(std::string("gray|gradient0|noSalt")), 0);
  EXPECT_EQ(pool.impl().computations(), known);
  // The next frame computes the chain from its parent, which joins the pool once.
  ASSERT_EQ(pool->update(second.get()), 0);
  EXPECT_EQ(pool->imageNames(), (std::vector<std::string>{"gray", "gray|gradient0", "gray|gradient0|noSalt"}));
  EXPECT_EQ(PixelsOf(chain), expected(second));
  // Counted only now, when the parents have joined, so the 4 is the steady cost of a frame.
  // Returning to the first frame must restore its pixels.
  const uint64_t before = pool.impl().computations();
  ASSERT_EQ(pool->update(first.get()), 0);
  EXPECT_EQ(pool.impl().computations() - before, 4u);  // three links and one integral
  EXPECT_EQ(PixelsOf(chain), expected(first));
}

TEST(ImagePool, NameWithoutKeywordFailsEveryUpdate) {
  PoolHolder pool(vesko::ImagePool::create());
  // An unknown keyword still gets an entry and a non-null image, but one without pixels; the
  // failure shows in the return value of update().
  const DizImg* blur = pool->image("blur3");
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(pool->imageNames(), std::vector<std::string>{"blur3"});
  const tro_test::TestImage frame = od_test::RandomGrayFrame(9, 9, 17);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pool->update(frame.get()), -1);
  EXPECT_EQ(blur->data, nullptr);
  EXPECT_EQ(pool->update(std::string("blur4")), -1);
}

TEST(ImagePool, ChainsOfMoreThanSixteenLinksAreRefused) {
  std::string longest = "gray", too_long;
  // Starts at 1 because "gray" is already a link; the result has exactly kMaxImageNameLinks links
  // and too_long one more.
  for (int k = 1; k < vesko::kMaxImageNameLinks; ++k) longest += "|filter0";
  too_long = longest + "|filter0";
  const tro_test::TestImage frame = od_test::RandomGrayFrame(12, 10, 18);
  {
    PoolHolder pool(vesko::ImagePool::create());
    ASSERT_EQ(pool->update(frame.get()), 0);
    EXPECT_EQ(pool->update(longest), 0);
    EXPECT_EQ(pool->update(too_long), -1);
    // image() registers the refused name all the same, and this entry makes the next frame update
    // return -1, although the first one succeeded.
    EXPECT_EQ(pool->image(too_long)->data, nullptr);
    EXPECT_EQ(pool->update(frame.get()), -1);
  }
  {
    PoolHolder pool(vesko::ImagePool::create());
    EXPECT_EQ(pool->image(too_long)->data, nullptr);
    EXPECT_EQ(pool->imageNames(), std::vector<std::string>{too_long});  // no link registered
    EXPECT_EQ(pool->update(frame.get()), -1);
  }
}

TEST(ImagePool, EdgeDirectionsOutsideRangeAndOtherHogsStayEmpty) {
  const tro_test::TestImage frame = od_test::RandomGrayFrame(12, 10, 19);
  for (const char* name : {"canny3", "canny-1", "hog1", "hog8"}) {
    // A fresh pool for each name, because the integral registered at the end makes the later
    // updates of its pool fail.
    PoolHolder pool(vesko::ImagePool::create());
    ASSERT_EQ(pool->update(frame.get()), 0);
    EXPECT_EQ(pool->image(name)->data, nullptr) << name;
    // An N outside the range is no error for the image itself: the update returns 0 and leaves it
    // empty, unlike a name without a keyword.
    EXPECT_EQ(pool->update(frame.get()), 0) << name;
    EXPECT_EQ(pool->image(name)->data, nullptr) << name;
    // An integral needs pixels: every update reports the empty source.
    EXPECT_EQ(pool->integral(name)->data, nullptr) << name;
    EXPECT_EQ(pool->update(frame.get()), -1) << name;
  }
}

TEST(ImagePool, UnknownGradientModeGivesZerosAndMinusThree) {
  PoolHolder pool(vesko::ImagePool::create());
  const tro_test::TestImage frame = od_test::RandomGrayFrame(12, 10, 20);
  ASSERT_EQ(pool->update(frame.get()), 0);
  // image() has no way to return an error code, so the -3 comes from the next update(), while the
  // image is already there with its 12 x 10 = 120 zeros.
  const DizImg* gradient = pool->image("gradient5");
  EXPECT_EQ(PixelsOf(gradient), std::vector<uint8_t>(120, 0));
  EXPECT_EQ(pool->update(frame.get()), -3);
  EXPECT_EQ(PixelsOf(gradient), std::vector<uint8_t>(120, 0));
}

// Bad frames: refused before anything changes, or refused by the map with its image kept.
TEST(ImagePool, BadFramesKeepTheEarlierImages) {
  PoolHolder pool(vesko::ImagePool::create());
  const tro_test::TestImage colour = od_test::RandomGrayFrame(16, 12, 21, 3);
  ASSERT_EQ(pool->update(colour.get()), 0);
  const DizImg* channel = pool->image("channel2");
  const DizImg* gray = pool->image("gray");
  // Copies of the pixels, since channel and gray point to images that the pool changes in place.
  const std::vector<uint8_t> channel_before = PixelsOf(channel), gray_before = PixelsOf(gray);
  ASSERT_FALSE(channel_before.empty());

  // Copies the header only; clearing its data pointer leaves the pixels of colour untouched for
  // the comparison with base().
  DizImg no_pixels = *colour.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(pool->update(&no_pixels), -1);
  EXPECT_EQ(pool->update(nullptr), -1);
  EXPECT_EQ(PixelsOf(pool->base()), PixelsOf(colour.get()));

  // One channel: channel2 cannot be taken, gray can.
  const tro_test::TestImage mono = od_test::RandomGrayFrame(20, 14, 22);
  EXPECT_EQ(pool->update(mono.get()), -1);
  EXPECT_EQ(PixelsOf(channel), channel_before);
  // The new frame is 20 wide, so 16 shows that the header was kept together with the pixels.
  EXPECT_EQ(channel->width, 16);

  // An element type the maps do not take.
  tro_test::TestImage real(20, 14, 1, TYP_REAL32);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) real.Put<float>(x, y, 0, 1.5f);
  EXPECT_EQ(pool->update(real.get()), -1);
  EXPECT_EQ(PixelsOf(channel), channel_before);

  // A good frame again: everything refreshed.
  const tro_test::TestImage colour2 = od_test::RandomGrayFrame(16, 12, 23, 3);
  ASSERT_EQ(pool->update(colour2.get()), 0);
  EXPECT_NE(PixelsOf(channel), channel_before);
  EXPECT_NE(PixelsOf(gray), gray_before);
}

TEST(ImagePool, EdgeEntriesOfAColourFrameAreRefusedNotStale) {
  PoolHolder pool(vesko::ImagePool::create());
  const tro_test::TestImage mono = od_test::RandomGrayFrame(16, 12, 24);
  ASSERT_EQ(pool->update(mono.get()), 0);
  const DizImg* edges = pool->image("canny0");
  const std::vector<uint8_t> before = PixelsOf(edges);
  // The frame is a temporary that lives until the end of this statement, long enough for the call.
  // It differs in size as well as in channels, so an edge image made from it could not be 16 wide.
  EXPECT_EQ(pool->update(od_test::RandomGrayFrame(30, 20, 25, 3).get()), -1);
  EXPECT_EQ(PixelsOf(edges), before);
  EXPECT_EQ(edges->width, 16);
}

TEST(ImagePoolItems, StaticUpdatesRefuseMissingArguments) {
  vesko::ImagePoolItem item;
  const tro_test::TestImage frame = od_test::RandomGrayFrame(5, 4, 26);
  DizImg empty{};
  EXPECT_EQ(vesko::ImagePoolImpl::updateImageItem(nullptr, "gray", frame.get()), -1);
  EXPECT_EQ(vesko::ImagePoolImpl::updateImageItem(&item, "gray", nullptr), -1);
  EXPECT_EQ(vesko::ImagePoolImpl::updateImageItem(&item, "gray", &empty), -1);
  EXPECT_EQ(vesko::ImagePoolImpl::updateImageItem(&item, "blur", frame.get()), -1);
  EXPECT_EQ(vesko::ImagePoolImpl::updateIntegralItem(nullptr, frame.get()), -1);
  EXPECT_EQ(vesko::ImagePoolImpl::updateIntegralItem(&item, &empty), -1);
  EXPECT_EQ(item.image()->data, nullptr);
  // The same item, still empty after the refusals, now takes a valid frame: a refused call leaves
  // nothing behind that hinders a later one.
  EXPECT_EQ(vesko::ImagePoolImpl::updateImageItem(&item, "noSalt", frame.get()), 0);
  EXPECT_EQ(PixelsOf(item.image()), od_test::NoSalt(od_test::PlaneOf(*frame.get())).px);
}

}  // namespace
