// The JSON line form of every JSON-lines file and record the recognition program writes: one object
// per line, members in ascending byte order of their names, no white space, a line feed after the
// value. Doubles are printf("%#.16g") with the trailing zeros after the point cut down to one digit
// (exponent forms stay as printf writes them; a point left last gets one "0", so the number stays
// valid JSON); NaN and infinities are written as null. Strings are escaped exactly as jsoncpp 1.9.5
// escapes them (\uXXXX for everything outside printable ASCII, invalid UTF-8 as \ufffd).
// Any value with any bytes in its strings gives one valid JSON line. Thread-safe.
#pragma once

#include <string>

#include <json/value.h>

namespace tro::sendobject {

// The value's text followed by one line feed.
std::string toJsonLine(const Json::Value& value);

// Appends the value's text (no line feed) to `out`.
void appendJsonText(std::string& out, const Json::Value& value);

// One double in the line form ("null" for NaN and infinities).
std::string formatJsonDouble(double value);

}  // namespace tro::sendobject
