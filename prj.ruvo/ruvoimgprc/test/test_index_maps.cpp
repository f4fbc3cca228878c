// Index maps: the offset tables against their layouts, the remaps against a per-pixel model,
// and the inverse against a literal model of its ring search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nyrimgprc/remap.h"
#include "ruvoimgprc/index-maps.h"
#include "test-support/image.h"
#include "test-support/line-lengths.h"
#include "test-support/page-faults.h"

namespace {

using tro_test::Layout;
using tro_test::TestImage;

using Position = std::pair<int, int>;
// Tables hold signed 32-bit offsets, so the sentinel is cast once here to compare with them
// directly.
constexpr int32_t kSentinel = static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL);

// An index map has two int32 channels, the source column in channel 0 and the source row in
// channel 1. The layout changes only how the rows are stored, not what the entries mean.
TestImage MapImage(int w, int h, const Layout& layout = {}) { return TestImage(w, h, 2, TYP_INT32, layout); }

void SetEntry(TestImage& map, int x, int y, Position p) {
  map.Put<int32_t>(x, y, 0, p.first);
  map.Put<int32_t>(x, y, 1, p.second);
}
Position EntryOf(const TestImage& map, int x, int y) { return {map.Get<int32_t>(x, y, 0), map.Get<int32_t>(x, y, 1)}; }

// Takes the entries row by row, entry (x, y) at index y * w + x. The list must hold at least w * h
// of them; nothing here checks that.
TestImage MapOf(int w, int h, const std::vector<Position>& entries) {
  TestImage map = MapImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetEntry(map, x, y, entries[static_cast<size_t>(y * w + x)]);
  return map;
}

// Reads through coordinates, so maps stored with different row gaps or row directions give
// comparable lists.
std::vector<Position> EntriesOf(const TestImage& map) {
  std::vector<Position> out;
  for (int y = 0; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x) out.push_back(EntryOf(map, x, y));
  return out;
}

std::vector<int32_t> OffsetsOf(const TestImage& table) {
  std::vector<int32_t> out;
  for (int y = 0; y < table.height(); ++y)
    for (int x = 0; x < table.width(); ++x) out.push_back(table.Get<int32_t>(x, y, 0));
  return out;
}

// A prototype header with no pixels.
DizImg Proto(int w, int h, int channels, int type, int stride) { return DizImg{w, h, stride, channels, type, 0, nullptr, nullptr}; }

// EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand in
// a function that returns one.
TestImage IdentityMap(int w, int h) {
  TestImage map = MapImage(w, h);
  EXPECT_EQ(ruvo::FillIdentityIndexMap(map.get()), 0);
  return map;
}

// An offset is y * stride + x * bytes per pixel. The stride is 8 although a row has 4 bytes, so
// row 2 starts at 16, not at 8. The prototype has no pixels: the conversions need just its
// description.
TEST(IndexMaps, IdentityMapAgainstAStrideOfEightGivesRowOffsets) {
  TestImage map = IdentityMap(4, 3);
  const DizImg proto = Proto(4, 3, 1, TYP_UINT8, 8);
  const std::vector<int32_t> expected = {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19};
  TestImage gt(4, 3, 1, TYP_INT32), fgt(4, 3, 1, TYP_INT32);
  ASSERT_EQ(ruvo::IndexMap2GeneralTransform(gt.get(), map.get(), &proto), 0);
  ASSERT_EQ(ruvo::IndexMap2FastGeneralTransform(fgt.get(), map.get(), &proto, 0, 0), 0);
  EXPECT_EQ(OffsetsOf(gt), expected);
  EXPECT_EQ(OffsetsOf(fgt), expected);
}

// `entry` is the one map entry converted, and `general` and `fast` are the byte offsets the two
// conversions must give. They differ when the entry lies outside the prototype: the general table
// then stores the sentinel, the fast one the offset of `defaultPixel`.
struct OffsetCase {
  std::string name;
  DizImg proto;
  Position entry;
  Position defaultPixel;
  int32_t general, fast;
};

