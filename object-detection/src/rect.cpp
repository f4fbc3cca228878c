// JSON forms of rectangles and intervals, and the area order of rectangles.
#include "object-detection/rect.h"

#include <cstdint>
#include <type_traits>

namespace vesko {
namespace {

// Writes rectangles and intervals as JSON maps, reads them back, and compares rectangles by area.
// Writers and readers spell the same keys separately, so a key must change in both or stored data
// no longer reads back. The small helpers pick the int or double path at compile time, and a map
// scope object brackets the fields of each written value.
template <class T>
void EmitNumber(qx::yajl::Emitter& emitter, const char* key, T value) {
  if constexpr (std::is_same_v<T, int>) {
    emitter.EmitValueInt(key, value);
  } else {
    emitter.EmitValueDouble(key, value);
  }
}

template <class T>
T ReadNumber(const qx::yajl::Node& node) {
  if constexpr (std::is_same_v<T, int>) {
    return node.Int();
  } else {
    return node.Double();
  }
}

template <class T>
auto Area(const Rect<T>& r) {
  if constexpr (std::is_same_v<T, int>) {
    // Widened to 64 bits before the product: 65536 x 65536 is 4294967296, which an int cannot
    // hold.
    return int64_t{r.width} * r.height;
  } else {
    return r.width * r.height;
  }
}

}  // namespace

template <class T>
int rectToData(qx::yajl::Emitter& emitter, const Rect<T>& rect) {
  qx::yajl::Emitter::MapScope map(emitter);
  EmitNumber(emitter, "x", rect.x);
  EmitNumber(emitter, "y", rect.y);
  EmitNumber(emitter, "width", rect.width);
  EmitNumber(emitter, "height", rect.height);
  return 0;
}

template <class T>
Rect<T> dataToRect(const qx::yajl::Node& node) {
  Rect<T> rect;
  rect.height = ReadNumber<T>(node["height"]);
  rect.width = ReadNumber<T>(node["width"]);
  rect.y = ReadNumber<T>(node["y"]);
  rect.x = ReadNumber<T>(node["x"]);
  return rect;
}

template <class T>
int intervalToData(qx::yajl::Emitter& emitter, const Interval<T>& interval) {
  qx::yajl::Emitter::MapScope map(emitter);
  EmitNumber(emitter, "min", interval.min);
  EmitNumber(emitter, "max", interval.max);
  return 0;
}

template <class T>
Interval<T> dataToInterval(const qx::yajl::Node& node) {
  Interval<T> interval;
  interval.max = ReadNumber<T>(node["max"]);
  interval.min = ReadNumber<T>(node["min"]);
  return interval;
}

template <class T>
bool compareRectsGreater(const Rect<T>& a, const Rect<T>& b) {
  // Strict comparison: two rectangles of equal area are not greater either way round, as a sort
  // predicate requires.
  return Area(a) > Area(b);
}

// The template bodies live in this source file, so other sources can link against just the forms
// instantiated here; a new number type needs its own lines.
template int rectToData<int>(qx::yajl::Emitter&, const Rect<int>&);
template int rectToData<double>(qx::yajl::Emitter&, const Rect<double>&);
template Rect<int> dataToRect<int>(const qx::yajl::Node&);
template Rect<double> dataToRect<double>(const qx::yajl::Node&);
template int intervalToData<int>(qx::yajl::Emitter&, const Interval<int>&);
template int intervalToData<double>(qx::yajl::Emitter&, const Interval<double>&);
template Interval<int> dataToInterval<int>(const qx::yajl::Node&);
template Interval<double> dataToInterval<double>(const qx::yajl::Node&);
template bool compareRectsGreater<int>(const Rect<int>&, const Rect<int>&);
template bool compareRectsGreater<double>(const Rect<double>&, const Rect<double>&);

}  // namespace vesko
