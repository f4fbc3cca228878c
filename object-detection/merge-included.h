// Merging of detections that lie inside others: sorted by decreasing area (stable sort with
// compareRectsGreater, so equal areas keep their order), the first is kept, and each further one
// is credited to every kept cluster that includes it (its count added to theirs), or kept itself
// when none does. Kept rectangles never change; the result lists them by decreasing area, equal
// areas in their input order.
//
// q is included in c when the intersection of c and q equals q in all four fields, compared bit
// for bit; an intersection without positive width and height is the all-zero rectangle, so the
// all-zero rectangle lies inside every kept cluster and any other empty rectangle inside none.
// Plain rectangles count 1 each.
#ifndef OBJECT_DETECTION_MERGE_INCLUDED_H
#define OBJECT_DETECTION_MERGE_INCLUDED_H

#include <vector>

#include "object-detection/rect.h"

namespace vesko {

template <class T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Cluster<T>>& clusters);
template <class T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Rect<T>>& rects);

extern template std::vector<Cluster<int>> mergeIncluded<int>(const std::vector<Cluster<int>>&);
extern template std::vector<Cluster<double>> mergeIncluded<double>(const std::vector<Cluster<double>>&);
extern template std::vector<Cluster<int>> mergeIncluded<int>(const std::vector<Rect<int>>&);
extern template std::vector<Cluster<double>> mergeIncluded<double>(const std::vector<Rect<double>>&);

}  // namespace vesko

#endif  // OBJECT_DETECTION_MERGE_INCLUDED_H
