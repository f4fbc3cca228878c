// The vehicle form is written and read from one table of keys per kind of value, so that the
// writer and the reader cannot disagree on a key.
#include "rovadezazada/json-forms.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/logic/tribool.hpp>

using tro::Vehicle;

namespace {

// Keys are literals: the library then keeps a pointer to the text instead of a copy, which
// halves the allocations of a written form.
Json::StaticString Key(const char* literal) { return Json::StaticString(literal); }

// Ties a JSON key to the Vehicle member it stands for. The member pointer lets one loop write or
// read a whole table with vehicle.*key.member, so a new field of a known kind needs just one row.
template <class Member>
struct VehicleKey {
  // Must point to text that lives as long as the program: Key passes the pointer on and the
  // written JSON may keep it.
  const char* name;
  Member Vehicle::*member;
};

constexpr VehicleKey<std::int32_t> kIntegerKeys[] = {
    {"frameIn", &Vehicle::frameIn},
    {"frameOut", &Vehicle::frameOut},
    {"framePreOut", &Vehicle::framePreOut},
    {"absFrameIn", &Vehicle::absFrameIn},
    {"absFrameOut", &Vehicle::absFrameOut},
    {"type", &Vehicle::type},
    {"wheels", &Vehicle::wheels},
    {"wiWheels", &Vehicle::wiWheels},
    {"faShieldLevelSign", &Vehicle::faShieldLevelSign},
    {"tgFirstType", &Vehicle::tgFirstType},
    {"tgFirstWheels", &Vehicle::tgFirstWheels},
    {"tgSecondType", &Vehicle::tgSecondType},
    {"tgSecondWheels", &Vehicle::tgSecondWheels},
    {"tgBorderFrame", &Vehicle::tgBorderFrame},
    {"marginalType", &Vehicle::marginalType},
    {"faHeightFrameNo", &Vehicle::faHeightFrameNo},
    {"topHeightFrameNo", &Vehicle::topHeightFrameNo},
    {"wiLogicBranch", &Vehicle::wiLogicBranch},
};

// Kept out of kIntegerKeys although the member type is the same: these two travel as words,
// through vehicleDirectionText on writing and DirectionOfText on reading.
constexpr VehicleKey<std::int32_t> kDirectionKeys[] = {
    {"enterDir", &Vehicle::enterDir},
    {"exitDir", &Vehicle::exitDir},
};

constexpr VehicleKey<double> kRealKeys[] = {
    {"passLength", &Vehicle::passLength},
    {"heightM", &Vehicle::heightM},
    {"faHeightM", &Vehicle::faHeightM},
    {"speedPxPerFrame", &Vehicle::speedPxPerFrame},
    {"avgFrameRate", &Vehicle::avgFrameRate},
};

// An unset point is still written, as null, so the key is present in every written record.
constexpr VehicleKey<std::optional<Vehicle::Point>> kPointKeys[] = {
    {"topBound", &Vehicle::topBound},
    {"unchangedTopBound", &Vehicle::unchangedTopBound},
    {"trueTopBound", &Vehicle::trueTopBound},
    {"unchangedTrueTopBound", &Vehicle::unchangedTrueTopBound},
    {"bottomBound", &Vehicle::bottomBound},
    {"unchangedBottomBound", &Vehicle::unchangedBottomBound},
    {"faTopBound", &Vehicle::faTopBound},
    {"unchangedFaTopBound", &Vehicle::unchangedFaTopBound},
};

constexpr VehicleKey<bool> kBooleanKeys[] = {
    {"topBoundMarginal", &Vehicle::topBoundMarginal},
    {"faTopBoundMarginal", &Vehicle::faTopBoundMarginal},
};

// Three states share one key: true, false, and null for indeterminate.
constexpr VehicleKey<boost::logic::tribool> kFlagKeys[] = {
    {"hasInductionLoop", &Vehicle::hasInductionLoop},
    {"hasShield", &Vehicle::hasShield},
    {"hasGoodShield", &Vehicle::hasGoodShield},
};

constexpr VehicleKey<boost::posix_time::ptime> kTimeKeys[] = {
    {"enterTime", &Vehicle::enterTime},
    {"leaveTime", &Vehicle::leaveTime},
};

constexpr VehicleKey<std::string> kTextKeys[] = {
    {"uuid", &Vehicle::uuid},
    {"comment", &Vehicle::comment},
};

// JSON has no number for NaN or infinity, so both become null. The vehicle reader turns null into
// NaN, which means an infinity does not survive the round trip.
Json::Value RealOrNull(double value) { return std::isfinite(value) ? Json::Value(value) : Json::Value(); }

Json::Value PointObject(const ruvo::TPoint<int>& point) {
  Json::Value object(Json::objectValue);
  object[Key("x")] = point.x;
  object[Key("y")] = point.y;
  return object;
}

Json::Value FlagValue(const boost::logic::tribool& flag) {
  // Any stored value but true and indeterminate counts as false.
  switch (flag.value) {
    case boost::logic::tribool::true_value: return Json::Value(true);
    case boost::logic::tribool::indeterminate_value: return Json::Value();
    default: return Json::Value(false);
  }
}

Json::Value OptionalBoolValue(const std::optional<bool>& value) { return value ? Json::Value(*value) : Json::Value(); }

// Inverse of vehicleDirectionText for the known words. Any other text, including "ERROR" and the
// empty text of an absent key, gives unknown, so an out-of-range direction comes back as unknown.
std::int32_t DirectionOfText(const std::string& text) {
  if (text == "BACKWARD") return tro::kDirectionBackward;
  if (text == "FORWARD") return tro::kDirectionForward;
  return tro::kDirectionUnknown;
}

// The member, or null when the object has none.
const Json::Value* Member(const Json::Value& object, const char* key) {
  // Looking up with [] gives a null value both for an absent key and for a stored null. find
  // returns no pointer for the absent one, which lets the reader of real numbers tell the two
  // apart.
  return object.find(key, key + std::strlen(key));
}

}  // namespace