// The expected offsets by hand: (4, 1) with three 16-bit channels is 1 * 32 + 4 * 6 = 56; (2, 2)
// in bottom-up rows of 32-bit reals is 2 * -20 + 2 * 4 = -32; the default pixel (2, 1) is 8 + 2 =
// 10. Negative offsets are ordinary values for bottom-up images, so a negative number alone does
// not mean a hole.
TEST(IndexMaps, PositionsOutsideThePrototypeTakeTheSentinelOrTheDefaultOffset) {
  const OffsetCase cases[] = {
      {"column past the width", Proto(5, 2, 1, TYP_UINT8, 8), {5, 0}, {2, 1}, kSentinel, 10},
      {"negative row", Proto(5, 2, 1, TYP_UINT8, 8), {1, -1}, {0, 0}, kSentinel, 0},
      {"inside, three 16-bit channels", Proto(5, 2, 3, TYP_UINT16, 32), {4, 1}, {1, 0}, 56, 56},
      {"inside, bottom-up rows", Proto(5, 3, 1, TYP_REAL32, -20), {2, 2}, {0, 1}, -32, -32},
      {"outside, bottom-up rows", Proto(5, 3, 1, TYP_REAL32, -20), {0, 3}, {0, 1}, kSentinel, -20},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage map = MapOf(1, 1, {c.entry});
    TestImage gt(1, 1, 1, TYP_INT32), fgt(1, 1, 1, TYP_INT32);
    ASSERT_EQ(ruvo::IndexMap2GeneralTransform(gt.get(), map.get(), &c.proto), 0);
    ASSERT_EQ(ruvo::IndexMap2FastGeneralTransform(fgt.get(), map.get(), &c.proto, c.defaultPixel.first,
                                                  c.defaultPixel.second),
              0);
    EXPECT_EQ(gt.Get<int32_t>(0, 0, 0), c.general);
    EXPECT_EQ(fgt.Get<int32_t>(0, 0, 0), c.fast);
  }
}

// `status` is what both conversions must answer, except that the general one is not asked when the
// default pixel is what is wrong.
struct RefusalCase {
  std::string name;
  DizImg proto;
  Position defaultPixel;
  int tableChannels, tableType, tableWidth;
  int status;
};

