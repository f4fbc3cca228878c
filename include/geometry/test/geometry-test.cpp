// The three geometry families are one set of types: a value made under one family's name is the
// other families' value without a conversion, and every template keeps its member order, so
// aggregate initialisation reads the same everywhere.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(std::is_same_v<ruvo::TPoint<int>, qx::pnt2<int>>);
static_assert(std::is_same_v<ruvo::TPoint<double>, vesko::Point<double>>);
static_assert(std::is_same_v<ruvo::TRect<int>, qx::rect2<int>>);
static_assert(std::is_same_v<ruvo::TRect<double>, vesko::Rect<double>>);
static_assert(std::is_same_v<qx::size2<int>, tro::geom::Size<int>>);
static_assert(std::is_same_v<qx::quad2<double>, tro::geom::Quad<double>>);
static_assert(std::is_same_v<qx::bnd2<float>, tro::geom::Band<float>>);

// Plain values, laid out as their members.
static_assert(std::is_trivially_copyable_v<tro::geom::Rect<int>> && std::is_standard_layout_v<tro::geom::Rect<int>>);
static_assert(sizeof(tro::geom::Rect<int>) == 4 * sizeof(int));
static_assert(sizeof(tro::geom::Quad<double>) == 8 * sizeof(double));

// Takes the object-detection name, is handed the image helpers' one.
int Area(const vesko::Rect<int>& r) { return r.width * r.height; }

TEST(GeometryFamilies, ValuesPassBetweenFamiliesUnconverted) {
  const ruvo::TRect<int> helperRect{1, 2, 30, 40};
  EXPECT_EQ(Area(helperRect), 1200);
  const qx::rect2<int> utilityRect = helperRect;
  EXPECT_EQ(utilityRect.x, 1);
  EXPECT_EQ(utilityRect.y, 2);
  EXPECT_EQ(utilityRect.width, 30);
  EXPECT_EQ(utilityRect.height, 40);
  EXPECT_EQ(utilityRect, (vesko::Rect<int>{1, 2, 30, 40}));
  EXPECT_NE(utilityRect, (vesko::Rect<int>{1, 2, 40, 30}));
}

TEST(GeometryFamilies, MembersInTheirDeclaredOrder) {
  const qx::bnd2<double> band{{1.0, 2.0}, {3.0, 4.0}, 5.0};
  EXPECT_EQ(band.start, (ruvo::TPoint<double>{1.0, 2.0}));
  EXPECT_EQ(band.end, (vesko::Point<double>{3.0, 4.0}));
  EXPECT_EQ(band.width, 5.0);
  const qx::quad2<int> quad{{{0, 0}, {4, 0}, {4, 3}, {0, 3}}};
  EXPECT_EQ(quad.corners[2], (qx::pnt2<int>{4, 3}));
  const qx::size2<int> size{640, 480};
  EXPECT_EQ(size.width, 640);
  EXPECT_EQ(size.height, 480);
  // Value-initialised members: a default value is all zeros.
  EXPECT_EQ(tro::geom::Rect<int>{}, (ruvo::TRect<int>{0, 0, 0, 0}));
}

}  // namespace
