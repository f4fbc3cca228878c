// Clustering of raw detections (rectangles of accepted windows) into clusters, each a rectangle
// with the count of detections it stands for.
//
// Joining rule of cluster, clusterMax and clusterMid: a detection d joins a cluster c (as c
// stands at that moment) when the intersection area of the two is strictly greater than the
// larger of their areas times overlap; an intersection without positive width and height has
// area 0. Detections are taken in input order and tried against the clusters made so far from
// the newest back to the first; the first that takes it keeps it, otherwise it starts a new
// cluster at the end. With overlap 1 or more nothing joins: rectangles become clusters of count 1
// and clusters come back unchanged, in input order.
//
// cluster: the rectangle is the mean of the members' top-left and bottom-right corners (the
// cluster form weighs each input cluster by its count). int coordinates divide each corner sum on
// its own, truncating toward zero, and take the width as the difference of two quotients; a
// cluster whose summed count is 0 keeps its rectangle (there is nothing to divide by).
// clusterMax: the bounding box of the members. clusterMid: during the pass the bounding box, then
// each edge (left, top, right = x + width - 1, bottom = y + height - 1) is the element count / 2
// of the members' sorted edges (the upper middle for even counts).
//
// int arithmetic: edges, areas, products and sums are taken in 64 bits, so a million detections
// on a large frame do not overflow; a result that does not fit int32 saturates.
//
// clusterWeighted: Ward's agglomerative grouping, in place. groups[i].distances[j] holds the merge
// cost of groups i and j for every j < i (the caller fills them). While some cost lies strictly
// below the threshold, the smallest (the first in scan order on ties) merges its two groups into
// one appended at the end (weights summed, positions weighed, the longer member list first, a's
// on equal lengths), the two are removed with their columns, and the merged group's costs are
// (squared distance) * w * wk / (w + wk).
#ifndef OBJECT_DETECTION_CLUSTERING_H
#define OBJECT_DETECTION_CLUSTERING_H

#include <vector>

#include "object-detection/rect.h"

namespace vesko {

template <class T>
std::vector<Cluster<T>> cluster(const std::vector<Rect<T>>& rects, double overlap);
template <class T>
std::vector<Cluster<T>> cluster(const std::vector<Cluster<T>>& clusters, double overlap);
template <class T>
std::vector<Cluster<T>> clusterMax(const std::vector<Rect<T>>& rects, double overlap);
template <class T>
std::vector<Cluster<T>> clusterMid(const std::vector<Rect<T>>& rects, double overlap);
template <class T>
void clusterWeighted(std::vector<WeightedCluster<T>>& groups, double threshold);

extern template std::vector<Cluster<int>> cluster<int>(const std::vector<Rect<int>>&, double);
extern template std::vector<Cluster<double>> cluster<double>(const std::vector<Rect<double>>&, double);
extern template std::vector<Cluster<int>> cluster<int>(const std::vector<Cluster<int>>&, double);
extern template std::vector<Cluster<double>> cluster<double>(const std::vector<Cluster<double>>&, double);
extern template std::vector<Cluster<int>> clusterMax<int>(const std::vector<Rect<int>>&, double);
extern template std::vector<Cluster<double>> clusterMax<double>(const std::vector<Rect<double>>&, double);
extern template std::vector<Cluster<int>> clusterMid<int>(const std::vector<Rect<int>>&, double);
extern template std::vector<Cluster<double>> clusterMid<double>(const std::vector<Rect<double>>&, double);
extern template void clusterWeighted<int>(std::vector<WeightedCluster<int>>&, double);
extern template void clusterWeighted<double>(std::vector<WeightedCluster<double>>&, double);

}  // namespace vesko

#endif  // OBJECT_DETECTION_CLUSTERING_H