// The returned texts are literals, so callers may keep the pointer. A value outside the three
// known directions is reported as "ERROR" rather than refused.
const char* vehicleDirectionText(std::int32_t direction) {
  switch (direction) {
    case tro::kDirectionUnknown: return "UNKNOWN";
    case tro::kDirectionBackward: return "BACKWARD";
    case tro::kDirectionForward: return "FORWARD";
    default: return "ERROR";
  }
}


// Replaces the value only when its type differs. An object passed in keeps its members, so the
// writers below add to or overwrite what is there and leave foreign keys alone.
void ensureValueType(Json::Value& value, Json::ValueType type) {
  if (value.type() != type) value = Json::Value(type);
}

void ConvertibleToJsonTraits<int>::asJsonValueInplace(Json::Value& target, int value) { target = value; }

void ConvertibleToJsonTraits<double>::asJsonValueInplace(Json::Value& target, double value) {
  target = RealOrNull(value);
}

void ConvertibleToJsonTraits<std::optional<ruvo::TPoint<int>>>::asJsonValueInplace(
    Json::Value& target, const std::optional<ruvo::TPoint<int>>& value) {
  target = value ? PointObject(*value) : Json::Value();
}

// Writes every table row, whatever the value, so readers find the full set of keys. Members of the
// target under other names stay.
void ConvertibleToJsonTraits<Vehicle>::asJsonValueInplace(Json::Value& target, const Vehicle& vehicle) {
  ensureValueType(target, Json::objectValue);
  for (const auto& key : kIntegerKeys) target[Key(key.name)] = vehicle.*key.member;
  for (const auto& key : kDirectionKeys) target[Key(key.name)] = vehicleDirectionText(vehicle.*key.member);
  for (const auto& key : kRealKeys) target[Key(key.name)] = RealOrNull(vehicle.*key.member);
  for (const auto& key : kPointKeys) target[Key(key.name)] = asJsonValue(vehicle.*key.member);
  for (const auto& key : kBooleanKeys) target[Key(key.name)] = vehicle.*key.member;
  for (const auto& key : kFlagKeys) target[Key(key.name)] = FlagValue(vehicle.*key.member);
  // The text is the compact ISO form, YYYYMMDDTHHMMSS with a fraction when there is one. It
  // carries no time zone.
  for (const auto& key : kTimeKeys) target[Key(key.name)] = boost::posix_time::to_iso_string(vehicle.*key.member);
  for (const auto& key : kTextKeys) target[Key(key.name)] = vehicle.*key.member;
  // Built apart and moved in, so labels from an earlier use of the same target are replaced and
  // not appended to.
  Json::Value labels(Json::arrayValue);
  for (const std::string& label : vehicle.labels) labels.append(label);
  target[Key("labels")] = std::move(labels);
}

