// Item values, validity and the drawing rules that the reference comparison does not pin down.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "item-fixtures.h"

namespace {

using item_test::makeItem;
using item_test::parse;

// Checks what items do with their values: which ones they accept, what a missing or wrongly typed
// member does, and which pixels a draw then changes. The usual path is parse, makeItem or a direct
// constructor, update, then a draw on a black image whose non-zero bytes are counted or compared.
// The order matters, since a draw shows the last accepted update. The intersect tests at the end
// call the geometry function directly, without an item.
cv::Mat black(int rows = 480, int cols = 640) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(0)); }

// Draws once with an object and without offset. countNonZero takes a single channel, so reshape(1)
// turns the 640 BGR pixels of a row into 1920 plain values. An item drawn in pure black would
// count as nothing, so callers need a colour with a non-zero channel.
bool drawsAnything(const std::shared_ptr<tro::Item>& item, double scale, int rows = 480, int cols = 640) {
  cv::Mat img = black(rows, cols);
  item->draw(img, scale, true, 0, 0);
  return cv::countNonZero(img.reshape(1)) > 0;
}

// These descriptions are scalable and use non-black colours, so that the scale can move them
// across an image edge and drawsAnything can see them.
constexpr const char* kCross = R"({"kind":"cross","scalable":true,"colour":[0,128,128],"thickness":1,"arm":10,"gap":2})";
constexpr const char* kHLine = R"({"kind":"hline","scalable":true,"colour":[255,0,255],"thickness":1})";
constexpr const char* kVLine = R"({"kind":"vline","scalable":true,"colour":[255,0,255],"thickness":1})";
constexpr const char* kRect = R"({"kind":"rect","scalable":true,"colour":[0,0,128],"thickness":1})";
constexpr const char* kPolygon = R"({"kind":"polygon","scalable":true,"colour":[0,0,128],"thickness":1})";
constexpr const char* kTriangle =
    R"({"kind":"triangle","scalable":true,"colour":[0,0,192],"thickness":1,"halfWidth":8,"height":8})";

struct ValidityCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters, digits
  // and underscores.
  const char* name;
  const char* item;
  const char* value;
  double scale;
  bool drawn;
};

class ItemValidity : public testing::TestWithParam<ValidityCase> {};

// Builds a new item for each case, so no earlier valid value can be what is drawn.
TEST_P(ItemValidity, DrawsOnlyValidValues) {
  const ValidityCase& c = GetParam();
  const auto item = makeItem(parse(c.item));
  item->update(parse(c.value));
  EXPECT_EQ(drawsAnything(item, c.scale), c.drawn);
}

