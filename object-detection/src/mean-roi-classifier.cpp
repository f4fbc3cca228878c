// Mean and region-of-interest classifiers (see mean-roi-classifier.h). Both answer one window
// at a time; their fast passes run evaluate through the virtual slot for every window.
#include "object-detection/mean-roi-classifier.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "object-detection/haar-features.h"

namespace vesko {
namespace {

// Scores a window 1 or -1, either by its mean brightness in prepared images or by its place within
// the frame. A classifier is built from a model node, then bound to an image pool by prepare, and
// only then evaluated. The return value of evaluate tells whether an answer was possible, while
// the score carries the verdict. The fast passes check the binding once, then feed each score to
// UpdateScore together with the candidate's earlier one.
constexpr const char* kRegionKeys[RoiClassifier::kRegions] = {"objectRoi", "leftBorderRoi", "topBorderRoi",
                                                              "rightBorderRoi", "bottomBorderRoi"};

// The mean divides by width * height, so neither may be 0 (nor negative).
int ReadPositiveWindowSize(const qx::yajl::Node& node, const std::string& key) {
  const int size = ReadWindowSize(node, key);
  if (size == 0) node[key].ThrowInvalidArgument("window size 0");
  return size;
}

// Both edges belong to the region, so a point exactly on the right or bottom edge is held. A NaN
// coordinate fails the comparisons and is not held.
bool Holds(const Rect<double>& region, double px, double py) {
  return region.x <= px && px <= region.x + region.width && region.y <= py && py <= region.y + region.height;
}

// Every window of [first, last) and every column of [first4, last4) through evaluate.
bool PerWindow(const Classifier& c, CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) {
  for (; first != last; ++first) {
    float value = 0.0f;
    // A failure stops the pass at once; candidates before this one keep their updated scores.
    if (!c.evaluate(&value, first->x, first->y)) return false;
    first->score = UpdateScore(first->score, value, logic);
  }
  return true;
}

// One Candidate4 stands for four neighbouring windows in the same row: with x = 20 its scores 0 to
// 3 belong to x = 20, 21, 22 and 23.
bool PerColumn(const Classifier& c, Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic) {
  for (; first4 != last4; ++first4) {
    for (int column = 0; column < 4; ++column) {
      float value = 0.0f;
      if (!c.evaluate(&value, first4->x + column, first4->y)) return false;
      first4->score[column] = UpdateScore(first4->score[column], value, logic);
    }
  }
  return true;
}

}  // namespace

// ---- mean

MeanClassifier::MeanClassifier(const qx::yajl::Node& node)
    : width_(ReadPositiveWindowSize(node, "width")), height_(ReadPositiveWindowSize(node, "height")) {
  const qx::yajl::Node list = node["meanList"];
  if (!list.IsArray()) return;
  for (size_t i = 0; i < list.Length(); ++i) {
    const qx::yajl::Node entry = list[i];
    // The interval is read before either list grows. Name k and interval k must describe the same
    // entry, since evaluate pairs them by index alone.
    const Interval<int> interval = dataToInterval<int>(entry);
    preprocNames_.push_back(entry["preproc"].String());
    intervals_.push_back(interval);
  }
}

bool MeanClassifier::prepare(ImagePool* pool) {
  // Pointers from an earlier pool are dropped first, so preparing again rebinds instead of adding
  // to the old list.
  integralImages_.clear();
  bool prepared = true;
  for (const std::string& name : preprocNames_) {
    // A name the pool cannot make is not registered: the pool would carry it into every update.
    const DizImg* integral = pool != nullptr && isValidImageName(name) ? pool->integral(name) : nullptr;
    // The loop goes on after a failure and stores null for that name, which keeps the images in
    // step with the names. bound then refuses the classifier because of the null.
    prepared = prepared && integral != nullptr;
    integralImages_.push_back(integral);
  }
  return prepared;
}

// Before prepare a classifier with entries has no images, so the sizes differ and it is unbound.
// With no entries the sizes are 0 and 0: it counts as bound, and evaluate gives 1 for every
// window.
bool MeanClassifier::bound() const {
  if (integralImages_.size() != intervals_.size()) return false;
  for (const DizImg* integral : integralImages_) {
    if (integral == nullptr || integral->data == nullptr) return false;
  }
  return true;
}

// Sums the window from four corners of the integral image, whatever its size. With width 4 and x =
// 10 the corners lie at columns 8 and 12. The caller must have checked bound and must keep the
// window inside the image, which only the assert tests here.
int32_t MeanClassifier::windowMean(size_t entry, int x, int y) const {
  const DizImg& integral = *integralImages_[entry];
  const int x0 = x - width_ / 2;
  const int y0 = y - height_ / 2;
  assert(RectangleInsideIntegral(integral, x0, y0, 1, Rect<int>{0, 0, width_, height_}));
  // The two corners that are added come first, and unsigned arithmetic lets the intermediate
  // values wrap without harm. The division below drops the fraction: a sum of 100 over 4 x 4
  // pixels gives 6.
  const uint32_t sum = IntegralAt(integral, x0 + width_, y0 + height_) + IntegralAt(integral, x0, y0) -
                       IntegralAt(integral, x0 + width_, y0) - IntegralAt(integral, x0, y0 + height_);
  // Sizes up to 32767 each keep the area within int32; a signed sum divided by it cannot overflow.
  return static_cast<int32_t>(sum) / (width_ * height_);
}

bool MeanClassifier::evaluate(float* score, int x, int y) const {
  if (!bound()) return false;
  for (size_t k = 0; k < intervals_.size(); ++k) {
    const int32_t mean = windowMean(k, x, y);
    // Both limits are allowed: with the interval 10 to 20 a mean of 20 passes and 21 rejects. The
    // first entry that rejects settles the window, so later images are not read.
    if (mean < intervals_[k].min || mean > intervals_[k].max) {
      *score = -1.0f;
      return true;
    }
  }
  *score = 1.0f;
  return true;
}

// Has to describe the same rectangle that windowMean reads: for width 5 it starts at -2 and spans
// 5 columns. Without entries no pixel is read, so the reach stays at its default.
WindowReach MeanClassifier::reach() const {
  if (intervals_.empty()) return {};
  return WindowReach::OfRect(-(width_ / 2), -(height_ / 2), width_, height_);
}

std::set<std::string> MeanClassifier::preprocs() const {
  return std::set<std::string>(preprocNames_.begin(), preprocNames_.end());
}

bool MeanClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
  // Tested here as well as in evaluate, because an unbound classifier must report failure even
  // when the range is empty and evaluate is never called.
  if (!bound()) return false;
  return PerWindow(*this, first, last, logic);
}

