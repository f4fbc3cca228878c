// A view into the direction analyzer facade for its tests and benchmarks, and an analyzer whose
// offsets are scripted and whose calls are recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "direction-analyzer/direction-analyzer.h"

namespace da_test {

// Each pushFrame takes the next scripted offset (the last one repeats) as the current offset.
class ScriptedAnalyzer : public tro::diranalyzer::DirectionAnalyzerImpl {
 public:
  ScriptedAnalyzer(std::string name, std::shared_ptr<std::vector<std::string>> calls, std::vector<float> offsets = {0})
      : name_(std::move(name)), calls_(std::move(calls)), offsets_(std::move(offsets)) {}
  int init(const tbf::PSubsystemServices&) override { return 0; }
  int pushFrame(const DizImg*, tro::PWheelPack, VPControl, bool) override {
    calls_->push_back(name_ + ".pushFrame");
    currOffset = offsets_[std::min(pushes_++, offsets_.size() - 1)];
    speeds.push_back(currOffset);
    return 0;
  }
  void reset() override {
    calls_->push_back(name_ + ".reset");
    DirectionAnalyzerImpl::reset();
  }
  float rescaleSpeed(int bin) const override { return static_cast<float>(bin); }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> calls_;
  std::vector<float> offsets_;
  std::size_t pushes_ = 0;
};

class FacadeProbe : public tro::diranalyzer::DirectionAnalyzer {
 public:
  using Impl = tro::diranalyzer::DirectionAnalyzerImpl;
  const std::shared_ptr<Impl>& newAnalyzer() const { return newDirAnalyzer; }
  const std::shared_ptr<Impl>& oldAnalyzer() const { return oldDirAnalyzer; }
  void replace(std::shared_ptr<Impl> newOne, std::shared_ptr<Impl> oldOne) {
    if (newOne) newDirAnalyzer = std::move(newOne);
    if (oldOne) oldDirAnalyzer = std::move(oldOne);
  }
  Type selected() const { return type; }
  std::pair<int, int> margins() const { return {leftMargin, rightMargin}; }
  double scale() const { return saveAvgImgScale; }
  const tro::diranalyzer::AverageImage& averaged() const { return oldAvgImg; }
};

}  // namespace da_test
