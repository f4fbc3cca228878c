// RadialCorrectImage: the map it gives against a numpy float32 computation in the same pinned
// order, its in-place form, and its refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame-normalizer/radial-correct-image.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/index-maps.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"

namespace {

using tro_test::TestImage;

// One parameter set: w x h is the destination's size and srcW x srcH the source's. The doubles
// stand in the order in which both RadialCorrectImage and the request line take them, so a
// reordering here must be matched in both.
struct RadialCase {
  const char* name;
  int w, h, srcW, srcH;
  double alpha, beta, gamma, f, sx0, sy0, dx0, dy0, radius;
};

// The second case shifts the destination centre by half the size difference: (80 - 64) / 2 = 8
// columns and (52 - 48) / 2 = 2 rows. The third puts the source centre outside the 64 x 48 source,
// at column 70.1 and row -3.3.
const RadialCase kCases[] = {
    {"barrel", 64, 48, 64, 48, -0.31, 0.07, -0.013, 55.5, 31.7, 22.3, 31.7, 22.3, 24},
    {"pincushion, larger destination", 80, 52, 64, 48, 0.42, -0.05, 0.002, 48, 32.25, 24.5, 40.25, 26.5, 32},
    {"smaller destination, far centre", 37, 29, 64, 48, -0.9, 0.3, 0.1, 20, 70.1, -3.3, 60.1, -7.3, 18},
    {"huge coefficients", 31, 17, 31, 17, 1e30, 1e30, 1e30, 2, 15, 8, 15, 8, 8},
    {"focal length 0", 12, 9, 12, 9, 0.1, 0.0, 0.0, 0, 6, 4, 6, 4, 4},
};

// numpy's map for each case, or nothing when numpy cannot be run.
std::vector<std::vector<int>> AskNumpy() {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/radial_numpy.py";
  if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) return {};
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) return {};
  tro_test::TempDir dir;
  const std::string in = (dir.path() / "requests.txt").string(), out = (dir.path() / "answers.txt").string();
  {
    // The inner scope closes the stream, which flushes the requests to disk before the script
    // opens them.
    std::ofstream requests(in);
    char line[512];
    for (const RadialCase& c : kCases) {
      // Seventeen significant digits carry a double through text unchanged, so numpy starts from
      // exactly the values passed to RadialCorrectImage.
      std::snprintf(line, sizeof line, "%d %d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", c.w, c.h,
                    c.srcW, c.srcH, c.alpha, c.beta, c.gamma, c.f, c.sx0, c.sy0, c.dx0, c.dy0, c.radius);
      requests << line;
    }
  }
  if (std::system(("/usr/bin/python3 " + script + " < " + in + " > " + out).c_str()) != 0) return {};
  std::ifstream answers(out);
  std::vector<std::vector<int>> maps;
  for (const RadialCase& c : kCases) {
    // Two integers per destination pixel: 64 x 48 gives 6144 for the first case.
    std::vector<int> map(static_cast<size_t>(c.w * c.h * 2));
    for (int& v : map) answers >> v;
    maps.push_back(map);
  }
  // A failed extraction leaves the stream failed for all later reads, so this one check catches an
  // answer that is short or not a number anywhere.
  return answers ? maps : std::vector<std::vector<int>>{};
}

// Flattens a two-channel map row by row, so channel k of (x, y) lands at 2 * (y * width + x) + k;
// in a map 64 wide, (3, 1) channel 1 is entry 135. Reading through Get keeps row padding out of
// the result.
std::vector<int> EntriesOf(const TestImage& map) {
  std::vector<int> out;
  for (int y = 0; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x) {
      out.push_back(map.Get<int32_t>(x, y, 0));
      out.push_back(map.Get<int32_t>(x, y, 1));
    }
  return out;
}