// Crosses and lines are valid strictly between 0 and the image size, after scaling: 319 * 2 = 638
// is inside 640 columns, 320 * 2 = 640 is not, and likewise 239 and 240 against 480 rows. Missing
// members read as 0, which puts the empty cross on the excluded edge. A polygon is dropped as a
// whole when one vertex is out. Rectangles and triangles are drawn without this test, hence true
// for a rectangle ending at (300 + 21) * 2 = 642 and for a triangle at y = 485.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ItemValidity,
    testing::Values(ValidityCase{"CrossAtZeroX", kCross, R"({"x":0,"y":40})", 1.0, false},
                    ValidityCase{"CrossAtOne", kCross, R"({"x":1,"y":1})", 1.0, true},
                    ValidityCase{"CrossScaledToCols", kCross, R"({"x":320,"y":40})", 2.0, false},
                    ValidityCase{"CrossScaledBelowCols", kCross, R"({"x":319,"y":40})", 2.0, true},
                    ValidityCase{"CrossMissingMembers", kCross, R"({})", 1.0, false},
                    ValidityCase{"HLineAtZero", kHLine, "0", 1.0, false},
                    ValidityCase{"HLineScaledToRows", kHLine, "240", 2.0, false},
                    ValidityCase{"HLineScaledBelowRows", kHLine, "239", 2.0, true},
                    ValidityCase{"VLineAtZero", kVLine, "0", 1.0, false},
                    ValidityCase{"VLineScaledToCols", kVLine, "320", 2.0, false},
                    ValidityCase{"VLineScaledBelowCols", kVLine, "319", 2.0, true},
                    ValidityCase{"RectAtZero", kRect, R"({"x":0,"y":0,"w":10,"h":10})", 1.0, true},
                    ValidityCase{"RectEndScaledToCols", kRect, R"({"x":300,"y":10,"w":20,"h":10})", 2.0, true},
                    ValidityCase{"RectEndBeyondCols", kRect, R"({"x":300,"y":10,"w":21,"h":10})", 2.0, true},
                    ValidityCase{"RectWithoutWidth", kRect, R"({"x":3,"y":10,"h":10})", 1.0, false},
                    ValidityCase{"TriangleAtOriginSkipsTheTest", kTriangle, R"({"x":0,"y":0})", 1.0, true},
                    ValidityCase{"TriangleOffImageRows", kTriangle, R"({"x":100,"y":485})", 1.0, true},
                    ValidityCase{"PolygonVertexScaledToCols", kPolygon, R"([{"x":10,"y":10},{"x":320,"y":10}])", 2.0,
                                 false},
                    ValidityCase{"PolygonVertexBelowCols", kPolygon, R"([{"x":10,"y":10},{"x":319,"y":10}])", 2.0, true},
                    ValidityCase{"PolygonEmpty", kPolygon, "[]", 1.0, false},
                    ValidityCase{"PolygonOneVertex", kPolygon, R"([{"x":91,"y":17}])", 1.0, true}),
    [](const testing::TestParamInfo<ValidityCase>& param) { return std::string(param.param.name); });

// The rectangle skips its validity test: a rectangle beyond the columns is still drawn where it
// reaches into the image, while its isValid says no.
TEST(ItemValidity, RectangleSkipsItsTest) {
  const auto item = makeItem(parse(kRect));
  item->update(parse(R"({"x":300,"y":10,"w":21,"h":10})"));
  cv::Mat img = black();
  item->draw(img, 2.0, true, 0, 0);
  // isValid takes just the image, so it is asked after the draw at scale 2.0. There the right edge
  // is at (300 + 21) * 2 = 642, beyond the 640 columns, while the unscaled 321 would lie inside.
  EXPECT_FALSE(item->isValid(img));
  EXPECT_GT(cv::countNonZero(img.reshape(1)), 0);
}

// An absent member is not an error: the rectangle keeps its x of 5 and gets zeros for the rest,
// and the cross gets x = 0.
TEST(ItemValues, MissingMembersReadAsZero) {
  auto rect = std::make_shared<tro::RectItem>(true, true, false, cv::Scalar(), 1);
  rect->update(parse(R"({"x":5})"));
  EXPECT_EQ(rect->getRect(), cv::Rect(5, 0, 0, 0));
  auto cross = std::make_shared<tro::CrossItem>(true, true, false, cv::Scalar(), 1, 10, 2);
  cross->update(parse(R"({"y":7})"));
  EXPECT_EQ(cross->position(), cv::Point(0, 7));
  auto text = std::make_shared<tro::TextItem>(true, true, cv::Point(1, 1), 1, 1.0, cv::Scalar(), 1, false);
  // Null is a proper update for a text: it becomes empty and the item counts as updated. This
  // differs from a DrawCase with a null value, where update is not called at all.
  text->update(Json::Value());
  EXPECT_EQ(text->getText(), "");
  EXPECT_TRUE(text->isUpdated());
}

