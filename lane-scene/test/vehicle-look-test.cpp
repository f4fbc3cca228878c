// The vehicles' own looks: under-body parts only where the kind has them, each kind of part in its
// band of heights and inside the vehicle, one kind left out leaving the others as they were, and
// counted as vehicle pixels in the shield's truth; seeded tyres and rims drawn with the shades
// they name; the truth of positions, wheels and spans the same whatever any look does; the same
// seed the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/truth-json.h"
#include "lane-scene/two-axes.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/movies.h"

namespace {

using namespace lane_scene;

constexpr double kGround = 420;

Scenario lookScene(int frames = 80) {
  Scenario s;
  s.frames = frames;
  s.fps = 25;
  s.seed = 13;
  s.shield = {600, 40, 2, 4, 20, 0, {}};
  return s;
}

VehicleDescription moving(const std::string& kind, double enterS = 0, double speedMps = 8) {
  VehicleDescription v;
  v.shape = vehicleShape(kind);
  v.enterS = enterS;
  v.law.speedMps = speedMps;
  v.colour = {210, 210, 205};
  return v;
}

cv::Mat render(const Scenario& s, int k) {
  const LaneWorld world(s);
  Renderer renderer(world);
  cv::Mat m(s.height, s.width, CV_8UC3);
  DizImg h{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 3, TYP_UINT8, 0, m.data, nullptr};
  EXPECT_EQ(renderer.render(k, &h), 0);
  return m;
}

cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff, out;
  cv::absdiff(a, b, diff);
  cv::cvtColor(diff, out, cv::COLOR_BGR2GRAY);
  return out > 0;
}

int grey(const cv::Mat& m, double x, double y) {
  const cv::Vec3b p = m.at<cv::Vec3b>(static_cast<int>(std::lround(y)), static_cast<int>(std::lround(x)));
  return (p[0] + p[1] + p[2] + 1) / 3;
}

struct PartCase {
  const char* name;
  UnderBodyLook look;
  double lowM, highM;  // the band of heights the part lies in
};

const PartCase kParts[] = {
    {"Rails", {true, false, false, false, false}, 0.6, 1.2},
    {"Skirts", {false, true, false, false, false}, 0.75, 1.2},
    {"Mudguards", {false, false, true, false, false}, 0.18, 1.45},
    {"Tanks", {false, false, false, true, false}, 0.3, 1.0},
    {"UnderrunBars", {false, false, false, false, true}, 0.3, 0.55},
};

// Every part in its band of heights, within the vehicle's length, over frames across its passage;
// kinds without chassis units (cars, vans, buses) get none, only trailers skirts.
TEST(UnderBody, EachPartInItsBandOnlyWhereTheKindHasIt) {
  struct KindCase {
    const char* kind;
    const char* parts;  // R rails, S skirts, M mudguards, T tanks, B underrun bars
  };
  const KindCase kinds[] = {{"car", ""},          {"van", ""},           {"bus", ""},
                            {"bus-3", ""},        {"truck-2", "RMTB"},   {"truck-4", "RMTB"},
                            {"semi-2-1", "RSMTB"}, {"semi-3-3-lift", "RSMTB"}, {"drawbar-3-2", "RSMTB"},
                            {"truck-drawbar", "RSMTB"}};
  const char letters[] = "RSMTB";
  for (const KindCase& kc : kinds) {
    Scenario plain = lookScene(120);
    plain.vehicles.push_back(moving(kc.kind));
    const LaneWorld plainWorld(plain);
    std::vector<int> frames;
    std::vector<cv::Mat> plainFrames;
    for (int k = plainWorld.vehicles()[0].visible.first; k <= plainWorld.vehicles()[0].visible.last; k += 10) {
      frames.push_back(k);
      plainFrames.push_back(render(plain, k));
    }
    for (std::size_t p = 0; p < std::size(kParts); ++p) {
      const PartCase& part = kParts[p];
      SCOPED_TRACE(std::string(kc.kind) + " " + part.name);
      Scenario dressed = plain;
      dressed.vehicles[0].underBody = part.look;
      const LaneWorld world(dressed);
      const bool has = std::string(kc.parts).find(letters[p]) != std::string::npos;
      cv::Mat seen = cv::Mat::zeros(480, 752, CV_8U);
      bool placed = false;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        const PlacedVehicle v = world.place(0, frames[f]);
        placed = placed || !v.underParts.empty();
        for (const MarkPx& m : v.underParts)
          for (const PointPx& q : m.polygon) {
            const double h = (kGround - q.y) / 80;
            EXPECT_GE(h, part.lowM - 1e-9);
            EXPECT_LE(h, part.highM + 1e-9);
            EXPECT_GE(q.x, v.box.x0 - 1e-9);
            EXPECT_LE(q.x, v.box.x1 + 1e-9);
          }
        seen |= changed(plainFrames[f], render(dressed, frames[f]));
      }
      EXPECT_EQ(placed, has);
      if (!has) {
        EXPECT_EQ(cv::countNonZero(seen), 0);
        continue;
      }
      EXPECT_GT(cv::countNonZero(seen), 100);
      const cv::Rect where = cv::boundingRect(seen);
      EXPECT_GE(where.y, kGround - part.highM * 80 - 2);
      EXPECT_LE(where.y + where.height, kGround - part.lowM * 80 + 2);
    }
  }
}

