// The wheel detector's scan (nine levels, every window, runs of four as records and the rest of
// each row as singles) of a cascade of additive stump stages over the synthetic scene, against a
// reference that decides every window directly from the pixels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "object-detection/test/scan-layout.h"
#include "object-detection/test/stump-cascade.h"

namespace {

TEST(CascadeScan, EveryLevelMatchesThePixelReference) {
  const od_test::GrayFrame base = od_test::WheelScene(96, 64, 17, 9, 32);
  const std::vector<od_test::GrayFrame> levels = od_test::NineLevels(base);
  const od_test::StumpCascadeModel model = od_test::GenerateStumpCascade(5, 6, 2, 6, 15, 15, base, 0.5);
  od_test::ClassifierPtr cascade = od_test::FromJson(model.Json());
  ASSERT_NE(cascade, nullptr);
  od_test::PoolOwner pool;
  ASSERT_TRUE(cascade->prepare(pool.pool));
  int hits = 0;
  int windows = 0;
  for (size_t level = 0; level < levels.size(); ++level) {
    od_test::GrayFrame frame = levels[level];
    const DizImg header = frame.header();
    ASSERT_EQ(pool.pool->update(&header), 0);
    od_test::ScanLayout layout = od_test::MakeScanLayout(frame.width, frame.height, model.width, model.height);
    auto last4 = layout.recordsEnd();
    auto last = layout.singlesEnd();
    ASSERT_TRUE(cascade->evaluateFastVector(layout.recordsBegin(), last4, layout.singlesBegin(), last,
                                            vesko::kReplaceScore));
    ASSERT_EQ(od_test::SentinelDamage(layout), "");
    const auto found = od_test::FoundWindows(layout, last4, last);
    ASSERT_EQ(found.size(), layout.windows) << "level " << level;
    for (const auto& [position, window] : found) {
      ASSERT_EQ(window.times, 1);
      const float reference = od_test::ReferenceCascadeScore(frame, model, position.first, position.second);
      ASSERT_TRUE(od_test::SameScore(window.score, reference))
          << "level " << level << " window " << position.first << ", " << position.second << ": " << window.score
          << " against " << reference;
      hits += window.score > 0.0f ? 1 : 0;
    }
    windows += static_cast<int>(found.size());
  }
  // The scene and tuning leave some hits and many rejections, so both sides are exercised.
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, windows / 4);
}

}  // namespace
