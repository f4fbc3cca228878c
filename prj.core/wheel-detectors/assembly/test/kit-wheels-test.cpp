// Kit passes through the whole assembly (cascade wheel model with the network, and the edge
// family) with the kit's settings: the network's wheels against the scene's true wheels, the
// logo discs and the cascade's own false windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lane-scene/scenario.h"
#include "test-support/lane-kit.h"
#include "wheel-detectors/test/kit-pass.h"
#include "wheel-detectors/test/wheel-test-support.h"
#include "wheel-detectors/assembly/wheel-detectors.h"

namespace {

// Counters added up over passes. A whole wheel adds at most one to found, so found divided by
// wholeWheels stays between 0 and 1; cascadeNear counts pairs of window and wheel instead.
struct Tally {
  long long wholeWheels = 0, found = 0;
  long long frames = 0, networkAway = 0, cascadeAway = 0;
  long long logos = 0, logosRejected = 0, logosProposed = 0;
  long long cascadeWheels = 0, cascadeNear = 0;
};

// Both limits scale with the true diameter d and include their ends: for d = 100 the centre may
// lie 15 px off and the size may be 80 to 120.
bool matches(const tro::Wheel& w, double x, double y, double d) {
  return std::hypot(w.x - x, w.y - y) <= 0.15 * d && std::fabs(w.size - d) <= 0.2 * d;
}

// Partly visible wheels in truth count too, so a detection on one of them is not taken for a false
// one. With no true wheel in the frame every detection is away.
bool awayFromAll(const tro::Wheel& w, const std::vector<lane_scene::WheelTruth>& truth) {
  for (const lane_scene::WheelTruth& t : truth)
    if (std::hypot(w.x - t.x, w.y - t.y) <= 0.5 * t.diameterPx) return false;
  return true;
}

// An ASSERT here returns only from this function and leaves tally partly filled, so the test
// itself must look at HasFatalFailure after each pass.
void runPass(int pass, const std::string& kind, double pxPerFrame, Tally& tally) {
  wd_test::KitPass kitPass(100 + pass, kind, pxPerFrame);
  const lane_scene::Scenario& scene = kitPass.scene;
  tro_test::LaneKit& kit = kitPass.kit;
  wd_test::Settings& s = kitPass.settings;
  ASSERT_TRUE(kitPass.modelWritten);
  tro::WheelDetectors detectors;
  ASSERT_EQ(detectors.init(s.services("")), 0);
  for (int k = 0; k < scene.frames; ++k) {
    const cv::Mat image = kit.frame(k);
    ASSERT_FALSE(image.empty());
    const DizImg frame = wd_test::headerOf(image);
    ASSERT_EQ(detectors.pushFrame(&frame, k), 0) << kind << " frame " << k;
    const tro::PWheelPack pack = detectors.getWheelPack();
    const std::vector<lane_scene::WheelTruth> truth = kit.wheels(k);
    ++tally.frames;
    for (const lane_scene::WheelTruth& t : truth) {
      if (!t.whole) continue;
      ++tally.wholeWheels;
      // Type 7 marks the network's wheels. The search stops at the first match, so two detections
      // on one wheel count once.
      for (const tro::Wheel& w : pack->wheels)
        if (w.type == 7 && matches(w, t.x, t.y, t.diameterPx)) {
          ++tally.found;
          break;
        }
    }
    for (const tro::Wheel& w : pack->wheels)
      if (w.type == 7 && awayFromAll(w, truth)) ++tally.networkAway;
    tro::WheelVector cascade;
    // The detector's windows are in scaled coordinates of the wheel region, so they are divided by
    // 0.5 and moved by the region's corner before they meet the truth; a window of size 40 becomes
    // 80. The factor has to equal the scale in the kit's settings.
    tro::appendWheelsInFrame(cascade, detectors.getVeskoWheelDetector()->wheels, 0.5, detectors.getWheelRoi(), 6);
    for (const tro::Wheel& w : cascade) {
      ++tally.cascadeWheels;
      if (awayFromAll(w, truth)) ++tally.cascadeAway;
      for (const lane_scene::WheelTruth& t : truth)
        if (t.whole && matches(w, t.x, t.y, t.diameterPx)) ++tally.cascadeNear;
    }
    for (const lane_scene::PlacedVehicle& v : kit.truth(k).vehicles)
      for (const lane_scene::WheelPx& logo : v.logos) {
        // A disc cut by the left or right border of the frame is not counted.
        if (logo.x - logo.radius < 0 || logo.x + logo.radius >= scene.width) continue;
        ++tally.logos;
        const auto onLogo = [&](const tro::Wheel& w) { return std::hypot(w.x - logo.x, w.y - logo.y) <= 0.3 * logo.radius; };
        bool accepted = false, proposed = false;
        for (const tro::Wheel& w : pack->wheels) accepted = accepted || (w.type == 7 && onLogo(w));
        for (const tro::Wheel& w : cascade) proposed = proposed || onLogo(w);
        tally.logosProposed += proposed ? 1 : 0;
        // A disc without a network wheel counts as rejected even when the cascade had no window
        // there; logosProposed tells how often it had one.
        tally.logosRejected += accepted ? 0 : 1;
      }
  }
}

bool hasTwinTyres(const std::string& kind) {
  for (const lane_scene::AxleShape& axle : lane_scene::vehicleShape(kind).axles)
    if (axle.dual) return true;
  return false;
}

void runAndPrint(int pass, const std::string& kind, double speed, Tally& tally) {
  SCOPED_TRACE(pass);
  // The tally runs on over the passes, so the line printed below shows differences from this copy.
  const Tally before = tally;
  runPass(pass, kind, speed, tally);
  std::printf("pass %d %s %.0f: found %lld of %lld, cascade %lld near %lld\n", pass, kind.c_str(), speed, tally.found - before.found,
              tally.wholeWheels - before.wholeWheels, tally.cascadeWheels - before.cascadeWheels, tally.cascadeNear - before.cascadeNear);
}

// The models learnt single tyres: the recessed inner ring of twin tyres is measured apart below and
// printed, not held to the single tyres' share.
TEST(WheelDetectorsKit, NetworkConfirmsKitWheels) {
  std::vector<std::string> kinds, twinKinds;
  for (const std::string& kind : lane_scene::vehicleKinds()) (hasTwinTyres(kind) ? twinKinds : kinds).push_back(kind);
  Tally tally;
  for (int pass = 0; pass < 20; ++pass) {
    const std::string& kind = kinds[static_cast<size_t>(pass) % kinds.size()];
    // Speeds run from 14 to 24 and odd passes go negative: pass 1 gives 14 + 7 = 21, so -21, and
    // pass 2 gives 14 + 14 % 11 = 17.
    runAndPrint(pass, kind, (14.0 + (pass * 7) % 11) * (pass % 2 == 0 ? 1.0 : -1.0), tally);
    if (HasFatalFailure()) return;
  }
  Tally twins;
  for (std::size_t k = 0; k < twinKinds.size(); ++k) {
    for (const double speed : {17.0, -21.0}) {
      // Numbers start at 20, after the passes above, and each kind takes two: k = 1 gets 22 and
      // 23.
      runAndPrint(static_cast<int>(20 + 2 * k + (speed < 0 ? 1 : 0)), twinKinds[k], speed, twins);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("twin tyres: %lld whole wheels, found %.4f\n", twins.wholeWheels,
              twins.wholeWheels > 0 ? static_cast<double>(twins.found) / static_cast<double>(twins.wholeWheels) : 0.0);
  const double found = static_cast<double>(tally.found) / static_cast<double>(tally.wholeWheels);
  const double networkAway = static_cast<double>(tally.networkAway) / static_cast<double>(tally.frames);
  const double cascadeAway = static_cast<double>(tally.cascadeAway) / static_cast<double>(tally.frames);
  const double logosRejected = static_cast<double>(tally.logosRejected) / static_cast<double>(tally.logos);
  std::printf("kit: %lld frames, %lld whole wheels, found %.4f; away per frame: network %.4f, cascade %.4f; "
              "logos %lld, rejected %.4f\n",
              tally.frames, tally.wholeWheels, found, networkAway, cascadeAway, tally.logos, logosRejected);
  std::printf("cascade: %lld windows, %lld matching a whole wheel; logo frames with a cascade window on the logo %lld\n",
              tally.cascadeWheels, tally.cascadeNear, tally.logosProposed);
  // Only the network is held to limits; the cascade's figures are just printed. The away limit is
  // per frame: 0.05 allows one stray wheel in 20 frames.
  EXPECT_GE(found, 0.95);
  EXPECT_LE(networkAway, 0.05);
  EXPECT_GE(logosRejected, 0.99);
}

}  // namespace