// Reads the tables the writer uses. Absent keys are tolerated for numbers, words, flags, points
// and labels, each with its own fallback; a value that cannot be converted makes the JSON library
// throw.
Vehicle ConvertibleFromJsonTraits<Vehicle>::fromJson(const Json::Value& json) {
  // Needed because null would pass the lookups below as an object without keys, and would not be
  // noticed as a wrong input there.
  if (!json.isObject()) Json::throwLogicError("a vehicle record is read from a JSON object");
  Vehicle vehicle;
  // An absent key or a null reads as 0, replacing whatever default the new Vehicle gave the
  // member.
  for (const auto& key : kIntegerKeys) vehicle.*key.member = json[key.name].asInt();
  for (const auto& key : kDirectionKeys) vehicle.*key.member = DirectionOfText(json[key.name].asString());
  // Absent and null differ here: a missing "heightM" gives 0.0, while a null one, written for a
  // non-finite height, gives NaN again.
  for (const auto& key : kRealKeys) {
    const Json::Value* value = Member(json, key.name);
    if (value == nullptr) vehicle.*key.member = 0.0;
    else if (value->isNull()) vehicle.*key.member = std::numeric_limits<double>::quiet_NaN();
    else vehicle.*key.member = value->asDouble();
  }
  for (const auto& key : kPointKeys) {
    const Json::Value& value = json[key.name];
    // Absent or null leaves the member as the new Vehicle has it. In a point that is present, a
    // missing coordinate reads as 0.
    if (value.isNull()) continue;
    vehicle.*key.member = Vehicle::Point{value["x"].asInt(), value["y"].asInt()};
  }
  for (const auto& key : kBooleanKeys) vehicle.*key.member = json[key.name].asBool();
  // An absent key reads as null and so becomes indeterminate, not false; the plain booleans above
  // become false instead.
  for (const auto& key : kFlagKeys) {
    const Json::Value& value = json[key.name];
    vehicle.*key.member = value.isNull() ? boost::logic::tribool(boost::logic::indeterminate)
                                         : boost::logic::tribool(value.asBool());
  }
  for (const auto& key : kTimeKeys)
    vehicle.*key.member = boost::posix_time::from_iso_string(json[key.name].asString());
  for (const auto& key : kTextKeys) vehicle.*key.member = json[key.name].asString();
  const Json::Value& labels = json["labels"];
  // Anything but an array is passed over, leaving the labels as constructed.
  if (labels.isArray())
    for (const Json::Value& label : labels) vehicle.labels.insert(label.asString());
  return vehicle;
}

// A shorter form than that of Vehicle, using the same words for directions. An unset optional flag
// becomes null, so "not known" stays distinct from false.
void ConvertibleToJsonTraits<tro::DizVehicle>::asJsonValueInplace(Json::Value& target,
                                                                  const tro::DizVehicle& vehicle) {
  ensureValueType(target, Json::objectValue);
  target[Key("enterDir")] = vehicleDirectionText(vehicle.enterDir);
  target[Key("exitDir")] = vehicleDirectionText(vehicle.exitDir);
  target[Key("hasInductionLoop")] = OptionalBoolValue(vehicle.hasInductionLoop);
  target[Key("hasShield")] = OptionalBoolValue(vehicle.hasShield);
  target[Key("uuid")] = vehicle.uuid;
}

