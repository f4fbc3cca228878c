// The store of last states: empty until set, the latest value whatever frame is named, metadata
// members one by one, and whole values under concurrent setters and getters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "videosources-test-support.h"

namespace {

using vs_test::OwnedImage;
using vs_test::ThreadSource;

TEST(VideoSourceStore, BeforeAnySetEveryStateIsEmpty) {
  // The constructor wants an image, but with a frame count of 0 and no call of run only the store
  // is exercised.
  OwnedImage image(4, 3);
  ThreadSource source(image.get(), 0);
  // The frame number must not matter, so a negative one is asked for as well.
  for (const int frameNo : {0, 5, -1}) {
    EXPECT_FALSE(source.getLoopState(frameNo).has_value());
    EXPECT_FALSE(source.getBiPassDetectorSensorsLastState(frameNo).has_value());
    EXPECT_FALSE(source.getHeightMeterState(frameNo).has_value());
    EXPECT_FALSE(source.getShieldControllerState(frameNo).has_value());
    EXPECT_FALSE(source.getCameraControllerState(frameNo).has_value());
  }
  EXPECT_EQ(source.getUuid(), "");
  // Metadata has no optional around it: unset, it is an object without members.
  const Json::Value metadata = source.getMetadata();
  EXPECT_TRUE(metadata.isObject());
  EXPECT_EQ(metadata.size(), 0u);
}

TEST(VideoSourceStore, EveryGetterAnswersTheLatestValueWhateverFrameIsNamed) {
  OwnedImage image(4, 3);
  ThreadSource source(image.get(), 0);
  const HeightMeterPoint firstPoint{5, 120, true, false};
  const HeightMeterPoint latestPoint{7, 96, false, true};
  // Same type as the height meter's points and same frame number as the latest one, but another
  // height: if the two setters shared one slot, the getters below would disagree with it.
  const HeightMeterPoint shield{7, 40, false, false};
  const tro::BiPassDetectorSensors sensors{tro::PassDetectorSensors{true, false, true, false, true}, std::nullopt};
  const CameraControllerState camera{12, 1, 350.5, 2.8, true, "exposure-up"};
  source.setHeightMeterState(firstPoint);
  source.setHeightMeterState(latestPoint);
  source.setShieldControllerState(shield);
  source.setBiPassDetectorSensorsLastState(sensors);
  source.setCameraControllerState(camera);
  // Ends on false, so that a stored false has to be told from a state never set.
  source.setInductionLoopLastState(true);
  source.setInductionLoopLastState(false);
  source.setUuid("4102938475");
  // Frame 5 is the number inside the first point, yet the answer is the point of frame 7: the
  // argument does not select a stored value.
  for (const int frameNo : {5, 500, 0, -3}) {
    SCOPED_TRACE(frameNo);
    EXPECT_EQ(source.getHeightMeterState(frameNo), latestPoint);
    EXPECT_EQ(source.getShieldControllerState(frameNo), shield);
    EXPECT_EQ(source.getBiPassDetectorSensorsLastState(frameNo), sensors);
    EXPECT_EQ(source.getCameraControllerState(frameNo), camera);
    EXPECT_EQ(source.getLoopState(frameNo), std::optional<bool>(false));
  }
  EXPECT_EQ(source.getUuid(), "4102938475");
}

TEST(VideoSourceStore, MetadataMembersAreAddedAndReplacedOneByOne) {
  OwnedImage image(4, 3);
  ThreadSource source(image.get(), 0);
  Json::Value enter(Json::objectValue);
  enter["uuid"] = "a1";
  source.setMetadata("last-enter", enter);
  source.setMetadata("last-exit", 17);
  Json::Value expected(Json::objectValue);
  expected["last-enter"] = enter;
  expected["last-exit"] = 17;
  EXPECT_EQ(source.getMetadata(), expected);

  // The member changes from an object to a string, and "last-exit" must survive the replacement.
  source.setMetadata("last-enter", "b2");
  expected["last-enter"] = "b2";
  EXPECT_EQ(source.getMetadata(), expected);

  // The copy handed out is the caller's: changing it changes nothing stored.
  Json::Value copy = source.getMetadata();
  copy["last-exit"] = 0;
  EXPECT_EQ(source.getMetadata(), expected);
}

TEST(VideoSourceStore, FramePartsCarryTheStatesStoredWhenTheyAreBuilt) {
  OwnedImage image(8, 6);
  ThreadSource source(image.get(), 3);
  vs_test::RecordingConsumer consumer;
  ASSERT_EQ(source.addConsumer(&consumer), videosources::kOk);
  // Frame 0 sees nothing, frame 1 the first states, frame 2 the replaced ones.
  source.beforeFrame = [&](int n) {
    // The callback runs on the thread of run(), just before frame n is built, so whatever is set
    // here already shows in frame n.
    if (n == 1) {
      source.setHeightMeterState(HeightMeterPoint{0, 50, false, false});
      source.setInductionLoopLastState(true);
      source.setMetadata("k", 1);
    } else if (n == 2) {
      source.setHeightMeterState(HeightMeterPoint{1, 60, true, false});
      source.setCameraControllerState(CameraControllerState{3, 0, 10.0, 1.0, false, "hold"});
      source.setShieldControllerState(HeightMeterPoint{1, 22, false, true});
      // One side absent and the other present with default values; the frame part has to keep that
      // difference.
      source.setBiPassDetectorSensorsLastState(tro::BiPassDetectorSensors{std::nullopt, tro::PassDetectorSensors{}});
    }
  };
  ASSERT_EQ(source.run(), videosources::kOk);
  ASSERT_EQ(consumer.frames.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    ASSERT_NE(consumer.frames[n], nullptr);
    EXPECT_EQ(consumer.frames[n]->getFrameNo(), static_cast<int>(n));
  }
  // All parts are examined after the run, when every state has long been set. Frame 0 being still
  // empty shows that a part keeps what it was built with.
  EXPECT_FALSE(consumer.frames[0]->getHeightMeterPoint().has_value());
  EXPECT_FALSE(consumer.frames[0]->getInductionLoop().has_value());
  EXPECT_EQ(consumer.frames[0]->getMetadata(), Json::Value(Json::objectValue));
  EXPECT_EQ(consumer.frames[1]->getHeightMeterPoint(), (HeightMeterPoint{0, 50, false, false}));
  EXPECT_EQ(consumer.frames[1]->getInductionLoop(), std::optional<bool>(true));
  EXPECT_FALSE(consumer.frames[1]->getCameraControllerState().has_value());
  EXPECT_EQ(consumer.frames[1]->getMetadata()["k"], 1);
  EXPECT_EQ(consumer.frames[2]->getHeightMeterPoint(), (HeightMeterPoint{1, 60, true, false}));
  EXPECT_EQ(consumer.frames[2]->getCameraControllerState(), (CameraControllerState{3, 0, 10.0, 1.0, false, "hold"}));
  EXPECT_EQ(consumer.frames[2]->getShieldPoint(), (HeightMeterPoint{1, 22, false, true}));
  EXPECT_EQ(consumer.frames[2]->getPassSensors(),
            (tro::BiPassDetectorSensors{std::nullopt, tro::PassDetectorSensors{}}));
  // The loop state was set only before frame 1; a state not set again carries over to later
  // frames.
  EXPECT_EQ(consumer.frames[2]->getInductionLoop(), std::optional<bool>(true));
}

// Values whose every field is derived from one number k, so a read that mixes two stored values
// shows as fields that disagree.
HeightMeterPoint PointOf(int k) { return HeightMeterPoint{k, 3 * k, k % 2 == 0, k % 3 == 0}; }
// The frame number serves as k. For k = 6 the whole point is {6, 18, true, true}; a height of 21
// from k = 7 beside frame number 6 would be caught.
bool IsWholePoint(const HeightMeterPoint& p) {
  return p.yTop == 3 * p.frameNo && p.yTopOver == (p.frameNo % 2 == 0) && p.yTopUnder == (p.frameNo % 3 == 0);
}
// The factors 0.5 and 0.25 give exact binary fractions, so the check may compare with ==. The text
// is 1 to 40 characters long, so its size keeps changing between writes and the longer ones need
// memory of their own.
CameraControllerState CameraOf(int k) {
  return CameraControllerState{k, -k, k * 0.5, k * 0.25, k % 2 == 1, std::string(static_cast<size_t>(k % 40 + 1), 'x')};
}
// The gain was stored as k itself, so every other field can be recomputed from it.
bool IsWholeCamera(const CameraControllerState& c) {
  const int k = c.gain;
  return c.gainBoost == -k && c.exposure == k * 0.5 && c.iris == k * 0.25 && c.irisFlag == (k % 2 == 1) &&
         c.adjustment == std::string(static_cast<size_t>(k % 40 + 1), 'x');
}
// The low five bits of k fill one side, and both sides are equal: k = 5 gives true, false, true,
// false, false twice. A reader needs only to compare left with right.
tro::BiPassDetectorSensors SensorsOf(int k) {
  const tro::PassDetectorSensors side{(k & 1) != 0, (k & 2) != 0, (k & 4) != 0, (k & 8) != 0, (k & 16) != 0};
  return tro::BiPassDetectorSensors{side, side};
}

TEST(VideoSourceStoreThreads, EightThreadsSettingAndGettingEachReadOneWholeStoredValue) {
  OwnedImage image(4, 3);
  ThreadSource source(image.get(), 0);
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 3000;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Each k belongs to one writer and one round, and rises within a writer: writer 2 in round
        // 1 has k = 6, and the largest is 2999 * 4 + 3 = 11999.
        const int k = i * kWriters + w;
        source.setHeightMeterState(PointOf(k));
        // Offset by one from the height meter's value, so the two slots hold different points in
        // the same round.
        source.setShieldControllerState(PointOf(k + 1));
        source.setCameraControllerState(CameraOf(k));
        source.setBiPassDetectorSensorsLastState(SensorsOf(k));
        source.setInductionLoopLastState(k % 2 == 0);
        Json::Value member(Json::objectValue);
        member["a"] = k;
        member["b"] = std::to_string(k);
        // Only three member names for four writers, so the writers keep replacing each other's
        // members as well as adding them.
        source.setMetadata("m" + std::to_string(k % 3), member);
        // One letter repeated: k = 27 gives 28 times 'b'. Two different letters in one string
        // therefore mean a mixed read.
        source.setUuid(std::string(static_cast<size_t>(k % 64 + 1), static_cast<char>('a' + k % 26)));
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRounds; ++i) {
        const int frameNo = i + r;
        // A reader may come before the first write, so an empty state is no error. Mismatches are
        // only counted here and reported once after the join.
        if (const auto p = source.getHeightMeterState(frameNo); p && !IsWholePoint(*p)) ++torn;
        if (const auto p = source.getShieldControllerState(frameNo); p && !IsWholePoint(*p)) ++torn;
        if (const auto c = source.getCameraControllerState(frameNo); c && !IsWholeCamera(*c)) ++torn;
        if (const auto s = source.getBiPassDetectorSensorsLastState(frameNo); s && s->left != s->right) ++torn;
        (void)source.getLoopState(frameNo);
        // The loop below walks this thread's own copy, so writers cannot change it midway; "b"
        // must be the text of the number in "a".
        const Json::Value metadata = source.getMetadata();
        for (const std::string& key : metadata.getMemberNames())
          if (metadata[key]["b"].asString() != std::to_string(metadata[key]["a"].asInt())) ++torn;
        const std::string uuid = source.getUuid();
        // The empty check covers reads before the first write and also guards uuid[0].
        if (!uuid.empty() && uuid.find_first_not_of(uuid[0]) != std::string::npos) ++torn;
      }
    });
  // The threads refer to locals of this test, so all must end before the count is read and the
  // source goes away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  // The last values of the writers stand.
  ASSERT_TRUE(source.getHeightMeterState(0).has_value());
  // The last write of all is some writer's final round, whose k is 2999 * 4 + w, so at least
  // 11996. Which writer comes last is open, hence a lower bound and not an exact value.
  EXPECT_GE(source.getHeightMeterState(0)->frameNo, (kRounds - 1) * kWriters);
}

}  // namespace
