// Haar stump classifiers over one, two or three rectangles (see haar-stump.h for the decision).
//
// All arithmetic is 32-bit unsigned (sums, products and differences wrap modulo 2^32) and every
// comparison reads its operands as signed 32-bit numbers, so the single-window forms and the
// column passes answer alike for every input. The column passes score blocks of candidates in eight
// columns, step by step (one stump, or the stumps of an additive classifier): two records per
// group with four consecutive integral elements per corner and record, or eight singles whose
// sums are taken one by one; they divide with libdivide's steps in eight columns. The scalar twin
// of the record pass (evaluateRecordsScalar) runs the same arithmetic one column at a time.
#include "object-detection/haar-stump.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "object-detection/src/libdivide-sse.h"
#include "object-detection/src/rect-columns.h"

namespace vesko {
namespace {

using namespace detail;

int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// One step's operands in eight columns. The columns give the bits of the one-window decision
// (wrapping adds and products, signed compares, exact division).
template <int kRects, bool kNormalize>
struct StepColumns {
  using Signed8 = simd::Vec<int32_t, 8>;
  CornerOffsets offsets[kRects];
  ColumnDivider dividers[kRects];
  Signed8 bound;
  Sums8 threshold;
  Scores8 value0;
  Scores8 value1;

  explicit StepColumns(const StumpStep& step)
      : bound(simd::Splat(step.bound)),
        threshold(simd::Splat(static_cast<uint32_t>(step.threshold))),
        value0(simd::Splat(step.values[0])),
        value1(simd::Splat(step.values[1])) {
    for (int i = 0; i < kRects; ++i) {
      offsets[i] = CornerOffsets{step.corners[i][0], step.corners[i][1], step.corners[i][2], step.corners[i][3]};
      if constexpr (kRects > 1 && !kNormalize) dividers[i] = MakeColumnDivider(step.dividers[i]);
    }
  }

  // All ones in the columns that answer values[0]: the wrapped sums compared as signed numbers.
  [[gnu::always_inline]] Signed8 passes(const Sums8 (&sums)[kRects]) const {
    const auto greater = [](Sums8 a, auto b) { return simd::BitCast<Signed8>(a) > simd::BitCast<Signed8>(b); };
    if constexpr (kRects == 1) {
      return greater(sums[0], bound);
    } else if constexpr (kNormalize) {
      Sums8 inner = sums[0];
      Sums8 total = sums[0] + sums[1] + 1u;
      if constexpr (kRects == 3) {
        inner += sums[2];
        total += sums[2];
      }
      // 255 * inner modulo 2^32 as (inner << 8) - inner.
      return greater((inner << 8) - inner, total * threshold);
    } else {
      Sums8 feature = Quotient8(sums[0], dividers[0]) - Quotient8(sums[1], dividers[1]);
      if constexpr (kRects == 3) feature += Quotient8(sums[2], dividers[2]);
      return greater(feature, bound);
    }
  }

