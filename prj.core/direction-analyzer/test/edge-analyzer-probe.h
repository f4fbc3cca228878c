// A view into the edge direction analyzer's state and steps for its tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "direction-analyzer/new-direction-analyzer.h"

namespace da_test {

class EdgeProbe : public tro::diranalyzer::EdgesDirAnalyzer {
 public:
  using EdgesDirAnalyzer::calcCorrelation;
  using EdgesDirAnalyzer::calcOffset;
  using EdgesDirAnalyzer::calcPassDirections;
  using EdgesDirAnalyzer::deleteStaticEdges;
  using EdgesDirAnalyzer::selectPoints;

  std::int32_t lowestBin() const { return minSpeed; }
  std::int32_t highestBin() const { return maxSpeed; }
  std::int32_t bins() const { return histogramSize; }
  std::int32_t trackLength() const { return minTrackLength; }
  double changeThreshold() const { return changeSpeedThreshold; }
  std::int32_t channels() const { return trackChannels; }
  std::int32_t frames() const { return frameCount; }
  std::int32_t bin() const { return speedBin; }
  tro::diranalyzer::Direction direction() const { return currDirection; }
  const std::vector<tro::diranalyzer::Direction>& directions() const { return frameDirections; }
  std::vector<int> region() const { return {roi.x, roi.y, roi.width, roi.height}; }
  std::pair<double, std::pair<int, int>> interruptRule() const {
    return {minSpeedDiffToPassInterrupt, {minMoveFramesCountToPassInterrupt, minStaticFramesCountToPassInterrupt}};
  }
  // Hand-made series for the rules that read them.
  void series(std::vector<float> s, std::vector<float> w, std::vector<tro::diranalyzer::Direction> d = {}) {
    speeds = std::move(s);
    weights = std::move(w);
    frameDirections = std::move(d);
  }
  void framesAvg(int n) { avgFramesCount = n; }
  void histSigma(double sigma) { histogramGaussSigma = sigma; }
  // The current histogram, or the track and point images by name.
  std::vector<float> histogram() const {
    const DizImg* h = currHistogram.get();
    if (h->data == nullptr) return {};
    const auto* v = reinterpret_cast<const float*>(h->data);
    return std::vector<float>(v, v + h->width);
  }
  DizImg* image(const std::string& name) {
    const std::pair<const char*, Scoped_DizImg*> all[] = {
        {"scaledFrame", &scaledFrame},     {"currTracks", &currTracks}, {"prevTracks", &prevTracks},
        {"currMoveEdges", &currMoveEdges}, {"prevMoveEdges", &prevMoveEdges}, {"currPoints", &currPoints},
        {"prevPoints", &prevPoints},       {"currHistogram", &currHistogram}};
    for (const auto& [n, img] : all)
      if (name == n) return img->get();
    return nullptr;
  }
};

}  // namespace da_test
