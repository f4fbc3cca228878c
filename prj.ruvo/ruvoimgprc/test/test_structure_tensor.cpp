// Gradients, direction codes, the structure tensor, the eigen data (by examples and against
// numpy's eigh) and the symmetry vote: the staircase of one sample, whole rows and columns, half
// weights, clipping of extreme slopes, and the whole chain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/structure-tensor.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"

namespace {

using tro_test::WrapMat;

// The matrix index order is [component][which vector]: vectors[0][k] and vectors[1][k] are x and y
// of the eigenvector that belongs to values[k], and the larger eigenvalue is at k = 0.
struct EigenDecomposition {
  float vectors[2][2];
  float values[2];
};

// Takes the matrix row by row. b and c are separate arguments so that a test can also pass a
// matrix that is not symmetric; the status of the call is handed back unchanged.
int Decompose(float a, float b, float c, float d, EigenDecomposition& out) {
  const float m[2][2] = {{a, b}, {c, d}};
  return ruvo::getEigenVectorsAndValues(out.vectors, out.values, m);
}

TEST(EigenVectorsAndValues, Examples) {
  // Only one off-diagonal value is listed, because the loop passes b twice. For {2, 1, 2} the
  // first vector is (1, 1) / sqrt(2): the matrix maps it to (3, 3) / sqrt(2), which is 3 times
  // itself, hence l1 = 3.
  struct Case {
    float a, b, d;
    float l1, l2;
    float v1x, v1y, v2x, v2y;
  } const cases[] = {
      {2, 0, 1, 2, 1, 1, 0, 0, 1},
      {1, 0, 2, 2, 1, 0, 1, 1, 0},
      {1, 0, 1, 1, 1, 0, 1, 1, 0},  // a tie takes the y axis first
      {2, 1, 2, 3, 1, 0.70710677f, 0.70710677f, 0.70710677f, -0.70710677f},
      {0, -1, 0, 1, -1, 0.70710677f, -0.70710677f, 0.70710677f, 0.70710677f},
  };
  for (const auto& c : cases) {
    EigenDecomposition e{};
    ASSERT_EQ(Decompose(c.a, c.b, c.b, c.d, e), 0);
    EXPECT_FLOAT_EQ(e.values[0], c.l1);
    EXPECT_FLOAT_EQ(e.values[1], c.l2);
    EXPECT_FLOAT_EQ(e.vectors[0][0], c.v1x) << c.a << " " << c.b << " " << c.d;
    EXPECT_FLOAT_EQ(e.vectors[1][0], c.v1y);
    EXPECT_FLOAT_EQ(e.vectors[0][1], c.v2x);
    EXPECT_FLOAT_EQ(e.vectors[1][1], c.v2y);
  }
  // The 42 is a marker: both refused calls below have to leave it in place.
  EigenDecomposition e{};
  e.values[0] = 42;
  EXPECT_EQ(Decompose(1, 2, 3, 4, e), -1);
  // NaN is unequal even to itself, so a matrix with NaN in both off-diagonal places must be
  // refused just like 2 against 3 above.
  EXPECT_EQ(Decompose(1, std::nanf(""), std::nanf(""), 4, e), -1);
  EXPECT_EQ(e.values[0], 42) << "nothing written on failure";
}

// numpy's answers for the matrices, or nothing when /usr/bin/python3 with numpy is missing.
std::vector<std::vector<double>> AskNumpyEigen(const std::vector<std::array<float, 3>>& matrices) {
  // Without the environment variable the script is looked up relative to the current directory.
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/eigh_numpy.py";
  if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) return {};
  // Tries the import on its own first, with its error output dropped, so that a Python without
  // numpy leads to an empty result, which the caller turns into a skip and not a failure.
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) return {};
  tro_test::TempDir dir;
  const std::string input = dir.file("matrices.txt");
  {
    // The stream lives in its own block: leaving the block closes and flushes the file before
    // Python opens it.
    std::ofstream out(input);
    char line[128];
    for (const auto& m : matrices) {
      // Nine significant digits are enough to bring back the same float, so both sides decompose
      // the same matrix.
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", m[0], m[1], m[2]);
      out << line;
    }
  }
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::vector<double>> answers;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::vector<double> values;
    char* p = line;
    // strtod moves p past each number it reads. The caller takes the six values as l1, v1x, v1y,
    // l2, v2x, v2y.
    for (int k = 0; k < 6; ++k) values.push_back(std::strtod(p, &p));
    answers.push_back(values);
  }
  pclose(pipe);
  return answers;
}

