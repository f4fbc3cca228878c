// A view into the edge direction analyzer's state and steps for its tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "direction-analyzer/new-direction-analyzer.h"

namespace da_test {

// Opens the analyzer's inner steps and state to tests, so that one step can be run at a time on
// real or hand-made data. It overrides nothing: the code under test is the analyzer's own.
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
  // The moving count comes before the still count here.
  std::pair<double, std::pair<int, int>> interruptRule() const {
    return {minSpeedDiffToPassInterrupt, {minMoveFramesCountToPassInterrupt, minStaticFramesCountToPassInterrupt}};
  }
  // The current moving edge points whose position minus d is a previous one of the same row and
  // channel: how many points a displacement of d scaled pixels matches.
  int matchesAt(int d) const {
    const DizImg* now = currPoints.get();
    const DizImg* before = prevPoints.get();
    // Before any points exist the images hold no data, and that counts as no matches.
    if (now->data == nullptr || before->data == nullptr || now->width < 1) return 0;
    int matches = 0;
    // Width, height and channels come from the current image and are used for both, so the two
    // images must have the same shape.
    const int w = now->width, ch = now->channels;
    for (int y = 0; y < now->height; ++y) {
      const auto* a = reinterpret_cast<const std::int32_t*>(now->data + static_cast<std::ptrdiff_t>(y) * now->stride);
      const auto* b =
          reinterpret_cast<const std::int32_t*>(before->data + static_cast<std::ptrdiff_t>(y) * before->stride);
      // Positions of the channels are interleaved, and the last column holds each channel's number
      // of points: with w = 5 and ch = 2 the count of channel 1 is at index 9. The search needs
      // the previous positions in ascending order. For d = 8 a current point at 40 matches a
      // previous one at 32.
      for (int c = 0; c < ch; ++c) {
        std::vector<std::int32_t> previous;
        for (int j = 0; j < b[(w - 1) * ch + c]; ++j) previous.push_back(b[j * ch + c]);
        for (int i = 0; i < a[(w - 1) * ch + c]; ++i)
          matches += std::binary_search(previous.begin(), previous.end(), a[i * ch + c] - d) ? 1 : 0;
      }
    }
    return matches;
  }
  // Hand-made series for the rules that read them.
  void series(std::vector<float> s, std::vector<float> w, std::vector<tro::diranalyzer::Direction> d = {}) {
    // Replaces all three series together; leaving out d empties the directions.
    speeds = std::move(s);
    weights = std::move(w);
    frameDirections = std::move(d);
  }
  void framesAvg(int n) { avgFramesCount = n; }
  void histSigma(double sigma) { histogramGaussSigma = sigma; }
  // The current histogram, or the track and point images by name.
  std::vector<float> histogram() const {
    // Copies the single row, so the result stays valid when the analyzer moves on. Without a
    // histogram it is empty.
    const DizImg* h = currHistogram.get();
    if (h->data == nullptr) return {};
    const auto* v = reinterpret_cast<const float*>(h->data);
    return std::vector<float>(v, v + h->width);
  }
  DizImg* image(const std::string& name) {
    // An unknown name gives null. The images stay owned by the analyzer, so callers must not free
    // them.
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