// A throwing update must leave the item as it was, so the new value has to be read completely
// before it replaces the old one.
TEST(ItemValues, WrongTypeThrowsAndKeepsTheValue) {
  auto cross = std::make_shared<tro::CrossItem>(true, true, false, cv::Scalar(), 1, 10, 2);
  cross->update(parse(R"({"x":3,"y":4})"));
  // The y of 9 is valid on its own. Expecting (3, 4) afterwards shows that no part of the failed
  // update is taken over.
  EXPECT_THROW(cross->update(parse(R"({"x":"abc","y":9})")), Json::Exception);
  EXPECT_EQ(cross->position(), cv::Point(3, 4));
  auto rect = std::make_shared<tro::RectItem>(true, true, false, cv::Scalar(), 1);
  // An array has no named members, so reading x from it throws. As this is the first update, the
  // item must still count as not updated.
  EXPECT_THROW(rect->update(parse("[1,2]")), Json::Exception);
  EXPECT_FALSE(rect->isUpdated());
  auto wheels = std::make_shared<tro::WheelsItem>(true);
  wheels->update(parse(R"([{"type":1,"x":10,"y":10,"size":4}])"));
  EXPECT_THROW(wheels->update(parse(R"([{"type":[1]}])")), Json::Exception);
  EXPECT_EQ(wheels->getWheels().size(), 1u);
}

// A value that is not an array empties the vertices but does not touch the flag: it stays false
// before the first array and true after it.
TEST(ItemValues, PolygonNonArrayKeepsItsUpdatedFlag) {
  tro::PolygonItem polygon(true, true, false, cv::Scalar(), 1);
  polygon.update(parse(R"({"x":1,"y":2})"));
  EXPECT_FALSE(polygon.isUpdated());
  EXPECT_TRUE(polygon.getVertices().empty());
  // The second vertex has no x, which reads as 0.
  polygon.update(parse(R"([{"x":1,"y":2},{"y":5}])"));
  EXPECT_TRUE(polygon.isUpdated());
  ASSERT_EQ(polygon.getVertices().size(), 2u);
  EXPECT_EQ(polygon.getVertices()[1].x, 0);
  EXPECT_EQ(polygon.getVertices()[1].y, 5);
  polygon.update(parse("7"));
  EXPECT_TRUE(polygon.isUpdated());
  EXPECT_TRUE(polygon.getVertices().empty());
}

// Here a non-array value still counts as an update, in contrast to the polygon, and replaces the
// earlier wheel with an empty list.
TEST(ItemValues, WheelsNonArrayGivesAnEmptyUpdatedList) {
  tro::WheelsItem wheels(true);
  wheels.update(parse(R"([{"type":1,"x":10,"y":10,"size":4}])"));
  wheels.update(parse(R"({"type":1})"));
  EXPECT_TRUE(wheels.isUpdated());
  EXPECT_TRUE(wheels.getWheels().empty());
  // The constructor takes no visibility flags, so these two are fixed by the class: shown with an
  // object, hidden without.
  EXPECT_TRUE(wheels.isShownWithObject());
  EXPECT_FALSE(wheels.isShownWithoutObject());
}

// The first wheel carries every member and the second leaves out id, realSize, rejected and the
// whole vjInstanceId object, which must give zeros and false instead of an exception.
TEST(ItemValues, WheelObjectWithAndWithoutInstance) {
  tro::WheelsItem wheels(true);
  wheels.update(parse(R"([
      {"type":3,"x":10,"y":11,"size":40,"score":0.5,"id":7,"realSize":0.62,"rejected":true,
       "vjInstanceId":{"cascadeId":2,"cascadeScaleId":5,"groupId":9}},
      {"type":4,"x":1,"y":2,"size":3,"score":1.5}])"));
  ASSERT_EQ(wheels.getWheels().size(), 2u);
  const tro::Wheel& a = wheels.getWheels()[0];
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 11);
  EXPECT_EQ(a.size, 40);
  EXPECT_EQ(a.score, 0.5);
  EXPECT_EQ(a.id, 7);
  // 0.62 has no exact binary form, so this equality would fail if the value passed through a float
  // on its way.
  EXPECT_EQ(a.realSize, 0.62);
  EXPECT_TRUE(a.rejected);
  EXPECT_EQ(a.cascadeId, 2);
  EXPECT_EQ(a.cascadeScaleId, 5);
  EXPECT_EQ(a.groupId, 9);
  const tro::Wheel& b = wheels.getWheels()[1];
  EXPECT_EQ(b.id, 0);
  EXPECT_EQ(b.realSize, 0.0);
  EXPECT_FALSE(b.rejected);
  EXPECT_EQ(b.cascadeId, 0);
  EXPECT_EQ(b.cascadeScaleId, 0);
  EXPECT_EQ(b.groupId, 0);
}