// Parts are drawn rails, skirts, tanks, bars, mudguards: leaving some out leaves the rest as they were.
TEST(UnderBody, LeavingAPartOutKeepsTheOthers) {
  Scenario s = lookScene();
  s.vehicles.push_back(moving("semi-2-3-lift"));
  s.vehicles.push_back(moving("semi-2-3-lift", 3));
  const auto parts = [&s](std::size_t index, const UnderBodyLook& look) {
    Scenario one = s;
    one.vehicles[index].underBody = look;
    return LaneWorld(one).place(index, 70).underParts;
  };
  const std::vector<MarkPx> all = parts(0, {true, true, true, true, true});
  const std::vector<MarkPx> rails = parts(0, {true, false, false, false, false});
  const std::vector<MarkPx> guards = parts(0, {false, false, true, false, false});
  ASSERT_GT(rails.size(), 0u);
  ASSERT_GT(guards.size(), 0u);
  ASSERT_GT(all.size(), rails.size() + guards.size());
  const auto same = [](const MarkPx& a, const MarkPx& b) {
    if (a.shade != b.shade || a.polygon.size() != b.polygon.size()) return false;
    for (std::size_t i = 0; i < a.polygon.size(); ++i)
      if (a.polygon[i].x != b.polygon[i].x || a.polygon[i].y != b.polygon[i].y) return false;
    return true;
  };
  for (std::size_t i = 0; i < rails.size(); ++i) EXPECT_TRUE(same(all[i], rails[i])) << i;
  for (std::size_t i = 0; i < guards.size(); ++i) EXPECT_TRUE(same(all[all.size() - guards.size() + i], guards[i])) << i;
  // Seeded per vehicle: the second of the same kind is dressed differently.
  const std::vector<MarkPx> other = parts(1, {true, false, false, false, false});
  ASSERT_EQ(other.size(), rails.size());
  EXPECT_NE(other[0].shade, rails[0].shade);
}