// One background pixel of two int32 channels, both -1, which no real coordinate equals.
const uint8_t kOoi[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(RadialCorrectImage, MapEqualsTheNumpyReference) {
  const auto expected = AskNumpy();
  if (expected.empty()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const RadialCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    TestImage src(c.srcW, c.srcH, 2, TYP_INT32, 8), dst(c.w, c.h, 2, TYP_INT32, 16, true);
    // With an identity map as the source, the corrected image is itself the table of source
    // coordinates and can be compared with numpy's integers exactly.
    ASSERT_EQ(ruvo::FillIdentityIndexMap(src.get()), 0);
    ASSERT_EQ(RadialCorrectImage(dst.get(), src.get(), c.alpha, c.beta, c.gamma, c.f, c.sx0, c.sy0, c.dx0, c.dy0,
                                 c.radius, kOoi, QO_PIXEL),
              0);
    EXPECT_EQ(EntriesOf(dst), expected[i]);
  }
}

TEST(RadialCorrectImage, InPlaceReadsACopyOfTheSource) {
  // A destination over the source's pixels must give what a separate destination gives.
  for (const RadialCase& c : {kCases[0], kCases[3]}) {
    SCOPED_TRACE(c.name);
    // The source takes the destination's size here, which fits because the two chosen cases have
    // equal sizes, 64 x 48 and 31 x 17.
    TestImage separate(c.w, c.h, 2, TYP_INT32), inPlace(c.w, c.h, 2, TYP_INT32), src(c.w, c.h, 2, TYP_INT32);
    ASSERT_EQ(ruvo::FillIdentityIndexMap(src.get()), 0);
    ASSERT_EQ(ruvo::FillIdentityIndexMap(inPlace.get()), 0);
    ASSERT_EQ(RadialCorrectImage(separate.get(), src.get(), c.alpha, c.beta, c.gamma, c.f, c.sx0, c.sy0, c.dx0, c.dy0,
                                 c.radius, kOoi, QO_PIXEL),
              0);
    // This call asks for QO_SUBPIXEL and the separate one for QO_PIXEL, so the comparison also
    // requires both to give the same entries for an index map.
    ASSERT_EQ(RadialCorrectImage(inPlace.get(), inPlace.get(), c.alpha, c.beta, c.gamma, c.f, c.sx0, c.sy0, c.dx0,
                                 c.dy0, c.radius, kOoi, QO_SUBPIXEL),
              0);
    EXPECT_EQ(EntriesOf(inPlace), EntriesOf(separate));
  }
}

TEST(RadialCorrectImage, EveryElementSizeCopiesWholePixels) {
  // Zero coefficients with equal centres are the identity: every pixel's bytes come through.
  struct Case {
    int channels, type;
  };
  // The pixels are 1, 6, 4 and 16 bytes long.
  for (const Case& c : {Case{1, TYP_UINT8}, Case{3, TYP_INT16}, Case{1, TYP_REAL32}, Case{2, TYP_REAL64}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels of type " << c.type);
    TestImage src(9, 7, c.channels, c.type, 4), dst(9, 7, c.channels, c.type);
    src.canvas().FillRandom(9);
    // Sixteen bytes cover the largest pixel, two 8-byte reals.
    const std::vector<uint8_t> fill(16, 0x11);
    ASSERT_EQ(RadialCorrectImage(dst.get(), src.get(), 0, 0, 0, 100, 4, 3, 4, 3, 3, fill.data(), QO_PIXEL), 0);
    EXPECT_EQ(dst.Snapshot(), src.Snapshot());
  }
}

// Mismatched or missing arguments answer -1, element types that are not supported answer -3.
TEST(RadialCorrectImage, Refusals) {
  TestImage a(4, 4, 1, TYP_UINT8), b(4, 4, 1, TYP_INT8), bits(4, 4, 1, TYP_UINT1), half(4, 4, 1, TYP_REAL16);
  TestImage two(4, 4, 2, TYP_UINT8);
  const uint8_t fill[8] = {};
  EXPECT_EQ(RadialCorrectImage(a.get(), b.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -1);
  EXPECT_EQ(RadialCorrectImage(a.get(), two.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -1);
  // The same image serves as source and destination, so the types agree and only the element type
  // can cause the refusal.
  EXPECT_EQ(RadialCorrectImage(bits.get(), bits.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -3);
  EXPECT_EQ(RadialCorrectImage(half.get(), half.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -3);
  EXPECT_EQ(RadialCorrectImage(a.get(), a.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, nullptr, QO_PIXEL), -1);
  EXPECT_EQ(RadialCorrectImage(nullptr, a.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -1);
  // Clearing the pointer in a copy of the header leaves the image a intact for use as the source.
  DizImg noPixels = *a.get();
  noPixels.data = nullptr;
  EXPECT_EQ(RadialCorrectImage(&noPixels, a.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, fill, QO_PIXEL), -1);
}

TEST(RadialCorrectImage, InPlaceReusesItsScratchMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  TestImage map(320, 240, 2, TYP_INT32);
  ASSERT_EQ(ruvo::FillIdentityIndexMap(map.get()), 0);
  // The map holds 320 x 240 x 8 = 614400 bytes, 150 pages of 4 KiB, so touching fresh memory for
  // the source copy on each call would far exceed the bound.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] {
              RadialCorrectImage(map.get(), map.get(), -0.1, 0, 0, 200, 160, 120, 160, 120, 120, kOoi, QO_PIXEL);
            }),
            tro_test::kRepeatedCalls);
}

}  // namespace
