// The Fixed16 matrix product: one block over the whole depth, the sum multiplied by one as the left
// operand, added to the destination with saturation.
#include <gtest/gtest.h>

#include <random>

#include <Eigen/Core>

#include "nyrrectxt/src/fixed16_product.h"

namespace {

template <int N>
using Matrix = Eigen::Matrix<Fixed16<N>, Eigen::Dynamic, Eigen::Dynamic>;

template <int N>
Matrix<N> FromReals(int rows, int cols, std::initializer_list<float> values) {
  Matrix<N> m(rows, cols);
  auto it = values.begin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = Fixed16<N>::FromFloat(*it++);
  return m;
}

template <int N>
Matrix<N> Zeros(int rows, int cols) {
  return Matrix<N>::Constant(rows, cols, Fixed16<N>::FromRaw(0));
}

// Worked cases of the multiplication by one at the end of each sum.
TEST(Fixed16Product, SumsWrapWhenMultipliedByOne) {
  struct Case {
    const char* what;
    std::initializer_list<float> lhs, rhs;
    float expected;
  };
  // N = 11: the left operand of the multiplication by one is shifted by 2 bits.
  const Case eleven[] = {
      {"a sum of 4.0 wraps to -4.0", {2.0f, 2.0f}, {1.0f, 1.0f}, -4.0f},
      {"a sum just below 4.0 stays", {2.0f, 1.99951171875f}, {1.0f, 1.0f}, 3.99951171875f},
      {"a sum of -4.0 stays", {-2.0f, -2.0f}, {1.0f, 1.0f}, -4.0f},
      {"a sum just below -4.0 wraps", {-2.0f, -2.00048828125f}, {1.0f, 1.0f}, 3.99951171875f},
      {"a sum of 5.0 wraps to -3.0", {2.5f, 2.5f}, {1.0f, 1.0f}, -3.0f},
  };
  for (const Case& c : eleven) {
    Matrix<11> dst = Zeros<11>(1, 1);
    ASSERT_EQ(Perceptron::AddFixed16Product(dst, FromReals<11>(1, 2, c.lhs), FromReals<11>(2, 1, c.rhs)), 0);
    EXPECT_EQ(dst(0, 0).ToFloat(), c.expected) << c.what;
  }
  // N = 7: a block sum of 17.0 comes out as -15.0.
  Matrix<7> dst = Zeros<7>(1, 1);
  ASSERT_EQ(Perceptron::AddFixed16Product(dst, FromReals<7>(1, 2, {8.5f, 8.5f}), FromReals<7>(2, 1, {1.0f, 1.0f})), 0);
  EXPECT_EQ(dst(0, 0).ToFloat(), -15.0f);
}

// Terms sum from zero in depth order with saturation after each addition, and the result is added
// to the destination with saturation. With N = 7 and one as the right factor, terms of 8.0
// (raw 1024) saturate after 32 of them; the order of the depth then decides the sum.
TEST(Fixed16Product, DepthOrderAndSaturatingAddition) {
  constexpr int kDepth = 34;
  Matrix<7> lhs(2, kDepth), rhs(kDepth, 1);
  for (int k = 0; k < kDepth; ++k) {
    // Row 0: 33 terms of +8.0 then one of -8.0; row 1: the -8.0 first.
    lhs(0, k) = Fixed16<7>::FromFloat(k < kDepth - 1 ? 8.0f : -8.0f);
    lhs(1, k) = Fixed16<7>::FromFloat(k == 0 ? -8.0f : 8.0f);
    rhs(k, 0) = Fixed16<7>::FromFloat(1.0f);
  }
  Matrix<7> sums = Zeros<7>(2, 1);
  ASSERT_EQ(Perceptron::AddFixed16Product(sums, lhs, rhs), 0);
  // Row 0 saturates at 32767 and then loses 1024: 31743; row 1 reaches 32767 and stays.
  // Both then enter the multiplication by one wrapped by the 4-bit shift of the left operand.
  const auto times_one = [](int raw) { return (Fixed16<7>::FromRaw(static_cast<int16_t>(raw)) * Fixed16<7>::FromRaw(128)).raw; };
  EXPECT_EQ(sums(0, 0).raw, times_one(31743));
  EXPECT_EQ(sums(1, 0).raw, times_one(32767));

  Matrix<9> dst = Matrix<9>::Constant(1, 1, Fixed16<9>::FromRaw(32000));
  ASSERT_EQ(Perceptron::AddFixed16Product(dst, FromReals<9>(1, 1, {1.5f}), FromReals<9>(1, 1, {1.0f})), 0);
  EXPECT_EQ(dst(0, 0).raw, 32767);
  dst(0, 0) = Fixed16<9>::FromRaw(-32000);
  ASSERT_EQ(Perceptron::AddFixed16Product(dst, FromReals<9>(1, 1, {-1.5f}), FromReals<9>(1, 1, {1.0f})), 0);
  EXPECT_EQ(dst(0, 0).raw, -32768);
}

// On data where no product wraps and no sum leaves the range of the final multiplication, every
// element is the destination plus the sum of the exactly rounded products: an int64 reference.
template <int N>
void ExpectExactOnSmallData(uint32_t seed) {
  using F = Fixed16<N>;
  std::mt19937 random(seed);
  const int rows = 37, depth = 53, cols = 29;
  // Operands of at most a quarter keep every product within 1/16 and a sum of 53 of them within
  // 3.4, inside the narrowest range of the multiplication by one (4.0 for N = 11).
  const int limit = 1 << (N - 2);
  const auto draw = [&] { return F::FromRaw(static_cast<int16_t>(static_cast<int>(random() % (2 * limit + 1)) - limit)); };
  Matrix<N> lhs(rows, depth), rhs(depth, cols), dst(rows, cols);
  for (int i = 0; i < lhs.size(); ++i) lhs.data()[i] = draw();
  for (int i = 0; i < rhs.size(); ++i) rhs.data()[i] = draw();
  for (int i = 0; i < dst.size(); ++i) dst.data()[i] = draw();
  const Matrix<N> before = dst;
  ASSERT_EQ(Perceptron::AddFixed16Product(dst, lhs, rhs), 0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      int64_t sum = 0;
      for (int k = 0; k < depth; ++k) {
        const int64_t exact = int64_t{lhs(i, k).raw} * rhs(k, j).raw;
        sum += (exact + (int64_t{1} << (N - 1))) >> N;  // rounded to N bits, half up
      }
      ASSERT_EQ(dst(i, j).raw, before(i, j).raw + sum) << "N = " << N << " at " << i << ", " << j;
    }
}

TEST(Fixed16Product, ExactOnDataThatNeverSaturates) {
  ExpectExactOnSmallData<7>(1);
  ExpectExactOnSmallData<8>(2);
  ExpectExactOnSmallData<9>(3);
  ExpectExactOnSmallData<10>(4);
  ExpectExactOnSmallData<11>(5);
}

TEST(Fixed16Product, IntoABlockOfALargerMatrix) {
  Matrix<10> big = Zeros<10>(4, 5);
  const Matrix<10> lhs = FromReals<10>(2, 2, {1.0f, 0.5f, -1.0f, 0.25f});
  const Matrix<10> rhs = FromReals<10>(2, 3, {1.0f, 2.0f, 0.5f, 2.0f, -2.0f, 1.0f});
  ASSERT_EQ(Perceptron::AddFixed16Product(big.block(1, 2, 2, 3), lhs, rhs), 0);
  const float expected[2][3] = {{2.0f, 1.0f, 1.0f}, {-0.5f, -2.5f, -0.25f}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) {
      const bool inside = r >= 1 && r < 3 && c >= 2;
      EXPECT_EQ(big(r, c).ToFloat(), inside ? expected[r - 1][c - 2] : 0.0f) << r << ", " << c;
    }
}

TEST(Fixed16Product, ShapesThatDoNotChainLeaveTheDestination) {
  Matrix<8> dst = Matrix<8>::Constant(2, 2, Fixed16<8>::FromRaw(7));
  const Matrix<8> before = dst;
  EXPECT_EQ(Perceptron::AddFixed16Product(dst, Zeros<8>(2, 3), Zeros<8>(2, 2)), -1);
  EXPECT_EQ(Perceptron::AddFixed16Product(dst, Zeros<8>(3, 2), Zeros<8>(2, 2)), -1);
  EXPECT_EQ(Perceptron::AddFixed16Product(dst, Zeros<8>(2, 2), Zeros<8>(2, 3)), -1);
  EXPECT_TRUE(dst == before);
}

// The products whose shifted operands are both -32768 round to 32768, which the scalar rule keeps
// as 32767 where the vector instruction wraps to -32768. With N = 10, -4.0 (shifted left by 3) and
// -8.0 (shifted by 2) are such a pair: the term saturates to 32767, which the multiplication by
// one (shift by 3, low 16 bits -8) turns into raw -1; the wrapped term would give 0. Sixteen and
// more results run through the vector slots, in either layout.
TEST(Fixed16Product, ProductsOfTheMostNegativeShiftedOperandsSaturate) {
  using F = Fixed16<10>;
  const int kLengths[] = {1, 16, 17, 64, 80};
  for (const int n : kLengths) {
    // Along the rows: one left operand against a row of right ones.
    Matrix<10> row_dst = Zeros<10>(1, n), right = Matrix<10>::Constant(1, n, F::FromRaw(-8192));
    ASSERT_EQ(Perceptron::AddFixed16Product(row_dst.transpose(), right.transpose(),
                                            Matrix<10>::Constant(1, 1, F::FromRaw(-4096))), 0);
    Eigen::Matrix<Fixed16<10>, 1, Eigen::Dynamic> along = Eigen::Matrix<Fixed16<10>, 1, Eigen::Dynamic>::Constant(n, F::FromRaw(0));
    ASSERT_EQ(Perceptron::AddFixed16Product(along, Matrix<10>::Constant(1, 1, F::FromRaw(-4096)), right), 0);
    // Down the columns: a column of left operands against one right operand.
    Matrix<10> down = Zeros<10>(n, 1);
    ASSERT_EQ(Perceptron::AddFixed16Product(down, Matrix<10>::Constant(n, 1, F::FromRaw(-4096)),
                                            Matrix<10>::Constant(1, 1, F::FromRaw(-8192))), 0);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(along(0, k).raw, -1) << "along, length " << n << ", element " << k;
      EXPECT_EQ(down(k, 0).raw, -1) << "down, length " << n << ", element " << k;
      EXPECT_EQ(row_dst(0, k).raw, 0) << "the left operand -8.0 is not shifted to -32768";
    }
  }
}

