// Compact JSON text of a value and the value of a text, for the JSON form tests.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

namespace rovadezazada_test {

inline std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

inline Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
    throw std::runtime_error("test JSON does not parse: " + errors + " in " + text);
  return value;
}

}  // namespace rovadezazada_test
