// The vehicle text: one Vehicle record (and, for a vehicle result, the class and wheel count of
// each vehicle merged into it) as the small XML document that the recognition program sets on
// the dispatcher's server for every pass event. No state is kept; every call is re-entrant.
#pragma once

#include "rerazud-services/vehicle.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>
#include <vector>

namespace encp {

// Status codes of the codec.
inline constexpr int QEL_ENCP_OK = 0;
inline constexpr int QEL_ENCP_INVALID_ARGUMENT = -2;
inline constexpr int QEL_ENCP_PARSE_ERROR = -3;

// `merged` may be null when `mergedCount` is 0. Replaces the content of `text`.
void qelEncpSerializeVehicle(std::string* text, const tro::Vehicle* vehicle, const tro::Vehicle* merged,
                             int mergedCount);
// 0, -2 for a null text, -3 for a text that is not a vehicle document. After a failure `merged`
// is untouched and `vehicle` must not be used. Fields the text does not carry keep their values.
int qelEncpDeserializeVehicle(tro::Vehicle* vehicle, std::vector<tro::Vehicle>* merged, const char* text);
// "%Y-%m-%dT%H:%M:%S", or "not-a-date-time", "-infinity", "+infinity".
void qelEncpSerializeTime(std::string* text, const boost::posix_time::ptime* time);
int qelEncpDeserializeTime(boost::posix_time::ptime* time, const char* text);
const char* qelEncpErrorMessage(int code);
// "BACKWARD" 1, "FORWARD" 2, every other text 0.
int directionFromString(const std::string& text);

}  // namespace encp