TEST(EigenVectorsAndValues, AgreesWithNumpyEigh) {
  // A fixed seed, so each run asks about the same 500 matrices.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::array<float, 3>> matrices;
  for (int i = 0; i < 500; ++i) {
    // Structure tensors are positive semi-definite: a = gx^2, d = gy^2, b = gx gy, smoothed.
    const float gx = uniform(random), gy = uniform(random), hx = uniform(random), hy = uniform(random);
    // Two gradient products are summed because a single one has determinant 0: its second
    // eigenvalue would always be 0 and the test would say little about it.
    matrices.push_back({gx * gx + hx * hx, gx * gy + hx * hy, gy * gy + hy * hy});
  }
  const auto answers = AskNumpyEigen(matrices);
  if (answers.empty()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
  ASSERT_EQ(answers.size(), matrices.size());
  int comparedVectors = 0;
  for (size_t i = 0; i < matrices.size(); ++i) {
    const auto& m = matrices[i];
    const auto& want = answers[i];
    EigenDecomposition e{};
    ASSERT_EQ(Decompose(m[0], m[1], m[1], m[2], e), 0);
    // The tolerance is absolute for eigenvalues up to 1 and grows with the largest eigenvalue
    // above that.
    const double scale = std::max(1.0, std::fabs(want[0]));
    EXPECT_NEAR(e.values[0], want[0], 1e-5 * scale) << i;
    EXPECT_NEAR(e.values[1], want[3], 1e-5 * scale) << i;
    // The single-precision formula divides a difference of eigenvalue-sized numbers by b: its error
    // is a few units in the last place of l1 over |b|. Vectors are compared where that bound
    // stays below 4e-6 (and so do not depend on nearly equal eigenvalues).
    const float l1 = std::fabs(e.values[0]);
    // For l1 between 1 and 2 one unit in the last place is about 1.2e-7, so the vectors are
    // compared only if |b| is at least about 0.12. With b = 0 the quotient is infinite and the
    // sample is skipped too.
    if (4 * (std::nextafter(l1, INFINITY) - l1) / std::fabs(m[1]) > 4e-6f) continue;
    ++comparedVectors;
    // Components are compared with their signs, so the script and the function have to choose the
    // same one of v and -v.
    EXPECT_NEAR(e.vectors[0][0], want[1], 1e-5) << i;
    EXPECT_NEAR(e.vectors[1][0], want[2], 1e-5) << i;
    EXPECT_NEAR(e.vectors[0][1], want[4], 1e-5) << i;
    EXPECT_NEAR(e.vectors[1][1], want[5], 1e-5) << i;
  }
  // Keeps the skip above from hollowing out the test: if the bound rejected nearly everything, the
  // vector checks would pass without having compared much.
  EXPECT_GT(comparedVectors, 300) << "most samples are well conditioned";
}

TEST(Gradient, CentralDifferencesAndMagnitude) {
  cv::Mat src(5, 6, CV_32F);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) src.at<float>(y, x) = static_cast<float>(x * x + 10 * y * y);
  // The outputs start at 9, so a border pixel that is left unwritten differs from the expected 0.
  cv::Mat gx(5, 6, CV_32F, cv::Scalar(9)), gy(5, 6, CV_32F, cv::Scalar(9)), mag(5, 6, CV_32F, cv::Scalar(9));
  const DizImg s = WrapMat(src), ix = WrapMat(gx), iy = WrapMat(gy), im = WrapMat(mag);
  ASSERT_EQ(ruvo::getGradient(&ix, &iy, &im, &s), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // The difference is not halved: (x + 1)^2 - (x - 1)^2 = 4x, so x = 3 gives 16 - 4 = 12. In y
      // the factor 10 makes it 40y. The outermost columns and rows lack a neighbour and are 0.
      const float ex = x == 0 || x == 5 ? 0.0f : static_cast<float>(4 * x);
      const float ey = y == 0 || y == 4 ? 0.0f : static_cast<float>(40 * y);
      EXPECT_EQ(gx.at<float>(y, x), ex) << x << "," << y;
      EXPECT_EQ(gy.at<float>(y, x), ey) << x << "," << y;
      EXPECT_FLOAT_EQ(mag.at<float>(y, x), std::hypot(ex, ey));
    }
  // With one row and two columns, every pixel lies on a border in both directions, so all
  // gradients must be written as 0. This call also uses the form without a magnitude image.
  cv::Mat thin(1, 2, CV_32F, cv::Scalar(3)), tx(1, 2, CV_32F, cv::Scalar(9)), ty(1, 2, CV_32F, cv::Scalar(9));
  const DizImg t = WrapMat(thin), itx = WrapMat(tx), ity = WrapMat(ty);
  ASSERT_EQ(ruvo::getGradient(&itx, &ity, &t), 0);
  EXPECT_EQ(cv::countNonZero(tx) + cv::countNonZero(ty), 0) << "too small for any difference";
  EXPECT_EQ(ruvo::getGradient(&ix, &iy, nullptr), -1);
}

