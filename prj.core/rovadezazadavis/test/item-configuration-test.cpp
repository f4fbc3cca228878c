// The visualizer's item set, marks, visibility table and image window from its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "item-fixtures.h"
#include "rovadezazadavis/async-ocv-visualizer.h"

namespace {

using item_test::parse;

// Builds the visualizer's items from a settings tree and checks them through their getters, the
// visibility table and a few small drawings. A test writes its keys into a Fixture first and then
// calls make, which constructs the visualizer and initializes its items in one go. Configured
// inherits the constructors and puts findItem in its public part, so that the lookup can be tested
// directly. The default set is compared with JSON rows read from disk, and the refusal cases check
// that the error names the offending key.
class Configured : public tro::AsyncOCVRovadezazadaVisualizer {
 public:
  using tro::AsyncOCVRovadezazadaVisualizer::AsyncOCVRovadezazadaVisualizer;
  using tro::AsyncOCVRovadezazadaVisualizer::findItem;
};

// The members depend on their order: root comes from tree and vis from root, so tree must be
// declared first. Keys set on vis after make has run come too late for the items it built.
struct Fixture {
  mxprops::PTree tree;
  mxprops::PTree::Ref root = tree.root("test");
  mxprops::PTree::Ref vis = root.getSubtree("core.visualizer");

  std::unique_ptr<Configured> make() {
    auto v = std::make_unique<Configured>(vis);
    v->initVisItems();
    v->initImgItems();
    return v;
  }
};

// Reads one JSON object per line and skips blank lines. An unset environment variable falls back
// to the current directory; a file that cannot be opened gives no rows, which the caller's size
// check reports.
std::vector<Json::Value> fixedItemTable() {
  const char* dir = std::getenv("TRO_TEST_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/test/fixed-items.jsonl");
  std::vector<Json::Value> rows;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(parse(line));
  return rows;
}

cv::Scalar colourOf(const Json::Value& v) { return item_test::colourOf(v); }

TEST(ItemConfiguration, DefaultsAreTheFixedItems) {
  Fixture f;
  const auto v = f.make();
  const auto table = fixedItemTable();
  // Must be fatal: with an empty table the loop below would check nothing and the test would pass.
  // The equal size of the item set, together with the lookups by name, then rules out extra items.
  ASSERT_EQ(table.size(), 35u);
  EXPECT_EQ(v->items().size(), 35u);
  EXPECT_TRUE(v->imgItems().empty());
  for (const Json::Value& row : table) {
    const std::string name = row["name"].asString();
    SCOPED_TRACE(name);
    const auto found = v->items().find(name);
    ASSERT_NE(found, v->items().end());
    const tro::Item& item = *found->second;
    EXPECT_EQ(item.isShownWithObject(), row["with"].asBool());
    EXPECT_EQ(item.isShownWithoutObject(), row["without"].asBool());
    EXPECT_EQ(item.isScalable(), row["scalable"].asBool());
    const std::string kind = row["kind"].asString();
    // Null for items without a colour of their own; it is checked further down, for the kinds
    // whose rows carry a colour and thickness.
    const auto* coloured = dynamic_cast<const tro::ColorItem*>(&item);
    if (kind == "text") {
      const auto* text = dynamic_cast<const tro::TextItem*>(&item);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->getOrigin(), item_test::pointOf(row["origin"]));
      EXPECT_EQ(text->getFontFace(), cv::FONT_HERSHEY_PLAIN);
      EXPECT_EQ(text->getFontScale(), row["fontScale"].asDouble());
      EXPECT_EQ(text->getTextColour(), colourOf(row["textColour"]));
      EXPECT_EQ(text->getTextThickness(), row["textThickness"].asInt());
      // Rows without a thickness expect 0. The bar's colour and ends are compared when the row has
      // a barStart.
      EXPECT_EQ(text->getThickness(), row.get("thickness", 0).asInt());
      if (row.isMember("barStart")) {
        EXPECT_EQ(text->getColour(), colourOf(row["colour"]));
        EXPECT_EQ(text->getBarStart(), item_test::pointOf(row["barStart"]));
        EXPECT_EQ(text->getBarEnd(), item_test::pointOf(row["barEnd"]));
      }
    } else if (kind == "rect") {
      ASSERT_NE(dynamic_cast<const tro::RectItem*>(&item), nullptr);
    } else if (kind == "hline") {
      ASSERT_NE(dynamic_cast<const tro::HLineItem*>(&item), nullptr);
    } else if (kind == "triangle") {
      const auto* triangle = dynamic_cast<const tro::PointDowItem*>(&item);
      ASSERT_NE(triangle, nullptr);
      EXPECT_EQ(triangle->getHalfWidth(), row["halfWidth"].asInt());
      EXPECT_EQ(triangle->getHeight(), row["height"].asInt());
    } else if (kind == "wheels") {
      ASSERT_NE(dynamic_cast<const tro::WheelsItem*>(&item), nullptr);
    } else if (kind == "shield") {
      const auto* shield = dynamic_cast<const tro::ShieldItem*>(&item);
      ASSERT_NE(shield, nullptr);
      EXPECT_EQ(shield->getLineWidth(), row["lineWidth"].asInt());
      EXPECT_EQ(shield->getHatchStep(), row["hatchStep"].asInt());
    } else {
      // A new kind in the table has to get its own branch here, or its rows fail.
      ADD_FAILURE() << "unknown kind " << kind;
    }
    if (kind == "rect" || kind == "hline" || kind == "triangle") {
      ASSERT_NE(coloured, nullptr);
      EXPECT_EQ(coloured->getColour(), colourOf(row["colour"]));
      EXPECT_EQ(coloured->getThickness(), row["thickness"].asInt());
    }
    // at throws for a missing name, so this asks for an explicit true in the table, not merely for
    // the absence of false.
    EXPECT_TRUE(v->props().visItems.at(name));
  }
  EXPECT_EQ(v->props().visItems.size(), 35u);
  EXPECT_EQ(v->props().scale, 0.75);
  EXPECT_EQ(v->props().shieldWindowScale, 2.0);
}