// Pixels well inside a cell of a board low enough for the under-body parts change exactly when the
// truth says the vehicle hides it, in the weather's light; some cells are hidden by under-body
// parts alone.
TEST(UnderBody, HiddenCellsAreThoseWhosePixelsChange) {
  Scenario empty = lookScene(140);
  empty.shield = {300, 330, 4, 8, 22, 0, {}};  // rows 330 to 418: 0.02 to 1.1 m up
  empty.weather.schedule = {WeatherSegment{0, lightPreset("sunny"), {true, 0.7, 0.3}}};
  Scenario bare = empty;
  bare.vehicles.push_back(moving("semi-2-2"));
  Scenario dressed = bare;
  dressed.vehicles[0].underBody = {true, true, true, true, true};
  dressed.vehicles[0].tyre = variedTyreLook(3);
  const LaneWorld world(dressed), plainWorld(bare), emptyWorld(empty);
  Renderer renderer(world), emptyRenderer(emptyWorld);
  Scoped_DizImg frame, road;
  ASSERT_EQ(NewDizImagePrototype(frame.get(), 752, 480, 3, TYP_UINT8), 0);
  ASSERT_EQ(NewDizImagePrototype(road.get(), 752, 480, 3, TYP_UINT8), 0);
  int byUnderBodyOnly = 0, hiddenSeen = 0, hiddenUnchanged = 0;
  for (int k = 0; k < 140; k += 3) {
    ASSERT_EQ(renderer.render(k, frame.get()), 0);
    ASSERT_EQ(emptyRenderer.render(k, road.get()), 0);
    const FrameTruth truth = world.frame(k), plain = plainWorld.frame(k);
    for (const ShieldCell& cell : world.shieldCells()) {
      // Anti-aliased edges reach up to a pixel beyond an outline: the inner pixels start 2 in.
      bool changed = false;
      for (int y = static_cast<int>(std::ceil(cell.y + 2)); y <= cell.y + cell.size - 3; ++y)
        for (int x = static_cast<int>(std::ceil(cell.x + 2)); x <= cell.x + cell.size - 3; ++x)
          for (int c = 0; c < 3; ++c) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * frame.get()->stride + 3 * x + c;
            changed = changed || frame.get()->data[at] != road.get()->data[at];
          }
      const auto holds = [&cell](const FrameTruth& t) {
        return std::any_of(t.hiddenCells.begin(), t.hiddenCells.end(), [&](const auto& rc) { return rc[0] == cell.row && rc[1] == cell.col; });
      };
      const bool hidden = holds(truth);
      if (changed) {
        EXPECT_TRUE(hidden) << "frame " << k << " cell " << cell.row << "," << cell.col;
      }
      // A cell hidden by a sliver along its border shows no change in its inner pixels.
      hiddenUnchanged += hidden && !changed;
      byUnderBodyOnly += hidden && !holds(plain);
      hiddenSeen += hidden;
    }
  }
  EXPECT_GT(hiddenSeen, 50);
  EXPECT_LT(hiddenUnchanged * 5, hiddenSeen);
  EXPECT_GT(byUnderBodyOnly, 0);
}

struct TyreCase {
  const char* name;
  TyreLook look;
  bool dual;
};

// Shades at places of the wheel that no hole, opening or nut reaches: the tread band (0.95 r), the
// tyre (0.8 r), the rim's outer band (0.94 of the rim) and the hub's middle.
TEST(TyreLooks, DrawnWithTheShadesTheyName) {
  const TyreCase cases[] = {
      {"NewOnSteel", {true, 12, 0.0, RimKind::Steel, 190, 0.58, 70, 0.2}, false},
      {"WornOnAlloy", {true, 70, 0.8, RimKind::Alloy, 225, 0.62, 160, 0.18}, false},
      {"DirtyRim", {true, 20, 0.1, RimKind::Dirty, 38, 0.5, 45, 0.15}, false},
      {"HubCapTwin", {true, 30, 0.0, RimKind::HubCap, 230, 0.7, 200, 0.2}, true},
      {"SteelTwin", {true, 25, 0.5, RimKind::Steel, 180, 0.6, 90, 0.2}, true},
  };
  for (const TyreCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = lookScene(30);
    // The truck's wheels of 1 m: its front axle on single tyres, its rear one on twins.
    s.vehicles.push_back(moving("truck-2", 0, 8));
    s.vehicles[0].tyre = c.look;
    const int k = 25;
    const LaneWorld world(s);
    const WheelPx w = world.place(0, k).wheels[c.dual ? 1 : 0];
    ASSERT_EQ(w.dual, c.dual);
    const cv::Mat m = render(s, k);
    const double r = w.radius, rim = r * c.look.rimSize;
    const TyreLook& t = c.look;
    // To the left and right, where nothing but the wheel is.
    for (const double side : {-1.0, 1.0}) {
      EXPECT_NEAR(grey(m, w.x + side * 0.95 * r, w.y), t.tyreShade + 40 * t.wear, 1.5);
      EXPECT_NEAR(grey(m, w.x + side * 0.8 * r, w.y), t.tyreShade, 1.5);
    }
    // The rim's outer band, lightest where a spoke (not an opening or a hole) reaches it.
    int band = 0;
    for (int i = 0; i < 36; ++i)
      band = std::max(band, grey(m, w.x + 0.94 * rim * std::cos(i * M_PI / 18), w.y + 0.94 * rim * std::sin(i * M_PI / 18)));
    EXPECT_NEAR(band, c.dual ? t.tyreShade + (t.rimShade - t.tyreShade) * 0.7 : t.rimShade, 1.5);
    EXPECT_NEAR(grey(m, w.x, w.y), t.hubShade, 1.5);
  }
}

