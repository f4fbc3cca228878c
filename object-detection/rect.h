// Small value types of the object-detection library and the JSON forms of rectangles and
// intervals that the classifier models use.
//
// The readers take the keys in a fixed order ("height", "width", "y", "x"; "max", "min"), so an
// error names the first bad key in that order; integer forms read with Node::Int(), which refuses
// fractions and values outside the int32 range. No check relates the values: a negative width or
// a min above max is taken as it is (callers that need more check it themselves). The writers
// always answer 0.
#ifndef OBJECT_DETECTION_RECT_H
#define OBJECT_DETECTION_RECT_H

#include <vector>

#include "geometry/geometry.h"
#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"

namespace vesko {

// vesko::Rect and vesko::Point are the shared geometry templates (geometry/geometry.h).

template <class T>
struct Interval {
  T min{};
  T max{};
  bool operator==(const Interval&) const = default;
};

// A rectangle that stands for a group of detections; count is how many (or their summed counts).
template <class T>
struct Cluster : Rect<T> {
  int count = 0;
};

// A group of weighted agglomerative clustering: distances[j] is the merge cost to the group at
// index j of the same list, for every j before this group's own index.
template <class T>
struct WeightedCluster {
  double position[3] = {0.0, 0.0, 0.0};
  double weight = 0.0;
  std::vector<Rect<T>> rects;
  std::vector<double> distances;
};

// The answer of every detector, in order.
using DetectionList = std::vector<Cluster<int>>;

template <class T>
int rectToData(qx::yajl::Emitter& emitter, const Rect<T>& rect);
template <class T>
Rect<T> dataToRect(const qx::yajl::Node& node);
template <class T>
int intervalToData(qx::yajl::Emitter& emitter, const Interval<T>& interval);
template <class T>
Interval<T> dataToInterval(const qx::yajl::Node& node);
// Larger area first; equal areas are equivalent. Integer areas are computed in 64 bits, so the
// order holds for every int rectangle instead of overflowing.
template <class T>
bool compareRectsGreater(const Rect<T>& a, const Rect<T>& b);

extern template int rectToData<int>(qx::yajl::Emitter&, const Rect<int>&);
extern template int rectToData<double>(qx::yajl::Emitter&, const Rect<double>&);
extern template Rect<int> dataToRect<int>(const qx::yajl::Node&);
extern template Rect<double> dataToRect<double>(const qx::yajl::Node&);
extern template int intervalToData<int>(qx::yajl::Emitter&, const Interval<int>&);
extern template int intervalToData<double>(qx::yajl::Emitter&, const Interval<double>&);
extern template Interval<int> dataToInterval<int>(const qx::yajl::Node&);
extern template Interval<double> dataToInterval<double>(const qx::yajl::Node&);
extern template bool compareRectsGreater<int>(const Rect<int>&, const Rect<int>&);
extern template bool compareRectsGreater<double>(const Rect<double>&, const Rect<double>&);

}  // namespace vesko

#endif  // OBJECT_DETECTION_RECT_H
