// The candidate layout of the wheel detector's scan, for tests that drive the four-window pass:
// for every row, records for each run of four windows from the left and the rest of the row as
// singles; behind the singles, room for four singles per record, then sentinels that no pass may
// touch. Also the check that a pass left every window exactly once.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "object-detection/classifier.h"

namespace od_test {

inline constexpr int kSentinels = 8;
inline constexpr int16_t kSentinelX = -32000;

struct ScanLayout {
  std::vector<vesko::ObjectCandidate4> records;
  std::vector<vesko::ObjectCandidate> singles;  // the tail singles, the room, then the sentinels
  size_t singleCount = 0;                       // tail singles in front
  size_t windows = 0;

  vesko::Candidate4Iterator recordsBegin() { return records.begin(); }
  vesko::Candidate4Iterator recordsEnd() { return records.end(); }
  vesko::CandidateIterator singlesBegin() { return singles.begin(); }
  vesko::CandidateIterator singlesEnd() { return singles.begin() + static_cast<std::ptrdiff_t>(singleCount); }
};

// Windows of a width x height classifier whose centres (x, y) keep the window inside a frame of
// frameWidth x frameHeight, laid out as the scan lays them out.
inline ScanLayout MakeScanLayout(int frameWidth, int frameHeight, int width, int height) {
  ScanLayout layout;
  const int hw = width / 2;
  const int hh = height / 2;
  for (int y = hh; y + hh < frameHeight; ++y) {
    int x = hw;
    for (; x + 3 + hw < frameWidth; x += 4) {
      vesko::ObjectCandidate4 record;
      record.x = static_cast<int16_t>(x);
      record.y = static_cast<int16_t>(y);
      layout.records.push_back(record);
    }
    for (; x + hw < frameWidth; ++x) {
      vesko::ObjectCandidate single;
      single.x = static_cast<int16_t>(x);
      single.y = static_cast<int16_t>(y);
      layout.singles.push_back(single);
    }
  }
  layout.singleCount = layout.singles.size();
  layout.windows = layout.singleCount + 4 * layout.records.size();
  layout.singles.resize(layout.singleCount + 4 * layout.records.size());
  for (int i = 0; i < kSentinels; ++i) {
    vesko::ObjectCandidate sentinel;
    sentinel.x = kSentinelX;
    sentinel.y = static_cast<int16_t>(i);
    sentinel.score = 12345.0f + static_cast<float>(i);
    sentinel.stage = -7;
    sentinel.active = 9;
    layout.singles.push_back(sentinel);
  }
  return layout;
}

// Every window of the layout as a single.
inline std::vector<vesko::ObjectCandidate> AllWindowsOf(const ScanLayout& layout) {
  std::vector<vesko::ObjectCandidate> all(layout.singles.begin(),
                                          layout.singles.begin() + static_cast<std::ptrdiff_t>(layout.singleCount));
  for (const auto& r : layout.records) {
    for (int column = 0; column < 4; ++column) {
      vesko::ObjectCandidate single;
      single.x = static_cast<int16_t>(r.x + column);
      single.y = r.y;
      all.push_back(single);
    }
  }
  return all;
}

inline bool SameScore(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  uint32_t ba;
  uint32_t bb;
  std::memcpy(&ba, &a, sizeof ba);
  std::memcpy(&bb, &b, sizeof bb);
  return ba == bb;
}

// The windows a pass left: active columns of [records.begin(), last4) and singles of
// [singles.begin(), last), by position, each with its score and how often it was found.
struct FoundWindow {
  float score = 0.0f;
  int times = 0;
};

inline std::map<std::pair<int, int>, FoundWindow> FoundWindows(ScanLayout& layout, vesko::Candidate4Iterator last4,
                                                               vesko::CandidateIterator last) {
  std::map<std::pair<int, int>, FoundWindow> found;
  for (auto r = layout.records.begin(); r != last4; ++r) {
    for (int column = 0; column < 4; ++column) {
      if (r->active[column] == 0) continue;
      FoundWindow& w = found[{r->x + column, r->y}];
      w.score = r->score[column];
      ++w.times;
    }
  }
  for (auto c = layout.singles.begin(); c != last; ++c) {
    FoundWindow& w = found[{c->x, c->y}];
    w.score = c->score;
    ++w.times;
  }
  return found;
}

// Empty when the sentinels behind the room are as MakeScanLayout left them, else what changed.
inline std::string SentinelDamage(const ScanLayout& layout) {
  const size_t start = layout.singles.size() - kSentinels;
  for (int i = 0; i < kSentinels; ++i) {
    const vesko::ObjectCandidate& s = layout.singles[start + i];
    if (s.x != kSentinelX || s.y != i || s.score != 12345.0f + static_cast<float>(i) || s.stage != -7 ||
        s.active != 9) {
      return "sentinel " + std::to_string(i) + " changed";
    }
  }
  return {};
}

}  // namespace od_test