TEST(ItemConfiguration, VisibilityHidesOnlyItsItem) {
  Fixture f;
  f.vis.set("visibility.y-horizon", false);
  f.vis.set("scale", 0.5);
  const auto v = f.make();
  // The expected value is false for y-horizon and true for the other names, so a setting that
  // leaks to a second item fails under that item's name.
  for (const auto& [name, visible] : v->props().visItems) EXPECT_EQ(visible, name != "y-horizon") << name;
  EXPECT_EQ(v->props().scale, 0.5);
}

TEST(ItemConfiguration, MarksHiddenStillExist) {
  Fixture f;
  f.vis.set("mark-count", 3);
  f.vis.set("mark-1-x", 50);
  f.vis.set("mark-1-y", 60);
  // One key covers the whole group: all three marks get false in the table, yet stay in the item
  // set, 35 + 3 = 38.
  f.vis.set("visibility.marks", false);
  const auto v = f.make();
  EXPECT_EQ(v->items().size(), 38u);
  for (const char* name : {"mark-0", "mark-1", "mark-2"}) {
    ASSERT_EQ(v->items().count(name), 1u) << name;
    EXPECT_FALSE(v->props().visItems.at(name)) << name;
  }
  EXPECT_TRUE(v->props().visItems.at("y-horizon"));
  // A mark is the cross of the table, drawn from the first frame on.
  tro::CrossItem expected(true, true, true, cv::Scalar(0, 128, 128), 1, 10, 2);
  expected.update(parse(R"({"x":50,"y":60})"));
  cv::Mat a(480, 640, CV_8UC3, cv::Scalar::all(0)), b = a.clone();
  // Drawing the item directly passes by the visibility table, which is why a hidden mark still
  // leaves pixels here.
  v->items().at("mark-1")->draw(a, 0.75, false, 0, 0);
  expected.draw(b, 0.75, false, 0, 0);
  // Two blank pictures would also be equal, so the mark must have drawn something. countNonZero
  // takes a single channel, hence the reshape.
  EXPECT_GT(cv::countNonZero(a.reshape(1)), 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(ItemConfiguration, MarksWithoutCoordinatesSitAtZeroAndAreNotDrawn) {
  Fixture f;
  f.vis.set("mark-count", 2);
  // mark-0 gets x without y and mark-1 gets neither; the missing coordinates read as 0, giving
  // (40, 0) and (0, 0), and both marks stay undrawn.
  f.vis.set("mark-0-x", 40);
  const auto v = f.make();
  const auto* mark0 = dynamic_cast<const tro::CrossItem*>(v->items().at("mark-0").get());
  const auto* mark1 = dynamic_cast<const tro::CrossItem*>(v->items().at("mark-1").get());
  ASSERT_NE(mark0, nullptr);
  ASSERT_NE(mark1, nullptr);
  EXPECT_EQ(mark0->position(), cv::Point(40, 0));
  EXPECT_EQ(mark1->position(), cv::Point(0, 0));
  cv::Mat img(480, 640, CV_8UC3, cv::Scalar::all(0));
  v->items().at("mark-0")->draw(img, 1.0, true, 0, 0);
  v->items().at("mark-1")->draw(img, 1.0, true, 0, 0);
  EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
}

TEST(ItemConfiguration, ConfigurableTextsAndTriangle) {
  Fixture f;
  // The three texts share the settings but keep separate defaults: org.y is left out here, so the
  // first two must stay at 70 and 83 while the third is moved to 140 below.
  for (const std::string name : {"display-pass-info", "last-vehicle-wheels-info", "last-vehicle-height-info"}) {
    f.vis.set("items." + name + ".org.x", 33);
    f.vis.set("items." + name + ".font-scale", 1.5);
    f.vis.set("items." + name + ".font-color.g", 200);
    f.vis.set("items." + name + ".font-thickness", 2);
  }
  f.vis.set("items.last-vehicle-height-info.org.y", 140);
  f.vis.set("items.y-top-shield.thickness", 3);
  f.vis.set("items.y-top-shield.dx", 11);
  f.vis.set("items.y-top-shield.dy", 13);
  f.vis.set("items.shield-features.line-width", 2);
  const auto v = f.make();
  const std::vector<std::pair<std::string, int>> expectedY{
      {"display-pass-info", 70}, {"last-vehicle-wheels-info", 83}, {"last-vehicle-height-info", 140}};
  for (const auto& [name, y] : expectedY) {
    const auto* text = dynamic_cast<const tro::TextItem*>(v->items().at(name).get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getOrigin(), cv::Point(33, y)) << name;
    EXPECT_EQ(text->getFontScale(), 1.5);
    // Setting green alone leaves the other parts at their defaults, blue 0 and red 255 in BGR
    // order.
    EXPECT_EQ(text->getTextColour(), cv::Scalar(0, 200, 255, 0));
    EXPECT_EQ(text->getTextThickness(), 2);
  }
  const auto* triangle = dynamic_cast<const tro::PointDowItem*>(v->items().at("y-top-shield").get());
  ASSERT_NE(triangle, nullptr);
  EXPECT_EQ(triangle->getThickness(), 3);
  EXPECT_EQ(triangle->getHalfWidth(), 11);
  EXPECT_EQ(triangle->getHeight(), 13);
  EXPECT_EQ(dynamic_cast<const tro::ShieldItem*>(v->items().at("shield-features").get())->getLineWidth(), 2);
}

TEST(ItemConfiguration, ImageItemOnRequest) {
  Fixture f;
  // Without this key there is no image item at all, as the test of the defaults shows; for an
  // image item the visibility key also creates it.
  f.vis.set("visibility.xt-img", true);
  const auto v = f.make();
  ASSERT_EQ(v->imgItems().size(), 1u);
  const auto& item = v->imgItems().at("xt-img");
  EXPECT_EQ(item->getWindowName(), "xt-img");
  EXPECT_EQ(item->getScale(), 0.5);
  // The item exists from the start but holds no image until an update brings one.
  EXPECT_FALSE(item->isUpdated());
}

struct RefusedCase {
  const char* key;
  const char* value;
};

class ItemConfigurationRefuses : public testing::TestWithParam<RefusedCase> {};

// Values with which every later draw or render would fail.
TEST_P(ItemConfigurationRefuses, NamingTheKey) {
  Fixture f;
  f.vis.set(GetParam().key, std::string(GetParam().value));
  // Built without make, so that the constructor stays outside the try block: the refusal has to
  // come from initVisItems.
  Configured v(f.vis);
  try {
    v.initVisItems();
    ADD_FAILURE() << "accepted";
  } catch (const mxprops::PropsError& e) {
    // The path is the full one from below the root, so "scale" is reported as
    // "core.visualizer.scale". An exception of another type is not caught here and fails the test.
    EXPECT_EQ(e.path(), std::string("core.visualizer.") + GetParam().key);
  }
}

// Zero is refused for line widths and scales, but for font thickness the refused values start at
// -1. 1001 marks is one above the largest count accepted in a later test.
INSTANTIATE_TEST_SUITE_P(
    Values, ItemConfigurationRefuses,
    testing::Values(RefusedCase{"items.y-top-shield.thickness", "0"}, RefusedCase{"items.y-top-shield.thickness", "-1"},
                    RefusedCase{"items.shield-features.line-width", "0"},
                    RefusedCase{"items.display-pass-info.font-thickness", "-1"},
                    RefusedCase{"items.last-vehicle-height-info.font-thickness", "-2"}, RefusedCase{"scale", "0"},
                    RefusedCase{"scale", "-0.5"},
                    RefusedCase{"shield-window-scale", "0"}, RefusedCase{"mark-count", "1001"}));

// The tree reads no real number from "nan" or "inf": the default holds.
TEST(ItemConfiguration, NonNumbersGiveTheDefaultScales) {
  Fixture f;
  f.vis.set("scale", std::string("nan"));
  f.vis.set("shield-window-scale", std::string("inf"));
  const auto v = f.make();
  EXPECT_EQ(v->props().scale, 0.75);
  EXPECT_EQ(v->props().shieldWindowScale, 2.0);
}

// The accepted side of two limits from the refusal cases: font thickness 0, and 1000 marks, which
// with the 35 fixed items make 1035.
TEST(ItemConfiguration, ZeroFontThicknessAndManyMarksAreAccepted) {
  Fixture f;
  f.vis.set("items.display-pass-info.font-thickness", 0);
  f.vis.set("mark-count", 1000);
  const auto v = f.make();
  EXPECT_EQ(v->items().size(), 1035u);
}

}  // namespace

namespace {

// Updates find their item by name through a flat index: every item of the set, marks included and
// up to the most marks allowed, and nothing for a name of no item, however close to one.
TEST(ItemConfiguration, EveryItemFoundByItsName) {
  // No marks, a few, and the most allowed, so that the index is tried at both ends of its size.
  for (const int marks : {0, 3, 1000}) {
    SCOPED_TRACE(marks);
    Fixture f;
    f.vis.set("mark-count", marks);
    const auto v = f.make();
    ASSERT_EQ(v->items().size(), 35u + static_cast<size_t>(marks));
    // Comparing addresses shows that the lookup gives the very item the set holds, not another one
    // of the same kind.
    for (const auto& [name, item] : v->items()) EXPECT_EQ(v->findItem(name), item.get()) << name;
    // Near misses: cut or extended names, a leading space, other case. Marks are numbered from 0,
    // so even with 1000 of them mark-1000 does not exist, and xt-img would belong to the image
    // items.
    for (const char* name : {"", "y", "y-to", "y-top-", "y-top-shield-", " y-top", "Y-TOP", "xt-img",
                             "mark-", "mark-1000", "mark--1", "no-such-item"})
      EXPECT_EQ(v->findItem(name), nullptr) << name;
    // The explicit length keeps the null character in the name. A lookup that stopped at it would
    // see "y-top" and wrongly find a match.
    EXPECT_EQ(v->findItem(std::string("y-top\0", 6)), nullptr);
  }
}

}  // namespace
