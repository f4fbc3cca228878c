// The flat form: a tag byte per value; integers and reals as their 8 bytes, strings and member
// names as a 4-byte length and their bytes; arrays and objects as a 4-byte count of elements or
// members, then each element, or each member's name and value.
// Arrays and objects are walked with iterators: jsoncpp keeps an array in a map by index, and a
// lookup per element would cost a search each.
#include "rerazud-output/captured-json.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tro {
namespace {

enum Tag : char { kNull, kInt, kUInt, kReal, kFalse, kTrue, kString, kArray, kObject };

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// A string, or a container, of 2^32 or more is not a record anyone saves; refused rather than cut.
void putCount(std::string& out, std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON value too large to save");
  put(out, static_cast<std::uint32_t>(count));
}

void putBytes(std::string& out, const char* begin, const char* end) {
  const auto length = static_cast<std::size_t>(end - begin);
  putCount(out, length);
  out.append(begin, length);
}

void flatten(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: out += kNull; return;
    case Json::intValue: out += kInt; put(out, static_cast<std::int64_t>(value.asLargestInt())); return;
    case Json::uintValue: out += kUInt; put(out, static_cast<std::uint64_t>(value.asLargestUInt())); return;
    case Json::realValue: out += kReal; put(out, value.asDouble()); return;
    case Json::booleanValue: out += value.asBool() ? kTrue : kFalse; return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      out += kString;
      if (value.getString(&begin, &end)) putBytes(out, begin, end);
      else put(out, std::uint32_t{0});
      return;
    }
    case Json::arrayValue:
      out += kArray;
      putCount(out, value.size());
      for (auto it = value.begin(); it != value.end(); ++it) flatten(out, *it);
      return;
    case Json::objectValue:
      out += kObject;
      putCount(out, value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        putBytes(out, name, nameEnd);
        flatten(out, *it);
      }
      return;
  }
}

// Reads only what flatten wrote, in this process: a tag it never writes or a record that ends
// early means the two disagree (a fault of this file), and the save is refused with that said in
// the log rather than read past the record's end or written wrong.
class Reader {
 public:
  explicit Reader(const std::string& flat) : at_(flat.data()), end_(flat.data() + flat.size()) {}

  Json::Value value() {
    switch (const char tag = take<char>()) {
      case kNull: return Json::Value();
      case kInt: return Json::Value(static_cast<Json::LargestInt>(take<std::int64_t>()));
      case kUInt: return Json::Value(static_cast<Json::LargestUInt>(take<std::uint64_t>()));
      case kReal: return Json::Value(take<double>());
      case kFalse: return Json::Value(false);
      case kTrue: return Json::Value(true);
      case kString: {
        const auto [begin, end] = bytes();
        return Json::Value(begin, end);
      }
      case kArray: {
        Json::Value array(Json::arrayValue);
        for (auto count = take<std::uint32_t>(); count > 0; --count) array.append(value());
        return array;
      }
      case kObject: {
        Json::Value object(Json::objectValue);
        for (auto count = take<std::uint32_t>(); count > 0; --count) {
          const auto [begin, end] = bytes();
          object[Json::String(begin, end)] = value();
        }
        return object;
      }
      default: throw std::logic_error("captured JSON: a tag the capture never writes (" + std::to_string(static_cast<int>(tag)) +
                                "): object not saved");
    }
  }

 private:
  template <class T>
  T take() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::pair<const char*, const char*> bytes() {
    const auto length = take<std::uint32_t>();
    need(length);
    const char* begin = at_;
    at_ += length;
    return {begin, at_};
  }
  void need(std::size_t count) const {
    if (static_cast<std::size_t>(end_ - at_) < count) throw std::logic_error("captured JSON: the record ends inside a value: object not saved");
  }

  const char* at_;
  const char* end_;
};

}  // namespace

CapturedJson::CapturedJson(const Json::Value& value) {
  // Flattened into a buffer the thread keeps, then copied once at its size: growing a fresh string
  // by doubling would copy a pass's megabyte several times and fault in new pages each time.
  thread_local std::string buffer;
  buffer.clear();
  flatten(buffer, value);
  flat_.assign(buffer);
}

Json::Value CapturedJson::rebuild() const {
  if (flat_.empty()) return Json::Value();
  Reader reader(flat_);
  return reader.value();
}

}  // namespace tro
