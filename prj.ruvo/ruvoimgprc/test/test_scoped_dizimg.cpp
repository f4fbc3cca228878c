// Scoped_DizImg: takes a prototype's description (and pixels on request) and releases its pixels
// with itself; the sanitizer build's leak checker sees any that stay.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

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

enum class ReturnPath { Early, Normal, Thrown };

// A helper in the shape of the library's operations: a temporary allocated first, then a check
// that returns early, the work that may throw, and the normal end. `pixels` tells the caller
// where the temporary's pixels were.
int UseTemporary(ReturnPath path, const DizImg* prototype, const void** pixels) {
  Scoped_DizImg temporary(prototype, true);
  *pixels = temporary.get()->data;
  if (temporary.status() != 0) return temporary.status();
  if (path == ReturnPath::Early) return BAD_ARGS;
  if (path == ReturnPath::Thrown) throw std::runtime_error("work failed");
  return ZeroFillDizImage(temporary);
}

// Bytes the allocator holds for the program; under AddressSanitizer, which replaces the
// allocator, freed pixels are poisoned instead. The test framework's own small allocations (an
// exception's record) come and go beside the 1.2 MB of pixels.
size_t BytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(ScopedDizImg, ReleasesOnEveryReturnPath) {
  DizImg prototype{};
  ASSERT_EQ(NewDizImagePrototype(&prototype, 640, 480, 1, TYP_REAL32, 0, AO_EMPTY), 0);
  struct Case {
    ReturnPath path;
    int status;
  } const cases[] = {{ReturnPath::Early, BAD_ARGS}, {ReturnPath::Normal, 0}, {ReturnPath::Thrown, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.path));
    const size_t before = BytesInUse();
    const void* pixels = nullptr;
    if (c.path == ReturnPath::Thrown) {
      EXPECT_THROW(UseTemporary(c.path, &prototype, &pixels), std::runtime_error);
    } else {
      EXPECT_EQ(UseTemporary(c.path, &prototype, &pixels), c.status);
    }
    ASSERT_NE(pixels, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(pixels)) << "the pixels are freed";
#else
    EXPECT_LT(BytesInUse(), before + 640 * 480 * sizeof(float) / 2) << "the pixels are freed";
#endif
    (void)before;
  }
}

}  // namespace
