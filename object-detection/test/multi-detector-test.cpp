// The multi detector: its parts (skipped elements, part files and their own directories, cycles),
// the second clustering with summed counts, pool sharing with the parts, copies, and its written
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/lazy-detector.h"
#include "object-detection/multi-detector.h"
#include "object-detection/simple-detector.h"
#include "object-detection/test/detector-test-support.h"
#include "object-detection/yscale-detector.h"
#include "test-support/temp-dir.h"

namespace {

using od_test::Box;
using od_test::CentrePixelClassifier;
using od_test::DarkFrame;
using od_test::MakeDetector;
using od_test::Text;
using od_test::Written;

// A simple detector at scale 1 over 8 x 6 windows, steps 2 x 1, without merging; overlap 1
// answers the raw rectangles.
std::string Part(const std::string& overlap = "1", const std::string& extra = "") {
  // The steps are fractions of the window: 0.25 of width 8 is 2, and one sixth of height 6 is 1.
  // Both arguments are pasted in as JSON text, so extra has to start with its own comma.
  return R"({"type": "simpleDetector", "classifier": )" + CentrePixelClassifier(8, 6) +
         R"(, "xStep": 0.25, "yStep": 0.16666666666666666, "maxScale": 1.05, "mergeIncluded": false, "overlap": )" +
         overlap + extra + "}";
}

// The parts are the inside of the JSON array, separated by commas, and may themselves come from
// Multi. As in Part, extra starts with a comma.
std::string Multi(const std::string& parts, const std::string& extra = "") {
  return R"({"type": "multiDetector", "detectorList": [)" + parts + "]" + extra + "}";
}

// The pointer must not be null. Another kind of detector makes the reference cast throw
// std::bad_cast, and the reference is valid only as long as the owner lives.
vesko::MultiDetector& AsMulti(const od_test::DetectorPtr& d) { return dynamic_cast<vesko::MultiDetector&>(*d); }

// The pool is read through the concrete kinds, so each is tried in turn. The last cast is used
// without a check: the part has to be one of these four kinds, and a new kind needs its own line.
vesko::ImagePool* PoolOf(const vesko::Detector* part) {
  if (const auto* s = dynamic_cast<const vesko::SimpleDetector*>(part)) return s->imagePool();
  if (const auto* l = dynamic_cast<const vesko::LazyDetector*>(part)) return l->imagePool();
  if (const auto* y = dynamic_cast<const vesko::YScaleDetector*>(part)) return y->imagePool();
  return dynamic_cast<const vesko::MultiDetector*>(part)->imagePool();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // caller opens the file.
  std::ofstream(path) << text;
}

TEST(MultiDetector, NoPartsDetectNothing) {
  auto frame = DarkFrame(40, 30, {{10, 9}});
  const DizImg header = frame.header();
  // A missing list, an empty list and a list that is an object instead of an array all load as a
  // detector without parts.
  for (const std::string& model : {std::string(R"({"type": "multiDetector"})"), Multi(""),
                                   std::string(R"({"type": "multiDetector", "detectorList": {"a": 1}})")}) {
    const auto d = MakeDetector(model);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(AsMulti(d).parts().empty());
    EXPECT_TRUE(d->detect(&header, false).empty());
  }
  // Unlike one made by the factory, a plainly constructed detector is tested before it has any
  // pool, and detect still has to answer with an empty result.
  vesko::MultiDetector plain;
  EXPECT_EQ(plain.imagePool(), nullptr);
  EXPECT_TRUE(plain.detect(&header, false).empty());
}

TEST(MultiDetector, UnknownElementsAreSkipped) {
  // Four elements go in: a detector, an object of unknown type, a number and another detector. The
  // skipped ones leave no gap, so the lazy detector ends up at index 1 and not 3.
  const auto d = MakeDetector(Multi(Part() + R"(, {"type": "noSuchDetector"}, 7, )" +
                                    R"({"type": "lazyDetector", "classifier": )" + CentrePixelClassifier(8, 6) +
                                    R"(, "xRawStep": 0.25, "yRawStep": 0.25, "minScale": 1, "maxScale": 1.05, "stpScale": 1.1})"));
  const auto& parts = AsMulti(d).parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->type(), "simpleDetector");
  EXPECT_EQ(parts[1]->type(), "lazyDetector");
}