TEST(DiscretizeGradDir, Codes) {
  // Code 1 is a gradient near the x axis, 4 near the y axis, 2 a diagonal with equal signs, 8 one
  // with opposite signs, 0 no gradient. Opposite gradients share a code. At 30, (-2, 1) is 26.6
  // degrees off the x axis and still gets 1; (1, -3) is 18.4 degrees off the y axis and gets 4.
  struct Case {
    float gx, gy, angle;
    uint8_t code;
  } const cases[] = {
      {1, 1, 45, 2}, {1, 0.1f, 45, 1}, {0.1f, 1, 45, 4}, {1, -1, 45, 8}, {-1, -1, 45, 2},
      {0, 0, 45, 0}, {0, 1, 45, 4},    {1, 0, 45, 1},    {1, -3, 30, 4}, {-2, 1, 30, 1},
  };
  for (const auto& c : cases) {
    // In a 3 x 3 image only the centre has all its neighbours. The 99 in dst shows whether the
    // frame is really set to 0.
    cv::Mat gx(3, 3, CV_32F, cv::Scalar(c.gx)), gy(3, 3, CV_32F, cv::Scalar(c.gy)), dst(3, 3, CV_8U, cv::Scalar(99));
    const DizImg ix = WrapMat(gx), iy = WrapMat(gy), d = WrapMat(dst);
    ASSERT_EQ(ruvo::discretizeGradDir(&d, &ix, &iy, c.angle), 0);
    EXPECT_EQ(dst.at<uint8_t>(1, 1), c.code) << c.gx << "," << c.gy << " at " << c.angle;
    EXPECT_EQ(cv::countNonZero(dst), dst.at<uint8_t>(1, 1) ? 1 : 0) << "the outer frame is 0";
  }
  cv::Mat g(3, 3, CV_32F), other(3, 4, CV_32F), bytes(3, 3, CV_8U);
  const DizImg ig = WrapMat(g), io = WrapMat(other), ib = WrapMat(bytes);
  // A size mismatch gives -1, a wrong pixel type -3: here one gradient is a column wider, then the
  // destination is float, then a gradient is bytes.
  EXPECT_EQ(ruvo::discretizeGradDir(&ib, &ig, &io, 45), -1);
  EXPECT_EQ(ruvo::discretizeGradDir(&ig, &ig, &ig, 45), -3);
  EXPECT_EQ(ruvo::discretizeGradDir(&ib, &ib, &ig, 45), -3);
  EXPECT_EQ(ruvo::discretizeGradDir(nullptr, &ig, &ig, 45), -1);
}

// A disk of 1 on a ground of 0.1. The blur spreads the edge over several pixels, so that gradients
// there point along the radius more evenly than on a hard pixel edge.
cv::Mat Disk(int size, float cx, float cy, float radius) {
  cv::Mat m(size, size, CV_32F);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      m.at<float>(y, x) = std::hypot(x - cx, y - cy) < radius ? 1.0f : 0.1f;
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.0);
  return m;
}

