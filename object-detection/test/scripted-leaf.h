// A test leaf classifier whose score is a table of (x, y), for driving composites through exact
// cases: the table may hold 0, -0, infinities and NaN. Its type is unknown to the factory, so
// Classifier::destroy leaves it alone and the test owns it (LeafOwner). It counts its calls and
// remembers the sizes of the ranges it was given, and can be told to fail (evaluate, the fast
// passes or prepare) or to have no fast passes at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "object-detection/classifier.h"

namespace od_test {

class ScriptedLeaf : public vesko::Classifier {
 public:
  using Table = std::function<float(int x, int y)>;

  ScriptedLeaf(int width, int height, Table table) : width_(width), height_(height), table_(std::move(table)) {}
  // Every window scores value.
  ScriptedLeaf(int width, int height, float value)
      : ScriptedLeaf(width, height, [value](int, int) { return value; }) {}

  float at(int x, int y) const { return table_(x, y); }

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool prepare(vesko::ImagePool*) override {
    ++prepareCalls;
    return !failPrepare;
  }
  bool evaluate(float* score, int x, int y) const override {
    ++evaluateCalls;
    *score = at(x, y);
    return !failEvaluate;
  }
  std::set<std::string> preprocs() const override { return names; }
  bool evaluateFast(vesko::CandidateIterator first, vesko::CandidateIterator last,
                    vesko::UpdateScoreLogic logic) const override {
    ++fastCalls;
    fastRanges.push_back(last - first);
    fastLogics.push_back(logic);
    if (noFastPasses) return false;
    for (; first != last; ++first) first->score = vesko::UpdateScore(first->score, at(first->x, first->y), logic);
    return !failFast;
  }
  bool evaluateFastVector(vesko::Candidate4Iterator first4, vesko::Candidate4Iterator& last4,
                          vesko::CandidateIterator first, vesko::CandidateIterator& last,
                          vesko::UpdateScoreLogic logic) const override {
    ++vectorCalls;
    vectorRanges.emplace_back(last4 - first4, last - first);
    vectorLogics.push_back(logic);
    if (noFastPasses) return false;
    for (auto r = first4; r != last4; ++r) {
      for (int column = 0; column < 4; ++column) {
        r->score[column] = vesko::UpdateScore(r->score[column], at(r->x + column, r->y), logic);
      }
    }
    for (auto c = first; c != last; ++c) c->score = vesko::UpdateScore(c->score, at(c->x, c->y), logic);
    return !failFast;
  }
  int serialize(std::ostream&) const override { return -3; }
  int serialize(qx::yajl::Emitter&) const override { return -3; }
  std::string type() const override { return "scriptedTestLeaf"; }
  Classifier* clone() const override { return nullptr; }

  bool failPrepare = false;
  bool failEvaluate = false;
  bool failFast = false;
  bool noFastPasses = false;
  std::set<std::string> names;
  mutable int prepareCalls = 0;
  mutable int evaluateCalls = 0;
  mutable int fastCalls = 0;
  mutable int vectorCalls = 0;
  mutable std::vector<std::ptrdiff_t> fastRanges;
  mutable std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> vectorRanges;  // records, singles
  mutable std::vector<vesko::UpdateScoreLogic> fastLogics;
  mutable std::vector<vesko::UpdateScoreLogic> vectorLogics;

 private:
  int width_;
  int height_;
  Table table_;
};

// A table of listed windows over a default score.
inline ScriptedLeaf::Table ListedScores(std::map<std::pair<int, int>, float> scores, float otherwise) {
  return [scores = std::move(scores), otherwise](int x, int y) {
    const auto it = scores.find({x, y});
    return it == scores.end() ? otherwise : it->second;
  };
}

// Keeps the leaves of a test alive for as long as the composites that hold them.
class LeafOwner {
 public:
  template <class... Args>
  ScriptedLeaf* make(Args&&... args) {
    leaves_.push_back(std::make_unique<ScriptedLeaf>(std::forward<Args>(args)...));
    return leaves_.back().get();
  }

 private:
  std::vector<std::unique_ptr<ScriptedLeaf>> leaves_;
};

}  // namespace od_test