TEST(MultiDetector, SecondClusteringSumsTheCountsOfItsParts) {
  // Each part answers one cluster of two around the bright pair; together one cluster of four.
  const std::string part = Part("0.3");
  const auto d = MakeDetector(Multi(part + ", " + part, R"(, "overlap": 0.5)"));
  auto frame = DarkFrame(40, 30, {{10, 9}, {12, 9}});
  const DizImg header = frame.header();
  const auto* first = AsMulti(d).parts()[0];
  // The bright pixels at x 10 and 12 are the centres of windows starting at x 6 and 8, which
  // average to 7, with count 2. The cast is there because parts() hands out pointers to const.
  EXPECT_EQ(Text(const_cast<vesko::Detector*>(first)->detect(&header, false)), Text(std::vector{Box(7, 6, 8, 6, 2)}));
  // Both parts give the same box, so its position stays and the counts add up to 2 + 2 = 4.
  // Counting clusters instead of their members would give 2.
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{Box(7, 6, 8, 6, 4)}));
}

// Two equal parts find the same 24 windows of equal area; the merge credits each window of the
// second part to the same window of the first and keeps the first part's order, row by row.
TEST(MultiDetector, MergingKeepsTheOrderOfEqualAreas) {
  const std::string part = Part();
  const auto d = MakeDetector(Multi(part + ", " + part, R"(, "overlap": 1, "mergeIncluded": true)"));
  std::vector<std::pair<int, int>> points;
  // 7 and 24 have no common factor, so each of the 24 points gets a row of its own between 3 and
  // 26. The x values are even, which puts the window starts on the part's step of 2. For k = 9 the
  // point is (22, 18) and its window starts at (18, 15).
  for (int k = 0; k < 24; ++k) points.emplace_back(4 + 2 * (k % 8) + 16 * ((k / 8) % 2), 3 + (k * 7) % 24);
  auto frame = DarkFrame(40, 30, points);
  const DizImg header = frame.header();
  // Row by row, each row left to right: the grid order of the part.
  std::vector<std::pair<int, int>> rows = points;
  // The points were made out of row order, so they are sorted into the order in which the part
  // scans.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::vector<vesko::Cluster<int>> expected;
  // The pixel is the centre of an 8 x 6 window, so the window starts 4 to the left and 3 above.
  // The count of 2 is one hit from each part.
  for (const auto& [x, y] : rows) expected.push_back(Box(x - 4, y - 3, 8, 6, 2));
  EXPECT_EQ(Text(d->detect(&header, false)), Text(expected));
}

TEST(MultiDetector, PartFilesResolveAgainstTheirDirectories) {
  tro_test::TempDir dir;
  // Each name is relative to the file that contains it: multi.json names parts/part.json, which in
  // turn names cls/centre.json below parts. Resolving everything against the directory of the
  // first file would miss the classifier.
  WriteFile(dir.path() / "models" / "parts" / "cls" / "centre.json", CentrePixelClassifier(8, 6));
  WriteFile(dir.path() / "models" / "parts" / "part.json",
            R"({"type": "simpleDetector", "classifier": "cls/centre.json", "xStep": 0.25, "yStep": 0.16666666666666666,)"
            R"( "maxScale": 1.05, "overlap": 1, "mergeIncluded": false})");
  WriteFile(dir.path() / "models" / "multi.json", Multi(R"("parts/part.json", )" + Part()));
  const std::string path = (dir.path() / "models" / "multi.json").string();
  const od_test::DetectorPtr d(CreateDetectorFromFile(path.c_str()));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(AsMulti(d).parts().size(), 2u);
  // The part file repeats the settings of Part(), so the part read from files and the inline one
  // have to write the same text.
  EXPECT_EQ(Written(*AsMulti(d).parts()[0]), Written(*AsMulti(d).parts()[1]));

  // A part file that lists itself is refused, as is a missing one.
  WriteFile(dir.path() / "models" / "self.json", Multi(R"("self.json")"));
  const std::string self = (dir.path() / "models" / "self.json").string();
  // Unlike an unknown element, a part file that cannot be used is not skipped: the whole load
  // fails. The exception type separates a cycle from a file that cannot be read.
  EXPECT_THROW(CreateDetectorFromFile(self.c_str()), std::invalid_argument);
  WriteFile(dir.path() / "models" / "missing.json", Multi(R"("nowhere.json")"));
  const std::string missing = (dir.path() / "models" / "missing.json").string();
  EXPECT_THROW(CreateDetectorFromFile(missing.c_str()), std::runtime_error);
}