TEST(StructureTensor, MomentsAndChecks) {
  const cv::Mat src = Disk(20, 9.5f, 8.0f, 5.0f);
  cv::Mat jxx(20, 20, CV_32F), jxy(20, 20, CV_32F), jyy(20, 20, CV_32F), gx(20, 20, CV_32F), gy(20, 20, CV_32F);
  const DizImg s = WrapMat(src), ixx = WrapMat(jxx), ixy = WrapMat(jxy), iyy = WrapMat(jyy), igx = WrapMat(gx),
               igy = WrapMat(gy);
  // The order is xx, xy, yy, here and in the calls below.
  const DizImg* tensor[3] = {&ixx, &ixy, &iyy};
  // With both sigmas 0 and no centring, the tensor is just the products of the gradients, which
  // can be checked exactly against getGradient.
  ASSERT_EQ(ruvo::StructureTensor(tensor, &s, 0, 0, false, BO_REPEAT, nullptr), 0);
  ASSERT_EQ(ruvo::getGradient(&igx, &igy, &s), 0);
  EXPECT_TRUE(tro_test::SameMat(jxx, gx.mul(gx)));
  EXPECT_TRUE(tro_test::SameMat(jxy, gx.mul(gy)));
  EXPECT_TRUE(tro_test::SameMat(jyy, gy.mul(gy)));
  // Centred without smoothing, each moment loses exactly itself.
  ASSERT_EQ(ruvo::StructureTensor(tensor, &s, 0, 0, true, BO_REPEAT, nullptr), 0);
  EXPECT_EQ(cv::countNonZero(jxx) + cv::countNonZero(jxy) + cv::countNonZero(jyy), 0);
  // With buffers the same result as with temporaries.
  cv::Mat b0(20, 20, CV_32F), b1(20, 20, CV_32F), b2(20, 20, CV_32F);
  const DizImg i0 = WrapMat(b0), i1 = WrapMat(b1), i2 = WrapMat(b2);
  const DizImg* buffers[3] = {&i0, &i1, &i2};
  ASSERT_EQ(ruvo::StructureTensor(tensor, &s, 1.5, 1.0, true, BO_REPEAT, nullptr), 0);
  // A deep copy, since the next call writes into the same jxy.
  const cv::Mat withTemps = jxy.clone();
  ASSERT_EQ(ruvo::StructureTensor(tensor, &s, 1.5, 1.0, true, BO_REPEAT, buffers), 0);
  EXPECT_TRUE(tro_test::SameMat(jxy, withTemps));
  // Without this, two images of zeros would also count as equal results.
  EXPECT_GT(cv::countNonZero(jxy), 0);

  cv::Mat small(20, 19, CV_32F);
  const DizImg sm = WrapMat(small);
  // Each array breaks one rule: an output given twice, the source used as an output, an output one
  // column too narrow, and a buffer that is also an output.
  const DizImg* twice[3] = {&ixx, &ixx, &iyy};
  const DizImg* withSource[3] = {&ixx, &s, &iyy};
  const DizImg* misfit[3] = {&ixx, &sm, &iyy};
  const DizImg* buffersOnTensor[3] = {&i0, &iyy, &i2};
  EXPECT_EQ(ruvo::StructureTensor(nullptr, &s, 1, 1, true, BO_REPEAT, nullptr), -1);
  EXPECT_EQ(ruvo::StructureTensor(twice, &s, 1, 1, true, BO_REPEAT, nullptr), -1);
  EXPECT_EQ(ruvo::StructureTensor(withSource, &s, 1, 1, true, BO_REPEAT, nullptr), -1);
  EXPECT_EQ(ruvo::StructureTensor(misfit, &s, 1, 1, true, BO_REPEAT, nullptr), -1);
  EXPECT_EQ(ruvo::StructureTensor(tensor, &s, 1, 1, true, BO_REPEAT, buffersOnTensor), -1);
}