  [[gnu::always_inline]] Scores8 value(const Sums8 (&sums)[kRects]) const {
    return simd::Select(passes(sums), value0, value1);
  }
};

// The groups of eight columns a block is scored in: two neighbouring records (one run of eight),
// two records anywhere, or eight singles.
// offsets holds, per window of the group, the byte offset of its integral element from the
// image's first element.
struct RecordRuns {
  static constexpr int kWindows = 1;
  [[gnu::always_inline]] static Sums8 Sum(const uint8_t* data, const ptrdiff_t* offsets, const CornerOffsets& o) {
    return Sum8At(data + offsets[0], o);
  }
};

struct RecordPairs {
  static constexpr int kWindows = 2;
  [[gnu::always_inline]] static Sums8 Sum(const uint8_t* data, const ptrdiff_t* offsets, const CornerOffsets& o) {
    return Sum4x2At(data + offsets[0], data + offsets[1], o);
  }
};

struct EightSingles {
  static constexpr int kWindows = 8;
  [[gnu::always_inline]] static Sums8 Sum(const uint8_t* data, const ptrdiff_t* offsets, const CornerOffsets& o) {
    return Sum1x8At(data, offsets, o);
  }
};

template <class Group, int kRects, bool kNormalize, bool kFirst>
void AddStep(const StumpStep& step, const ptrdiff_t* offsets, int groups, Scores8* sums) {
  const StepColumns<kRects, kNormalize> columns(step);
  for (int g = 0; g < groups; ++g, offsets += Group::kWindows) {
    // Written out rather than looped, so that the corner offsets stay in registers.
    Sums8 rectSums[kRects];
    rectSums[0] = Group::Sum(step.data, offsets, columns.offsets[0]);
    if constexpr (kRects > 1) rectSums[1] = Group::Sum(step.data, offsets, columns.offsets[1]);
    if constexpr (kRects > 2) rectSums[2] = Group::Sum(step.data, offsets, columns.offsets[2]);
    const Scores8 value = columns.value(rectSums);
    sums[g] = kFirst ? value : sums[g] + value;
  }
}

template <bool kFirst>
void AddConstantStep(const StumpStep& step, int groups, Scores8* sums) {
  const Scores8 value = simd::Splat(step.values[0]);
  for (int g = 0; g < groups; ++g) sums[g] = kFirst ? value : sums[g] + value;
}

template <class Group, bool kFirst>
void AddStepOfForm(const StumpStep& step, const ptrdiff_t* offsets, int groups, Scores8* sums) {
  switch (step.form) {
    case StumpForm::kConstant: AddConstantStep<kFirst>(step, groups, sums); break;
    case StumpForm::kOne: AddStep<Group, 1, false, kFirst>(step, offsets, groups, sums); break;
    case StumpForm::kTwo: AddStep<Group, 2, false, kFirst>(step, offsets, groups, sums); break;
    case StumpForm::kTwoNormalized: AddStep<Group, 2, true, kFirst>(step, offsets, groups, sums); break;
    case StumpForm::kThree: AddStep<Group, 3, false, kFirst>(step, offsets, groups, sums); break;
    case StumpForm::kThreeNormalized: AddStep<Group, 3, true, kFirst>(step, offsets, groups, sums); break;
  }
}

// The sums of a block: step after step over all of its groups, so that each step's operands
// are set up once per block.
template <class Group>
void SumSteps(const StumpStep* steps, size_t count, const ptrdiff_t* offsets, int groups, Scores8* sums) {
  AddStepOfForm<Group, true>(steps[0], offsets, groups, sums);
  for (size_t k = 1; k < count; ++k) AddStepOfForm<Group, false>(steps[k], offsets, groups, sums);
}

// Candidates per block: the block's offsets and sums stay in the first-level cache.
constexpr int kBlockWindows = 64;

// Whether the rectangles of every step that reads sums lie inside its integral image for windows
// (x .. x + windows - 1, y).
[[maybe_unused]] bool StepsFit(const StumpStep* steps, size_t count, int x, int y, int windows) {
  for (size_t k = 0; k < count; ++k) {
    if (steps[k].form == StumpForm::kConstant) continue;
    for (int i = 0; i < steps[k].rectCount; ++i) {
      if (!RectangleInsideIntegral(*steps[k].integral, x, y, windows, steps[k].rects[i])) return false;
    }
  }
  return true;
}

// A record's four columns into its scores by the logic.
template <int kLogic>
void StoreColumns(ObjectCandidate4& record, Scores4 value) {
  simd::Store(record.score, Update4<kLogic>(simd::Load<Scores4>(record.score), value));
}

template <int kLogic>
void ScoreRecords(const StumpStep* steps, size_t count, ObjectCandidate4* records, size_t n) {
  const ptrdiff_t stride = steps[0].stride;
  // A record followed by its right neighbour (x + 4, same row) makes a run of eight windows with
  // plain 256-bit loads; the others go two by two.
  ptrdiff_t runOffsets[kBlockWindows / 2];
  int runFirst[kBlockWindows / 2];
  ptrdiff_t pairOffsets[kBlockWindows];
  int pairIndex[kBlockWindows];
  Scores8 runSums[kBlockWindows / 2];
  Scores8 pairSums[kBlockWindows / 2];
  for (size_t start = 0; start < n; start += kBlockWindows) {
    ObjectCandidate4* block = records + start;
    const int size = static_cast<int>(std::min<size_t>(kBlockWindows, n - start));
    int runs = 0;
    int loose = 0;
    for (int i = 0; i < size; ++i) {
      assert(StepsFit(steps, count, block[i].x, block[i].y, 4));
      const ptrdiff_t offset = ptrdiff_t{block[i].y} * stride + ptrdiff_t{block[i].x} * 4;
      if (i + 1 < size && block[i + 1].y == block[i].y && block[i + 1].x == block[i].x + 4) {
        runOffsets[runs] = offset;
        runFirst[runs] = i;
        ++runs;
        ++i;
      } else {
        pairOffsets[loose] = offset;
        pairIndex[loose] = i;
        ++loose;
      }
    }
    // An odd count scores its last record twice rather than reading past it.
    if (loose % 2 != 0) pairOffsets[loose] = pairOffsets[loose - 1];
    const int pairs = (loose + 1) / 2;
    if (runs > 0) SumSteps<RecordRuns>(steps, count, runOffsets, runs, runSums);
    if (pairs > 0) SumSteps<RecordPairs>(steps, count, pairOffsets, pairs, pairSums);
    for (int r = 0; r < runs; ++r) {
      StoreColumns<kLogic>(block[runFirst[r]], simd::LowHalf(runSums[r]));
      StoreColumns<kLogic>(block[runFirst[r] + 1], simd::HighHalf(runSums[r]));
    }
    for (int p = 0; p < pairs; ++p) {
      StoreColumns<kLogic>(block[pairIndex[2 * p]], simd::LowHalf(pairSums[p]));
      if (2 * p + 1 < loose) StoreColumns<kLogic>(block[pairIndex[2 * p + 1]], simd::HighHalf(pairSums[p]));
    }
  }
}

template <int kLogic>
void ScoreSingles(const StumpStep* steps, size_t count, ObjectCandidate* singles, size_t n) {
  constexpr auto kUpdate = static_cast<UpdateScoreLogic>(kLogic);
  const ptrdiff_t stride = steps[0].stride;
  ptrdiff_t offsets[kBlockWindows];
  Scores8 sums[kBlockWindows / EightSingles::kWindows];
  float values[kBlockWindows];
  for (size_t start = 0; start < n; start += kBlockWindows) {
    ObjectCandidate* block = singles + start;
    const int size = static_cast<int>(std::min<size_t>(kBlockWindows, n - start));
    for (int i = 0; i < size; ++i) {
      assert(StepsFit(steps, count, block[i].x, block[i].y, 1));
      offsets[i] = ptrdiff_t{block[i].y} * stride + ptrdiff_t{block[i].x} * 4;
    }
    // The last group is filled up with the last single.
    const int groups = (size + 7) / 8;
    for (int i = size; i < groups * 8; ++i) offsets[i] = offsets[size - 1];
    SumSteps<EightSingles>(steps, count, offsets, groups, sums);
    for (int g = 0; g < groups; ++g) simd::Store(values + 8 * g, sums[g]);
    for (int i = 0; i < size; ++i) block[i].score = UpdateScore(block[i].score, values[i], kUpdate);
  }
}

void ScoreRecordsBy(const StumpStep* steps, size_t count, Candidate4Iterator first4, Candidate4Iterator last4,
                    UpdateScoreLogic logic) {
  if (first4 == last4) return;
  WithLogic(logic, [&](auto k) {
    ScoreRecords<decltype(k)::value>(steps, count, std::to_address(first4), static_cast<size_t>(last4 - first4));
  });
}

void ScoreSinglesBy(const StumpStep* steps, size_t count, CandidateIterator first, CandidateIterator last,
                    UpdateScoreLogic logic) {
  if (first == last) return;
  WithLogic(logic, [&](auto k) {
    ScoreSingles<decltype(k)::value>(steps, count, std::to_address(first), static_cast<size_t>(last - first));
  });
}

}  // namespace

void ScoreByStumpSteps(const StumpStep* steps, size_t count, Candidate4Iterator first4, Candidate4Iterator last4,
                       CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) {
  ScoreRecordsBy(steps, count, first4, last4, logic);
  ScoreSinglesBy(steps, count, first, last, logic);
}

template <int kRects>
HaarStumpClassifier<kRects>::HaarStumpClassifier(const qx::yajl::Node& node) : Feature(node) {
  for (int i = 0; i < kRects; ++i) {
    const char* key = this->readRect(node, i);
    // libdivide cannot divide by 0, and a model must never end the process.
    if (Feature::kHasNormalize && !normalize_ && int64_t{rects_[i].width} * rects_[i].height == 0) {
      node[key].ThrowInvalidArgument("rectangle of area 0 needs an area divider (normalize is false)");
    }
  }
  threshold_ = node["threshold"].Int();
  this->preproc_ = node["preproc"].String();
  const qx::yajl::Node values = node["values"];
  values_[0] = ReadFloat(values[0]);
  values_[1] = ReadFloat(values[1]);
}

template <int kRects>
bool HaarStumpClassifier<kRects>::planExpansion(double factor, ExpansionPlan<kRects>* plan) const {
  // Expanding makes the dividers of every form but the one-rectangle one.
  return PlanExpansion(factor, this->width_, this->height_, rects_, Feature::kHasNormalize, plan);
}

template <int kRects>
void HaarStumpClassifier<kRects>::makeDerived() {
  if constexpr (kRects == 1) {
    area_ = rects_[0].width * rects_[0].height;
  } else {
    Feature::makeDerived();
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::decide(const uint32_t (&sums)[kRects]) const {
  const uint32_t t = static_cast<uint32_t>(threshold_);
  if constexpr (kRects == 1) {
    return Signed(sums[0]) > Signed(static_cast<uint32_t>(area_) * t);
  } else if (normalize_) {
    uint32_t inner = sums[0];
    uint32_t total = sums[0] + sums[1] + 1u;
    if constexpr (kRects == 3) {
      inner += sums[2];
      total += sums[2];
    }
    return Signed(255u * inner) > Signed(t * total);
  } else {
    uint32_t feature = detail::Quotient(sums[0], dividers_[0]) - detail::Quotient(sums[1], dividers_[1]);
    if constexpr (kRects == 3) feature += detail::Quotient(sums[2], dividers_[2]);
    return Signed(feature) > Signed(static_cast<uint32_t>(kRects) * t - 255u);
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluate(float* score, int x, int y) const {
  if (!bound()) return false;
  if (constant()) {
    *score = values_[0];
    return true;
  }
  uint32_t sums[kRects];
  for (int i = 0; i < kRects; ++i) {
    assert(RectangleInsideIntegral(*integral_, x, y, 1, rects_[i]));
    sums[i] = RectangleSum(*integral_, x, y, rects_[i]);
  }
  *score = decide(sums) ? values_[0] : values_[1];
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::makeStep(StumpStep* step) const {
  if (!bound()) return false;
  const uint32_t t = static_cast<uint32_t>(threshold_);
  StumpStep made;
  made.integral = integral_;
  made.data = integral_->data;
  made.stride = integral_->stride;
  made.rectCount = kRects;
  for (int i = 0; i < kRects; ++i) {
    const CornerOffsets o = OffsetsOf(rects_[i], integral_->stride);
    made.corners[i][0] = o.a;
    made.corners[i][1] = o.b;
    made.corners[i][2] = o.c;
    made.corners[i][3] = o.d;
    made.rects[i] = rects_[i];
    made.dividers[i] = dividers_[i];
  }
  made.bound = kRects == 1 ? Signed(static_cast<uint32_t>(area_) * t)
                            : Signed(static_cast<uint32_t>(kRects) * t - 255u);
  made.threshold = threshold_;
  made.values[0] = values_[0];
  made.values[1] = values_[1];
  if (constant()) {
    made.form = StumpForm::kConstant;
  } else if constexpr (kRects == 1) {
    made.form = StumpForm::kOne;
  } else if constexpr (kRects == 2) {
    made.form = normalize_ ? StumpForm::kTwoNormalized : StumpForm::kTwo;
  } else {
    made.form = normalize_ ? StumpForm::kThreeNormalized : StumpForm::kThree;
  }
  *step = made;
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateFast(CandidateIterator first, CandidateIterator last,
                                               UpdateScoreLogic logic) const {
  StumpStep step;
  if (!makeStep(&step)) return false;
  ScoreSinglesBy(&step, 1, first, last, logic);
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4,
                                                  UpdateScoreLogic logic) const {
  StumpStep step;
  if (!makeStep(&step)) return false;
  ScoreRecordsBy(&step, 1, first4, last4, logic);
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                                     CandidateIterator first, CandidateIterator& last,
                                                     UpdateScoreLogic logic) const {
  StumpStep step;
  if (!makeStep(&step)) return false;
  ScoreByStumpSteps(&step, 1, first4, last4, first, last, logic);
  return true;
}

template <int kRects>
int HaarStumpClassifier<kRects>::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  this->emitCommonKeys(emitter);
  emitter.EmitKey("values");
  {
    qx::yajl::Emitter::ArrayScope array(emitter);
    emitter.EmitDouble(values_[0]);
    emitter.EmitDouble(values_[1]);
  }
  emitter.EmitValueInt("threshold", threshold_);
  return this->emitRects(emitter);
}

template <int kRects>
WindowReach HaarStumpClassifier<kRects>::reach() const {
  return constant() ? WindowReach{} : Feature::reach();
}

template <int kRects>
std::string HaarStumpClassifier<kRects>::type() const {
  return "haar" + std::to_string(kRects) + "StumpClassifier";
}

template <int kRects>
Classifier* HaarStumpClassifier<kRects>::clone() const {
  auto copy = std::make_unique<HaarStumpClassifier>(this->width(), this->height());
  copy->copyModel(*this);
  copy->threshold_ = threshold_;
  copy->values_[0] = values_[0];
  copy->values_[1] = values_[1];
  return copy.release();
}

template class HaarStumpClassifier<1>;
template class HaarStumpClassifier<2>;
template class HaarStumpClassifier<3>;

}  // namespace vesko