TEST(MultiDetector, PartsBorrowItsPool) {
  // The second part is itself a multi detector, so the pool has to be passed down two levels.
  const auto d = MakeDetector(Multi(Part() + ", " + Multi(Part())));
  vesko::MultiDetector& m = AsMulti(d);
  ASSERT_TRUE(m.ownsImagePool());
  // Checks the outer detector, its parts and the part inside the nested detector against one pool.
  // A failing ASSERT leaves only this lambda, and the test goes on after it.
  const auto expectShared = [&](vesko::ImagePool* pool) {
    ASSERT_EQ(m.imagePool(), pool);
    for (const vesko::Detector* part : m.parts()) EXPECT_EQ(PoolOf(part), pool);
    const auto* nested = dynamic_cast<const vesko::MultiDetector*>(m.parts()[1]);
    EXPECT_FALSE(nested->ownsImagePool());
    EXPECT_EQ(PoolOf(nested->parts()[0]), pool);
    EXPECT_FALSE(dynamic_cast<const vesko::SimpleDetector*>(m.parts()[0])->ownsImagePool());
  };
  expectShared(m.imagePool());

  // The test owns this pool and has to keep it alive until no detector uses it any more.
  vesko::ImagePool* lent = vesko::ImagePool::create();
  d->setImagePool(lent);
  EXPECT_FALSE(m.ownsImagePool());
  expectShared(lent);
  // Null does not take the pool away: the lent one stays in use throughout.
  d->setImagePool(nullptr);
  expectShared(lent);
  {
    // A copy of a borrower shares the pool, its parts too.
    const od_test::DetectorPtr copy(d->clone());
    EXPECT_EQ(AsMulti(copy).imagePool(), lent);
    for (const vesko::Detector* part : AsMulti(copy).parts()) EXPECT_EQ(PoolOf(part), lent);
  }
  // The detector goes back to a pool of its own and hands it to its parts, which ends the use of
  // the lent one.
  d->resetImagePool();
  EXPECT_TRUE(m.ownsImagePool());
  EXPECT_NE(m.imagePool(), lent);
  expectShared(m.imagePool());
  {
    // A copy of an owner owns a new pool and lends it to its parts.
    const od_test::DetectorPtr copy(d->clone());
    vesko::MultiDetector& c = AsMulti(copy);
    EXPECT_TRUE(c.ownsImagePool());
    EXPECT_NE(c.imagePool(), m.imagePool());
    for (const vesko::Detector* part : c.parts()) EXPECT_EQ(PoolOf(part), c.imagePool());
  }
  // Allowed only now: the copy that shared this pool went at the end of its block, and the
  // detector was reset.
  vesko::ImagePool::destroy(lent);
}

TEST(MultiDetector, CopyKeepsMergingAndOverlap) {
  const auto d = MakeDetector(Multi(Part(), R"(, "mergeIncluded": true, "overlap": 0.3)"));
  const od_test::DetectorPtr copy(d->clone());
  EXPECT_EQ(Written(*copy), Written(*d));
  // Equal texts would also result if neither held the two settings, so their values are read back
  // from the copy's text.
  qx::yajl::Parser parser(Written(*copy), "");
  EXPECT_TRUE(parser.GetRoot()["mergeIncluded"].Boolean());
  EXPECT_EQ(parser.GetRoot()["overlap"].Double(), 0.3);
  auto frame = DarkFrame(40, 30, {{10, 9}, {12, 9}, {30, 20}});
  const DizImg header = frame.header();
  EXPECT_EQ(Text(copy->detect(&header, false)), Text(d->detect(&header, false)));
}