// The map holds just (0, 0) and (1, 0), whose offsets are small, so the two range cases show that
// the limits are judged from the whole prototype and not from the entries in use. With a stride of
// 2^30 row 2 starts at 2^31, one more than an int32 can hold. A row of 5 bytes cannot fit a stride
// of 4.
TEST(IndexMaps, ConversionsRefuseWhatTheyCannotServe) {
  const RefusalCase cases[] = {
      {"default pixel (5, 0) of a 5-wide prototype", Proto(5, 1, 1, TYP_UINT8, 8), {5, 0}, 1, TYP_INT32, 2, -1},
      {"default pixel above the prototype", Proto(5, 1, 1, TYP_UINT8, 8), {0, -1}, 1, TYP_INT32, 2, -1},
      {"two-channel table", Proto(5, 1, 1, TYP_UINT8, 8), {0, 0}, 2, TYP_INT32, 2, -1},
      {"real table", Proto(5, 1, 1, TYP_UINT8, 8), {0, 0}, 1, TYP_REAL32, 2, -3},
      {"table of another width", Proto(5, 1, 1, TYP_UINT8, 8), {0, 0}, 1, TYP_INT32, 3, -1},
      {"one-bit prototype", Proto(5, 1, 1, TYP_UINT1, 8), {0, 0}, 1, TYP_INT32, 2, -3},
      {"invalid element type", Proto(5, 1, 1, 12, 8), {0, 0}, 1, TYP_INT32, 2, -3},
      {"rows closer than a row is long", Proto(5, 2, 1, TYP_UINT8, 4), {0, 0}, 1, TYP_INT32, 2, -1},
      {"offsets beyond 32 bits", Proto(5, 3, 1, TYP_UINT8, 1 << 30), {0, 0}, 1, TYP_INT32, 2, -1},
      {"offsets reaching the sentinel", Proto(5, 3, 1, TYP_UINT8, -(1 << 29) - 8), {0, 0}, 1, TYP_INT32, 2, -1},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage map = IdentityMap(2, 1);
    TestImage table(c.tableWidth, 1, c.tableChannels, c.tableType);
    // Compared after the calls: a refused conversion must leave the table as it was, with no
    // partly written rows.
    const std::vector<uint8_t> before = table.Snapshot();
    EXPECT_EQ(ruvo::IndexMap2FastGeneralTransform(table.get(), map.get(), &c.proto, c.defaultPixel.first,
                                                  c.defaultPixel.second),
              c.status);
    // The general conversion takes no default pixel and would accept these prototypes, so the
    // cases that fail on that pixel are left out. The 5 is the width of each prototype in the
    // table above; a case with another width needs this condition changed too.
    if (c.defaultPixel.first < 5 && c.defaultPixel.second >= 0) {
      EXPECT_EQ(ruvo::IndexMap2GeneralTransform(table.get(), map.get(), &c.proto), c.status);
    }
    EXPECT_EQ(table.Snapshot(), before);
  }
  TestImage oneChannelMap(2, 1, 1, TYP_INT32);
  TestImage table(2, 1, 1, TYP_INT32);
  const DizImg proto = Proto(5, 1, 1, TYP_UINT8, 8);
  EXPECT_EQ(ruvo::IndexMap2GeneralTransform(table.get(), oneChannelMap.get(), &proto), -1);
  EXPECT_EQ(ruvo::FillIdentityIndexMap(oneChannelMap.get()), -1);
  EXPECT_EQ(ruvo::FillIdentityIndexMap(nullptr), -1);
}

// Converts a map to offsets and back. Positions inside the prototype return unchanged, whatever
// the pixel size or the sign of the stride. Positions outside collapse to the sentinel and return
// as (-1, -1), so (6, 2) for a 6-wide prototype loses its original value.
TEST(IndexMaps, GeneralTransformGoesBackToTheIndexMap) {
  struct Case {
    int channels, type, stride;
  };
  // A stride of 8 leaves 2 bytes after the 6 of a row, 48 leaves 12 after 36, and -96 is exactly 6
  // pixels of 16 bytes stored bottom-up, so division by the stride is tried with and without
  // padding.
  for (const Case& c : {Case{1, TYP_UINT8, 8}, Case{3, TYP_UINT16, 48}, Case{2, TYP_REAL64, -96}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, type " << c.type << ", stride " << c.stride);
    const DizImg proto = Proto(6, 4, c.channels, c.type, c.stride);
    TestImage map = MapImage(6, 4);
    std::mt19937 random(7);
    std::vector<Position> expected;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        // Columns run from -1 to 6 and rows from -1 to 4, one step past each side of the 6 x 4
        // prototype. The remainder is cast to int before the 1 is taken off; in unsigned
        // arithmetic -1 would wrap.
        Position p{static_cast<int>(random() % 8) - 1, static_cast<int>(random() % 6) - 1};
        SetEntry(map, x, y, p);
        expected.push_back(p.first >= 0 && p.first < 6 && p.second >= 0 && p.second < 4 ? p : Position{-1, -1});
      }
    TestImage gt(6, 4, 1, TYP_INT32), back = MapImage(6, 4);
    ASSERT_EQ(ruvo::IndexMap2GeneralTransform(gt.get(), map.get(), &proto), 0);
    ASSERT_EQ(ruvo::GeneralTransform2IndexMap(back.get(), gt.get(), &proto), 0);
    EXPECT_EQ(EntriesOf(back), expected);
  }
  TestImage gt(6, 4, 1, TYP_INT32), back = MapImage(6, 4);
  // Going back, a prototype one column wider than the table is refused, whereas the forward
  // conversions above accept a 1 x 1 map against a 5 x 2 prototype.
  const DizImg wider = Proto(7, 4, 1, TYP_UINT8, 8);
  EXPECT_EQ(ruvo::GeneralTransform2IndexMap(back.get(), gt.get(), &wider), -1);
}

