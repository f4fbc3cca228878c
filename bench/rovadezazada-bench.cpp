// The JSON forms of the pipeline's records. A wheel record of 8 wheels and the frame's detection
// summary built and appended to the pass's record of wheel detections, as the pipeline does once
// per vehicle frame, the pass record starting again after a pass of 200 frames (8 s at 25 frames
// per second) or 500 frames: goal at most 20 us. A fully measured Vehicle written and read back
// by the form's writer and reader, and the same through the library's JSON text as the vehicle
// log reads it: goal at least 20,000 round trips per second (items_per_second). Every result is
// checked.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include "rovadezazada/json-forms.h"

namespace {

tro::WheelPack EightWheels() {
  tro::WheelPack pack;
  pack.detectionInfo = tro::WheelDetectionInfo{{0, 300, 752, 180}, 468};
  for (int i = 0; i < 8; ++i)
    pack.wheels.push_back(tro::Wheel{i % 2, i + 1, 60 + 85 * i, 420 + i, 72 + i, 0.5 + 0.05 * i,
                                     i % 3 == 0 ? 0.0 : 0.61, i, i % 4, i % 2, i == 7});
  return pack;
}

tro::Vehicle MeasuredVehicle() {
  tro::Vehicle v;
  v.frameIn = 18020;
  v.frameOut = 18204;
  v.framePreOut = 18199;
  v.absFrameIn = 118020;
  v.absFrameOut = 118204;
  v.type = 2;
  v.wheels = 3;
  v.wiWheels = 3;
  v.faShieldLevelSign = 1;
  v.faHeightFrameNo = 18050;
  v.topHeightFrameNo = 18102;
  v.enterDir = tro::kDirectionForward;
  v.exitDir = tro::kDirectionForward;
  v.passLength = 7.25;
  v.topBound = v.unchangedTopBound = v.trueTopBound = v.unchangedTrueTopBound = tro::Vehicle::Point{412, 96};
  v.bottomBound = v.unchangedBottomBound = tro::Vehicle::Point{300, 460};
  v.faTopBound = v.unchangedFaTopBound = tro::Vehicle::Point{120, 140};
  v.topBoundMarginal = true;
  v.hasInductionLoop = true;
  v.hasShield = false;
  v.hasGoodShield = true;
  v.heightM = 2.125;
  v.faHeightM = 1.9;
  v.enterTime = boost::posix_time::time_from_string("2024-01-31 10:00:01.000250");
  v.leaveTime = boost::posix_time::time_from_string("2024-01-31 10:00:08.250000");
  v.marginalType = 1;
  v.speedPxPerFrame = -12.5;
  v.avgFrameRate = 25.0;
  v.wiLogicBranch = 1;
  v.uuid = "6f9d1c2e-3b0a-4e8f-9a47-5c1d2e3f4a5b";
  v.comment = "tailgating checked";
  v.labels = {"wi_alt_branch", "inverse_direction", "bike"};
  return v;
}

void BM_WheelRecordOf8WheelsAppended(benchmark::State& state) {
  const tro::WheelPack pack = EightWheels();
  const auto passFrames = static_cast<Json::ArrayIndex>(state.range(0));
  Json::Value passRecord(Json::arrayValue);
  for (auto _ : state) {
    if (passRecord.size() == passFrames) passRecord = Json::Value(Json::arrayValue);
    // Written in place, into the pass record's new entry.
    Json::Value& record = passRecord.append(Json::Value(Json::objectValue));
    Json::Value& wheels = record["wheels"] = Json::Value(Json::arrayValue);
    for (const tro::Wheel& wheel : pack.wheels)
      ConvertibleToJsonTraits<tro::Wheel>::asJsonValueInplace(wheels.append(Json::Value(Json::objectValue)), wheel);
    ConvertibleToJsonTraits<std::optional<tro::WheelDetectionInfo>>::asJsonValueInplace(record["detectionInfo"],
                                                                                      pack.detectionInfo);
  }
  const Json::Value& last = passRecord[passRecord.size() - 1];
  if (last["wheels"].size() != 8 || last["detectionInfo"]["minWheelBottomY"].asInt() != 468 ||
      !last["wheels"][7]["rejected"].asBool())
    state.SkipWithError("wrong wheel record");
}
BENCHMARK(BM_WheelRecordOf8WheelsAppended)->ArgName("pass_frames")->Arg(200)->Arg(500);

void BM_VehicleRoundTripAsValue(benchmark::State& state) {
  const tro::Vehicle vehicle = MeasuredVehicle();
  tro::Vehicle read;
  for (auto _ : state) {
    read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(asJsonValue(vehicle));
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
  if (read.enterTime != vehicle.enterTime || read.labels != vehicle.labels || read.heightM != vehicle.heightM)
    state.SkipWithError("wrong round trip");
}
BENCHMARK(BM_VehicleRoundTripAsValue);

void BM_VehicleRoundTripAsText(benchmark::State& state) {
  const tro::Vehicle vehicle = MeasuredVehicle();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  tro::Vehicle read;
  for (auto _ : state) {
    const std::string text = Json::writeString(writer, asJsonValue(vehicle));
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
      state.SkipWithError("written text does not parse");
      break;
    }
    read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(parsed);
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
  if (read.leaveTime != vehicle.leaveTime || read.uuid != vehicle.uuid || read.speedPxPerFrame != vehicle.speedPxPerFrame)
    state.SkipWithError("wrong round trip");
}
BENCHMARK(BM_VehicleRoundTripAsText);

}  // namespace

BENCHMARK_MAIN();