// Eigen images of a 10 x 10 field in which only the sample at (5, 5) has weight: the others have
// anisotropy 0.
struct VoteField {
  // The images are declared before the headers that wrap them, because members are initialised in
  // that order. dst starts at 5, so anything the vote fails to clear shows up.
  cv::Mat vx = cv::Mat(10, 10, CV_32F, cv::Scalar(1)), vy = cv::Mat(10, 10, CV_32F, cv::Scalar(0)),
          an = cv::Mat(10, 10, CV_32F, cv::Scalar(0)), dst = cv::Mat(10, 10, CV_32F, cv::Scalar(5));
  DizImg ix = WrapMat(vx), iy = WrapMat(vy), ia = WrapMat(an), id = WrapMat(dst);

  // The vote with step 5 (four samples), threshold 1, no smoothing, times the four samples.
  cv::Mat Vote(float x, float y, float anisotropy) {
    // Each call overwrites the same sample, so one field can serve several votes in a row.
    vx.at<float>(5, 5) = x;
    vy.at<float>(5, 5) = y;
    an.at<float>(5, 5) = anisotropy;
    const DizImg* eigen[3] = {&ix, &iy, &ia};
    // Step 5 on 10 pixels samples positions 0 and 5 in both directions, four samples in all, and
    // the vote is divided by that number; multiplying by 4 gives back the weight of the one
    // sample. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(ruvo::SymmCenterFromEigen(&id, eigen, 1.0f, 0, 0, BO_REPEAT, 5), 0);
    return dst * 4;
  }
};

TEST(SymmCenterFromEigen, StaircaseOfOneSample) {
  VoteField field;
  // An anisotropy of 2 is twice the threshold, yet the weight expected below is 1: it is capped
  // there.
  const cv::Mat vote = field.Vote(0.70710677f, 0.70710677f, 2.0f);
  cv::Mat expected(10, 10, CV_32F, cv::Scalar(0));
  // In row j the line Y = X runs from X = j to j + 1, and the whole number at its end counts as
  // pixel j + 1. In row 9 that would be column 10, outside the image, so only (9, 9) remains: 2 *
  // 9 + 1 = 19 pixels.
  for (int j = 0; j < 9; ++j) expected.at<float>(j, j) = expected.at<float>(j, j + 1) = 1;
  expected.at<float>(9, 9) = 1;
  EXPECT_TRUE(tro_test::SameMat(vote, expected)) << vote;
  EXPECT_EQ(cv::countNonZero(vote), 19);
  // s = -1: the line Y = 11 - X through the same centre enters at (10, 1) and leaves at (1, 10):
  // row 1 gets column 9, row j of 2 .. 8 columns 10 - j and 11 - j, row 9 columns 1 and 2.
  const cv::Mat falling = field.Vote(0.70710677f, -0.70710677f, 2.0f);
  cv::Mat mirrored(10, 10, CV_32F, cv::Scalar(0));
  mirrored.at<float>(1, 9) = 1;
  for (int j = 2; j < 9; ++j) mirrored.at<float>(j, 10 - j) = mirrored.at<float>(j, 11 - j) = 1;
  mirrored.at<float>(9, 1) = mirrored.at<float>(9, 2) = 1;
  EXPECT_TRUE(tro_test::SameMat(falling, mirrored)) << falling;
}

TEST(SymmCenterFromEigen, RowsColumnsAndWeights) {
  // The weight is the anisotropy over the threshold of 1, at most 1, with NaN counting as full. In
  // the case of the slope that is not finite, 1e30 / 1e-40 would be 1e70, beyond the range of
  // float, so the line is treated as vertical.
  struct Case {
    const char* name;
    float vx, vy, an;
    cv::Rect covered;
    float weight;
  } const cases[] = {
      {"vx = 0: the whole column", 0, 1, 1, cv::Rect(5, 0, 1, 10), 1},
      {"vy = 0: the whole row", 1, 0, 1, cv::Rect(0, 5, 10, 1), 1},
      {"half the threshold: half weight", 0, 1, 0.5f, cv::Rect(5, 0, 1, 10), 0.5f},
      {"NaN anisotropy: full weight", 1, 0, std::nanf(""), cv::Rect(0, 5, 10, 1), 1},
      {"slope that is not finite: a column", 1e-40f, 1e30f, 1, cv::Rect(5, 0, 1, 10), 1},
      {"NaN direction: a column", std::nanf(""), 1, 1, cv::Rect(5, 0, 1, 10), 1},
  };
  for (const auto& c : cases) {
    VoteField field;
    const cv::Mat vote = field.Vote(c.vx, c.vy, c.an);
    cv::Mat expected(10, 10, CV_32F, cv::Scalar(0));
    // The sub-matrix shares its pixels with expected, so this fills the column or row in place.
    expected(c.covered).setTo(c.weight);
    EXPECT_TRUE(tro_test::SameMat(vote, expected)) << c.name << "\n" << vote;
  }
}

