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
#include <immintrin.h>
#include <memory>
#include <ostream>
#include <string>

#include "object-detection/src/libdivide-sse.h"

namespace vesko {
namespace {

constexpr const char* kRectKeys1[] = {"rect"};
constexpr const char* kRectKeys[] = {"rect0", "rect1", "rect2"};

const char* RectKey(int rects, int i) { return rects == 1 ? kRectKeys1[0] : kRectKeys[i]; }

int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// Four consecutive integral elements of row r from column c on.
__m128i Load4(const DizImg& integral, int c, int r) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(integral.data + ptrdiff_t{r} * integral.stride + ptrdiff_t{c} * 4));
}

__m128i RectangleSum4(const DizImg& integral, int x, int y, const Rect<int>& rect) {
  const int c0 = x + rect.x;
  const int c1 = c0 + rect.width;
  const int r0 = y + rect.y;
  const int r1 = r0 + rect.height;
  const __m128i a = Load4(integral, c1, r1);
  const __m128i b = Load4(integral, c1, r0);
  const __m128i c = Load4(integral, c0, r1);
  const __m128i d = Load4(integral, c0, r0);
  return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(a, b), c), d);
}

template <int kLogic>
__m128 Update4(__m128 score, __m128 value) {
  if constexpr (kLogic == kAddScore) {
    return _mm_add_ps(score, value);
  } else if constexpr (kLogic == kMaximumScore) {
    // Ordered compare: a NaN value never replaces, as in the scalar rule.
    return _mm_blendv_ps(score, value, _mm_cmpgt_ps(value, score));
  } else {
    return value;
  }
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
  for (; first != last; ++first) {
    uint32_t sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      assert(RectangleInsideIntegral(integral, first->x, first->y, 1, rects_[i]));
      sums[i] = RectangleSum(integral, first->x, first->y, rects_[i]);
    }
    const float value = decide(sums) ? values_[0] : values_[1];
    first->score = UpdateScore(first->score, value, static_cast<UpdateScoreLogic>(kLogic));
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateFast(CandidateIterator first, CandidateIterator last,
                                               UpdateScoreLogic logic) const {
  if (!bound()) return false;
  switch (logic) {
    case kAddScore: runSingles<kAddScore>(first, last); break;
    case kMaximumScore: runSingles<kMaximumScore>(first, last); break;
    default: runSingles<kReplaceScore>(first, last); break;
  }
  return true;
}

template <int kRects>
template <int kLogic>
void HaarStumpClassifier<kRects>::runRecords(Candidate4Iterator first4, Candidate4Iterator last4) const {
  const DizImg& integral = *integral_;
  const uint32_t t = static_cast<uint32_t>(threshold_);
  const __m128 value0 = _mm_set1_ps(values_[0]);
  const __m128 value1 = _mm_set1_ps(values_[1]);
  libdivide::libdivide_u32_t dividers[kRects];
  for (int i = 0; i < kRects; ++i) dividers[i] = detail::ToLibdivide(dividers_[i]);
  for (; first4 != last4; ++first4) {
    const int x = first4->x;
    const int y = first4->y;
    __m128i sums[kRects];
    for (int i = 0; i < kRects; ++i) {
      assert(RectangleInsideIntegral(integral, x, y, 4, rects_[i]));
      sums[i] = RectangleSum4(integral, x, y, rects_[i]);
    }
    __m128i passes;
    if constexpr (kRects == 1) {
      passes = _mm_cmpgt_epi32(sums[0], _mm_set1_epi32(Signed(static_cast<uint32_t>(area_) * t)));
    } else if (normalize_) {
      __m128i inner = sums[0];
      __m128i total = _mm_add_epi32(_mm_add_epi32(sums[0], sums[1]), _mm_set1_epi32(1));
      if constexpr (kRects == 3) {
        inner = _mm_add_epi32(inner, sums[2]);
        total = _mm_add_epi32(total, sums[2]);
      }
      passes = _mm_cmpgt_epi32(_mm_mullo_epi32(inner, _mm_set1_epi32(255)),
                               _mm_mullo_epi32(total, _mm_set1_epi32(Signed(t))));
    } else {
      __m128i feature = _mm_sub_epi32(libdivide::libdivide_u32_do_vector(sums[0], &dividers[0]),
                                      libdivide::libdivide_u32_do_vector(sums[1], &dividers[1]));
      if constexpr (kRects == 3) feature = _mm_add_epi32(feature, libdivide::libdivide_u32_do_vector(sums[2], &dividers[2]));
      passes = _mm_cmpgt_epi32(feature, _mm_set1_epi32(Signed(static_cast<uint32_t>(kRects) * t - 255u)));
    }
    const __m128 value = _mm_blendv_ps(value1, value0, _mm_castsi128_ps(passes));
    const __m128 score = _mm_loadu_ps(first4->score);
    _mm_storeu_ps(first4->score, Update4<kLogic>(score, value));
  }
}

template <int kRects>
bool HaarStumpClassifier<kRects>::evaluateRecords(Candidate4Iterator first4, Candidate4Iterator last4,
                                                  UpdateScoreLogic logic) const {
  if (!bound()) return false;
  switch (logic) {
    case kAddScore: runRecords<kAddScore>(first4, last4); break;
    case kMaximumScore: runRecords<kMaximumScore>(first4, last4); break;
    default: runRecords<kReplaceScore>(first4, last4); break;
  }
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
