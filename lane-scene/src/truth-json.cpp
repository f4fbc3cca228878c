/*
 * Turns a LaneWorld into JSON at two levels: one document with the scene, its vehicles and any
 * light schedule, and one line per frame with what is on the road at that moment. The small
 * helpers each build one piece as a Json::Value, and the two larger builders put the pieces
 * together by value. writeTruth drives it all: it reads the world, builds each value and sends it
 * as text to a file that is checked on opening and again on closing. Nothing is kept between
 * calls, so the output depends only on the world passed in.
 */
#include "lane-scene/truth-json.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <json/writer.h>

namespace lane_scene {

namespace {

// A negative first frame gives null instead of an array, so a reader has to test for null before
// taking the two elements.
Json::Value span(const FrameSpan& s) {
  if (s.first < 0) return Json::Value();
  Json::Value v(Json::arrayValue);
  v.append(s.first);
  v.append(s.last);
  return v;
}

// The array carries no keys: the order of the arguments is all that tells a reader which number is
// which, so it must not change at the call sites.
Json::Value numbers(std::initializer_list<double> values) {
  Json::Value v(Json::arrayValue);
  for (double x : values) v.append(x);
  return v;
}

Json::Value lightJson(const LightLaw& l) {
  Json::Value v;
  switch (l.kind) {
    case LightLaw::Kind::Constant:
      v["law"] = "constant";
      v["value"] = l.value;
      break;
    case LightLaw::Kind::RampStep:
      // Only the step's own two keys are set here; the four ramp keys come from the case below,
      // which both kinds share.
      v["after"] = l.after;
      v["at-frame"] = l.atFrame;
      [[fallthrough]];
    case LightLaw::Kind::Ramp:
      // Both kinds arrive here, so the name has to be chosen again from the kind.
      v["law"] = l.kind == LightLaw::Kind::Ramp ? "ramp" : "ramp-step";
      v["from"] = l.from;
      v["to"] = l.to;
      v["from-frame"] = l.fromFrame;
      v["to-frame"] = l.toFrame;
      break;
    case LightLaw::Kind::Step:
      v["law"] = "step";
      v["before"] = l.before;
      v["after"] = l.after;
      v["at-frame"] = l.atFrame;
      break;
  }
  return v;
}

// The keys depend on the law: a reader should look at "law" first and expect only that kind's
// numbers beside the speed.
Json::Value lawJson(const SpeedLaw& law) {
  Json::Value v;
  v["law"] = speedLawName(law.kind);
  v["speed-mps"] = law.speedMps;
  switch (law.kind) {
    case SpeedLaw::Kind::Constant:
      break;
    case SpeedLaw::Kind::Accelerating:
      v["accel-mps2"] = law.accelMps2;
      break;
    case SpeedLaw::Kind::Reversing:
      // A reversing law is written as a stop-and-go law with this one key more, hence the fall
      // through.
      v["reverse-speed-mps"] = law.reverseSpeedMps;
      [[fallthrough]];
    case SpeedLaw::Kind::StopAndGo:
      v["decel-mps2"] = law.decelMps2;
      v["stop-at-m"] = law.stopAtM;
      v["wait-s"] = law.waitS;
      v["accel-mps2"] = law.accelMps2;
      break;
    case SpeedLaw::Kind::Piecewise:
      for (const SpeedStep& step : law.steps) {
        Json::Value s;
        s["duration-s"] = step.durationS;
        s["speed-mps"] = step.speedMps;
        // The first append turns the missing "steps" member into an array; a law without steps
        // gets no such key at all.
        v["steps"].append(s);
      }
      break;
  }
  return v;
}

Json::Value axleJson(const AxleShape& a, const Scenario& s) {
  Json::Value axle;
  axle["from-front-m"] = a.fromFrontM;
  axle["diameter-m"] = a.diameterM;
  axle["dual"] = a.dual;
  axle["radius-m"] = a.diameterM / 2;
  axle["radius-px"] = a.diameterM / 2 * s.scalePxPerM;
  axle["centre-height-m"] = a.diameterM / 2 + a.liftM;
  // Rows count downwards, so the height is taken off the ground row. With the ground at row 420,
  // 80 px a metre and a 1 m wheel, the centre is at 420 - 0.5 * 80 = 380; lifted by 0.25 m it is
  // at 360.
  axle["centre-row"] = s.groundRow - (a.diameterM / 2 + a.liftM) * s.scalePxPerM;
  if (a.liftM > 0) axle["lift-m"] = a.liftM;
  return axle;
}

// The schedule as this camera filmed it: each entry's light and wet road, the vehicle it starts
// with and its ramp's frames (null for the first and for a change without a free frame).
Json::Value scheduleJson(const LaneWorld& world) {
  const Weather& w = world.scenario().weather;
  Json::Value out(Json::arrayValue);
  for (std::size_t j = 0; j < w.schedule.size(); ++j) {
    const WeatherSegment& seg = w.schedule[j];
    const LightPreset& p = seg.light;
    // Ramps and schedule entries are paired by index, so the world must hold a ramp for every
    // entry.
    const WeatherRamp& ramp = world.weatherRamps()[j];
    Json::Value e;
    e["preset"] = p.name;
    e["from-vehicle"] = seg.fromVehicle;
    // Set to null first so that the key is there even without a ramp; the appends below turn the
    // null into an array.
    e["ramp-frames"] = Json::Value();
    if (ramp.toFrame > ramp.fromFrame) {
      e["ramp-frames"].append(ramp.fromFrame);
      // The ramp's end is exclusive. A ramp from 100 to 140 is written as [100, 139], and
      // "from-frame" is then 140, the first frame wholly in the new light.
      e["ramp-frames"].append(ramp.toFrame - 1);
    }
    e["from-frame"] = ramp.toFrame;
    e["level"] = p.level;
    e["contrast"] = p.contrast;
    e["veil"] = p.veil;
    // Without a sun this is false, and the shadow and side-shade keys are left out. With one it
    // starts as null, which the assignments below turn into an object; starting from false they
    // would fail.
    e["sun"] = p.sun.on ? Json::Value() : Json::Value(false);
    if (p.sun.on) {
      e["sun"]["elevation-deg"] = p.sun.elevationDeg;
      e["sun"]["azimuth-deg"] = p.sun.azimuthDeg;
      e["shadow"]["factor"] = p.shadowFactor;
      e["shadow"]["soft-px"] = p.shadowSoftPx;
      e["side-shade"] = p.sideShade;
    }
    e["contact-shadow"] = p.contactShadow;
    e["noise-gain"] = p.noiseGain;
    e["glare"] = p.glare;
    e["wet"] = seg.wet.on ? Json::Value() : Json::Value(false);
    if (seg.wet.on) {
      e["wet"]["road-factor"] = seg.wet.roadFactor;
      e["wet"]["reflection"] = seg.wet.reflection;
    }
    out.append(e);
  }
  return out;
}

std::string writeJson(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  // Seventeen significant digits are enough to read back exactly the same double.
  builder["precision"] = 17;
  return Json::writeString(builder, value);
}

std::ofstream openOut(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  return out;
}

// Closing flushes what is still buffered, so a full disk may show only here. The stream's
// destructor would pass over that error in silence.
void closeOut(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

Json::Value truthDocument(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  Json::Value doc;
  doc["width"] = s.width;
  doc["height"] = s.height;
  doc["fps"] = s.fps;
  doc["frames"] = s.frames;
  // Kept as an unsigned 64-bit integer: as a double, a seed above 2^53 could lose its last digits.
  doc["seed"] = Json::UInt64(s.seed);
  doc["scale-px-per-m"] = s.scalePxPerM;
  doc["ground-row"] = s.groundRow;
  doc["light"] = lightJson(s.light);
  doc["noise"] = s.noiseSigma;

  Json::Value shield;
  shield["x"] = s.shield.xPx;
  shield["y"] = s.shield.yPx;
  shield["rows"] = s.shield.rows;
  shield["cols"] = s.shield.cols;
  shield["cell-px"] = s.shield.cellPx;
  Json::Value cells(Json::arrayValue);
  for (const ShieldCell& c : world.shieldCells()) {
    Json::Value cell;
    cell["row"] = c.row;
    cell["col"] = c.col;
    cell["x"] = c.x;
    cell["y"] = c.y;
    cell["size"] = c.size;
    cell["black"] = c.black;
    cells.append(cell);
  }
  shield["cells"] = cells;
  doc["shield"] = shield;

  Json::Value loop;
  loop["from-m"] = s.loop.fromM;
  loop["to-m"] = s.loop.toM;
  loop["from-px"] = world.loopFromPx();
  loop["to-px"] = world.loopToPx();
  doc["loop"] = loop;

  Json::Value vehicles(Json::arrayValue);
  for (std::size_t i = 0; i < s.vehicles.size(); ++i) {
    const VehicleDescription& d = s.vehicles[i];
    // The description and the computed truth of a vehicle share one index, so both lists must keep
    // the same order.
    const VehicleTruth& t = world.vehicles()[i];
    Json::Value v;
    v["id"] = t.id;
    v["kind"] = d.shape.kind;
    v["direction"] = d.direction == Direction::Forward ? "forward" : "backward";
    v["length-m"] = d.shape.lengthM;
    v["height-m"] = d.shape.heightM;
    v["top-row"] = t.topRow;
    // Half a row of tolerance: a top at -0.4 still counts as inside the frame, one at -0.6 does
    // not.
    v["above-frame"] = t.topRow < -0.5;
    Json::Value axles(Json::arrayValue), lifted(Json::arrayValue);
    for (const AxleShape& a : d.shape.axles) axles.append(axleJson(a, s));
    for (const AxleShape& a : d.shape.liftedAxles) lifted.append(axleJson(a, s));
    v["axles"] = axles;
    v["lifted-axles"] = lifted;
    // The segment index is used only when there is a schedule to look it up in; otherwise both
    // keys are absent.
    if (s.weather.on()) {
      const WeatherSegment& filmed = s.weather.schedule[static_cast<std::size_t>(world.weatherSegmentOf(i))];
      v["light"] = filmed.light.name;
      v["wet-road"] = filmed.wet.on;
    }
    v["speed"] = lawJson(d.law);
    v["enter-s"] = d.enterS;
    Json::Value colour(Json::arrayValue);
    for (int c : {d.colour.r, d.colour.g, d.colour.b}) colour.append(c);
    v["colour"] = colour;
    // Without axles there is no first one to measure at, so the full height stands in.
    v["first-axle-height-m"] = d.shape.axles.empty() ? d.shape.heightM : outlineTopAt(d.shape, d.shape.axles[0].fromFrontM);
    v["enter-frame"] = t.enterFrame < 0 ? Json::Value() : Json::Value(t.enterFrame);
    v["exit-frame"] = t.exitFrame < 0 ? Json::Value() : Json::Value(t.exitFrame);
    v["visible-frames"] = span(t.visible);
    v["loop-frames"] = span(t.loop);
    v["shield-frames"] = span(t.shield);
    vehicles.append(v);
  }
  doc["vehicles"] = vehicles;
  if (s.weather.on()) doc["light-schedule"] = scheduleJson(world);
  return doc;
}

Json::Value frameLine(const FrameTruth& f) {
  Json::Value line;
  line["frame"] = f.frame;
  line["time-s"] = f.timeS;
  line["light"] = f.light;
  line["loop"] = f.loop;
  Json::Value hidden(Json::arrayValue);
  for (const auto& cell : f.hiddenCells) {
    Json::Value rc(Json::arrayValue);
    rc.append(cell[0]);
    rc.append(cell[1]);
    hidden.append(rc);
  }
  line["hidden-cells"] = hidden;
  Json::Value vehicles(Json::arrayValue);
  for (const PlacedVehicle& v : f.vehicles) {
    Json::Value j;
    j["id"] = v.id;
    j["front-m"] = v.frontM;
    j["distance-m"] = v.distanceM;
    j["speed-mps"] = v.speedMps;
    j["box"] = numbers({v.box.x0, v.box.y0, v.box.x1, v.box.y1});
    Json::Value wheels(Json::arrayValue);
    for (const WheelPx& w : v.wheels) wheels.append(numbers({w.x, w.y, w.radius}));
    j["wheels"] = wheels;
    // This key appears only when there are lifted wheels, whereas "wheels" is there even as an
    // empty array.
    if (!v.liftedWheels.empty()) {
      Json::Value lifted(Json::arrayValue);
      for (const WheelPx& w : v.liftedWheels) lifted.append(numbers({w.x, w.y, w.radius}));
      j["lifted-wheels"] = lifted;
    }
    j["top-row"] = v.topRow;
    j["on-loop"] = v.onLoop;
    vehicles.append(j);
  }
  line["vehicles"] = vehicles;
  return line;
}

std::string compactJson(const Json::Value& value) { return writeJson(value, ""); }

// An empty path skips that output. The document is finished before the lines begin, so a failure
// in the second file leaves the first complete.
void writeTruth(const LaneWorld& world, const std::string& documentPath, const std::string& linesPath) {
  if (!documentPath.empty()) {
    std::ofstream out = openOut(documentPath);
    out << writeJson(truthDocument(world), "  ") << '\n';
    closeOut(out, documentPath);
  }
  if (!linesPath.empty()) {
    std::ofstream out = openOut(linesPath);
    // Each frame is fetched, written and dropped before the next, so memory does not grow with the
    // length of the scene.
    for (int k = 0; k < world.frameCount(); ++k) out << compactJson(frameLine(world.frame(k))) << '\n';
    closeOut(out, linesPath);
  }
}

}  // namespace lane_scene