TEST(TyreLooks, VariedAcrossSeedsAndTheSameForASeed) {
  std::set<RimKind> rims;
  double darkest = 255, lightest = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const TyreLook t = variedTyreLook(seed), again = variedTyreLook(seed);
    EXPECT_EQ(t.tyreShade, again.tyreShade);
    EXPECT_EQ(t.rimShade, again.rimShade);
    EXPECT_TRUE(t.on);
    rims.insert(t.rim);
    darkest = std::min(darkest, t.tyreShade);
    lightest = std::max(lightest, t.tyreShade);
    // A lighter tread only on worn tyres; dirty rims nearly the tyre's shade.
    if (t.wear > 0.3) {
      EXPECT_GE(t.tyreShade, 38);
    }
    if (t.rim == RimKind::Dirty) {
      EXPECT_LE(t.rimShade - t.tyreShade, 30);
    }
    EXPECT_LT(t.hubSize, t.rimSize);
  }
  EXPECT_EQ(rims.size(), 4u);
  EXPECT_LT(darkest, 15);
  EXPECT_GT(lightest, 85);
}

// The truth document and frame lines without the weather's own keys.
std::string truthText(const LaneWorld& world, bool withoutHiddenCells) {
  Json::Value doc = truthDocument(world);
  doc.removeMember("light-schedule");
  for (Json::Value& v : doc["vehicles"]) {
    v.removeMember("light");
    v.removeMember("wet-road");
    if (withoutHiddenCells) v.removeMember("shield-frames");
  }
  std::string text = compactJson(doc);
  for (int k = 0; k < world.frameCount(); ++k) {
    Json::Value line = frameLine(world.frame(k));
    if (withoutHiddenCells) line.removeMember("hidden-cells");
    text += compactJson(line);
  }
  return text;
}