bool MeanClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                        CandidateIterator& last, UpdateScoreLogic logic) const {
  // The groups of four are scored first, then the single candidates. If the groups fail, the
  // single ones are left untouched.
  if (!bound() || !PerColumn(*this, first4, last4, logic)) return false;
  return evaluateFast(first, last, logic);
}

int MeanClassifier::serialize(std::ostream&) const { return NOT_IMPLEMENTED; }

int MeanClassifier::serialize(qx::yajl::Emitter&) const { return NOT_IMPLEMENTED; }

// Copies the model but not the bound images, so a clone with entries needs its own prepare before
// it can evaluate.
Classifier* MeanClassifier::clone() const {
  auto copy = std::make_unique<MeanClassifier>(width(), height());
  copy->intervals_ = intervals_;
  copy->preprocNames_ = preprocNames_;
  return copy.release();
}

// ---- region of interest

RoiClassifier::RoiClassifier(const qx::yajl::Node& node) : width_(node["width"].Int()), height_(node["height"].Int()) {
  for (int i = 0; i < kRegions; ++i) {
    // A region whose key is absent keeps its default value. The index links the key here with the
    // region's role in accepts, so the order of kRegionKeys must not change on its own.
    if (node.HasChild(kRegionKeys[i])) regions_[i] = dataToRect<double>(node[kRegionKeys[i]]);
  }
}

bool RoiClassifier::prepare(ImagePool* pool) {
  // The pool keeps the image; only its pointer is held here, so the image must outlive later
  // evaluations. A null pool also clears an earlier binding.
  baseImage_ = pool != nullptr ? pool->base() : nullptr;
  return baseImage_ != nullptr;
}

// Works in fractions of the frame, so one model fits all frame sizes. In a 200 x 100 frame a 20 x
// 10 window at (50, 40) has left 0.2, top 0.35, right 0.3 and bottom 0.45, with its middle at
// (0.25, 0.4). baseImage_ must not be null, which evaluate checks.
bool RoiClassifier::accepts(int x, int y) const {
  const double frameWidth = baseImage_->width;
  const double frameHeight = baseImage_->height;
  // The differences in 64 bits: any int position and size give their exact value.
  const double left = static_cast<double>(int64_t{x} - width_ / 2) / frameWidth;
  const double top = static_cast<double>(int64_t{y} - height_ / 2) / frameHeight;
  const double relativeWidth = width_ / frameWidth;
  const double relativeHeight = height_ / frameHeight;
  const double right = left + relativeWidth;
  const double bottom = top + relativeHeight;
  const double middleX = relativeWidth * 0.5 + left;
  const double middleY = relativeHeight * 0.5 + top;
  const Rect<double>& object = regions_[0];
  // The whole window must lie within the object region, edges included. Because the test is
  // negated as a whole, a NaN also rejects.
  if (!(left >= object.x && top >= object.y && right <= object.x + object.width &&
        bottom <= object.y + object.height)) {
    return false;
  }
  // Each side is judged by its midpoint: the left, top, right and bottom midpoints must fall in
  // regions 1 to 4 in that order.
  return Holds(regions_[1], left, middleY) && Holds(regions_[2], middleX, top) && Holds(regions_[3], right, middleY) &&
         Holds(regions_[4], middleX, bottom);
}

bool RoiClassifier::evaluate(float* score, int x, int y) const {
  if (baseImage_ == nullptr) return false;
  *score = accepts(x, y) ? 1.0f : -1.0f;
  return true;
}

bool RoiClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
  if (baseImage_ == nullptr) return false;
  return PerWindow(*this, first, last, logic);
}

bool RoiClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                       CandidateIterator& last, UpdateScoreLogic logic) const {
  if (baseImage_ == nullptr || !PerColumn(*this, first4, last4, logic)) return false;
  return evaluateFast(first, last, logic);
}

int RoiClassifier::serialize(qx::yajl::Emitter& emitter) const {
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
  emitter.EmitValueInt("width", width_);
  emitter.EmitValueInt("height", height_);
  // Writes all five regions, including those the model left out, under the keys the constructor
  // reads.
  for (int i = 0; i < kRegions; ++i) {
    emitter.EmitKey(kRegionKeys[i]);
    if (const int status = rectToData(emitter, regions_[i]); status < 0) return status;
  }
  return 0;
}

// The base image is not copied, so the clone has to be prepared before it evaluates.
Classifier* RoiClassifier::clone() const {
  auto copy = std::make_unique<RoiClassifier>(width(), height());
  for (int i = 0; i < kRegions; ++i) copy->regions_[i] = regions_[i];
  return copy.release();
}

}  // namespace vesko
