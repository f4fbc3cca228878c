// ConvertibleToJsonTraits, ConvertibleFromJsonTraits, asJsonValue and ensureValueType: the JSON
// forms (jsoncpp values) of the vehicle record and of the records published beside it: the exit
// summary, wheels, a frame's wheel detection summary, the frame-time statistics and the shield's
// cell geometry. The vehicle log reads vehicle records back from their form.
//
// Scalars in every form: an int as a JSON integer; a double as a real when finite, else null
// (jsoncpp itself would write an infinity as 1e+9999, which no JSON reader takes); a three-valued
// flag as false, true or null (indeterminate); an optional as its value or null; a point as
// {"x", "y"}; a time in the ISO basic form YYYYMMDDTHHMMSS with ".ffffff" when the fraction is not
// zero, or "not-a-date-time", "+infinity", "-infinity"; a direction as "UNKNOWN", "BACKWARD",
// "FORWARD", or "ERROR" for any other value.
//
// Object writers make the target an object first (ensureValueType) and set their keys, so
// members they do not set stay; the optional wheel detection summary replaces the whole target.
// Writers do not fail.
//
// The vehicle reader starts from a default record and converts each key with jsoncpp's own
// conversions: an integer from null or a missing key is 0, from a boolean 0 or 1, from a real
// truncated toward zero; a real key that is missing reads 0.0, a null one NaN (the record's value
// for "not measured", which the writer wrote as null); a missing or null point stays empty, an
// object gives its "x" and "y" (a missing one 0); a missing or null flag is indeterminate; a
// direction other than "BACKWARD" or "FORWARD" is 0; "labels" is read when it is an array.
// Members that no key carries keep their defaults. Errors are thrown as they come and nothing is
// kept: Json::LogicError for a value that does not convert (jsoncpp's text) or for a record that
// is not an object, and the time parser's exception (std::out_of_range, std::invalid_argument or
// boost::bad_lexical_cast) for a time text that is neither a time nor a special value, the empty
// text included.
#pragma once

#include <cstdint>
#include <optional>

#include <json/value.h>

#include "geometry/geometry.h"
#include "rerazud-services/cells-geometry.h"
#include "rerazud-services/vehicle.h"
#include "rerazud-services/wheel-records.h"
#include "rovadezazada/fps-stats.h"

// The text of a vehicle record's direction code: "UNKNOWN", "BACKWARD", "FORWARD", else "ERROR".
const char* vehicleDirectionText(std::int32_t direction);

// Leaves `value` as it is when it has `type`, else replaces it by an empty value of `type`.
void ensureValueType(Json::Value& value, Json::ValueType type);

template <class T>
struct ConvertibleToJsonTraits;

template <class T>
struct ConvertibleFromJsonTraits;

template <class T>
Json::Value asJsonValue(const T& value) {
  Json::Value out;
  ConvertibleToJsonTraits<T>::asJsonValueInplace(out, value);
  return out;
}

template <>
struct ConvertibleToJsonTraits<int> {
  static void asJsonValueInplace(Json::Value& target, int value);
};

template <>
struct ConvertibleToJsonTraits<double> {
  static void asJsonValueInplace(Json::Value& target, double value);
};

template <>
struct ConvertibleToJsonTraits<std::optional<ruvo::TPoint<int>>> {
  static void asJsonValueInplace(Json::Value& target, const std::optional<ruvo::TPoint<int>>& value);
};

template <>
struct ConvertibleToJsonTraits<tro::Vehicle> {
  static void asJsonValueInplace(Json::Value& target, const tro::Vehicle& vehicle);
};

template <>
struct ConvertibleToJsonTraits<tro::DizVehicle> {
  static void asJsonValueInplace(Json::Value& target, const tro::DizVehicle& vehicle);
};

template <>
struct ConvertibleToJsonTraits<tro::Wheel> {
  static void asJsonValueInplace(Json::Value& target, const tro::Wheel& wheel);
};

template <>
struct ConvertibleToJsonTraits<std::optional<tro::WheelDetectionInfo>> {
  static void asJsonValueInplace(Json::Value& target, const std::optional<tro::WheelDetectionInfo>& info);
};

template <>
struct ConvertibleToJsonTraits<tro::FpsStats> {
  static void asJsonValueInplace(Json::Value& target, const tro::FpsStats& stats);
};

template <>
struct ConvertibleToJsonTraits<tro::shieldcontroller::CellsGeometry> {
  static void asJsonValueInplace(Json::Value& target, const tro::shieldcontroller::CellsGeometry& geometry);
};

template <>
struct ConvertibleFromJsonTraits<tro::Vehicle> {
  static tro::Vehicle fromJson(const Json::Value& json);
};