// Each destination pixel from its map entry, or the fill when that lies outside the source.
std::vector<uint8_t> ModelRemap(const TestImage& src, const TestImage& map, const std::vector<uint8_t>& fill) {
  // `fill` must hold at least this many bytes, one whole pixel of the source.
  const int64_t bytes = tro_test::PixelBytes(src);
  std::vector<uint8_t> out;
  for (int y = 0; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x) {
      const auto [sx, sy] = EntryOf(map, x, y);
      // Decided before the pixel address is formed, so a position outside never leads to a read of
      // the source.
      const bool inside = sx >= 0 && sx < src.width() && sy >= 0 && sy < src.height();
      const uint8_t* p = inside ? tro_test::PixelAt(src, sx, sy) : fill.data();
      out.insert(out.end(), p, p + bytes);
    }
  return out;
}

// Columns run from -1 to srcW + 1 and rows likewise, so entries fall outside on both sides. For a
// 9-wide source 3 of the 12 possible columns are outside. The generator is taken by reference, so
// successive calls give different maps.
TestImage RandomMap(int w, int h, int srcW, int srcH, std::mt19937& random) {
  TestImage map = MapImage(w, h, Layout{12, false, 0, 4});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SetEntry(map, x, y, {static_cast<int>(random() % (srcW + 3)) - 1, static_cast<int>(random() % (srcH + 3)) - 1});
  return map;
}

// Runs the whole chain: map to fast table, table to image, image against the per-pixel model. The
// fast table has no mark for a hole, so the model's fill is the source value at the default pixel
// (1, 4), which lies in the last of the 5 source rows.
TEST(IndexMaps, FastGeneralTransformOfBytesShowsTheMapAndFoldsHolesIntoTheDefaultPixel) {
  std::mt19937 random(11);
  for (const int width : tro_test::kLineLengths) {
    // Longer lines are left out of this test and the next.
    if (width > 65) continue;
    for (const bool bottomUp : {false, true}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (bottomUp ? ", bottom-up source" : ""));
      TestImage src(width + 2, 5, 1, TYP_UINT8, Layout{3, bottomUp, 0, 1});
      src.canvas().FillRandom(static_cast<uint32_t>(width));
      TestImage map = RandomMap(width, 3, src.width(), src.height(), random);
      TestImage fgt(width, 3, 1, TYP_INT32);
      ASSERT_EQ(ruvo::IndexMap2FastGeneralTransform(fgt.get(), map.get(), src.get(), 1, 4), 0);
      TestImage dst(width, 3, 1, TYP_UINT8, Layout{5, false, 0, 3});
      ASSERT_EQ(ruvo::FastGeneralTransformImage(dst.get(), src.get(), fgt.get()), 0);
      EXPECT_EQ(dst.Snapshot(), ModelRemap(src, map, {src.Get<uint8_t>(1, 4, 0)}));
    }
  }
}