TEST(ItemDrawing, WheelColoursByType) {
  // Colours are in BGR order, so type 0 is red and type 1 blue. Types 9 and -1 lie outside 0 to 8
  // and share one colour.
  const std::vector<std::pair<int, cv::Scalar>> table{
      {0, {0, 0, 255}},    {1, {255, 0, 0}},     {2, {0, 128, 128}}, {3, {0, 128, 255}},
      {4, {255, 0, 255}},  {5, {0, 255, 0}},     {6, {128, 128, 255}}, {7, {0, 160, 0}},
      {8, {255, 64, 128}}, {9, {64, 255, 128}},  {-1, {64, 255, 128}}};
  for (const auto& [type, colour] : table) {
    tro::Wheel wheel;
    wheel.type = type;
    EXPECT_EQ(tro::getColorForWheel(wheel), colour) << type;
  }
}

TEST(ItemDrawing, RejectedWheelGetsAnX) {
  tro::WheelsItem wheels(false);
  wheels.update(parse(R"([{"type":0,"x":100,"y":100,"size":41,"rejected":true}])"));
  cv::Mat img = black();
  wheels.draw(img, 1.0, true, 0, 0);
  // The square spans 80..120 (C's division of 41 by 2), its diagonals cross at its centre.
  EXPECT_EQ(img.at<cv::Vec3b>(80, 80), cv::Vec3b(0, 0, 255));
  // The centre is off the square's outline, so its colour comes from the X.
  EXPECT_EQ(img.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(img.at<cv::Vec3b>(80, 120), cv::Vec3b(0, 0, 255));
  // Row 90, column 95 is inside the square but on neither diagonal. It must stay black, which
  // shows that the square is not filled.
  EXPECT_EQ(img.at<cv::Vec3b>(90, 95), cv::Vec3b(0, 0, 0));
}

TEST(ItemDrawing, SignalTextCountsFromTheRightEdge) {
  tro::TextItem text(true, true, {-70, 30}, cv::FONT_HERSHEY_PLAIN, 1.2, {0, 0, 255}, 1, false);
  text.update("0.5");
  cv::Mat img = black();
  text.draw(img, 1.0, true, 0, 0);
  cv::Mat expected = black();
  // The negative x of -70 counts from the right edge: 640 - 70 = 570. Drawing the text there
  // directly gives the expected image, glyph for glyph.
  cv::putText(expected, "0.5", {570, 30}, cv::FONT_HERSHEY_PLAIN, 1.2, {0, 0, 255}, 1, cv::LINE_8, false);
  EXPECT_EQ(cv::norm(img, expected, cv::NORM_INF), 0.0);
}

TEST(ItemDrawing, EmptyTextDrawsNoBar) {
  tro::TextItem text(true, true, {-70, 30}, cv::FONT_HERSHEY_PLAIN, 1.2, {0, 0, 255}, 1, false, {0, 0, 64}, 20,
                     {-70, 23}, {-20, 23});
  text.update("");
  // The text lives on the stack, so the shared pointer gets a deleter that does nothing. The bar's
  // colour has a channel of 64 and would be counted if it were drawn.
  EXPECT_FALSE(drawsAnything(std::shared_ptr<tro::Item>(&text, [](tro::Item*) {}), 1.0));
}

// The shield window draws its three items with its origin as offset, every render: the offset
// must not accumulate.
TEST(ItemDrawing, ShieldWindowItemsLandOnTheSamePixels) {
  for (const char* description : {kTriangle, kRect, kHLine}) {
    const auto once = makeItem(parse(description));
    const auto thrice = makeItem(parse(description));
    // A line takes a bare number, the other two an object. The triangle ignores w and h, so one
    // value serves both.
    const Json::Value value = std::string(description) == kHLine ? parse("150") : parse(R"({"x":160,"y":150,"w":30,"h":20})");
    once->update(value);
    thrice->update(value);
    cv::Mat a = black(), b = black();
    once->draw(a, 2.0, true, 37, 60);
    // All three draws go into one image, so an offset that grew from draw to draw would leave
    // extra pixels that a does not have.
    for (int i = 0; i < 3; ++i) thrice->draw(b, 2.0, true, 37, 60);
    // Without this, two blank images would pass the comparison below.
    EXPECT_GT(cv::countNonZero(a.reshape(1)), 0) << description;
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << description;
  }
}

// Coordinates far off the image neither overflow nor draw.
TEST(ItemDrawing, HugeCoordinatesAreHeld) {
  const auto rect = makeItem(parse(kRect));
  // Both doubling x and adding w to it exceed the range of int, so the arithmetic has to be held
  // within range before OpenCV gets the coordinates.
  rect->update(parse(R"({"x":2147483000,"y":-2147483000,"w":2147483647,"h":5})"));
  EXPECT_FALSE(drawsAnything(rect, 2.0));
  const auto triangle = makeItem(parse(kTriangle));
  triangle->update(parse(R"({"x":-2147483648,"y":2147483647})"));
  cv::Mat img = black();
  // The lowest int is written as a difference because 2147483648 does not fit an int before the
  // minus sign applies. Position and offset sit at opposite limits on both axes.
  triangle->draw(img, 1.0, true, 2147483647, -2147483647 - 1);
  EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
}

TEST(Intersect, ParallelLinesLeaveTheOutputAlone) {
  ruvo::TPoint<int> out{42, 43};
  // Both directions are (10, 10). The values 42 and 43 are markers: finding them afterwards proves
  // that nothing was written.
  EXPECT_FALSE(tro::intersect(out, {0, 0}, {10, 10}, {0, 5}, {10, 15}));
  EXPECT_EQ(out.x, 42);
  EXPECT_EQ(out.y, 43);
}

TEST(Intersect, NegativeCoordinatesRoundToMinusOne) {
  // The line through (-1, -7) and (2, 23) meets y = 0 at x = -0.3: -1, not 0.
  ruvo::TPoint<int> out{5, 5};
  // The line rises 30 over 3, so from y = -7 it needs 0.7 in x to reach 0, which gives -1 + 0.7 =
  // -0.3. Rounding is downwards, where a plain integer conversion would cut to 0.
  EXPECT_TRUE(tro::intersect(out, {-10, 0}, {10, 0}, {-1, -7}, {2, 23}));
  EXPECT_EQ(out.x, -1);
  EXPECT_EQ(out.y, 0);
}

// The first two points bound a segment and the last two give an unbounded line. Meeting the
// segment exactly at either end, x = 10 or x = 0, counts as a hit, and one pixel further does not.
TEST(Intersect, EndpointsCountWithinTheTolerance) {
  ruvo::TPoint<int> out;
  EXPECT_TRUE(tro::intersect(out, {0, 0}, {10, 0}, {10, -5}, {10, 5}));
  EXPECT_EQ(out.x, 10);
  EXPECT_TRUE(tro::intersect(out, {0, 0}, {10, 0}, {0, -5}, {0, 5}));
  EXPECT_EQ(out.x, 0);
  EXPECT_FALSE(tro::intersect(out, {0, 0}, {10, 0}, {11, -5}, {11, 5}));
  EXPECT_EQ(out.x, 11);  // written although outside the segment
}

}  // namespace