TEST(LookTruth, TheSameWhateverTheLook) {
  Scenario base = lookScene(120);
  base.shield = {300, 330, 4, 8, 22, 0, {}};
  base.vehicles.push_back(moving("semi-2-3-lift"));
  base.vehicles.push_back(moving("car", 4.0));
  base.vehicles.push_back(moving("truck-4", 5.0, 11));
  const std::string reference = truthText(LaneWorld(base), false);
  const std::string referenceWithoutCells = truthText(LaneWorld(base), true);
  struct Look {
    const char* name;
    void (*apply)(Scenario&);
    bool coversCells;
  };
  const Look looks[] = {
      {"Tyres", [](Scenario& s) { for (std::size_t i = 0; i < s.vehicles.size(); ++i) s.vehicles[i].tyre = variedTyreLook(i); }, false},
      {"Sunny", [](Scenario& s) { s.weather.schedule = {WeatherSegment{0, lightPreset("sunny"), {}}}; }, false},
      {"Schedule", [](Scenario& s) {
         s.weather.schedule = {WeatherSegment{0, lightPreset("dusk"), {true, 0.6, 0.4}}, WeatherSegment{1, lightPreset("low-sun"), {}}};
       }, false},
      {"OldEffects", [](Scenario& s) {
         s.wheelLook.detailed = true;
         s.effects.glare.on = true;
         s.effects.rain = {30, 2};
         s.vehicles[1].textured = true;
       }, false},
      {"UnderBody", [](Scenario& s) { for (VehicleDescription& v : s.vehicles) v.underBody = {true, true, true, true, true}; }, true},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    Scenario s = base;
    look.apply(s);
    const LaneWorld world(s);
    if (!look.coversCells) {
      EXPECT_TRUE(truthText(world, false) == reference);
      continue;
    }
    // Under-body parts hide cells as the parts do; everything else stays, and no cell comes free.
    EXPECT_TRUE(truthText(world, true) == referenceWithoutCells);
    const LaneWorld plain(base);
    for (int k = 0; k < s.frames; ++k) {
      const auto more = world.frame(k).hiddenCells, fewer = plain.frame(k).hiddenCells;
      for (const auto& cell : fewer) EXPECT_NE(std::find(more.begin(), more.end(), cell), more.end()) << k;
    }
  }
}

TEST(LookTruth, LiftedAxlesApartFromTheCountedOnes) {
  Scenario s = lookScene(60);
  s.vehicles.push_back(moving("semi-3-3-lift"));
  const LaneWorld world(s);
  const Json::Value doc = truthDocument(world);
  const Json::Value& v = doc["vehicles"][0];
  ASSERT_EQ(v["axles"].size(), 5u);
  ASSERT_EQ(v["lifted-axles"].size(), 1u);
  EXPECT_DOUBLE_EQ(v["lifted-axles"][0]["from-front-m"].asDouble(), 12.6);
  EXPECT_DOUBLE_EQ(v["lifted-axles"][0]["lift-m"].asDouble(), 0.2);
  EXPECT_DOUBLE_EQ(v["lifted-axles"][0]["centre-row"].asDouble(), kGround - 0.7 * 80);
  for (const Json::Value& a : v["axles"]) EXPECT_FALSE(a.isMember("lift-m"));
  int withLifted = 0;
  for (int k = 0; k < s.frames; ++k) {
    const Json::Value line = frameLine(world.frame(k));
    for (const Json::Value& seen : line["vehicles"]) {
      if (!seen.isMember("lifted-wheels")) continue;
      ++withLifted;
      ASSERT_EQ(seen["lifted-wheels"].size(), 1u);
      EXPECT_DOUBLE_EQ(seen["lifted-wheels"][0][1].asDouble(), kGround - 0.7 * 80);
      EXPECT_EQ(seen["wheels"].size(), 5u);
    }
  }
  EXPECT_GT(withLifted, 10);
  EXPECT_FALSE(frameLine(LaneWorld(lookScene(3)).frame(0)).isMember("lifted-wheels"));
}

TEST(LookBytes, SameSeedSameBytesOtherSeedOthers) {
  const auto frameMd5 = [](std::uint64_t seed, int k) {
    const LaneWorld world(axisScenario(namedScenario("weather", seed, 4), "pre"));
    Renderer renderer(world);
    Scoped_DizImg grey;
    EXPECT_EQ(NewDizImagePrototype(grey.get(), 752, 480, 1, TYP_UINT8), 0);
    EXPECT_EQ(renderer.renderGrey(k, grey.get()), 0);
    return movie_test::md5Of(grey.get());
  };
  const LaneWorld world(axisScenario(namedScenario("weather", 3, 4), "pre"));
  for (std::size_t i = 0; i < 2; ++i) {
    const int k = world.vehicles()[i].visible.first + 10;
    ASSERT_FALSE(world.frame(k).vehicles.empty());
    EXPECT_EQ(frameMd5(3, k), frameMd5(3, k)) << k;
    EXPECT_NE(frameMd5(3, k), frameMd5(4, k)) << k;
  }
}

}  // namespace