// Rows that run on by one (copied eight at a time), rows that break the run at every place of a
// step, and rows reading the source's first bytes (which the vector gather must not reach past).
TEST(IndexMaps, FastGeneralTransformOfBytesCopiesRunsAndReadsTheSourceEdges) {
  for (const int width : tro_test::kLineLengths) {
    if (width > 65) continue;
    for (const bool bottomUp : {false, true}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (bottomUp ? ", bottom-up source" : ""));
      TestImage src(width + 2, 4, 1, TYP_UINT8, Layout{3, bottomUp, 0, 1});
      src.canvas().FillRandom(static_cast<uint32_t>(width) + 100);
      // Four unbroken rows, one for each source row, then two rows for each of the eight places
      // where a run can break.
      const int rows = 4 + 2 * 8;
      TestImage map = MapImage(width, rows);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          Position p{x, y % src.height()};
          if (y >= 4) {
            // A skip or a repeat at column 1 .. 8 of each step, and one hole.
            const int at = (y - 4) / 2 + 1;
            // Even rows skip one source column, odd rows repeat one. In row 6, `at` is 2, so
            // columns 10, 18 and so on read one pixel further right. The source is two columns
            // wider than the map, so the skip stays inside. In row 19, `at` is 8 and column 0
            // moves to -1, which makes a second hole.
            if (x % 8 == at % 8) p.first += (y % 2 == 0) ? 1 : -1;
            // Comes after the shift so that the hole wins where both fall on the same column.
            if (x == at) p = {-1, 0};
          }
          SetEntry(map, x, y, p);
        }
      TestImage fgt(width, rows, 1, TYP_INT32);
      ASSERT_EQ(ruvo::IndexMap2FastGeneralTransform(fgt.get(), map.get(), src.get(), 0, 0), 0);
      TestImage dst(width, rows, 1, TYP_UINT8, Layout{5, false, 0, 3});
      ASSERT_EQ(ruvo::FastGeneralTransformImage(dst.get(), src.get(), fgt.get()), 0);
      EXPECT_EQ(dst.Snapshot(), ModelRemap(src, map, {src.Get<uint8_t>(0, 0, 0)}));
    }
  }
}