// Steep, shallow and extreme slopes from every sample: each run is clipped to the image (the
// sanitizers see any write outside), each sample's line is connected, and nothing is non-finite.
TEST(SymmCenterFromEigen, ExtremeSlopesStayInside) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  for (const int size : {1, 2, 7, 16}) {
    // Three columns more than rows, so that mixing up width and height would show.
    cv::Mat vx(size, size + 3, CV_32F), vy(size, size + 3, CV_32F), an(size, size + 3, CV_32F, cv::Scalar(1)),
        dst(size, size + 3, CV_32F);
    for (int i = 0; i < size * (size + 3); ++i) {
      const float a = angle(random);
      // In every five samples one is nearly vertical and one nearly horizontal, with slopes that
      // are extreme but mostly still finite; the other three have random directions.
      const int kind = i % 5;
      vx.at<float>(i / (size + 3), i % (size + 3)) = kind == 0 ? 1e-30f : (kind == 1 ? 1.0f : std::cos(a));
      vy.at<float>(i / (size + 3), i % (size + 3)) = kind == 1 ? 1e-30f : std::sin(a);
    }
    const DizImg ix = WrapMat(vx), iy = WrapMat(vy), ia = WrapMat(an), id = WrapMat(dst);
    const DizImg* eigen[3] = {&ix, &iy, &ia};
    ASSERT_EQ(ruvo::SymmCenterFromEigen(&id, eigen, 1.0f, 0, 0, BO_REPEAT, 1), 0);
    // checkRange fails on NaN and on infinities.
    EXPECT_TRUE(cv::checkRange(dst)) << size;
    // A single sample covers at least its own pixel: every pixel gets something.
    EXPECT_EQ(cv::countNonZero(dst), size * (size + 3)) << size;
  }
}