// Keeps the record short by leaving out fields that hold their neutral value: type -1, id 0, no
// real size, not rejected. Leaving out does not erase: a target that already has such a key keeps
// the old value.
void ConvertibleToJsonTraits<tro::Wheel>::asJsonValueInplace(Json::Value& target, const tro::Wheel& wheel) {
  ensureValueType(target, Json::objectValue);
  if (wheel.type != -1) target[Key("type")] = wheel.type;
  if (wheel.id != 0) target[Key("id")] = wheel.id;
  target[Key("x")] = wheel.x;
  target[Key("y")] = wheel.y;
  target[Key("size")] = wheel.size;
  target[Key("score")] = RealOrNull(wheel.score);
  // NaN fails the comparison and is left out, whereas positive infinity passes it and is written
  // as null.
  if (wheel.realSize > 0) target[Key("realSize")] = RealOrNull(wheel.realSize);
  if (wheel.rejected) target[Key("rejected")] = true;
  // One positive id is enough to write all three: with groupId 3 and the others 0, the object
  // holds 0, 0 and 3.
  if (wheel.cascadeId > 0 || wheel.cascadeScaleId > 0 || wheel.groupId > 0) {
    Json::Value instance(Json::objectValue);
    instance[Key("cascadeId")] = wheel.cascadeId;
    instance[Key("cascadeScaleId")] = wheel.cascadeScaleId;
    instance[Key("groupId")] = wheel.groupId;
    target[Key("vjInstanceId")] = std::move(instance);
  }
}

// Assigns the target as a whole in both branches, unlike the writers that fill an object in place,
// so nothing of its former content remains.
void ConvertibleToJsonTraits<std::optional<tro::WheelDetectionInfo>>::asJsonValueInplace(
    Json::Value& target, const std::optional<tro::WheelDetectionInfo>& info) {
  if (!info) {
    target = Json::Value();
    return;
  }
  Json::Value rect(Json::objectValue);
  rect[Key("x")] = info->rect.x;
  rect[Key("y")] = info->rect.y;
  rect[Key("w")] = info->rect.width;
  rect[Key("h")] = info->rect.height;
  Json::Value object(Json::objectValue);
  object[Key("rect")] = std::move(rect);
  object[Key("minWheelBottomY")] = info->minWheelBottomY;
  target = std::move(object);
}

// Non-finite figures become null; that covers the NaN duration closeInterval gives when no
// interval was opened.
void ConvertibleToJsonTraits<tro::FpsStats>::asJsonValueInplace(Json::Value& target, const tro::FpsStats& stats) {
  ensureValueType(target, Json::objectValue);
  target[Key("frame_count")] = stats.frame_count;
  target[Key("duration_s")] = RealOrNull(stats.duration_s);
  target[Key("min_dt")] = RealOrNull(stats.min_dt);
  target[Key("max_dt")] = RealOrNull(stats.max_dt);
  Json::Value moments(Json::arrayValue);
  for (const double moment : stats.moments) moments.append(RealOrNull(moment));
  target[Key("moments")] = std::move(moments);
}

void ConvertibleToJsonTraits<tro::shieldcontroller::CellsGeometry>::asJsonValueInplace(
    Json::Value& target, const tro::shieldcontroller::CellsGeometry& geometry) {
  ensureValueType(target, Json::objectValue);
  target[Key("is_overexposed")] = geometry.isOverexposed;
  target[Key("is_visible")] = geometry.isVisible;
  Json::Value points(Json::arrayValue);
  for (const auto& row : geometry.points) {
    // append returns a reference to the stored row, which is then filled in place. Nested arrays
    // keep the row order of the geometry, and an empty row stays as an empty array.
    Json::Value& out = points.append(Json::Value(Json::arrayValue));
    for (const auto& point : row) out.append(PointObject(point));
  }
  target[Key("points")] = std::move(points);
  Json::Value cells(Json::arrayValue);
  for (const auto& row : geometry.cells) {
    Json::Value& out = cells.append(Json::Value(Json::arrayValue));
    // The cast makes each cell a JSON integer whatever type the cells have.
    for (const auto cell : row) out.append(static_cast<int>(cell));
  }
  target[Key("cells")] = std::move(cells);
  Json::Value invert(Json::arrayValue);
  for (const bool inverted : geometry.invert) invert.append(inverted);
  target[Key("invert")] = std::move(invert);
}
