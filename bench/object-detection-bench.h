// What the object-detection benchmarks share: the windows of a frame laid out as the scan lays
// them out, and the same windows one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/test/scan-layout.h"

namespace od_bench {

// The windows of a width x height classifier over a frameWidth x frameHeight frame: records for
// each run of four from the left of each row, the rest of each row as singles, and every window
// as a single, row after row from the left.
inline void LayOutWindows(int frameWidth, int frameHeight, int width, int height,
                          std::vector<vesko::ObjectCandidate4>* records, std::vector<vesko::ObjectCandidate>* singles,
                          std::vector<vesko::ObjectCandidate>* all) {
  const od_test::ScanLayout layout = od_test::MakeScanLayout(frameWidth, frameHeight, width, height);
  *records = layout.records;
  singles->assign(layout.singles.begin(), layout.singles.begin() + static_cast<std::ptrdiff_t>(layout.singleCount));
  *all = od_test::AllWindowsOf(layout);
  std::sort(all->begin(), all->end(), [](const vesko::ObjectCandidate& a, const vesko::ObjectCandidate& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
}

}  // namespace od_bench
