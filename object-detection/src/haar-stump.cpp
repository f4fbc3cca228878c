// Haar stump classifiers over one, two or three rectangles (see haar-stump.h for the decision).
//
// All arithmetic is 32-bit unsigned (sums, products and differences wrap modulo 2^32) and every
// comparison reads its operands as signed 32-bit numbers, so the single-window forms and the
// four-lane form answer alike for every input. The four-lane form loads four consecutive
// integral elements per corner and divides with libdivide's 128-bit form; its scalar twin
// (evaluateRecordsScalar) runs the same steps one lane at a time.
#include "object-detection/haar-stump.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <ostream>
#include <string>

#include "object-detection/src/libdivide-sse.h"
#include "object-detection/src/rect-lanes.h"

namespace vesko {
namespace {

using namespace detail;

constexpr const char* kRectKeys1[] = {"rect"};
constexpr const char* kRectKeys[] = {"rect0", "rect1", "rect2"};

const char* RectKey(int rects, int i) { return rects == 1 ? kRectKeys1[0] : kRectKeys[i]; }

int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// What one call needs for four lanes at a time: the corner offsets for the bound integral
// image's stride and the operands of the decision, made once per call. The lanes give the bits
// of the one-window decision (wrapping adds and products, signed compares, exact division).
template <int kRects>
struct LaneDecision {
  CornerOffsets offsets[kRects];
  libdivide::libdivide_u32_t dividers[kRects];
  __m128i bound;  // right side of the compare: area * t (one rectangle), rects * t - 255 (divided)
  __m128i threshold;
  bool normalize = false;