// The vector slots against the scalar rule, which an operand without direct access takes: the
// same bits on raw values over the whole range (products that wrap, sums that saturate), with
// the most negative values sprinkled in, at lengths around the sixteen-slot and 64-slot steps,
// in both layouts and on blocks with gaps between their lines.
template <int N>
void ExpectSlotsAsScalar(uint32_t seed) {
  using F = Fixed16<N>;
  std::mt19937 random(seed);
  const auto draw = [&] {
    const uint32_t r = random();
    if (r % 11 == 0) return F::FromRaw(-32768);
    // Operands whose shift lands on -32768: -2^(15 - shift).
    if (r % 13 == 0) return F::FromRaw(static_cast<int16_t>(-(1 << (15 - F::kLeftShift))));
    if (r % 17 == 0) return F::FromRaw(static_cast<int16_t>(-(1 << (15 - F::kRightShift))));
    return F::FromRaw(static_cast<int16_t>(r >> 16));
  };
  const auto fill = [&](Matrix<N>& m) {
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = draw();
  };
  const auto scalar = [](const auto& m) { return m.unaryExpr([](F x) { return x; }); };
  const int kLengths[] = {1, 15, 16, 17, 63, 64, 65, 81};
  const int kDepths[] = {1, 3, 40};
  for (const int length : kLengths)
    for (const int depth : kDepths) {
      const int other = 3;
      Matrix<N> lhs(length, depth), rhs(depth, other), dst(length + 2, other + 1), lhs_t(depth, length), rhs_t(other, depth);
      fill(lhs);
      fill(rhs);
      fill(dst);
      lhs_t = lhs.transpose();
      rhs_t = rhs.transpose();
      // Down the columns of a block of dst.
      Matrix<N> expected = dst, got = dst;
      ASSERT_EQ(Perceptron::AddFixed16Product(expected.block(1, 1, length, other), scalar(lhs), rhs), 0);
      ASSERT_EQ(Perceptron::AddFixed16Product(got.block(1, 1, length, other), lhs, rhs), 0);
      ASSERT_TRUE(got == expected) << "down, N = " << N << ", length " << length << ", depth " << depth;
      // Along the rows: (lhs rhs) transposed is rhs' lhs', written into a transposed block.
      expected = dst;
      got = dst;
      ASSERT_EQ(Perceptron::AddFixed16Product(expected.block(1, 1, length, other).transpose(), rhs_t, scalar(lhs_t)), 0);
      ASSERT_EQ(Perceptron::AddFixed16Product(got.block(1, 1, length, other).transpose(), rhs_t, lhs_t), 0);
      ASSERT_TRUE(got == expected) << "along, N = " << N << ", length " << length << ", depth " << depth;
    }
}

TEST(Fixed16Product, VectorSlotsGiveTheScalarBits) {
  ExpectSlotsAsScalar<7>(11);
  ExpectSlotsAsScalar<8>(12);
  ExpectSlotsAsScalar<9>(13);
  ExpectSlotsAsScalar<10>(14);
  ExpectSlotsAsScalar<11>(15);
}

}  // namespace
