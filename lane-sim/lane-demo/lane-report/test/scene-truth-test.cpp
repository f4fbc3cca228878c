#include "lane-report/scene-truth.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "test-support/temp-dir.h"

namespace lane_demo {
namespace {

// The demo lane's rows: two axles below 1.7 m class 1, from 1.7 m class 2, three or four axles
// class 3, five and more class 4.
constexpr const char* kClassTable =
    "<?xml version=\"1.0\"?>\n<classifier>\n"
    "  <class id=\"1\" axles-from=\"2\" axles-to=\"3\" height-to=\"1.7\"/>\n"
    "  <class id=\"2\" axles-from=\"2\" axles-to=\"3\" height-from=\"1.7\"/>\n"
    "  <class id=\"3\" axles-from=\"3\" axles-to=\"5\"/>\n"
    "  <class id=\"4\" axles-from=\"5\"/>\n"
    "</classifier>\n";

Json::Value axles(int count) {
  Json::Value list = Json::arrayValue;
  for (int i = 0; i < count; ++i) {
    Json::Value axle;
    axle["from-front-m"] = 1.2 + 3.0 * i;
    list.append(axle);
  }
  return list;
}

Json::Value vehicle(int id, const std::string& kind, int axleCount, double heightM) {
  Json::Value v;
  v["id"] = id;
  v["kind"] = kind;
  v["axles"] = axles(axleCount);
  v["height-m"] = heightM;
  v["first-axle-height-m"] = heightM - 0.4;
  v["length-m"] = 4.0 + 2.0 * axleCount;
  v["enter-frame"] = 100 * id + 10;
  v["exit-frame"] = 100 * id + 60;
  v["shield-frames"] = Json::arrayValue;
  v["shield-frames"].append(100 * id + 5);
  v["shield-frames"].append(100 * id + 80);
  return v;
}

std::string truthText(const std::vector<Json::Value>& vehicles) {
  Json::Value doc;
  doc["frames"] = 5000;
  doc["vehicles"] = Json::arrayValue;
  for (const Json::Value& v : vehicles) doc["vehicles"].append(v);
  return Json::writeString(Json::StreamWriterBuilder(), doc);
}

// The light and the lifted axles are read as the scene wrote them; a truth of one light names
// none, and its vehicles must fall into one "constant" group instead of an empty one. Lifted axles
// are never counted: the class comes from the axles on the road.
TEST(SceneTruth, ReadsLightAndLiftedAxlesBesideTheCountedOnes) {
  struct Case {
    const char* what;
    Json::Value vehicle;
    std::string light;
    int axles, lifted, vehicleClass;
  };
  auto with = [](Json::Value v, const char* key, const Json::Value& value) {
    v[key] = value;
    return v;
  };
  Json::Value oneLifted = Json::arrayValue;
  oneLifted.append(Json::Value(Json::objectValue));
  const std::vector<Case> cases = {
      {"an older truth: no light, no lifted axles", vehicle(0, "car", 2, 1.45), "constant", 2, 0, 1},
      {"filmed at dusk", with(vehicle(1, "van", 2, 2.3), "light", "dusk"), "dusk", 2, 0, 2},
      {"a lifted axle as a list", with(with(vehicle(2, "truck", 3, 3.6), "light", "low-sun"), "lifted-axles", oneLifted),
       "low-sun", 3, 1, 3},
      {"lifted axles as a count, five on the road stay class 4",
       with(with(vehicle(3, "truck-trailer", 5, 3.9), "light", "sunny"), "lifted-axles", 2), "sunny", 5, 2, 4},
      {"no lifted axle, written out", with(vehicle(4, "bus", 2, 3.2), "lifted-axles", 0), "constant", 2, 0, 2},
  };
  std::vector<Json::Value> vehicles;
  for (const Case& c : cases) vehicles.push_back(c.vehicle);
  const tro_test::TempDir dir;
  const std::vector<TruthVehicle> truth =
      readTruth(dir.write("pre-truth.json", truthText(vehicles)), dir.write("classes.xml", kClassTable));
  ASSERT_EQ(truth.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(truth[i].id, static_cast<int>(i)) << c.what;
    EXPECT_EQ(truth[i].light, c.light) << c.what;
    EXPECT_EQ(truth[i].axles, c.axles) << c.what;
    EXPECT_EQ(truth[i].liftedAxles, c.lifted) << c.what;
    EXPECT_EQ(truth[i].vehicleClass, c.vehicleClass) << c.what;
  }
}

// The core ends a pass when the vehicle leaves the shield: the exit is reckoned from whichever of
// that and leaving the view comes first.
TEST(SceneTruth, TheExitIsTheEarlierOfLeavingTheShieldAndLeavingTheView) {
  struct Case {
    int exitFrame, shieldLast, expected;
  };
  const std::vector<Case> cases = {{160, 180, 160}, {160, 120, 121}, {160, 159, 160}};
  std::vector<Json::Value> vehicles;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json::Value v = vehicle(static_cast<int>(i), "car", 2, 1.45);
    v["exit-frame"] = cases[i].exitFrame;
    v["shield-frames"][1] = cases[i].shieldLast;
    vehicles.push_back(v);
  }
  const tro_test::TempDir dir;
  const std::vector<TruthVehicle> truth =
      readTruth(dir.write("t.json", truthText(vehicles)), dir.write("classes.xml", kClassTable));
  ASSERT_EQ(truth.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(truth[i].exitFrame, cases[i].expected) << "exit " << cases[i].exitFrame << ", shield " << cases[i].shieldLast;
}

// A light or lifted axles of another shape than the scene writes is another document: named, not
// read as "constant" or as no lifted axle.
TEST(SceneTruth, ALightOrLiftedAxlesOfAnotherShapeNameTheDocument) {
  struct Case {
    const char* key;
    Json::Value value;
  };
  Json::Value lightObject;
  lightObject["law"] = "ramp";
  const std::vector<Case> cases = {
      {"light", lightObject}, {"light", 3}, {"light", ""}, {"lifted-axles", "one"}, {"lifted-axles", -1}, {"lifted-axles", 1.5}};
  for (const Case& c : cases) {
    Json::Value v = vehicle(7, "truck", 3, 3.6);
    v[c.key] = c.value;
    const tro_test::TempDir dir;
    const std::string path = dir.write("odd-truth.json", truthText({v}));
    try {
      readTruth(path, dir.write("classes.xml", kClassTable));
      ADD_FAILURE() << c.key << " " << c.value.toStyledString() << " was read";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST(SceneTruth, AFileThatDoesNotReadIsNamed) {
  const tro_test::TempDir dir;
  const std::string table = dir.write("classes.xml", kClassTable);
  for (const std::string& text : {std::string("{\"vehicles\": ["), std::string("[1, 2]")}) {
    const std::string path = dir.write("broken.json", text);
    try {
      readTruth(path, table);
      ADD_FAILURE() << text << " was read";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  try {
    readTruth(dir.write("t.json", truthText({vehicle(0, "car", 2, 1.45)})), dir.file("missing.xml"));
    ADD_FAILURE() << "a missing class table was read";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.xml"), std::string::npos) << e.what();
  }
}

// Vehicles that never both enter and leave the movie take no pass; the others in the order they
// leave, a tie in the document's order.
TEST(SceneTruth, VehiclesInTheOrderTheyLeave) {
  const auto at = [](int id, int enter, int exit) {
    TruthVehicle v;
    v.id = id;
    v.enterFrame = enter;
    v.exitFrame = exit;
    return v;
  };
  const std::vector<TruthVehicle> truth = {at(0, 10, 300), at(1, 20, 120), at(2, -1, 50), at(3, 30, 300),
                                           at(4, 40, -1),  at(5, 0, 0),    at(6, 50, 200)};
  std::vector<int> ids;
  for (const TruthVehicle* v : vehiclesInExitOrder(truth)) ids.push_back(v->id);
  EXPECT_EQ(ids, (std::vector<int>{5, 1, 6, 0, 3}));
  EXPECT_TRUE(vehiclesInExitOrder({}).empty());
}

}  // namespace
}  // namespace lane_demo
