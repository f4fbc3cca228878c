// The pass generator's own facts: axle counts of dual tyres, groups, trailers and followers, the
// outline's tops over the axles, frames and signs of both directions, and each fault's mark on
// the events.
#include "classification-test-support.h"

namespace {

using classification_test::laneVehicle;

// Positions run along the car from its front, and between two outline points the top is
// interpolated linearly: at 0.85 that gives about 0.909, not the height of either neighbour.
TEST(PassEvents, OutlineTopOverAnAxle) {
  const auto car = lane_scene::vehicleShape("car");
  // Between (0.20, 0.85) and (1.30, 0.95) of the car's outline.
  EXPECT_NEAR(tro_test::outlineTopM(car.parts, 0.85), 0.85 + 0.1 * 0.65 / 1.1, 1e-12);
  // 2.5 lies 0.6 into a stretch 1.3 long that rises by 0.03 from 1.42, so the top is about 1.434.
  EXPECT_DOUBLE_EQ(tro_test::outlineTopM(car.parts, 2.5), 1.42 + 0.03 * 0.6 / 1.3);
  // 9.0 is past the end of the 4.4 m car, where the outline answers 0 instead of extending its
  // last height.
  EXPECT_EQ(tro_test::outlineTopM(car.parts, 9.0), 0.0);
}

TEST(PassEvents, AxlesOfDualTyresGroupsTrailersAndFollowers) {
  const tro_test::LaneCalibration lane;
  auto truck = laneVehicle("truck", 50);
  // One flag per axle: the second and third carry dual tyres, yet the count stays 3, as a dual
  // tyre adds no axle of its own.
  truck.dualTyres = {false, true, true};
  EXPECT_EQ(tro_test::makePassEvents(truck, lane).truth.axles, 3);  // a tandem group on dual tyres
  EXPECT_EQ(tro_test::makePassEvents(laneVehicle("truck-trailer", 50), lane).truth.axles, 5);

  auto towing = laneVehicle("car", 50);
  // The 1.0 is the distance between car and caravan, so the whole is 4.4 + 1.0 + 5.0 = 10.4 m
  // long. The caravan brings two axles to the car's two, and its 2.5 m is the greater height.
  towing.trailer = tro_test::TrailerSpec{classification_test::caravanShape(5.0, 2.5, true), 1.0};
  const auto towed = tro_test::makePassEvents(towing, lane);
  EXPECT_EQ(towed.truth.axles, 4);
  EXPECT_DOUBLE_EQ(towed.truth.lengthM, 4.4 + 1.0 + 5.0);
  EXPECT_DOUBLE_EQ(towed.truth.heightM, 2.5);
  // A trailer belongs to the same pass, so it must not raise the tailgater flag that a follower
  // raises below.
  EXPECT_FALSE(towed.exit.tailgaterSuspected);

  auto pair = laneVehicle("van", 50);
  pair.follower = laneVehicle("car", 50).vehicle;
  pair.followerGapM = 0.5;
  const auto tailgating = tro_test::makePassEvents(pair, lane);
  EXPECT_TRUE(tailgating.exit.tailgaterSuspected);
  // The wheel count covers the whole pass, two from the van and two from the car behind it, while
  // the heights are kept apart for the first and second vehicle.
  EXPECT_EQ(tailgating.exit.wiWheels, 4);
  EXPECT_DOUBLE_EQ(tailgating.truth.tgFirstHeightM, 2.3);
  EXPECT_DOUBLE_EQ(tailgating.truth.tgSecondHeightM, 1.45);
  // The penultimate axle is the car's front one.
  EXPECT_NEAR(tailgating.truth.penultimateHeightM, tro_test::outlineTopM(lane_scene::vehicleShape("car").parts, 0.85),
              1e-12);
  EXPECT_EQ(tailgating.exit.yTgSecondHmTopPx, static_cast<int>(std::lround(lane.rowOfHeight(1.45))));
}

TEST(PassEvents, DirectionsFramesAndSpeed) {
  const tro_test::LaneCalibration lane;
  // 36 km/h is exactly 10 m/s, which keeps the expected distances per frame free of rounding.
  auto forward = laneVehicle("car", 36);
  forward.vehicle.enterS = 2.0;
  auto backward = forward;
  backward.vehicle.direction = lane_scene::Direction::Backward;
  const auto f = tro_test::makePassEvents(forward, lane);
  const auto b = tro_test::makePassEvents(backward, lane);
  EXPECT_EQ(f.enterFrameNo, 1080);
  EXPECT_EQ(f.enterRelFrameNo, 180);
  // 10 m/s is 0.25 m a frame: the car and the view in whole frames.
  EXPECT_EQ(f.exit.frameNo - f.enterFrameNo,
            static_cast<int>(std::ceil((4.4 + lane.width / lane.pxPerM()) / 0.25)));
  EXPECT_DOUBLE_EQ(f.exit.wiSpeedPxPerFrame, 0.25 * lane.pxPerM());
  EXPECT_DOUBLE_EQ(b.exit.wiSpeedPxPerFrame, -0.25 * lane.pxPerM());
  EXPECT_DOUBLE_EQ(f.truth.speedKMH, 36.0);
  EXPECT_DOUBLE_EQ(b.truth.speedKMH, -36.0);
  // The analyzer's pair has a place for each direction: a forward pass is read from first, a
  // backward one from second.
  EXPECT_EQ(f.exit.directionAnalyzerInfo->directions.first.dir, tro::diranalyzer::FORWARD);
  EXPECT_EQ(b.exit.directionAnalyzerInfo->directions.second.dir, tro::diranalyzer::BACKWARD);
  // The length is speed times frames, so it takes the sign of the speed and is negative for a
  // backward pass.
  EXPECT_DOUBLE_EQ(b.exit.directionAnalyzerInfo->passLength, b.exit.wiSpeedPxPerFrame * (b.exit.frameNo - b.enterFrameNo));
  EXPECT_EQ(f.exit.yWheelsPx, lane.wheelRowPx);
  // The events carry one speed for the whole pass, so a stop-and-go law is refused by an
  // exception. The change is made on a copy, which leaves forward as it was.
  EXPECT_THROW(
      {
        auto braking = forward;
        braking.vehicle.law.kind = lane_scene::SpeedLaw::Kind::StopAndGo;
        tro_test::makePassEvents(braking, lane);
      },
      std::invalid_argument);
}

std::string dataOf(const tro_test::PassEvents& events, const std::string& key) {
  for (const auto& [k, v] : events.data)
    if (k == key) return v;
  return "<none>";
}

TEST(PassEvents, EachFaultMarksTheEvents) {
  const tro_test::LaneCalibration lane;
  const auto car = laneVehicle("car", 50);
  const auto clean = tro_test::makePassEvents(car, lane);
  // Each call builds the events anew from the same car and lane, so faults don't add up from one
  // check to the next.
  auto with = [&](std::uint32_t fault) { return tro_test::makePassEvents(car, lane, fault); };
  // The car has two axles: a missed one leaves 1, a spurious one makes 3.
  EXPECT_EQ(with(tro_test::kMissedAxle).exit.wiWheels, 1);
  EXPECT_EQ(with(tro_test::kSpuriousAxle).exit.wiWheels, 3);
  EXPECT_EQ(with(tro_test::kNoTracks).exit.yWheelsPx, -1);
  EXPECT_EQ(dataOf(with(tro_test::kNoTracks), "vp.wheel-integrator.last-pass-has-tracks"), "false");
  EXPECT_EQ(with(tro_test::kAnalyzerUnknown).exit.directionAnalyzerInfo->directions.first.dir, tro::diranalyzer::UNKNOWN);
  EXPECT_EQ(with(tro_test::kAnalyzerReversed).exit.directionAnalyzerInfo->directions.second.dir,
            tro::diranalyzer::BACKWARD);
  EXPECT_TRUE(with(tro_test::kTrustWiDirection).exit.trustWiDirection);
  const auto overexposed = with(tro_test::kShieldOverexposedOnEnter);
  // Overexposure moves the shield's top by 25 rows against the clean pass, while the height
  // meter's top must stay where it was.
  EXPECT_EQ(overexposed.exit.yShieldTopPx, clean.exit.yShieldTopPx - 25);
  EXPECT_EQ(overexposed.exit.yHmTopPx, clean.exit.yHmTopPx);
  EXPECT_EQ(dataOf(overexposed, "vp.shield-controller.is-overexposed-filtered"), "true");
  EXPECT_EQ(dataOf(with(tro_test::kNoShield), "vp.pass-detector.last-pass-has-shield"), "0");
  EXPECT_EQ(dataOf(with(tro_test::kNoShield), "vp.pass-detector.last-pass-has-good-shield"), "0");
  EXPECT_EQ(dataOf(with(tro_test::kNoLoop), "vp.pass-detector.last-pass-has-induction-loop"), "0");
  EXPECT_EQ(dataOf(with(tro_test::kHeightMeterSource), "vp.y-top-source"), "height-meter");
  EXPECT_TRUE(with(tro_test::kBikesFound).exit.bikesFound);
  // The clean pass is the control: its "1" for the shield shows that the "0" above comes from the
  // fault.
  EXPECT_EQ(dataOf(clean, "vp.shield-controller.current-shield-rect"), "40 60 640 300");
  EXPECT_EQ(dataOf(clean, "vp.pass-detector.last-pass-has-shield"), "1");
  EXPECT_EQ(lane.boundaryRow(), 180);
}

}  // namespace
