// Tree classifier: a central classifier whose response sends a window to the right branch (above
// 0) or the left branch (0 or below, NaN included); the output is the response of the last
// central classifier on the window's path. Branches are tree nodes; a node without the chosen
// branch answers its central classifier's response.
//
// The fast passes replace scores whatever logic the caller passes. evaluateFast partitions the
// range by the central response (left first, two-ended, not stable) and runs each branch on its
// part. evaluateFastVector keeps records with three or more active columns going one way as
// records (left-major first, then right-major), dissolves the others, turns minority columns into
// singles (countL counts every active column that does not go right), lets the branches narrow
// their parts and closes the gaps with block moves: on return every window is an active column of
// [first4, last4) or a single of [first, last). Room: the caller keeps, behind last, room for
// four singles per record; no pass writes more than one single per active column.
//
// A tree without a central classifier (made from a size) answers false from prepare and every
// evaluation. Model: "width", "height", "centralCl" (required: a model or a file path the
// factory makes a classifier of), "leftCl" and "rightCl" (absent or null: no branch; otherwise
// a tree node read by this constructor, counted toward the model nesting limit). The central
// classifier's and the branches' windows must fit the node's; std::invalid_argument otherwise.
#ifndef OBJECT_DETECTION_TREE_CLASSIFIER_H
#define OBJECT_DETECTION_TREE_CLASSIFIER_H

#include <set>
#include <string>

#include "object-detection/classifier.h"

namespace vesko {

class TreeClassifier final : public Classifier {
 public:
  TreeClassifier(int width, int height) : width_(width), height_(height) {}
  explicit TreeClassifier(const qx::yajl::Node& node);
  ~TreeClassifier() override;

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(ImagePool* pool) override;
  bool evaluate(float* score, int x, int y) const override;
  std::set<std::string> preprocs() const override;
  bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
  bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                          CandidateIterator& last, UpdateScoreLogic logic) const override;
  int serialize(std::ostream& stream) const override { return serializeThroughEmitter(stream); }
  int serialize(qx::yajl::Emitter& emitter) const override;
  std::string type() const override { return "treeClassifier"; }
  Classifier* clone() const override;
  // The central classifier's reads and the branches'.
  WindowReach reach() const override;

  // One evaluator per shape of the node.
  bool evaluateNone(float* score, int x, int y) const;
  bool evaluateLeft(float* score, int x, int y) const;
  bool evaluateRight(float* score, int x, int y) const;
  bool evaluateBoth(float* score, int x, int y) const;

  // Take ownership (not on a throw); windows must fit, else std::invalid_argument. A part already
  // set is given back through Classifier::destroy.
  void setCentral(Classifier* central);
  void setLeft(TreeClassifier* left);
  void setRight(TreeClassifier* right);
  const Classifier* central() const { return central_; }
  const TreeClassifier* left() const { return left_; }
  const TreeClassifier* right() const { return right_; }

 private:
  int width_;
  int height_;
  Classifier* central_ = nullptr;
  TreeClassifier* left_ = nullptr;
  TreeClassifier* right_ = nullptr;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_TREE_CLASSIFIER_H
