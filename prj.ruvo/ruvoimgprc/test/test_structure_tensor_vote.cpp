// The symmetry vote's run ends in vector slots against the scalar rule, and the vote's short-run
// writes staying inside the image's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgprc/lintransform.h"
#include "ruvoimgprc/src/gradient/vote-runs.h"
#include "ruvoimgprc/structure-tensor.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"

namespace {

constexpr float kVoteInf = std::numeric_limits<float>::infinity();
constexpr float kVoteNaN = std::numeric_limits<float>::quiet_NaN();

// Lines whose values land exactly on -1 and on the limit, cross them, run far beyond both, or
// are not numbers at all.
struct LineCase {
  float c, s;
  int first;
  int limit;
};
const LineCase kLines[] = {
    {0.5f, 1.0f, 0, 10},        {0.0f, 0.70710677f, -1, 10}, {3.25f, -0.3f, 0, 160},  {-2.0f, 1.0f, -1, 10},
    {10.0f, -1.0f, 0, 10},      {5.5f, 1e-30f, 0, 160},      {5.5f, -1e-30f, 0, 160}, {1e30f, 3.0f, -1, 160},
    {-1e30f, -3.0f, 0, 160},    {kVoteNaN, 0.5f, 0, 10},         {0.5f, kVoteInf, 0, 10},     {80.5f, 2.5f, -40, 160},
    {-0.5f, 0.999999f, 0, 160}, {159.5f, -7.0f, 160, 160},   {0.25f, 1e7f, 0, 160},
};

TEST(SymmetryVoteRunEnds, VectorSlotsGiveTheScalarEnds) {
  for (const LineCase& line : kLines) {
    for (const int count : tro_test::kLineLengths) {
      std::vector<int> vector(static_cast<size_t>(count), -7), scalar(static_cast<size_t>(count), -7);
      ruvo::detail::RowRunEnds<true>(vector.data(), line.first, count, line.c, line.s, line.limit);
      ruvo::detail::RowRunEnds<false>(scalar.data(), line.first, count, line.c, line.s, line.limit);
      EXPECT_EQ(vector, scalar) << "rows, c " << line.c << " s " << line.s << " count " << count;
      for (const int direction : {1, -1}) {
        ruvo::detail::ColumnRunEnds<true>(vector.data(), line.first, direction, count, line.c, line.s, line.limit);
        ruvo::detail::ColumnRunEnds<false>(scalar.data(), line.first, direction, count, line.c, line.s, line.limit);
        EXPECT_EQ(vector, scalar) << "columns " << direction << ", c " << line.c << " s " << line.s << " count "
                                  << count;
      }
    }
  }
}

TEST(SymmetryVoteRunEnds, ScalarRule) {
  struct Case {
    float c, s;
    int first, limit;
    int expected;
  } const cases[] = {
      {0.5f, 1.0f, 3, 10, 2},    // (3 - 0.5) / 1 = 2.5
      {0.5f, 1.0f, -1, 10, -1},  // -1.5 clipped to -1
      {0.0f, 1.0f, 10, 10, 10},  // exactly the limit
      {0.0f, 1.0f, 0, 10, 0},    {0.0f, -1.0f, 1, 10, -1}, {kVoteNaN, 1.0f, 0, 10, -1}, {0.0f, 1e-30f, 1, 10, 10},
  };
  for (const Case& c : cases) {
    int end = 0;
    ruvo::detail::RowRunEnds<false>(&end, c.first, 1, c.c, c.s, c.limit);
    EXPECT_EQ(end, c.expected) << c.c << " " << c.s << " " << c.first;
  }
}

using RunsKernel = void (*)(unsigned char*, ptrdiff_t, int, int, int, int, const int*, const int*, float);

// The runs written by a kernel's vector instance and by its scalar one in a width x height view
// with margins on every side, random values inside, a NaN, and -0 in the margins (adding +0 there
// would show): the same bits everywhere.
::testing::AssertionResult SameRunsImage(RunsKernel vectorKernel, RunsKernel scalarKernel, int width, int height, int x0,
                                         const std::vector<int>& first, const std::vector<int>& last) {
  cv::Mat vector(height + 4, width + 19, CV_32F, cv::Scalar(-0.0f)), scalar;
  cv::randu(vector(cv::Rect(3, 2, width, height)), 0.0f, 4.0f);
  if (height > 1) vector.at<float>(3, 3) = kVoteNaN;
  scalar = vector.clone();
  const auto add = [&](cv::Mat& outer, RunsKernel kernel) {
    cv::Mat view = outer(cv::Rect(3, 2, width, height));
    kernel(view.data, static_cast<ptrdiff_t>(view.step), width, height, x0, static_cast<int>(first.size()), first.data(),
           last.data(), 0.375f);
  };
  add(vector, vectorKernel);
  add(scalar, scalarKernel);
  if (std::memcmp(vector.data, scalar.data, vector.total() * vector.elemSize()) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "width " << width << " height " << height << " from " << x0 << " count "
                                       << first.size();
}

// Runs starting before the image, ending beyond it, register groups cut by either border, runs
// clipped across the line, empty runs (first > last), runs out of order, runs longer than a
// register and bounds far outside the image.
void ExpectVectorRunsGiveTheScalarImage(RunsKernel vectorKernel, RunsKernel scalarKernel, bool columns) {
  std::mt19937 random(11);
  for (const int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 140}) {
    for (const int height : {1, 2, 12}) {
      // Along the runs: columns for row runs, rows for column runs; across them: where they start.
      const int along = columns ? height : width, across = columns ? width : height;
      std::uniform_int_distribution<int> bound(-3, along + 2);
      for (const int x0 : {-9, -3, -1, 0, 1, 5, across - 9, across - 3, across - 1, across, across + 2}) {
        for (const int count : {1, 2, 3, 7, 8, 9, 17, 40, 139}) {
          std::vector<int> first(static_cast<size_t>(count)), last(static_cast<size_t>(count));
          for (int m = 0; m < count; ++m) {
            const size_t k = static_cast<size_t>(m);
            first[k] = bound(random);
            switch (random() % 6) {
              case 0: last[k] = bound(random); break;
              case 1: last[k] = first[k] + 9 + m % 5; break;
              case 2: last[k] = std::numeric_limits<int>::min(); break;
              case 3: first[k] = std::numeric_limits<int>::max(); last[k] = std::numeric_limits<int>::max(); break;
              default: last[k] = first[k] + m % 3; break;
            }
          }
          EXPECT_TRUE(SameRunsImage(vectorKernel, scalarKernel, width, height, x0, first, last))
              << (columns ? "columns" : "rows");
        }
      }
    }
  }
}

TEST(SymmetryVoteRunEnds, VectorColumnRunsGiveTheScalarImage) {
  ExpectVectorRunsGiveTheScalarImage(ruvo::detail::AddColumnRuns<true>, ruvo::detail::AddColumnRuns<false>, true);
}

TEST(SymmetryVoteRunEnds, VectorRowRunsGiveTheScalarImage) {
  ExpectVectorRunsGiveTheScalarImage(ruvo::detail::AddRowRuns<true>, ruvo::detail::AddRowRuns<false>, false);
}

// Column runs in tall images that hold more pixels than the vector instance gathers before it
// adds them: many short runs, runs of hundreds of rows, whole columns taller than that, and these
// mixed, so that the gathered pixels are added part way through a line and a column is added
// on its own.
TEST(SymmetryVoteRunEnds, VectorColumnRunsBeyondOneGathering) {
  struct Case {
    const char* name;
    int width, height;
    int (*first)(int m, int height);
    int (*last)(int m, int height);
  } const cases[] = {
      {"eight rows each", 300, 1030, [](int m, int) { return 3 * m; }, [](int m, int) { return 3 * m + 7; }},
      {"nine rows each", 300, 1030, [](int m, int) { return 3 * m; }, [](int m, int) { return 3 * m + 8; }},
      {"hundreds of rows", 40, 1030, [](int m, int) { return 13 * m; }, [](int m, int) { return 13 * m + 300 + m; }},
      {"whole columns", 9, 2100, [](int, int) { return -4; }, [](int, int h) { return h + 3; }},
      {"mixed", 33, 2100, [](int m, int) { return m % 3 == 0 ? -1 : 50 * m; },
       [](int m, int h) { return m % 3 == 0 ? h : m % 3 == 1 ? 50 * m + 2 : 50 * m + 700; }},
  };
  for (const Case& c : cases) {
    for (const int x0 : {-2, 0, 5}) {
      const int count = c.width + 4;
      std::vector<int> first(static_cast<size_t>(count)), last(static_cast<size_t>(count));
      for (int m = 0; m < count; ++m) {
        first[static_cast<size_t>(m)] = c.first(m, c.height);
        last[static_cast<size_t>(m)] = c.last(m, c.height);
      }
      EXPECT_TRUE(SameRunsImage(ruvo::detail::AddColumnRuns<true>, ruvo::detail::AddColumnRuns<false>, c.width,
                                c.height, x0, first, last))
          << c.name;
    }
  }
}

// The lines of eight samples in vector slots against the scalar rule, field by field and bit by
// bit: directions along the axes and the diagonals, signed zeros, slopes that are tiny, huge,
// infinite or not numbers, ends that land on whole numbers at the borders, anisotropies around the
// threshold and NaN; every count of samples, steps and rows at both borders.
TEST(SymmetryVoteSampleLines, VectorSlotsGiveTheScalarLines) {
  const float kComponents[] = {0.0f,   -0.0f,    1.0f,  -1.0f,    0.70710677f, -0.70710677f, 0.5f, -0.25f,
                               1e-30f, -1e-40f,  1e30f, -3e38f,   kVoteInf,    -kVoteInf,    kVoteNaN, 0.31622776f,
                               0.9486833f, 2.0f, -7.0f, 1e-7f};
  const float kAnisotropies[] = {0.0f, 0.01f, 0.05f, 0.0500001f, 1.0f, kVoteNaN, -1.0f};
  std::mt19937 random(23);
  std::uniform_int_distribution<size_t> component(0, std::size(kComponents) - 1), anisotropy(0, std::size(kAnisotropies) - 1);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  for (const auto& [width, height] : {std::pair{160, 160}, std::pair{7, 12}, std::pair{1, 1}, std::pair{752, 480}}) {
    for (const int y : {0, 3, height - 1}) {
      for (const int step : {1, 2, 7}) {
        for (const int x0 : {0, 5, width - 1}) {
          for (int count = 1; count <= 8; ++count) {
            for (int trial = 0; trial < 6; ++trial) {
              float vx[8], vy[8], an[8];
              for (int k = 0; k < count; ++k) {
                if (trial % 2 == 0) {
                  vx[k] = kComponents[component(random)];
                  vy[k] = kComponents[component(random)];
                } else {
                  const float a = angle(random);
                  vx[k] = std::cos(a);
                  vy[k] = std::sin(a);
                }
                an[k] = kAnisotropies[anisotropy(random)];
              }
              ruvo::detail::SampleLineSlots vector{}, scalar{};
              ruvo::detail::SampleLines<true>(vector, vx, vy, an, x0, step, y, count, 0.05f, width, height);
              ruvo::detail::SampleLines<false>(scalar, vx, vy, an, x0, step, y, count, 0.05f, width, height);
              const size_t floats = sizeof(float) * static_cast<size_t>(count);
              const bool same = std::memcmp(vector.weight, scalar.weight, floats) == 0 &&
                                std::memcmp(vector.s, scalar.s, floats) == 0 &&
                                std::memcmp(vector.c, scalar.c, floats) == 0 &&
                                std::memcmp(vector.kind, scalar.kind, floats) == 0 &&
                                std::memcmp(vector.iA, scalar.iA, floats) == 0 &&
                                std::memcmp(vector.jA, scalar.jA, floats) == 0 &&
                                std::memcmp(vector.iB, scalar.iB, floats) == 0 &&
                                std::memcmp(vector.jB, scalar.jB, floats) == 0;
              EXPECT_TRUE(same) << width << "x" << height << " row " << y << " from " << x0 << " step " << step
                                << " count " << count << " trial " << trial;
            }
          }
        }
      }
    }
  }
}

// The scalar rule on lines whose ends are known: a diagonal through the image's corners, a line
// leaving through the left and right borders, the axes and a NaN direction.
TEST(SymmetryVoteSampleLines, ScalarRule) {
  struct Case {
    float vx, vy, an;
    int x, y;
    ruvo::detail::SampleLineSlots::Kind kind;
    float weight;
    int iA, jA, iB, jB;
  } const cases[] = {
      // Y = X through (2.5, 2.5) on 10x10: A = (0, 0), B = (10, 10), whole numbers beyond the
      // sample's own pixel one less.
      {1.0f, 1.0f, 0.025f, 2, 2, ruvo::detail::SampleLineSlots::kLine, 0.5f, 0, 0, 9, 9},
      // Y = 0.25 X + 4.375 through (4.5, 5.5): meets X = 0 at Y = 4.375 and X = 10 at Y = 6.875.
      {4.0f, 1.0f, 1.0f, 4, 5, ruvo::detail::SampleLineSlots::kLine, 1.0f, 0, 4, 9, 6},
      {0.0f, 1.0f, 0.05f, 3, 3, ruvo::detail::SampleLineSlots::kColumn, 1.0f, 0, 0, 0, 0},
      {-0.0f, 1.0f, 0.05f, 3, 3, ruvo::detail::SampleLineSlots::kColumn, 1.0f, 0, 0, 0, 0},
      {1.0f, 0.0f, kVoteNaN, 3, 3, ruvo::detail::SampleLineSlots::kRow, 1.0f, 0, 0, 0, 0},
      {kVoteNaN, 1.0f, 0.0f, 3, 3, ruvo::detail::SampleLineSlots::kColumn, 0.0f, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ruvo::detail::SampleLineSlots lines{};
    ruvo::detail::SampleLines<false>(lines, &c.vx, &c.vy, &c.an, c.x, 1, c.y, 1, 0.05f, 10, 10);
    EXPECT_EQ(lines.kind[0], c.kind) << c.vx << " " << c.vy;
    EXPECT_EQ(lines.weight[0], c.weight) << c.vx << " " << c.vy;
    if (c.kind == ruvo::detail::SampleLineSlots::kLine) {
      EXPECT_EQ(lines.iA[0], c.iA) << c.vx << " " << c.vy;
      EXPECT_EQ(lines.jA[0], c.jA) << c.vx << " " << c.vy;
      EXPECT_EQ(lines.iB[0], c.iB) << c.vx << " " << c.vy;
      EXPECT_EQ(lines.jB[0], c.jB) << c.vx << " " << c.vy;
    }
  }
}

// The vote's runs as listed, added one pixel at a time in the listed order and divided like the
// vote: the vote's image to the bit, every run inside the image, the lines numbered in order and
// no pixel twice in one line; the line geometry alone counts the same pixels. Samples of every
// slope, along both axes, with zero and NaN directions and NaN anisotropy, steps 1 to 3, images
// down to one pixel and the benchmark's frame.
TEST(SymmetryVoteRuns, ListedRunsGiveTheVote) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f), unit(0.0f, 1.0f);
  // The benchmark's frame at its step; small images at every step.
  const struct {
    int width, height;
    std::vector<int> steps;
  } sizes[] = {{1, 1, {1, 2, 3}}, {7, 12, {1, 2, 3}}, {33, 9, {1, 2, 3}}, {9, 40, {1, 2, 3}}, {64, 48, {1, 2, 3}},
               {160, 160, {2}}};
  for (const auto& size : sizes) {
    const int width = size.width, height = size.height;
    cv::Mat vx(height, width, CV_32F), vy(height, width, CV_32F), an(height, width, CV_32F);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float a = angle(random);
        float& cx = vx.at<float>(y, x);
        float& cy = vy.at<float>(y, x);
        cx = std::cos(a);
        cy = std::sin(a);
        an.at<float>(y, x) = unit(random);
        switch ((y * width + x) % 23) {
          case 3: cx = 0.0f; break;
          case 5: cx = 1e-30f; break;
          case 9: cx = cy = 0.70710677f; break;
          case 15: cx = 0.70710677f, cy = -0.70710677f; break;
          case 21: cy = 1e7f * cx; break;
          case 7: cy = -0.0f; break;
          case 11: cx = kVoteNaN; break;
          case 13: cx = cy = 0.0f; break;
          case 17: an.at<float>(y, x) = kVoteNaN; break;
          case 19: cy = 1e-30f; break;
          default: break;
        }
      }
    const DizImg ix = tro_test::WrapMat(vx), iy = tro_test::WrapMat(vy), ia = tro_test::WrapMat(an);
    const DizImg* eigen[3] = {&ix, &iy, &ia};
    for (const int step : size.steps) {
      cv::Mat vote(height, width, CV_32F);
      const DizImg iv = tro_test::WrapMat(vote);
      ASSERT_EQ(ruvo::SymmCenterFromEigen(&iv, eigen, 0.5f, 0, 0, BO_REPEAT, step), 0);
      std::vector<ruvo::detail::VoteRun> runs;
      ASSERT_EQ(ruvo::detail::ListVoteRuns(runs, eigen, 0.5f, step), 0);
      const int samples = ((width - 1) / step + 1) * ((height - 1) / step + 1);
      cv::Mat sum(height, width, CV_32F, cv::Scalar(0.0f));
      std::vector<int> lineOf(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
      int previous = 0, twice = 0;
      for (const ruvo::detail::VoteRun& run : runs) {
        const int across = run.column ? width : height, along = run.column ? height : width;
        if (run.line < previous || run.line >= samples || run.at < 0 || run.at >= across || run.first < 0 ||
            run.last >= along || run.first > run.last) {
          ADD_FAILURE() << "run of line " << run.line << " at " << run.at << " from " << run.first << " to " << run.last
                        << (run.column ? " (column)" : " (row)") << " in " << width << "x" << height;
          break;
        }
        previous = run.line;
        for (int k = run.first; k <= run.last; ++k) {
          const int x = run.column ? run.at : k, y = run.column ? k : run.at;
          int& line = lineOf[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
          twice += line == run.line ? 1 : 0;
          line = run.line;
          sum.at<float>(y, x) += run.weight;
        }
      }
      EXPECT_EQ(twice, 0) << "pixels twice in one line, " << width << "x" << height << " step " << step;
      // The geometry alone finds the same pixels.
      int64_t listed = 0, counted = -1;
      for (const ruvo::detail::VoteRun& run : runs) listed += run.last - run.first + 1;
      ASSERT_EQ(ruvo::detail::CountVotePixels(counted, eigen, 0.5f, step), 0);
      EXPECT_EQ(counted, listed) << width << "x" << height << " step " << step;
      DizImg is = tro_test::WrapMat(sum);
      ASSERT_EQ(LinTransformImage(&is, &is, 1.0 / samples, 0), 0);
      EXPECT_TRUE(tro_test::SameMat(sum, vote)) << width << "x" << height << " step " << step;
    }
  }
  std::vector<ruvo::detail::VoteRun> runs;
  EXPECT_EQ(ruvo::detail::ListVoteRuns(runs, nullptr, 0.5f, 1), -1);
  int64_t pixels = 1;
  EXPECT_EQ(ruvo::detail::CountVotePixels(pixels, nullptr, 0.5f, 1), -1);
  EXPECT_EQ(pixels, 0);
}

// Samples of every slope voting in views of widths around one register, with margins and a gap
// after each row: the margins keep their value, and the view's vote equals that of a tight image.
TEST(SymmCenterFromEigen, ShortRunsStayInTheirRows) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f), unit(0.0f, 1.0f);
  for (const int width : {1, 7, 8, 9, 16, 17, 33}) {
    const int height = 12;
    cv::Mat vx(height, width, CV_32F), vy(height, width, CV_32F), an(height, width, CV_32F);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float a = angle(random);
        vx.at<float>(y, x) = std::cos(a);
        vy.at<float>(y, x) = std::sin(a);
        an.at<float>(y, x) = unit(random);
      }
    const DizImg ix = tro_test::WrapMat(vx), iy = tro_test::WrapMat(vy), ia = tro_test::WrapMat(an);
    const DizImg* eigen[3] = {&ix, &iy, &ia};
    cv::Mat tight(height, width, CV_32F);
    const DizImg it = tro_test::WrapMat(tight);
    ASSERT_EQ(ruvo::SymmCenterFromEigen(&it, eigen, 0.5f, 0, 0, BO_REPEAT, 1), 0);

    // -0 is the one value that adding +0 changes, so even an unchanged-looking write shows.
    cv::Mat outer(height + 2, width + 11, CV_32F, cv::Scalar(-0.0f));
    cv::Mat view = outer(cv::Rect(2, 1, width, height));
    const DizImg iv = tro_test::WrapMat(view);
    ASSERT_EQ(ruvo::SymmCenterFromEigen(&iv, eigen, 0.5f, 0, 0, BO_REPEAT, 1), 0);
    EXPECT_TRUE(tro_test::SameMat(view, tight)) << width;
    int written = 0;
    for (int y = 0; y < outer.rows; ++y)
      for (int x = 0; x < outer.cols; ++x) {
        const bool inside = y >= 1 && y < height + 1 && x >= 2 && x < width + 2;
        if (!inside && !(outer.at<float>(y, x) == 0 && std::signbit(outer.at<float>(y, x)))) ++written;
      }
    EXPECT_EQ(written, 0) << "written outside the view, width " << width;
  }
}

}  // namespace
