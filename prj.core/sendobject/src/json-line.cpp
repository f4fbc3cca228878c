// The JSON line form: a small recursive writer, because jsoncpp's own compact writer on this system
// writes doubles with 17 digits and infinities as 1e+9999. String escaping is delegated to jsoncpp
// so that it matches its rules byte for byte.
#include "sendobject/json-line.h"

#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace tro::sendobject {
namespace {

// Renders a Json::Value by walking it recursively and appending to one caller-owned string, so
// nested arrays and objects need no buffers of their own. Strings and member names are first
// scanned: plain printable ASCII is copied between quotes, and only the rest goes through the
// slower jsoncpp writer, which is kept per thread. Numbers are formatted here, with doubles
// trimmed after printf.
bool needsEscaping(const char* begin, const char* end) {
  for (const char* c = begin; c != end; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return true;
  }
  return false;
}

void appendQuoted(std::string& out, const char* begin, const char* end) {
  if (!needsEscaping(begin, end)) {
    out += '"';
    out.append(begin, end);
    out += '"';
    return;
  }
  // A StreamWriter holds its output stream as a member while writing, so threads must not share
  // one; keeping it per thread also avoids building it for each string.
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream text;
  writer->write(Json::Value(begin, end), &text);
  out += text.str();
}

void appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  // The # flag keeps the point even for whole numbers, which stops the trimming below: 100 prints
  // as 100.0000000000000, is cut to "100." and ends as 100.0. Without it, 100 would shrink to 1.
  // From 1e16 up the exponent form appears, where trailing zeros belong to the exponent and must
  // stay.
  const int length = std::snprintf(buffer, sizeof buffer, "%#.16g", value);
  std::string_view text(buffer, static_cast<std::size_t>(length));
  if (text.find_first_of("eE") == std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    out += text;
    if (text.back() == '.') out += '0';
    return;
  }
  out += text;
}

}  // namespace

void appendJsonText(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::intValue:
      // The widest accessor is needed: asInt throws for values beyond 32 bits, such as 3000000000.
      out += std::to_string(value.asLargestInt());
      return;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      return;
    case Json::realValue:
      appendDouble(out, value.asDouble());
      return;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Begin and end pointers carry the length, so a zero byte inside the string does not cut it
      // short.
      if (value.getString(&begin, &end)) appendQuoted(out, begin, end);
      else out += "\"\"";
      return;
    }
    case Json::arrayValue: {
      out += '[';
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i != 0) out += ',';
        appendJsonText(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::objectValue: {
      // jsoncpp keeps members in a map ordered by the bytes of their names.
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        appendQuoted(out, name, nameEnd);
        out += ':';
        appendJsonText(out, *it);
      }
      out += '}';
      return;
    }
  }
}

std::string toJsonLine(const Json::Value& value) {
  std::string out;
  appendJsonText(out, value);
  out += '\n';
  return out;
}

std::string formatJsonDouble(double value) {
  std::string out;
  appendDouble(out, value);
  return out;
}

}  // namespace tro::sendobject