TEST(SymmCenterFromEigen, Refusals) {
  cv::Mat e(6, 6, CV_32F, cv::Scalar(0)), other(6, 7, CV_32F), bytes(6, 6, CV_8U);
  const DizImg ie = WrapMat(e), io = WrapMat(other), ib = WrapMat(bytes);
  const DizImg* eigen[3] = {&ie, &ie, &ie};
  cv::Mat dst(6, 6, CV_32F);
  const DizImg d = WrapMat(dst);
  EXPECT_EQ(ruvo::SymmCenterFromEigen(&d, nullptr, 1, 0, 0, BO_REPEAT, 1), -1);
  EXPECT_EQ(ruvo::SymmCenterFromEigen(&d, eigen, 1, 0, 0, BO_REPEAT, 0), -1);
  EXPECT_EQ(ruvo::SymmCenterFromEigen(&io, eigen, 1, 0, 0, BO_REPEAT, 1), -1);
  // Three separate byte images and a fourth as destination, so that no aliasing rule applies and
  // the pixel type alone decides the answer.
  cv::Mat b1(6, 6, CV_8U), b2(6, 6, CV_8U), b3(6, 6, CV_8U);
  const DizImg ib1 = WrapMat(b1), ib2 = WrapMat(b2), ib3 = WrapMat(b3);
  const DizImg* byteEigen[3] = {&ib1, &ib2, &ib3};
  EXPECT_EQ(ruvo::SymmCenterFromEigen(&ib, byteEigen, 1, 0, 0, BO_REPEAT, 1), -3);
  // The destination may not be one of the inputs, as the vote would overwrite directions it still
  // has to read.
  EXPECT_EQ(ruvo::SymmCenterFromEigen(&ie, eigen, 1, 0, 0, BO_REPEAT, 1), -1) << "dst is an eigen image";
  const DizImg* tensor[3] = {&ie, &ie, &ie};
  cv::Mat a(6, 6, CV_32F), b(6, 6, CV_32F);
  const DizImg ia = WrapMat(a), ibb = WrapMat(b);
  const DizImg* aliased[3] = {&ia, &ia, &ibb};
  EXPECT_EQ(ruvo::EigenFromStructureTensor(aliased, tensor, 1), -1);
  const DizImg* out[3] = {&ia, &ibb, &d};
  EXPECT_EQ(ruvo::EigenFromStructureTensor(out, tensor, 0), -1);
  EXPECT_EQ(ruvo::EigenFromStructureTensor(nullptr, tensor, 1), -1);
  const DizImg* byteTensor[3] = {&ib, &ib, &ib};
  cv::Mat c1(6, 6, CV_8U), c2(6, 6, CV_8U), c3(6, 6, CV_8U);
  const DizImg j1 = WrapMat(c1), j2 = WrapMat(c2), j3 = WrapMat(c3);
  // Again separate outputs, to reach the type check with -3 and not the aliasing refusal tested
  // above.
  const DizImg* byteOut[3] = {&j1, &j2, &j3};
  EXPECT_EQ(ruvo::EigenFromStructureTensor(byteOut, byteTensor, 1), -3);
  // A NaN off-diagonal is no symmetric matrix.
  cv::Mat nanXy(6, 6, CV_32F, cv::Scalar(std::nan("")));
  const DizImg in = WrapMat(nanXy);
  const DizImg* nanTensor[3] = {&ie, &in, &ie};
  // Sizes, types and step are all acceptable here, so this -1 comes from the pixel values: a
  // failed decomposition is passed on to the caller.
  EXPECT_EQ(ruvo::EigenFromStructureTensor(out, nanTensor, 1), -1);
}

TEST(EigenFromStructureTensor, WritesOnlyTheGrid) {
  // Every tensor is diag(4, 1), whose main direction is (1, 0). The third output holds the
  // difference of the square roots of the eigenvalues, 2 - 1 = 1.
  cv::Mat jxx(5, 7, CV_32F, cv::Scalar(4)), jxy(5, 7, CV_32F, cv::Scalar(0)), jyy(5, 7, CV_32F, cv::Scalar(1));
  cv::Mat ex(5, 7, CV_32F, cv::Scalar(-9)), ey(5, 7, CV_32F, cv::Scalar(-9)), ea(5, 7, CV_32F, cv::Scalar(-9));
  const DizImg t0 = WrapMat(jxx), t1 = WrapMat(jxy), t2 = WrapMat(jyy), e0 = WrapMat(ex), e1 = WrapMat(ey), e2 = WrapMat(ea);
  const DizImg* tensor[3] = {&t0, &t1, &t2};
  const DizImg* eigen[3] = {&e0, &e1, &e2};
  ASSERT_EQ(ruvo::EigenFromStructureTensor(eigen, tensor, 3), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // With step 3 the grid is rows 0 and 3 and columns 0, 3 and 6; the other pixels must keep
      // their -9.
      const bool grid = y % 3 == 0 && x % 3 == 0;
      EXPECT_EQ(ex.at<float>(y, x), grid ? 1.0f : -9.0f);
      EXPECT_EQ(ey.at<float>(y, x), grid ? 0.0f : -9.0f);
      EXPECT_EQ(ea.at<float>(y, x), grid ? 1.0f : -9.0f) << "sqrt(4) - sqrt(1)";
    }
  // Only pixel (0, 0) is on this grid. Adding the step a second time would overflow int, so the
  // loops have to end after the first sample.
  const int huge = std::numeric_limits<int>::max();
  EXPECT_EQ(ruvo::EigenFromStructureTensor(eigen, tensor, huge), 0) << "a step past every row";
}