  // All ones in the lanes that answer values[0].
  [[gnu::always_inline]] __m128i passes(const __m128i (&sums)[kRects]) const {
    if constexpr (kRects == 1) {
      return _mm_cmpgt_epi32(sums[0], bound);
    } else {
      if (normalize) {
        __m128i inner = sums[0];
        __m128i total = _mm_add_epi32(_mm_add_epi32(sums[0], sums[1]), _mm_set1_epi32(1));
        if constexpr (kRects == 3) {
          inner = _mm_add_epi32(inner, sums[2]);
          total = _mm_add_epi32(total, sums[2]);
        }
        return _mm_cmpgt_epi32(_mm_mullo_epi32(inner, _mm_set1_epi32(255)), _mm_mullo_epi32(total, threshold));
      }
      __m128i feature = _mm_sub_epi32(libdivide::libdivide_u32_do_vector(sums[0], &dividers[0]),
                                      libdivide::libdivide_u32_do_vector(sums[1], &dividers[1]));
      if constexpr (kRects == 3) {
        feature = _mm_add_epi32(feature, libdivide::libdivide_u32_do_vector(sums[2], &dividers[2]));
      }
      return _mm_cmpgt_epi32(feature, bound);
    }
  }
};

template <int kRects>
LaneDecision<kRects> MakeLaneDecision(const DizImg& integral, const Rect<int> (&rects)[kRects],
                                      const AreaDivider (&dividers)[kRects], int32_t area, int32_t threshold,
                                      bool normalize) {
  const uint32_t t = static_cast<uint32_t>(threshold);
  LaneDecision<kRects> d;
  for (int i = 0; i < kRects; ++i) {
    d.offsets[i] = OffsetsOf(rects[i], integral.stride);
    d.dividers[i] = detail::ToLibdivide(dividers[i]);
  }
  d.bound = kRects == 1 ? _mm_set1_epi32(Signed(static_cast<uint32_t>(area) * t))
                        : _mm_set1_epi32(Signed(static_cast<uint32_t>(kRects) * t - 255u));
  d.threshold = _mm_set1_epi32(Signed(t));
  d.normalize = normalize;
  return d;
}

}  // namespace

template <int kRects>
HaarStumpClassifier<kRects>::HaarStumpClassifier(int width, int height) : width_(width), height_(height) {}

template <int kRects>
HaarStumpClassifier<kRects>::HaarStumpClassifier(const qx::yajl::Node& node) {
  width_ = ReadWindowSize(node, "width");
  height_ = ReadWindowSize(node, "height");
  if constexpr (kHasNormalize) normalize_ = node["normalize"].Boolean();
  for (int i = 0; i < kRects; ++i) {
    const char* key = RectKey(kRects, i);
    rects_[i] = ReadWindowRectangle(node, key, width_, height_);
    // libdivide cannot divide by 0, and a model must never end the process.
    if (kHasNormalize && !normalize_ && int64_t{rects_[i].width} * rects_[i].height == 0) {
      node[key].ThrowInvalidArgument("rectangle of area 0 needs an area divider (normalize is false)");
    }
  }
  threshold_ = node["threshold"].Int();
  preproc_ = node["preproc"].String();
  const qx::yajl::Node values = node["values"];
  values_[0] = ReadFloat(values[0]);
  values_[1] = ReadFloat(values[1]);
}

template <int kRects>
bool HaarStumpClassifier<kRects>::canBeExpanded(double factor) const {
  ExpansionPlan<kRects> plan;
  return PlanExpansion(factor, width_, height_, rects_, kHasNormalize, &plan);
}

template <int kRects>
bool HaarStumpClassifier<kRects>::expand(double factor) {
  if (!canBeExpanded(factor)) return false;
  ExpansionPlan<kRects> plan;
  if (!PlanExpansion(factor, width_, height_, rects_, kHasNormalize, &plan)) return false;
  width_ = plan.width;
  height_ = plan.height;
  for (int i = 0; i < kRects; ++i) rects_[i] = plan.rects[i];
  makeDerived();
  return true;
}

template <int kRects>
void HaarStumpClassifier<kRects>::makeDerived() {
  if constexpr (kRects == 1) {
    area_ = rects_[0].width * rects_[0].height;
  } else {
    for (int i = 0; i < kRects; ++i) {
      dividers_[i] = MakeAreaDivider(static_cast<uint32_t>(rects_[i].width * rects_[i].height));
    }
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::prepare(ImagePool* pool) {
  // A name the pool cannot make is not registered: the pool would carry it into every update.
  const bool valid = pool != nullptr && isValidImageName(preproc_);
  if constexpr (kRects == 1) {
    makeDerived();
    integral_ = valid ? pool->integral(preproc_) : nullptr;
  } else {
    integral_ = valid ? pool->integral(preproc_) : nullptr;
    if (!normalize_) makeDerived();
  }
  return integral_ != nullptr;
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
  uint32_t sums[kRects];
  for (int i = 0; i < kRects; ++i) {
    assert(RectangleInsideIntegral(*integral_, x, y, 1, rects_[i]));
    sums[i] = RectangleSum(*integral_, x, y, rects_[i]);
  }
  *score = decide(sums) ? values_[0] : values_[1];
  return true;
}

template <int kRects>
template <int kLogic>
void HaarStumpClassifier<kRects>::runSingles(CandidateIterator first, CandidateIterator last) const {
  const DizImg& integral = *integral_;
  const LaneDecision<kRects> lanes = MakeLaneDecision(integral, rects_, dividers_, area_, threshold_, normalize_);
  constexpr auto kUpdate = static_cast<UpdateScoreLogic>(kLogic);
  // Scattered windows four at a time through the lane decision: the sums are gathered one by
  // one, the decision and its divisions run once for the four.
  for (; last - first >= 4; first += 4) {
    const uint8_t* base[4];
    for (int lane = 0; lane < 4; ++lane) {
      for (int i = 0; i < kRects; ++i) {
        assert(RectangleInsideIntegral(integral, first[lane].x, first[lane].y, 1, rects_[i]));
      }
      base[lane] = WindowBase(integral, first[lane].x, first[lane].y);
    }
    __m128i sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      const CornerOffsets& o = lanes.offsets[i];
      sums[i] = _mm_setr_epi32(Signed(SumAt(base[0], o)), Signed(SumAt(base[1], o)), Signed(SumAt(base[2], o)),
                               Signed(SumAt(base[3], o)));
    }
    const int passes = _mm_movemask_ps(_mm_castsi128_ps(lanes.passes(sums)));
    for (int lane = 0; lane < 4; ++lane) {
      const float value = values_[((passes >> lane) & 1) ^ 1];
      first[lane].score = UpdateScore(first[lane].score, value, kUpdate);
    }
  }
  for (; first != last; ++first) {
    const uint8_t* base = WindowBase(integral, first->x, first->y);
    uint32_t sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      assert(RectangleInsideIntegral(integral, first->x, first->y, 1, rects_[i]));
      sums[i] = SumAt(base, lanes.offsets[i]);
    }
    const float value = decide(sums) ? values_[0] : values_[1];
    first->score = UpdateScore(first->score, value, kUpdate);
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateFast(CandidateIterator first, CandidateIterator last,
                                               UpdateScoreLogic logic) const {
  if (!bound()) return false;
  WithLogic(logic, [&](auto k) { this->template runSingles<decltype(k)::value>(first, last); });
  return true;
}

template <int kRects>
template <int kLogic>
void HaarStumpClassifier<kRects>::runRecords(Candidate4Iterator first4, Candidate4Iterator last4) const {
  const DizImg& integral = *integral_;
  const LaneDecision<kRects> lanes = MakeLaneDecision(integral, rects_, dividers_, area_, threshold_, normalize_);
  const __m128 value0 = _mm_set1_ps(values_[0]);
  const __m128 value1 = _mm_set1_ps(values_[1]);
  for (; first4 != last4; ++first4) {
    const uint8_t* base = WindowBase(integral, first4->x, first4->y);
    __m128i sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      assert(RectangleInsideIntegral(integral, first4->x, first4->y, 4, rects_[i]));
      sums[i] = Sum4At(base, lanes.offsets[i]);
    }
    const __m128 value = _mm_blendv_ps(value1, value0, _mm_castsi128_ps(lanes.passes(sums)));
    const __m128 score = _mm_loadu_ps(first4->score);
    _mm_storeu_ps(first4->score, Update4<kLogic>(score, value));
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4,
                                                  UpdateScoreLogic logic) const {
  if (!bound()) return false;
  WithLogic(logic, [&](auto k) { this->template runRecords<decltype(k)::value>(first4, last4); });
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateRecordsScalar(Candidate4Iterator first4, Candidate4Iterator last4,
                                                        UpdateScoreLogic logic) const {
  if (!bound()) return false;
  for (; first4 != last4; ++first4) {
    for (int lane = 0; lane < 4; ++lane) {
      uint32_t sums[kRects];
      for (int i = 0; i < kRects; ++i) sums[i] = RectangleSum(*integral_, first4->x + lane, first4->y, rects_[i]);
      const float value = decide(sums) ? values_[0] : values_[1];
      first4->score[lane] = UpdateScore(first4->score[lane], value, logic);
    }
  }
  return true;
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                                     CandidateIterator first, CandidateIterator& last,
                                                     UpdateScoreLogic logic) const {
  if (!evaluateRecords(first4, last4, logic)) return false;
  evaluateFast(first, last, logic);
  return true;
}

template <int kRects>
int HaarStumpClassifier<kRects>::serialize(std::ostream& stream) const {
  return serializeThroughEmitter(stream);
}

template <int kRects>
int HaarStumpClassifier<kRects>::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  if constexpr (kHasNormalize) emitter.EmitValueBoolean("normalize", normalize_);
  emitter.EmitValueString("preproc", preproc_);
  emitter.EmitKey("values");
  {
    qx::yajl::Emitter::ArrayScope array(emitter);
    emitter.EmitDouble(values_[0]);
    emitter.EmitDouble(values_[1]);
  }
  emitter.EmitValueInt("threshold", threshold_);
  for (int i = 0; i < kRects; ++i) {
    emitter.EmitKey(RectKey(kRects, i));
    if (const int status = rectToData(emitter, rects_[i]); status < 0) return status;
  }
  return 0;
}

template <int kRects>
std::string HaarStumpClassifier<kRects>::type() const {
  return "haar" + std::to_string(kRects) + "StumpClassifier";
}

template <int kRects>
Classifier* HaarStumpClassifier<kRects>::clone() const {
  auto copy = std::make_unique<HaarStumpClassifier>(width(), height());
  copy->preproc_ = preproc_;
  for (int i = 0; i < kRects; ++i) copy->rects_[i] = rects_[i];
  copy->threshold_ = threshold_;
  copy->values_[0] = values_[0];
  copy->values_[1] = values_[1];
  copy->normalize_ = normalize_;
  return copy.release();
}

template class HaarStumpClassifier<1>;
template class HaarStumpClassifier<2>;
template class HaarStumpClassifier<3>;

}  // namespace vesko
