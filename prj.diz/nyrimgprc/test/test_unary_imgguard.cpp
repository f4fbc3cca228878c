// imgGuard releases the pixels of the header it holds when it goes out of scope, on every
// return path; the leak checker of the sanitizer build sees any that stay. A guard of a header
// without pixels only clears it.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "nyrimgprc/imgguard.h"

namespace {

static_assert(std::has_virtual_destructor_v<imgGuard>);
static_assert(!std::is_copy_constructible_v<imgGuard> && !std::is_copy_assignable_v<imgGuard>);

// Allocates a temporary, hands it to a guard and leaves early or late.
int UseTemporary(bool leave_early) {
  DizImg temporary{};
  if (const int status = NewDizImagePrototype(&temporary, 640, 480, 3, TYP_REAL32); status != 0) return status;
  const imgGuard guard(temporary);
  if (leave_early) return 1;
  temporary.data[0] = 1;
  return 2;
}

TEST(ImgGuard, ReleasesOnEveryReturnPath) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(UseTemporary(true), 1);
    EXPECT_EQ(UseTemporary(false), 2);
  }
}

TEST(ImgGuard, EmptyHeadersAndTheDeletingDestructor) {
  { const imgGuard empty(DizImg{}); }
  DizImg image{};
  ASSERT_EQ(NewDizImagePrototype(&image, 16, 16, 1, TYP_UINT8), 0);
  const auto owned = std::make_unique<imgGuard>(image);
  EXPECT_NE(owned, nullptr);
}

}  // namespace