TEST(DizImageSymmCenter, PeaksAtTheCentreOfADisk) {
  // The gradients along the edge of a disk all point along lines through its centre, so the votes
  // pile up there.
  const cv::Mat src = Disk(60, 31.0f, 27.0f, 12.0f);
  cv::Mat dst(60, 60, CV_32F);
  const DizImg s = WrapMat(src), d = WrapMat(dst);
  ASSERT_EQ(ruvo::DizImageSymmCenter(&d, &s, 2.0, 2.0, 2, 0.05f, nullptr), 0);
  cv::Point peak;
  cv::minMaxLoc(dst, nullptr, nullptr, nullptr, &peak);
  EXPECT_NEAR(peak.x, 31, 2);
  EXPECT_NEAR(peak.y, 27, 2);
  // Buffers supplied by the caller give the same bytes.
  std::vector<cv::Mat> mats(6);
  // Sized in advance: buffers keeps pointers to these elements, which a growing vector would move.
  std::vector<DizImg> headers(6);
  const DizImg* buffers[6];
  for (int k = 0; k < 6; ++k) {
    mats[k] = cv::Mat(60, 60, CV_32F);
    // The header is made only after its matrix has been allocated, since it describes that memory.
    headers[k] = WrapMat(mats[k]);
    buffers[k] = &headers[k];
  }
  cv::Mat again(60, 60, CV_32F);
  const DizImg a = WrapMat(again);
  ASSERT_EQ(ruvo::DizImageSymmCenter(&a, &s, 2.0, 2.0, 2, 0.05f, buffers), 0);
  EXPECT_TRUE(tro_test::SameMat(dst, again));
  if (tro_test::kFaultCountsMeaningful) {
    // Called without buffers, so the page faults counted include those of the function's own
    // temporaries, which should not need fresh pages on each call.
    EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::DizImageSymmCenter(&d, &s, 2.0, 2.0, 2, 0.05f, nullptr); }),
              tro_test::kRepeatedCalls);
  }
}

TEST(DizImageSymmCenter, Refusals) {
  cv::Mat src(8, 8, CV_32F, cv::Scalar(0)), dst(8, 8, CV_32F), three(8, 8, CV_32FC3), bytes(8, 8, CV_8U),
      other(8, 9, CV_32F);
  const DizImg s = WrapMat(src), d = WrapMat(dst), t = WrapMat(three), b = WrapMat(bytes), o = WrapMat(other);
  EXPECT_EQ(ruvo::DizImageSymmCenter(&d, &s, 1, 1, 0, 1, nullptr), -1);
  EXPECT_EQ(ruvo::DizImageSymmCenter(&t, &t, 1, 1, 1, 1, nullptr), -1);
  EXPECT_EQ(ruvo::DizImageSymmCenter(&b, &b, 1, 1, 1, 1, nullptr), -3);
  EXPECT_EQ(ruvo::DizImageSymmCenter(&o, &s, 1, 1, 1, 1, nullptr), -1);
  EXPECT_EQ(ruvo::DizImageSymmCenter(nullptr, &s, 1, 1, 1, 1, nullptr), -1);
  // One column wider than the source, hence refused although all six are present.
  const DizImg* shortBuffers[6] = {&o, &o, &o, &o, &o, &o};
  EXPECT_EQ(ruvo::DizImageSymmCenter(&d, &s, 1, 1, 1, 1, shortBuffers), -1);
  std::vector<cv::Mat> mats(6);
  std::vector<DizImg> headers(6);
  const DizImg* buffers[6];
  for (int k = 0; k < 6; ++k) {
    mats[k] = cv::Mat(8, 8, CV_32F);
    headers[k] = WrapMat(mats[k]);
    buffers[k] = &headers[k];
  }
  // From here on the buffers are valid except for the one replaced.
  buffers[4] = &d;
  EXPECT_EQ(ruvo::DizImageSymmCenter(&d, &s, 1, 1, 1, 1, buffers), -1) << "dst among the buffers";
  // Put back before the next replacement, so that the source among the buffers is the only reason
  // left for the refusal.
  buffers[4] = &headers[4];
  buffers[2] = &s;
  EXPECT_EQ(ruvo::DizImageSymmCenter(&d, &s, 1, 1, 1, 1, buffers), -1) << "src among the buffers";
}

}  // namespace
