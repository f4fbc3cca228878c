// The column passes of the stumps against their one-column twin and the single-window forms, the
// one-pass sum of an additive classifier of stumps against its members one by one, and
// libdivide's quotients (four and eight columns) against integer division over the areas a model
// can hold.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "object-detection/combining-classifiers.h"
#include "object-detection/haar-features.h"
#include "object-detection/haar-stump.h"
#include "object-detection/src/libdivide-sse.h"
#include "object-detection/src/rect-columns.h"
#include "object-detection/test/classifier-test-support.h"

namespace {

using od_test::ClassifierPtr;
using od_test::StumpModel;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;

// Bit-equal floats (NaN matching NaN of the same bits).
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Starting scores that exercise every logic: equal values, signed zeros, NaN, infinities.
float StartScore(std::mt19937& random) {
  static const float kScores[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -2.25f, 3.0f};
  return kScores[random() % 9];
}

// Records for every run of four windows of every row (the last window at the last valid column
// included, whatever the frame width) plus the windows left over as singles.
void MakeCandidates(int frameWidth, int frameHeight, int width, int height, std::mt19937& random,
                    std::vector<ObjectCandidate4>* records, std::vector<ObjectCandidate>* singles) {
  for (int y = height / 2; y + height / 2 < frameHeight; ++y) {
    int x = width / 2;
    for (; x + 3 + width / 2 < frameWidth; x += 4) {
      ObjectCandidate4 r;
      r.x = static_cast<int16_t>(x);
      r.y = static_cast<int16_t>(y);
      for (float& s : r.score) s = StartScore(random);
      records->push_back(r);
    }
    // The last record of the row ends at the last valid column.
    if (frameWidth - 1 - width / 2 - 3 >= width / 2) {
      ObjectCandidate4 r;
      r.x = static_cast<int16_t>(frameWidth - 1 - width / 2 - 3);
      r.y = static_cast<int16_t>(y);
      for (float& s : r.score) s = StartScore(random);
      records->push_back(r);
    }
    for (; x + width / 2 < frameWidth; ++x) {
      ObjectCandidate c;
      c.x = static_cast<int16_t>(x);
      c.y = static_cast<int16_t>(y);
      c.score = StartScore(random);
      singles->push_back(c);
    }
  }
}

// The four-column pass, its one-column twin, evaluate per column and the run pass over the singles
// give the same bits under every logic.
void CheckParity(const vesko::Classifier& c, int frameWidth, int frameHeight, std::mt19937& random,
                 const std::string& label) {
  std::vector<ObjectCandidate4> records;
  std::vector<ObjectCandidate> singles;
  MakeCandidates(frameWidth, frameHeight, c.width(), c.height(), random, &records, &singles);
  ASSERT_FALSE(records.empty()) << label;
  for (int logic : {0, 1, 2, 7}) {
    const auto ul = static_cast<vesko::UpdateScoreLogic>(logic);
    std::vector<ObjectCandidate4> vector4 = records;
    std::vector<ObjectCandidate4> scalar4 = records;
    std::vector<ObjectCandidate> vectorSingles = singles;
    std::vector<ObjectCandidate> runSingles = singles;
    auto last4 = vector4.end();
    auto last = vectorSingles.end();
    ASSERT_TRUE(c.evaluateFastVector(vector4.begin(), last4, vectorSingles.begin(), last, ul));
    ASSERT_EQ(last4, vector4.end());
    ASSERT_EQ(last, vectorSingles.end());
    const auto* stump1 = dynamic_cast<const vesko::Haar1StumpClassifier*>(&c);
    const auto* stump2 = dynamic_cast<const vesko::Haar2StumpClassifier*>(&c);
    const auto* stump3 = dynamic_cast<const vesko::Haar3StumpClassifier*>(&c);
    bool scalarDone = false;
    if (stump1) scalarDone = stump1->evaluateRecordsScalar(scalar4.begin(), scalar4.end(), ul);
    if (stump2) scalarDone = stump2->evaluateRecordsScalar(scalar4.begin(), scalar4.end(), ul);
    if (stump3) scalarDone = stump3->evaluateRecordsScalar(scalar4.begin(), scalar4.end(), ul);
    ASSERT_TRUE(scalarDone) << label;
    ASSERT_TRUE(c.evaluateFast(runSingles.begin(), runSingles.end(), ul));
    for (size_t i = 0; i < records.size(); ++i) {
      for (int column = 0; column < 4; ++column) {
        float value = 0.0f;
        ASSERT_TRUE(c.evaluate(&value, records[i].x + column, records[i].y));
        const float expected = vesko::UpdateScore(records[i].score[column], value, ul);
        ASSERT_EQ(Bits(vector4[i].score[column]), Bits(expected))
            << label << " logic " << logic << " record " << records[i].x << ", " << records[i].y << " column " << column;
        ASSERT_EQ(Bits(scalar4[i].score[column]), Bits(expected)) << label;
        ASSERT_EQ(vector4[i].active[column], 1);
      }
    }
    for (size_t i = 0; i < singles.size(); ++i) {
      float value = 0.0f;
      ASSERT_TRUE(c.evaluate(&value, singles[i].x, singles[i].y));
      const float expected = vesko::UpdateScore(singles[i].score, value, ul);
      ASSERT_EQ(Bits(vectorSingles[i].score), Bits(expected)) << label;
      ASSERT_EQ(Bits(runSingles[i].score), Bits(expected)) << label;
    }
  }
}

class StumpColumnsOnScenes : public testing::TestWithParam<int> {};

TEST_P(StumpColumnsOnScenes, EqualTheScalarPathOnEveryColumn) {
  const int frameWidth = GetParam();
  const int frameHeight = 21;
  const tro_test::TestImage frame =
      od_test::SyntheticScene(frameWidth, frameHeight, 100u + frameWidth, {{frameWidth / 2, 10, 5}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  std::mt19937 random(static_cast<uint32_t>(frameWidth));
  for (int trial = 0; trial < 15; ++trial) {
    const int rects = 1 + trial % 3;
    const bool normalize = rects > 1 && (trial / 3) % 2 == 1;
    const int width = trial % 2 == 0 ? 9 : 5;
    const int height = trial % 2 == 0 ? 7 : 11;
    StumpModel m = od_test::RandomStump(random, rects, normalize, width, height);
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_TRUE(c->prepare(owner.pool));
    CheckParity(*c, frameWidth, frameHeight, random, m.Json());
  }
}

// Frame widths on both sides of a multiple of four.
INSTANTIATE_TEST_SUITE_P(Widths, StumpColumnsOnScenes, testing::Values(15, 16, 17, 31, 32, 33, 63, 64, 65));

TEST(StumpColumns, EqualTheScalarPathOnWrappingSums) {
  // Arbitrary 32-bit elements: sums, products and differences wrap and cross the sign bit.
  od_test::HandMadePool pool(37, 19);
  std::mt19937 random(77);
  for (int r = 0; r < 19; ++r) {
    for (int c = 0; c < 37; ++c) pool.at(c, r) = random() % 3 == 0 ? (random() & 0xFF) : random();
  }
  for (int trial = 0; trial < 60; ++trial) {
    const int rects = 1 + trial % 3;
    const bool normalize = rects > 1 && (trial / 3) % 2 == 1;
    StumpModel m = od_test::RandomStump(random, rects, normalize, 7, 5);
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_TRUE(c->prepare(&pool));
    CheckParity(*c, 36, 18, random, m.Json());
  }
}

// ---- stumps scored together

// An additive classifier's fast-pass score, member after member: the first value replaces, the
// others add in float, in member order.
float MemberSum(const vesko::AdditiveClassifier& sum, int x, int y) {
  float total = 0.0f;
  for (size_t i = 0; i < sum.members().size(); ++i) {
    float value = 0.0f;
    EXPECT_TRUE(sum.members()[i].evaluate(&value, x, y));
    total = i == 0 ? value : total + value;
  }
  return total;
}

// A random stump of every form, now and then one whose two values are equal (it reads nothing)
// or infinite (sums of +inf and -inf give NaN).
StumpModel SumMember(std::mt19937& random, int width, int height) {
  const int rects = 1 + static_cast<int>(random() % 3);
  StumpModel m = od_test::RandomStump(random, rects, rects > 1 && random() % 2 == 0, width, height);
  switch (random() % 6) {
    case 0: m.values[1] = m.values[0]; break;
    case 1: m.values[0] = 1e300; break;
    case 2: m.values[1] = -1e300; break;
    default: break;
  }
  return m;
}

// Candidates at random places of a frame of frameWidth x frameHeight for windows of width x height,
// with random scores, active flags and stages.
void RandomCandidates(int frameWidth, int frameHeight, int width, int height, size_t recordCount,
                      size_t singleCount, std::mt19937& random, std::vector<ObjectCandidate4>* records,
                      std::vector<ObjectCandidate>* singles) {
  const auto at = [&](int lo, int hi) { return static_cast<int16_t>(lo + static_cast<int>(random() % (hi - lo + 1))); };
  for (size_t i = 0; i < recordCount; ++i) {
    ObjectCandidate4 r;
    r.x = at(width / 2, frameWidth - 1 - width / 2 - 3);
    r.y = at(height / 2, frameHeight - 1 - height / 2);
    for (int column = 0; column < 4; ++column) {
      r.score[column] = StartScore(random);
      r.active[column] = static_cast<uint8_t>(random() % 2);
    }
    records->push_back(r);
  }
  for (size_t i = 0; i < singleCount; ++i) {
    ObjectCandidate c;
    c.x = at(width / 2, frameWidth - 1 - width / 2);
    c.y = at(height / 2, frameHeight - 1 - height / 2);
    c.score = StartScore(random);
    c.stage = static_cast<int32_t>(random() % 5);
    c.active = static_cast<uint8_t>(random() % 2);
    singles->push_back(c);
  }
}

// Both fast passes of sum over the candidates give every column and single the members' sum, under
// any caller logic, and change nothing else.
void CheckSum(const vesko::AdditiveClassifier& sum, const std::vector<ObjectCandidate4>& records,
              const std::vector<ObjectCandidate>& singles, const std::string& label) {
  std::vector<ObjectCandidate4> vector4 = records;
  std::vector<ObjectCandidate> vectorSingles = singles;
  std::vector<ObjectCandidate> runSingles = singles;
  auto last4 = vector4.end();
  auto last = vectorSingles.end();
  ASSERT_TRUE(sum.evaluateFastVector(vector4.begin(), last4, vectorSingles.begin(), last, vesko::kAddScore)) << label;
  ASSERT_EQ(last4, vector4.end()) << label;
  ASSERT_EQ(last, vectorSingles.end()) << label;
  ASSERT_TRUE(sum.evaluateFast(runSingles.begin(), runSingles.end(), vesko::kMaximumScore)) << label;
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(vector4[i].x, records[i].x);
    ASSERT_EQ(vector4[i].y, records[i].y);
    for (int column = 0; column < 4; ++column) {
      ASSERT_EQ(Bits(vector4[i].score[column]), Bits(MemberSum(sum, records[i].x + column, records[i].y)))
          << label << " record " << i << " of " << records.size() << " column " << column;
      ASSERT_EQ(vector4[i].active[column], records[i].active[column]);
    }
  }
  for (size_t i = 0; i < singles.size(); ++i) {
    const uint32_t expected = Bits(MemberSum(sum, singles[i].x, singles[i].y));
    ASSERT_EQ(Bits(vectorSingles[i].score), expected) << label << " single " << i << " of " << singles.size();
    ASSERT_EQ(Bits(runSingles[i].score), expected) << label << " single " << i << " of " << singles.size();
    for (const ObjectCandidate* c : {&vectorSingles[i], &runSingles[i]}) {
      ASSERT_EQ(c->x, singles[i].x);
      ASSERT_EQ(c->y, singles[i].y);
      ASSERT_EQ(c->stage, singles[i].stage);
      ASSERT_EQ(c->active, singles[i].active);
    }
  }
}

// Counts on both sides of the pass's block of 64 windows, of its pairs of records and its groups
// of eight singles.
struct SumCase {
  size_t records;
  size_t singles;
};

class StumpSums : public testing::TestWithParam<SumCase> {};

TEST_P(StumpSums, EqualTheMembersOneByOneOnWrappingSums) {
  od_test::HandMadePool pool(37, 19);
  std::mt19937 random(static_cast<uint32_t>(GetParam().records * 131 + GetParam().singles));
  for (int r = 0; r < 19; ++r) {
    for (int c = 0; c < 37; ++c) pool.at(c, r) = random() % 3 == 0 ? (random() & 0xFF) : random();
  }
  for (int trial = 0; trial < 12; ++trial) {
    vesko::AdditiveClassifier sum(7, 5);
    const int members = 1 + trial % 9;
    std::string label = "trial " + std::to_string(trial);
    for (int i = 0; i < members; ++i) {
      const StumpModel m = SumMember(random, 7, 5);
      label += " " + m.Json();
      sum.append(od_test::FromJson(m.Json()).release());
    }
    ASSERT_TRUE(sum.prepare(&pool));
    std::vector<ObjectCandidate4> records;
    std::vector<ObjectCandidate> singles;
    RandomCandidates(36, 18, 7, 5, GetParam().records, GetParam().singles, random, &records, &singles);
    CheckSum(sum, records, singles, label);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, StumpSums,
                         testing::Values(SumCase{0, 1}, SumCase{1, 0}, SumCase{2, 7}, SumCase{3, 9}, SumCase{63, 8},
                                         SumCase{64, 63}, SumCase{65, 64}, SumCase{129, 65}),
                         [](const testing::TestParamInfo<SumCase>& param) {
                           return "Records" + std::to_string(param.param.records) + "Singles" +
                                  std::to_string(param.param.singles);
                         });

TEST(StumpSums, IntegralsOfDifferentStridesRunMemberByMember) {
  // "gray" is registered with a larger frame and keeps that buffer's stride when the frame
  // shrinks; "channel0", registered after, gets the small frame's stride.
  const tro_test::TestImage large = od_test::SyntheticScene(64, 30, 3, {{20, 15, 6}});
  const tro_test::TestImage small = od_test::SyntheticScene(33, 19, 4, {{12, 9, 5}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(large.get()), 0);
  std::mt19937 random(8);
  vesko::AdditiveClassifier sum(9, 7);
  for (const char* preproc : {"gray", "channel0", "gray"}) {
    StumpModel m = od_test::RandomStump(random, 2, false, 9, 7);
    m.preproc = preproc;
    ClassifierPtr member = od_test::FromJson(m.Json());
    ASSERT_TRUE(member->prepare(owner.pool));
    sum.append(member.release());
    if (sum.members().size() == 1) {
      ASSERT_EQ(owner.pool->update(small.get()), 0);
    }
  }
  ASSERT_TRUE(sum.prepare(owner.pool));
  ASSERT_NE(owner.pool->integral("gray")->stride, owner.pool->integral("channel0")->stride);
  std::vector<ObjectCandidate4> records;
  std::vector<ObjectCandidate> singles;
  RandomCandidates(33, 19, 9, 7, 40, 30, random, &records, &singles);
  CheckSum(sum, records, singles, "two strides");
}

// ---- libdivide

// Numerators at the edges of area d: 0, d - 1, d, multiples and their neighbours, the top.
std::vector<uint32_t> EdgeNumerators(uint32_t d) {
  std::vector<uint32_t> n = {0u, d - 1, d, d + 1, 2 * d - 1, 2 * d, 255u * d, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u,
                             0x7FFFFFFFu};
  const uint32_t top = 0xFFFFFFFFu / d * d;  // the largest multiple
  n.push_back(top);
  n.push_back(top - 1);
  n.push_back(top - d);
  n.push_back(top - d + 1);
  return n;
}

TEST(AreaDivider, EveryAreaAtTheEdgeNumerators) {
  for (uint32_t d = 1; d <= 33025; ++d) {
    const vesko::AreaDivider divider = vesko::MakeAreaDivider(d);
    const std::vector<uint32_t> numerators = EdgeNumerators(d);
    for (size_t i = 0; i + 4 <= numerators.size(); i += 4) {
      uint32_t quotients[4];
      vesko::DivideByArea4(&numerators[i], divider, quotients);
      for (int column = 0; column < 4; ++column) {
        ASSERT_EQ(quotients[column], numerators[i + column] / d) << numerators[i + column] << " / " << d;
      }
    }
    for (uint32_t n : numerators) ASSERT_EQ(vesko::DivideByArea(n, divider), n / d) << n << " / " << d;
  }
}

TEST(AreaDivider, EightColumnsAtTheEdgeNumerators) {
  for (uint32_t d = 1; d <= 33025; ++d) {
    const vesko::detail::ColumnDivider divider = vesko::detail::MakeColumnDivider(vesko::MakeAreaDivider(d));
    std::vector<uint32_t> numerators = EdgeNumerators(d);
    while (numerators.size() % 8 != 0) numerators.push_back(numerators[numerators.size() % 8] ^ 0x5A5A5A5Au);
    for (size_t i = 0; i < numerators.size(); i += 8) {
      uint32_t quotients[8];
      const auto n = nyrimgprc::simd::Load<vesko::detail::Sums8>(&numerators[i]);
      nyrimgprc::simd::Store(quotients, vesko::detail::Quotient8(n, divider));
      for (int column = 0; column < 8; ++column) {
        ASSERT_EQ(quotients[column], numerators[i + column] / d) << numerators[i + column] << " / " << d;
      }
    }
  }
}

// Whether libdivide's four-column quotient is floor(n / d) for every n in [first, last], four at a
// time: q is right exactly when q <= floor(max / d) and n - q * d (modulo 2^32) is below d.
bool QuotientsRight(uint32_t d, uint64_t first, uint64_t last, uint32_t dividerArea = 0) {
  const libdivide::libdivide_u32_t divider =
      vesko::detail::ToLibdivide(vesko::MakeAreaDivider(dividerArea != 0 ? dividerArea : d));
  const __m128i dv = _mm_set1_epi32(static_cast<int>(d));
  const __m128i belowD = _mm_set1_epi32(static_cast<int>(d - 1));
  const __m128i qmax = _mm_set1_epi32(static_cast<int>(0xFFFFFFFFu / d));
  const __m128i step = _mm_set1_epi32(4);
  __m128i n = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(first))), _mm_setr_epi32(0, 1, 2, 3));
  __m128i wrong = _mm_setzero_si128();
  for (uint64_t at = first; at + 3 <= last; at += 4) {
    const __m128i q = libdivide::libdivide_u32_do_vector(n, &divider);
    const __m128i r = _mm_sub_epi32(n, _mm_mullo_epi32(q, dv));
    const __m128i rOk = _mm_cmpeq_epi32(_mm_min_epu32(r, belowD), r);
    const __m128i qOk = _mm_cmpeq_epi32(_mm_min_epu32(q, qmax), q);
    wrong = _mm_or_si128(wrong, _mm_andnot_si128(_mm_and_si128(rOk, qOk), _mm_set1_epi32(-1)));
    n = _mm_add_epi32(n, step);
  }
  return _mm_testz_si128(wrong, wrong) != 0;
}

TEST(AreaDivider, TheSweepSeesAWrongDivider) {
  EXPECT_TRUE(QuotientsRight(7, 0, 1u << 16));
  EXPECT_FALSE(QuotientsRight(7, 0, 1u << 16, 8));
  EXPECT_FALSE(QuotientsRight(641, 0, 1u << 16, 640));
}

// A divider with libdivide's add step (7) and the largest area a model may need (multiply and
// shift); the shift-only form is met by the edge numerators above. The 2^32 numerators are
// dealt into eighths so that the test shards share them. Under the sanitizers each eighth keeps
// its lowest and highest 2^21 numerators.
struct Sweep {
  uint32_t area;
  int eighth;
};

class AreaDividerSweep : public testing::TestWithParam<Sweep> {};

TEST_P(AreaDividerSweep, AllNumerators) {
  const uint64_t first = uint64_t{static_cast<uint32_t>(GetParam().eighth)} << 29;
  const uint64_t last = first + (uint64_t{1} << 29) - 1;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(QuotientsRight(GetParam().area, first, first + (1u << 21) - 1));
  EXPECT_TRUE(QuotientsRight(GetParam().area, last + 1 - (1u << 21), last));
#else
  EXPECT_TRUE(QuotientsRight(GetParam().area, first, last));
#endif
}

std::vector<Sweep> Sweeps() {
  std::vector<Sweep> sweeps;
  for (uint32_t area : {7u, 33025u}) {
    for (int eighth = 0; eighth < 8; ++eighth) sweeps.push_back(Sweep{area, eighth});
  }
  return sweeps;
}

INSTANTIATE_TEST_SUITE_P(Areas, AreaDividerSweep, testing::ValuesIn(Sweeps()),
                         [](const testing::TestParamInfo<Sweep>& param) {
                           return "Area" + std::to_string(param.param.area) + "Part" + std::to_string(param.param.eighth);
                         });

}  // namespace
