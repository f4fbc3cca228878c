// Scoped_DizImg: takes a prototype's description (and pixels on request) and releases its pixels
// with itself; the sanitizer build's leak checker sees any that stay.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "ruvoimgprc/scoped-dizimg.h"

namespace {

static_assert(std::has_virtual_destructor_v<Scoped_DizImg>);
static_assert(!std::is_copy_constructible_v<Scoped_DizImg> && !std::is_copy_assignable_v<Scoped_DizImg>);

TEST(ScopedDizImg, TakesThePrototypesDescription) {
  DizImg prototype{};
  ASSERT_EQ(NewDizImagePrototype(&prototype, 13, 5, 3, TYP_INT16, 0, AO_EMPTY), 0);
  prototype.stride = 4096;
  prototype.extra = &prototype;
  struct Case {
    bool allocate;
  } const cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    const Scoped_DizImg held(&prototype, c.allocate);
    const DizImg* image = held;
    EXPECT_EQ(held.status(), 0);
    EXPECT_EQ(image->width, 13);
    EXPECT_EQ(image->height, 5);
    EXPECT_EQ(image->channels, 3);
    EXPECT_EQ(image->element_type, TYP_INT16);
    EXPECT_EQ(image->extra, nullptr);
    EXPECT_EQ(held.hasPixels(), c.allocate);
    if (c.allocate) {
      EXPECT_EQ(image->stride, 80) << "rows of 78 bytes aligned to 16";
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image->data) % 16, 0u);
      EXPECT_EQ(AssureDizImageIsValid(image), 0);
    } else {
      EXPECT_EQ(image->stride, 0);
    }
  }
}

TEST(ScopedDizImg, EmptyBadAndReleased) {
  const Scoped_DizImg empty;
  EXPECT_EQ(empty.get()->width, 0);
  EXPECT_FALSE(empty.hasPixels());
  DizImg bad{};
  bad.width = -2;
  bad.element_type = TYP_UINT8;
  const Scoped_DizImg refused(&bad, true);
  EXPECT_LT(refused.status(), 0);
  EXPECT_FALSE(refused.hasPixels());

  DizImg prototype{};
  ASSERT_EQ(NewDizImagePrototype(&prototype, 640, 480, 1, TYP_REAL32, 0, AO_EMPTY), 0);
  for (int i = 0; i < 20; ++i) {
    auto held = std::make_unique<Scoped_DizImg>(&prototype, true);
    ASSERT_TRUE(held->hasPixels());
    if (i % 2 == 0) {
      EXPECT_EQ(held->release(), 0);
      EXPECT_FALSE(held->hasPixels());
      EXPECT_EQ(held->get()->width, 0);
    }
  }
}

}  // namespace
