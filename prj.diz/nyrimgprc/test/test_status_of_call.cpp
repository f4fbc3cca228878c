// StatusOfCall, the exception-to-status conversion at the flat and thread boundaries: the body's
// own status passes unchanged, allocation failures become NO_MEMORY and anything else
// INTERNAL_ERROR, and nothing escapes.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "nyrimgprc/status-of-call.h"

namespace {

using nyrimgprc::StatusOfCall;

TEST(StatusOfCall, PassesTheBodysStatus) {
  for (const int status : {0, 7, int{BAD_ARGS}, int{NOT_IMPLEMENTED}, -129})
    EXPECT_EQ(StatusOfCall([status] { return status; }), status);
}

TEST(StatusOfCall, TurnsEveryExceptionIntoAStatus) {
  static_assert(noexcept(StatusOfCall([]() -> int { throw std::runtime_error("x"); })));
  EXPECT_EQ(StatusOfCall([]() -> int { throw std::bad_alloc(); }), NO_MEMORY);
  // What a container throws when asked for more than it can ever hold.
  EXPECT_EQ(StatusOfCall([]() -> int {
              std::vector<int> v;
              v.reserve(v.max_size() + 1);
              return 0;
            }),
            NO_MEMORY);
  EXPECT_EQ(StatusOfCall([]() -> int { throw std::out_of_range("index"); }), INTERNAL_ERROR);
  EXPECT_EQ(StatusOfCall([]() -> int { throw std::string("not an exception class"); }), INTERNAL_ERROR);
}

}  // namespace
