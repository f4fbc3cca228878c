// What the Haar stump and piecewise kinds share: a window with one, two or three rectangles
// ("rect", else "rect0" .. "rect2") over one pool integral image ("preproc"), the "normalize"
// flag of two and three rectangles, the area dividers, and the steps of reading, enlarging,
// binding, writing and copying a model that go alike. Each kind keeps its decision, column passes,
// own keys and checks.
#ifndef OBJECT_DETECTION_HAAR_FEATURE_CLASSIFIER_H
#define OBJECT_DETECTION_HAAR_FEATURE_CLASSIFIER_H

#include <cstdint>
#include <set>
#include <string>

#include "object-detection/classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

namespace vesko {

// Base is the interface the kind offers (Classifier or one derived from it).
template <class Base, int kRects>
class HaarFeatureClassifier : public Base {
  static_assert(kRects >= 1 && kRects <= 3);

 public:
  static constexpr bool kHasNormalize = kRects > 1;

  int width() const override { return width_; }
  int height() const override { return height_; }
  std::set<std::string> preprocs() const override { return {preproc_}; }
  // The corners of every rectangle.
  WindowReach reach() const override {
    WindowReach reads;
    for (int i = 0; i < kRects; ++i) {
      reads.include(WindowReach::OfRect(rects_[i].x, rects_[i].y, rects_[i].width, rects_[i].height));
    }
    return reads;
  }
  const Rect<int>& rect(int i) const { return rects_[i]; }
  bool normalize() const { return normalize_; }
  const std::string& preproc() const { return preproc_; }

  bool canBeExpanded(double factor) const override {
    ExpansionPlan<kRects> plan;
    return planExpansion(factor, &plan);
  }

  bool expand(double factor) override {
    ExpansionPlan<kRects> plan;
    if (!planExpansion(factor, &plan)) return false;
    width_ = plan.width;
    height_ = plan.height;
    for (int i = 0; i < kRects; ++i) rects_[i] = plan.rects[i];
    makeDerived();
    return true;
  }

  bool prepare(ImagePool* pool) override {
    // A name the pool cannot make is not registered: the pool would carry it into every update.
    const bool valid = pool != nullptr && isValidImageName(preproc_);
    integral_ = valid ? pool->integral(preproc_) : nullptr;
    // The normalized forms use no area; expand derives whatever the form.
    if (kRects == 1 || !normalize_) makeDerived();
    return integral_ != nullptr;
  }

  // The four columns of every record in [first4, last4) one window at a time through evaluate,
  // whatever the active flags say: the reference of the parity tests of the column passes.
  bool evaluateRecordsScalar(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) const {
    if (!bound()) return false;
    for (; first4 != last4; ++first4) {
      for (int column = 0; column < 4; ++column) {
        float value = 0.0f;
        this->evaluate(&value, first4->x + column, first4->y);
        first4->score[column] = UpdateScore(first4->score[column], value, logic);
      }
    }
    return true;
  }

 protected:
  HaarFeatureClassifier(int width, int height) : width_(width), height_(height) {}

  // Reads "width", "height" and, with two or three rectangles, "normalize", in this order.
  explicit HaarFeatureClassifier(const qx::yajl::Node& node)
      : width_(ReadWindowSize(node, "width")), height_(ReadWindowSize(node, "height")) {
    if constexpr (kHasNormalize) normalize_ = node["normalize"].Boolean();
  }

  static const char* rectKey(int i) {
    constexpr const char* kKeys[] = {"rect0", "rect1", "rect2"};
    return kRects == 1 ? "rect" : kKeys[i];
  }

  // Reads rectangle i inside the window; its key, for the kind's own checks that follow.
  const char* readRect(const qx::yajl::Node& node, int i) {
    const char* key = rectKey(i);
    rects_[i] = ReadWindowRectangle(node, key, width_, height_);
    return key;
  }

  // The keys every kind writes first: "type", "width", "height", "normalize" and "preproc".
  void emitCommonKeys(qx::yajl::Emitter& emitter) const {
    emitter.EmitValueString("type", this->type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    if constexpr (kHasNormalize) emitter.EmitValueBoolean("normalize", normalize_);
    emitter.EmitValueString("preproc", preproc_);
  }

  // 0, or the first negative status of writing a rectangle.
  int emitRects(qx::yajl::Emitter& emitter) const {
    for (int i = 0; i < kRects; ++i) {
      emitter.EmitKey(rectKey(i));
      if (const int status = rectToData(emitter, rects_[i]); status < 0) return status;
    }
    return 0;
  }

  // The part of a clone both kinds have (the size comes with the clone's constructor).
  void copyModel(const HaarFeatureClassifier& from) {
    preproc_ = from.preproc_;
    for (int i = 0; i < kRects; ++i) rects_[i] = from.rects_[i];
    normalize_ = from.normalize_;
  }

  // What the kind derives from the rectangles; by default the divider of every area.
  virtual void makeDerived() {
    for (int i = 0; i < kRects; ++i) {
      dividers_[i] = MakeAreaDivider(static_cast<uint32_t>(int64_t{rects_[i].width} * rects_[i].height));
    }
  }

  const DizImg* integral_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  Rect<int> rects_[kRects];
  AreaDivider dividers_[kRects];  // the forms that divide by areas, once prepared or expanded
  std::string preproc_;
  bool normalize_ = false;

 private:
  // The geometry enlarged by factor (see PlanExpansion); false when the kind cannot take it.
  virtual bool planExpansion(double factor, ExpansionPlan<kRects>* plan) const = 0;
  // Whether the bound integral image can be read.
  virtual bool bound() const = 0;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_HAAR_FEATURE_CLASSIFIER_H
