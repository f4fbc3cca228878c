// JSON forms of rectangles and intervals, and the area order of rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-parser.h"
#include "object-detection/rect.h"

namespace {

using vesko::Interval;
using vesko::Rect;

template <class T>
std::string WriteRect(const Rect<T>& rect) {
  std::ostringstream out;
  {
    // The inner scope destroys the emitter before out.str() is read, so anything it writes up to
    // its destructor is part of the result.
    qx::yajl::Emitter emitter(out, false, true);
    EXPECT_EQ(vesko::rectToData(emitter, rect), 0);
  }
  return out.str();
}

template <class T>
std::string WriteInterval(const Interval<T>& interval) {
  std::ostringstream out;
  {
    qx::yajl::Emitter emitter(out, false, true);
    EXPECT_EQ(vesko::intervalToData(emitter, interval), 0);
  }
  return out.str();
}

// The message of the error that reading text as T raises, or "" when it reads.
template <class T>
std::string RectError(const std::string& text) {
  // Just std::invalid_argument is turned into text. Another exception type escapes and fails the
  // test that called this.
  qx::yajl::Parser parser(text, "m");
  try {
    vesko::dataToRect<T>(parser.GetRoot());
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(RectForms, ReadsAnyKeyOrderAndWritesXYWidthHeight) {
  qx::yajl::Parser parser(R"({"height": 4, "x": 1, "width": 3, "y": 2})", "");
  const Rect<int> rect = vesko::dataToRect<int>(parser.GetRoot());
  EXPECT_EQ(rect, (Rect<int>{1, 2, 3, 4}));
  EXPECT_EQ(WriteRect(rect), R"({"x":1,"y":2,"width":3,"height":4})");
}

TEST(RectForms, RealRectanglesTakeIntegersAndFractions) {
  qx::yajl::Parser parser(R"({"x": 1, "y": 2.5, "width": 3.5, "height": 4})", "");
  EXPECT_EQ(vesko::dataToRect<double>(parser.GetRoot()), (Rect<double>{1.0, 2.5, 3.5, 4.0}));
  // Whole values keep a ".0" when written from a real rectangle, although they may be read from
  // plain integers such as the 1 and 4 above.
  EXPECT_EQ(WriteRect(Rect<double>{1.0, 2.5, 3.5, 4.0}), R"({"x":1.0,"y":2.5,"width":3.5,"height":4.0})");
}

// One malformed rectangle, together with the key that has to appear in square brackets in the
// error message.
struct BadRect {
  const char* text;
  const char* key;  // the key the error names
};

class RectErrors : public testing::TestWithParam<BadRect> {};

// The cases fix the reading order as height, width, y, x: with all four values bad the error names
// height, and as the later keys are made good it moves to width, then y, then x. Changing the
// order in which dataToRect reads would change these messages.
TEST_P(RectErrors, NameTheFirstBadKeyInReadingOrder) {
  const std::string message = RectError<int>(GetParam().text);
  // An empty message means the text was read without an error, so there is nothing to search.
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.find(std::string("[") + GetParam().key + "]"), std::string::npos) << message;
}

// Besides wrong types, the cases cover a fraction for an integer, a missing key, and the values
// one past each end of the 32-bit range: 2147483648 and -2147483649.
INSTANTIATE_TEST_SUITE_P(
    Cases, RectErrors,
    testing::Values(BadRect{R"({"x": 1, "y": 2, "width": 3.5, "height": 4})", "width"},
                    BadRect{R"({"x": "a", "y": "b", "width": "c", "height": "d"})", "height"},
                    BadRect{R"({"x": "a", "y": "b", "width": "c", "height": 4})", "width"},
                    BadRect{R"({"x": "a", "y": "b", "width": 3, "height": 4})", "y"},
                    BadRect{R"({"x": "a", "y": 2, "width": 3, "height": 4})", "x"},
                    BadRect{R"({"y": 2, "width": 3, "height": 4})", "x"},
                    BadRect{R"({"x": 1, "y": 2, "width": 3, "height": 2147483648})", "height"},
                    BadRect{R"({"x": -2147483649, "y": 2, "width": 3, "height": 4})", "x"}));

TEST(RectForms, AbsentNodeIsTheLookupError) {
  qx::yajl::Parser parser(R"({"a": 1})", "");
  EXPECT_THROW(vesko::dataToRect<int>(parser.GetRoot()["missing"]), std::invalid_argument);
}

// The ends of the range are accepted, and so are a zero width and a height of -1: reading checks
// that a number fits, not that the rectangle makes sense.
TEST(RectForms, Int32BoundsRead) {
  qx::yajl::Parser parser(R"({"x": -2147483648, "y": 2147483647, "width": 0, "height": -1})", "");
  EXPECT_EQ(vesko::dataToRect<int>(parser.GetRoot()), (Rect<int>{INT_MIN, INT_MAX, 0, -1}));
}

// A min above max is kept as it stands, so code that needs an ordered interval has to check for
// itself.
TEST(IntervalForms, ReadWithoutRelatingTheValues) {
  qx::yajl::Parser parser(R"({"min": 5, "max": 2})", "");
  EXPECT_EQ(vesko::dataToInterval<int>(parser.GetRoot()), (Interval<int>{5, 2}));
  EXPECT_EQ(WriteInterval(Interval<int>{5, 2}), R"({"min":5,"max":2})");
  EXPECT_EQ(WriteInterval(Interval<double>{0.5, 2.0}), R"({"min":0.5,"max":2.0})");
}

// Both values are bad, so the key named in the error reveals which one is read first.
TEST(IntervalForms, MaxIsReadBeforeMin) {
  qx::yajl::Parser parser(R"({"min": "a", "max": "b"})", "");
  try {
    vesko::dataToInterval<int>(parser.GetRoot());
    // Without this line a read that raised nothing would pass unnoticed.
    FAIL() << "read";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("[max]"), std::string::npos) << error.what();
  }
}

// The areas are 16, 16 and 18. Equal areas compare false in both directions, as a sort comparator
// requires, and position plays no part.
TEST(RectOrder, ComparesAreas) {
  const Rect<int> a{0, 0, 2, 8};
  const Rect<int> b{5, 5, 4, 4};
  const Rect<int> c{-1, -1, 3, 6};
  EXPECT_FALSE(vesko::compareRectsGreater(a, b));
  EXPECT_FALSE(vesko::compareRectsGreater(b, a));
  EXPECT_TRUE(vesko::compareRectsGreater(c, a));
  EXPECT_TRUE(vesko::compareRectsGreater(c, b));
  std::vector<Rect<int>> sorted = {a, c, b};
  // A stable sort keeps a before b, as their areas tie, so exactly one result is correct: c, a, b.
  std::stable_sort(sorted.begin(), sorted.end(), vesko::compareRectsGreater<int>);
  EXPECT_EQ(sorted, (std::vector<Rect<int>>{c, a, b}));
  EXPECT_TRUE(vesko::compareRectsGreater(Rect<double>{0, 0, 3, 6}, Rect<double>{0, 0, 4, 4}));
}

TEST(RectOrder, LargeIntegerAreasDoNotWrap) {
  // 65536 x 65536 would wrap to 0 in 32 bits.
  EXPECT_TRUE(vesko::compareRectsGreater(Rect<int>{0, 0, 65536, 65536}, Rect<int>{0, 0, 2, 2}));
  // This is the direction that catches a wrap: with the large area reduced to 0, 4 > 0 would
  // wrongly come out true.
  EXPECT_FALSE(vesko::compareRectsGreater(Rect<int>{0, 0, 2, 2}, Rect<int>{0, 0, 65536, 65536}));
}

}  // namespace