// Checks two routes against the model. The direct remap takes a fill pixel and serves each of
// these formats; the route through a fast table fills from the source and refuses pixels of more
// than one channel.
TEST(IndexMaps, RemapsOfWiderPixels) {
  std::mt19937 random(5);
  struct Case {
    int channels, type;
  };
  for (const Case& c : {Case{1, TYP_UINT16}, Case{1, TYP_REAL64}, Case{3, TYP_UINT8}, Case{2, TYP_INT32}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels of type " << c.type);
    TestImage src(9, 4, c.channels, c.type, Layout{4, false, 0, 0});
    src.canvas().FillRandom(3);
    TestImage map = RandomMap(7, 5, 9, 4, random);
    // The fill is one whole pixel, so its length follows the format: 8 bytes for a 64-bit real, 3
    // for three bytes.
    const std::vector<uint8_t> fill(static_cast<size_t>(tro_test::PixelBytes(src)), 0xC3);
    TestImage dst(7, 5, c.channels, c.type, Layout{2, false, 0, 0});
    ASSERT_EQ(ruvo::IndexMapTransformImage(dst.get(), src.get(), map.get(), fill.data()), 0);
    EXPECT_EQ(dst.Snapshot(), ModelRemap(src, map, fill));
    TestImage fgt(7, 5, 1, TYP_INT32), viaTable(7, 5, c.channels, c.type);
    // (8, 3) is the last pixel of the 9 x 4 source, the furthest position a default may name.
    ASSERT_EQ(ruvo::IndexMap2FastGeneralTransform(fgt.get(), map.get(), src.get(), 8, 3), 0);
    const int expected = c.channels == 1 ? 0 : -3;  // GeneralTransformImage serves one channel only
    ASSERT_EQ(ruvo::FastGeneralTransformImage(viaTable.get(), src.get(), fgt.get()), expected);
    if (expected == 0) {
      // Holes in the table route show the default pixel, so the model needs that pixel's bytes
      // here in place of the constant fill.
      std::vector<uint8_t> fillDefault(tro_test::PixelAt(src, 8, 3), tro_test::PixelAt(src, 8, 3) + fill.size());
      EXPECT_EQ(viaTable.Snapshot(), ModelRemap(src, map, fillDefault));
    }
  }
}

// The destination must match the source in type and channel count, so INT8 is refused for a UINT8
// source although both take one byte. It must match the table or map in size, while the source may
// have another size. A table of the wrong kind gives -3, one of the wrong width -1.
TEST(IndexMaps, RemapRefusals) {
  TestImage src(4, 4, 1, TYP_UINT8), dst(3, 2, 1, TYP_UINT8), map = IdentityMap(3, 2);
  TestImage fgt(3, 2, 1, TYP_INT32), realTable(3, 2, 1, TYP_REAL32), narrowTable(2, 2, 1, TYP_INT32);
  TestImage otherType(3, 2, 1, TYP_INT8), twoChannels(3, 2, 2, TYP_UINT8);
  const uint8_t fill = 0;
  const std::vector<uint8_t> before = dst.Snapshot();
  EXPECT_EQ(ruvo::FastGeneralTransformImage(otherType.get(), src.get(), fgt.get()), -1);
  EXPECT_EQ(ruvo::FastGeneralTransformImage(twoChannels.get(), src.get(), fgt.get()), -1);
  EXPECT_EQ(ruvo::FastGeneralTransformImage(dst.get(), src.get(), realTable.get()), -3);
  EXPECT_EQ(ruvo::FastGeneralTransformImage(dst.get(), src.get(), map.get()), -3);
  EXPECT_EQ(ruvo::FastGeneralTransformImage(dst.get(), src.get(), narrowTable.get()), -1);
  EXPECT_EQ(ruvo::FastGeneralTransformImage(dst.get(), nullptr, fgt.get()), -1);
  EXPECT_EQ(ruvo::IndexMapTransformImage(dst.get(), src.get(), map.get(), nullptr), -1);
  EXPECT_EQ(ruvo::IndexMapTransformImage(otherType.get(), src.get(), map.get(), &fill), -1);
  EXPECT_EQ(ruvo::IndexMapTransformImage(dst.get(), src.get(), fgt.get(), &fill), -1);
  TestImage bigMap = IdentityMap(4, 4);
  EXPECT_EQ(ruvo::IndexMapTransformImage(dst.get(), src.get(), bigMap.get(), &fill), -1);
  // `dst` went through most of these calls, and none may have written to it.
  EXPECT_EQ(dst.Snapshot(), before);
}

// An entry of (-1, -1) is a successful lookup: the status is 0 and the caller has to look at the
// result to notice the hole. A point outside the map returns -1 and leaves both outputs alone.
TEST(IndexMaps, PointLookup) {
  TestImage map = MapOf(2, 1, {{7, 9}, {-1, -1}});
  struct Case {
    int x, y, status;
    Position out;
  };
  const Case cases[] = {{0, 0, 0, {7, 9}}, {1, 0, 0, {-1, -1}}, {-1, 0, -1, {42, 43}},
                        {2, 0, -1, {42, 43}}, {0, 1, -1, {42, 43}}, {0, -1, -1, {42, 43}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    // Start values that appear in no map entry, so an output written by a refused lookup would
    // show.
    int ox = 42, oy = 43;
    EXPECT_EQ(ruvo::applyIndexMapToPoint(&ox, &oy, c.x, c.y, map.get()), c.status);
    EXPECT_EQ(Position(ox, oy), c.out);
  }
  int ox = 0;
  EXPECT_EQ(ruvo::applyIndexMapToPoint(&ox, nullptr, 0, 0, map.get()), -1);
  TestImage notAMap(2, 1, 1, TYP_INT32);
  EXPECT_EQ(ruvo::applyIndexMapToPoint(&ox, &ox, 0, 0, notAMap.get()), -1);
}

// The inverse as written: scatter (last hit wins), then for each hole the rings r = 1, 2, ...
// read in full on a copy, each clipped to the image.
std::vector<Position> LiteralInverse(int w, int h, const TestImage& map) {
  // (-1, -1) marks a pixel that no map entry has hit.
  std::vector<Position> inv(static_cast<size_t>(w * h), {-1, -1});
  for (int i = 0; i < map.height(); ++i)
    for (int j = 0; j < map.width(); ++j) {
      const auto [px, py] = EntryOf(map, j, i);
      // Later entries overwrite earlier ones, so the row-by-row scan decides which position is
      // kept.
      if (px >= 0 && px < w && py >= 0 && py < h) inv[static_cast<size_t>(py * w + px)] = {j, i};
    }
  // The search reads this copy, so a hole filled earlier cannot serve as the source for its
  // neighbours and the result does not depend on the order in which holes are visited.
  const std::vector<Position> copy = inv;
  auto at = [&](int x, int y) { return copy[static_cast<size_t>(y * w + x)]; };
  auto valid = [](Position p) { return p.first >= 0 && p.second >= 0; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (valid(at(x, y)) || std::max(w, h) <= 1) continue;
      // The largest radius needed is max(w, h) - 1: from corner (0, 0) of a 5 x 5 image, (4, 4)
      // lies on ring 4.
      for (int r = 1; r < std::max(w, h); ++r) {
        // A clipped side moves onto the image border and may then run through pixels nearer than
        // r. Those were read on smaller rings and found empty, so they cannot change the result.
        const int l = std::max(x - r, 0), rt = std::min(x + r, w - 1), t = std::max(y - r, 0), b = std::min(y + r, h - 1);
        // The order settles ties: top row, bottom row, left column, right column, each from its
        // low end. Corners are listed twice, which does no harm because the first valid position
        // is taken.
        std::vector<Position> order;
        for (int c = l; c <= rt; ++c) order.push_back({c, t});
        for (int c = l; c <= rt; ++c) order.push_back({c, b});
        for (int row = t; row <= b; ++row) order.push_back({l, row});
        for (int row = t; row <= b; ++row) order.push_back({rt, row});
        const auto hit = std::find_if(order.begin(), order.end(), [&](Position p) { return valid(at(p.first, p.second)); });
        if (hit != order.end()) {
          inv[static_cast<size_t>(y * w + x)] = at(hit->first, hit->second);
          break;
        }
      }
    }
  return inv;
}

// The identity hits each pixel once, so no hole is left and the ring search plays no part.
TEST(IndexMaps, InverseOfTheIdentityIsTheIdentity) {
  TestImage map = IdentityMap(7, 5), inv = MapImage(7, 5);
  ASSERT_EQ(ruvo::InvertIndexMap(inv.get(), map.get()), 0);
  EXPECT_EQ(EntriesOf(inv), EntriesOf(map));
}

// Source pixel (0, 0) is shown at (0, 0), (1, 0), (0, 2) and (1, 2); the scan goes row by row, so
// (1, 2) comes last and is kept.
TEST(IndexMaps, InverseKeepsTheLastPositionOfEachSourcePixel) {
  // Every source pixel of a 3 x 2 frame shown twice: columns 2j and 2j + 1 of row i show (j, i),
  // and the rows again below.
  TestImage map = MapImage(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) SetEntry(map, x, y, {x / 2, y % 2});
  TestImage inv = MapImage(3, 2);
  ASSERT_EQ(ruvo::InvertIndexMap(inv.get(), map.get()), 0);
  EXPECT_EQ(EntriesOf(inv), (std::vector<Position>{{1, 2}, {3, 2}, {5, 2}, {1, 3}, {3, 3}, {5, 3}}));
}

// The inverse stores map positions, not the pixels that were hit: (1, 3) is the second entry of
// the 2 x 2 map, so it holds (1, 0), and (0, 0) is the third, so it holds (0, 1). The cases below
// are worked by hand and so also check the model itself.
TEST(IndexMaps, HolesAreFilledInRingOrder) {
  // A 5 x 5 inverse with four filled pixels: (4, 0), (1, 3), (0, 0) and (4, 4).
  TestImage map = MapOf(2, 2, {{4, 0}, {1, 3}, {0, 0}, {4, 4}});
  TestImage inv = MapImage(5, 5);
  ASSERT_EQ(ruvo::InvertIndexMap(inv.get(), map.get()), 0);
  EXPECT_EQ(EntriesOf(inv), LiteralInverse(5, 5, map));
  struct Case {
    int x, y;
    Position expected;
    const char* why;
  };
  const Case cases[] = {
      {2, 2, {1, 0}, "ring 1: top row 1 holds nothing, the bottom row 3 meets (1, 3)"},
      {0, 4, {1, 0}, "ring 1 clipped: its top row 3 from column 0 meets (1, 3)"},
      {3, 0, {0, 0}, "ring 1 clipped: its top row is row 0 itself, read from column 2 to (4, 0)"},
      {3, 3, {1, 1}, "ring 1: the bottom row 4 meets (4, 4) before the right column"},
      {2, 0, {0, 1}, "ring 2 clipped: the top row 0 meets (0, 0) before (4, 0)"},
      {1, 1, {0, 1}, "ring 1: the top row 0 meets (0, 0); (1, 3) lies on ring 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryOf(inv, c.x, c.y), c.expected) << c.why;
}

// The shapes make the rings clip in different ways: tall, flat, one column wide and square. With
// 30 entries for 23 * 17 = 391 pixels, most of the first inverse comes from the search.
TEST(IndexMaps, InverseMatchesTheLiteralRingSearch) {
  std::mt19937 random(3);
  struct Case {
    int w, h, mapW, mapH;
  };
  for (const Case& c : {Case{23, 17, 6, 5}, Case{9, 31, 3, 2}, Case{40, 3, 12, 1}, Case{1, 9, 1, 2}, Case{13, 13, 13, 13}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.mapW << "x" << c.mapH);
    TestImage map = RandomMap(c.mapW, c.mapH, c.w, c.h, random);
    // Bottom-up rows with a gap, so the result must be written by stride.
    TestImage inv = MapImage(c.w, c.h, Layout{8, true, 0, 0});
    ASSERT_EQ(ruvo::InvertIndexMap(inv.get(), map.get()), 0);
    EXPECT_EQ(EntriesOf(inv), LiteralInverse(c.w, c.h, map));
  }
}

// Both entries lie outside both inverses. A map without any hit is not an error: the status is 0
// and each pixel stays (-1, -1). A 1 x 1 inverse has no ring to search at all.
TEST(IndexMaps, InverseWithoutAnyHitAndTheOneByOneHole) {
  TestImage nowhere = MapOf(2, 1, {{-1, -1}, {9, 0}});
  TestImage inv = MapImage(4, 3), single = MapImage(1, 1);
  ASSERT_EQ(ruvo::InvertIndexMap(inv.get(), nowhere.get()), 0);
  EXPECT_EQ(EntriesOf(inv), std::vector<Position>(12, {-1, -1}));
  ASSERT_EQ(ruvo::InvertIndexMap(single.get(), nowhere.get()), 0);
  EXPECT_EQ(EntryOf(single, 0, 0), Position(-1, -1));
}

// Writing the inverse over the map would destroy entries still to be read, so shared pixels are
// refused with -3, before anything is written.
TEST(IndexMaps, InverseOverTheMapsOwnPixelsIsRefused) {
  TestImage map = IdentityMap(4, 4);
  const std::vector<uint8_t> before = map.Snapshot();
  EXPECT_EQ(ruvo::InvertIndexMap(map.get(), map.get()), -3);
  DizImg firstRows{};
  // A header of its own on the first two rows of the same pixels. Comparing the header addresses
  // or the sizes would miss this overlap.
  ASSERT_EQ(GetDizImageRegion(&firstRows, map.get(), 0, 0, 4, 2), 0);
  EXPECT_EQ(ruvo::InvertIndexMap(&firstRows, map.get()), -3);
  EXPECT_EQ(map.Snapshot(), before);
  TestImage oneChannel(4, 4, 1, TYP_INT32);
  EXPECT_EQ(ruvo::InvertIndexMap(oneChannel.get(), map.get()), -1);
}

TEST(IndexMaps, InverseReusesItsScratchMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  std::mt19937 random(1);
  // At 8 bytes an entry this map takes 614400 bytes, so scratch memory of that order fetched anew
  // from the system on each call would show as page faults.
  TestImage map = RandomMap(320, 240, 320, 240, random), inv = MapImage(320, 240);
  // The bound is the number of repeated calls, so even one fault in each call fails the test.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::InvertIndexMap(inv.get(), map.get()); }), tro_test::kRepeatedCalls);
}

}  // namespace
