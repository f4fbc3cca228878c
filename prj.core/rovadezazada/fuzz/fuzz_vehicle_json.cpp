// Bytes, then JSON, then a vehicle record: reading any JSON value either gives a record or raises
// one of the errors the reader documents (jsoncpp's conversion errors, the time parser's
// errors); anything else escapes and ends the run. A record that was read is written and read
// again, which must succeed and give the same form, and the written form's text must parse.
// (Texts are compared as values: the library's text writer does not keep bytes that are not
// UTF-8, which the reader takes as they come.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include "rovadezazada/json-forms.h"

namespace {

// The library's parser recurses per nesting level; its default limit of 1000 levels overflows the
// stack of an instrumented build before it is reached, so the harness keeps to 200 (deeper input
// is refused with the library's runtime error).
std::unique_ptr<Json::CharReader> NewReader() {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 200;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

bool ParseJson(const char* begin, const char* end, Json::Value* value) {
  static const std::unique_ptr<Json::CharReader> reader = NewReader();
  std::string errors;
  try {
    return reader->parse(begin, end, value, &errors);
  } catch (const Json::RuntimeError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::Value json;
  if (!ParseJson(text, text + size, &json)) return 0;
  tro::Vehicle vehicle;
  try {
    vehicle = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(json);
  } catch (const Json::LogicError&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const boost::bad_lexical_cast&) {
    return 0;
  }
  const Json::Value written = asJsonValue(vehicle);
  if (asJsonValue(ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(written)) != written) std::abort();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string writtenText = Json::writeString(builder, written);
  Json::Value reparsed;
  if (!ParseJson(writtenText.data(), writtenText.data() + writtenText.size(), &reparsed)) std::abort();
  return 0;
}
