// Mean and region-of-interest classifiers: windows answered +1 (accept) or -1 (reject).
//
// Mean: for each entry of "meanList" in order, the mean of the entry's pool image over the whole
// window (x - width/2 .. x - width/2 + width - 1, likewise vertically) must lie in the entry's
// closed interval; the first entry outside it rejects, no entries accept every window. The window
// sum is taken modulo 2^32 and read as signed; the mean is that divided by width * height,
// truncated toward zero. Model keys: "width", "height" (1 .. 32767, else std::invalid_argument
// naming the key), "meanList" (optional; objects with "min", "max" and "preproc"). The model
// cannot be written: both serialize forms answer -3 and write nothing. prepare answers false
// when an entry names an image the pool cannot make; the evaluations answer false, scores
// untouched, until every entry is bound to an integral image with pixels.
//
// Region of interest: the window measured in fractions of the pool's frame, L = (x - w/2) / W,
// T = (y - h/2) / H, R = L + w / W, B = T + h / H, must lie inside "objectRoi", and the midpoints
// of its left, top, right and bottom edges inside "leftBorderRoi", "topBorderRoi",
// "rightBorderRoi" and "bottomBorderRoi" (closed regions; a comparison with NaN fails). Each
// region is (x, y, width, height) in those fractions and defaults to the whole frame
// (0, 0, 1, 1). prepare binds the pool's frame and answers whether there is one.
//
// Neither kind can be expanded. Candidate positions follow the contract of classifier.h.
#ifndef OBJECT_DETECTION_MEAN_ROI_CLASSIFIER_H
#define OBJECT_DETECTION_MEAN_ROI_CLASSIFIER_H

#include <set>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/rect.h"

namespace vesko {

class MeanClassifier final : public Classifier {
 public:
  // No entries; used by clone.
  MeanClassifier(int width, int height) : width_(width), height_(height) {}
  explicit MeanClassifier(const qx::yajl::Node& node);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override;
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override;
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "meanClassifier"; }
  Classifier* clone() const override;
  // The whole window, x - width/2 .. x - width/2 + width; none without entries.
  WindowReach reach() const override;

  const std::vector<Interval<int>>& intervals() const { return intervals_; }
  const std::vector<std::string>& preprocNames() const { return preprocNames_; }

  // The mean of the entry's image over the window at (x, y) (bound classifier).
  int32_t windowMean(size_t entry, int x, int y) const;

 private:
  bool bound() const;

  int width_;
  int height_;
  std::vector<Interval<int>> intervals_;
  std::vector<std::string> preprocNames_;
  std::vector<const DizImg*> integralImages_;
};

class RoiClassifier final : public Classifier {
 public:
  // All regions the whole frame; used by clone.
  RoiClassifier(int width, int height) : width_(width), height_(height) {}
  explicit RoiClassifier(const qx::yajl::Node& node);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override;
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override { return {}; }
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "roiClassifier"; }
  Classifier* clone() const override;
  // None: only the frame's size is read.
  WindowReach reach() const override { return {}; }

  // The regions in the order object, left, top, right, bottom.
  static constexpr int kRegions = 5;
  const Rect<double>& region(int i) const { return regions_[i]; }

 private:
  bool accepts(int x, int y) const;

  int width_;
  int height_;
  const DizImg* baseImage_ = nullptr;
  Rect<double> regions_[kRegions] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_MEAN_ROI_CLASSIFIER_H