TEST(MultiDetector, WrittenFormReadsBackAndStopsAtAFailingPart) {
  const auto d = MakeDetector(Multi(Part() + ", " + Part("1", R"(, "numThreads": 2)")));
  const std::string written = Written(*d);
  // Writing, reading and writing again has to give the same text, so nothing that is written may
  // be lost or changed on reading.
  EXPECT_EQ(Written(*MakeDetector(written)), written);
  qx::yajl::Parser parser(written, "");
  EXPECT_EQ(parser.GetRoot()["detectorList"].Length(), 2u);
  EXPECT_TRUE(parser.GetRoot()["mergeIncluded"].Boolean());  // the model's default

  // The mean classifier cannot be written (-3): the second part is not written.
  const auto failing = MakeDetector(Multi(
      R"({"type": "simpleDetector", "xStep": 0.1, "yStep": 0.1, "classifier": {"type": "meanClassifier", "width": 8, "height": 6}}, )" +
      Part()));
  std::ostringstream out;
  EXPECT_EQ(failing->serialize(out), -3);
  // The search relies on the second part's classifier being written under this type name.
  EXPECT_EQ(out.str().find("cascadeClassifier"), std::string::npos);
}

// An invalid width makes a part throw, and the multi detector passes the exception on instead of
// answering with the other results. A null header is no error and gives an empty result.
TEST(MultiDetector, PartErrorsLeaveDetect) {
  const auto d = MakeDetector(Multi(Part()));
  auto frame = DarkFrame(40, 30);
  DizImg header = frame.header();
  header.width = -1;
  EXPECT_THROW(d->detect(&header, false), std::runtime_error);
  EXPECT_TRUE(d->detect(nullptr, false).empty());
}

TEST(DetectorFactory, FlatFunctionsBuildAndDestroyEveryKind) {
  const std::string classifier = CentrePixelClassifier(8, 6);
  const std::vector<std::pair<std::string, std::string>> models = {
      {"simpleDetector", Part()},
      {"yScaleDetector", R"({"type": "yScaleDetector", "classifier": )" + classifier +
                             R"(, "leftMargin": 0, "rightMargin": 0, "topMargin": 0, "bottomMargin": 0, "y0": 0.5, )"
                             R"("y1": 0.6, "yStp": 1.5, "y0Scale": 1, "y1Scale": 1, "xStep": 0.25, "yStep": 0.2})"},
      {"lazyDetector", R"({"type": "lazyDetector", "classifier": )" + classifier +
                           R"(, "xRawStep": 0.25, "yRawStep": 0.16666666666666666, "minScale": 1, "maxScale": 1.05, "stpScale": 1.1})"},
      {"multiDetector", Multi(Part())}};
  // The frame and its one bright pixel are chosen so that each of the four models finds exactly
  // one detection.
  auto frame = DarkFrame(40, 100, {{10, 60}});
  const DizImg header = frame.header();
  for (const auto& [type, json] : models) {
    vesko::Detector* d = CreateDetectorFromJson(json.c_str());
    ASSERT_NE(d, nullptr) << type;
    EXPECT_EQ(d->type(), type);
    EXPECT_EQ(d->detect(&header, false).size(), 1u) << type;
    // The flat function takes the pointer by value, so d still holds the old address and must not
    // be used again.
    DestroyDetector(d);
    vesko::Detector* again = CreateDetectorFromJson(json.c_str());
    // The second object goes through the other way of destroying, which takes the pointer by
    // reference and sets it to null.
    vesko::Detector::destroy(again);
    EXPECT_EQ(again, nullptr);
  }
}

}  // namespace
