// Clustering of detections (see clustering.h).
#include "object-detection/clustering.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace vesko {
namespace {

// The working type of edges, areas and sums: 64 bits for int coordinates.
template <class T>
using Wide = std::conditional_t<std::is_integral_v<T>, int64_t, T>;

// Brings a wide result back to the coordinate type. Integers saturate instead of wrapping, so
// 3000000000 becomes 2147483647; floating values pass unchanged.
template <class T>
T Narrow(Wide<T> value) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  } else {
    return value;
  }
}

int NarrowCount(int64_t count) { return static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)); }

// The sides are widened before multiplying: 100000 by 100000 would not fit 32 bits.
template <class T>
double Area(const Rect<T>& r) {
  return static_cast<double>(Wide<T>(r.width) * Wide<T>(r.height));
}

// Two boxes join when their intersection is strictly more than the given share of the larger area.
// Two 10 by 10 boxes shifted by 2 share 80 of 100, so they join at 0.7. Measuring against the
// larger box keeps a small box inside a much larger one apart: 100 against 1600 fails at 0.5.
template <class T>
bool Joins(const Rect<T>& d, const Rect<T>& c, double overlap) {
  const Wide<T> iw = std::min(Wide<T>(d.x) + d.width, Wide<T>(c.x) + c.width) - std::max(Wide<T>(d.x), Wide<T>(c.x));
  const Wide<T> ih = std::min(Wide<T>(d.y) + d.height, Wide<T>(c.y) + c.height) - std::max(Wide<T>(d.y), Wide<T>(c.y));
  // The spans are tested before multiplying, because two negative ones would give a positive
  // product for boxes that lie apart on both axes.
  const double intersection = (iw <= 0 || ih <= 0) ? 0.0 : static_cast<double>(iw * ih);
  return intersection > std::max(Area(d), Area(c)) * overlap;
}

// What Taker answers when no cluster takes the detection.
constexpr std::ptrdiff_t kNoCluster = -1;

// Index of the newest cluster that takes d, or kNoCluster.
template <class T>
std::ptrdiff_t Taker(const std::vector<Cluster<T>>& clusters, const Rect<T>& d, double overlap) {
  // The index is signed so that the loop can end below 0, which also covers an empty list.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(clusters.size()) - 1; i >= 0; --i) {
    if (Joins<T>(d, clusters[static_cast<size_t>(i)], overlap)) return i;
  }
  return kNoCluster;
}

template <class T>
Cluster<T> Single(const Rect<T>& r, int count) {
  Cluster<T> c;
  static_cast<Rect<T>&>(c) = r;
  c.count = count;
  return c;
}

// Corner sums of a mean cluster; weights are counts.
template <class T>
struct CornerSums {
  // Totals are kept instead of a running mean, so with int coordinates each new mean is divided
  // from exact sums and rounding does not build up from join to join.
  Wide<T> left = 0;
  Wide<T> top = 0;
  Wide<T> right = 0;
  Wide<T> bottom = 0;
  int64_t count = 0;

  void add(const Rect<T>& r, int weight) {
    const Wide<T> w = static_cast<Wide<T>>(weight);
    left += Wide<T>(r.x) * w;
    top += Wide<T>(r.y) * w;
    right += (Wide<T>(r.x) + r.width) * w;
    bottom += (Wide<T>(r.y) + r.height) * w;
    count += weight;
  }

  // Turns the sums into a mean box. Integer division drops the fraction, and the size is the
  // difference of the two divided edges. Boxes 10 wide at x 0 and 3 give left 3 / 2 = 1 and right
  // 23 / 2 = 11, so x is 1 and width 10.
  void writeTo(Cluster<T>& c) const {
    c.count = NarrowCount(count);
    // Input clusters may carry a count of 0; the box then stays as it was, as there is nothing to
    // divide by.
    if (count == 0) return;
    const Wide<T> n = static_cast<Wide<T>>(count);
    const Wide<T> x = left / n;
    const Wide<T> y = top / n;
    c.x = Narrow<T>(x);
    c.y = Narrow<T>(y);
    c.width = Narrow<T>(right / n - x);
    c.height = Narrow<T>(bottom / n - y);
  }
};

// Greedy single pass in input order. Each input is compared with the current means, which move
// with every join, so another order can give other clusters. Inputs weigh by their count: x 0 with
// count 3 and x 4 with count 1 give a mean of 1.
template <class T>
std::vector<Cluster<T>> MeanClusters(const std::vector<Cluster<T>>& inputs, double overlap) {
  // An intersection cannot be larger than the larger box, so at this threshold nothing would join.
  if (overlap >= 1.0) return inputs;
  std::vector<Cluster<T>> clusters;
  std::vector<CornerSums<T>> sums;
  for (const Cluster<T>& q : inputs) {
    const std::ptrdiff_t i = Taker<T>(clusters, q, overlap);
    if (i < 0) {
      clusters.push_back(q);
      // The lists clusters and sums grow together, and the same index must mean the same cluster
      // in both.
      sums.emplace_back();
      sums.back().add(q, q.count);
      continue;
    }
    sums[static_cast<size_t>(i)].add(q, q.count);
    sums[static_cast<size_t>(i)].writeTo(clusters[static_cast<size_t>(i)]);
  }
  return clusters;
}

// Replaces the cluster box by the smallest box around both. All four edges are computed before c
// is written, since the right and bottom edges depend on its old position. Boxes 10 wide at x 0
// and 3 give x 0 and width 13.
template <class T>
void GrowToBoundingBox(Cluster<T>& c, const Rect<T>& r) {
  const Wide<T> x = std::min(Wide<T>(c.x), Wide<T>(r.x));
  const Wide<T> y = std::min(Wide<T>(c.y), Wide<T>(r.y));
  const Wide<T> right = std::max(Wide<T>(c.x) + c.width, Wide<T>(r.x) + r.width);
  const Wide<T> bottom = std::max(Wide<T>(c.y) + c.height, Wide<T>(r.y) + r.height);
  c.x = Narrow<T>(x);
  c.y = Narrow<T>(y);
  c.width = Narrow<T>(right - x);
  c.height = Narrow<T>(bottom - y);
  c.count = NarrowCount(int64_t{c.count} + 1);
}

template <class T>
std::vector<Cluster<T>> Singles(const std::vector<Rect<T>>& rects) {
  std::vector<Cluster<T>> clusters;
  clusters.reserve(rects.size());
  for (const Rect<T>& r : rects) clusters.push_back(Single(r, 1));
  return clusters;
}

// Left, top, right and bottom edges of the members of one cluster.
template <class T>
using EdgeLists = std::array<std::vector<Wide<T>>, 4>;

// Right and bottom are stored as the last covered pixel; clusterMid adds the 1 back when it forms
// the size.
template <class T>
void AppendEdges(EdgeLists<T>& edges, const Rect<T>& r) {
  edges[0].push_back(r.x);
  edges[1].push_back(r.y);
  edges[2].push_back(Wide<T>(r.x) + r.width - 1);
  edges[3].push_back(Wide<T>(r.y) + r.height - 1);
}

}  // namespace

// Mean clustering of plain rectangles, each with weight 1. A new cluster keeps its first rectangle
// as it came, and the means are written only once a second one joins.
template <class T>
std::vector<Cluster<T>> cluster(const std::vector<Rect<T>>& rects, double overlap) {
  if (overlap >= 1.0) return Singles(rects);
  std::vector<Cluster<T>> clusters;
  std::vector<CornerSums<T>> sums;
  for (const Rect<T>& r : rects) {
    const std::ptrdiff_t i = Taker<T>(clusters, r, overlap);
    if (i < 0) {
      clusters.push_back(Single(r, 1));
      sums.emplace_back();
      sums.back().add(r, 1);
      continue;
    }
    sums[static_cast<size_t>(i)].add(r, 1);
    sums[static_cast<size_t>(i)].writeTo(clusters[static_cast<size_t>(i)]);
  }
  return clusters;
}

template <class T>
std::vector<Cluster<T>> cluster(const std::vector<Cluster<T>>& clusters, double overlap) {
  return MeanClusters(clusters, overlap);
}

// Each cluster is the bounding box of its members. Later rectangles are compared with the grown
// box, whose larger area raises the intersection they need in order to join.
template <class T>
std::vector<Cluster<T>> clusterMax(const std::vector<Rect<T>>& rects, double overlap) {
  if (overlap >= 1.0) return Singles(rects);
  std::vector<Cluster<T>> clusters;
  for (const Rect<T>& r : rects) {
    const std::ptrdiff_t i = Taker<T>(clusters, r, overlap);
    if (i < 0) {
      clusters.push_back(Single(r, 1));
    } else {
      GrowToBoundingBox(clusters[static_cast<size_t>(i)], r);
    }
  }
  return clusters;
}

// Groups like clusterMax, by the growing bounding box, but keeps the edges of each member and at
// the end replaces the box by their medians. One outlying member therefore stretches the grouping
// box but hardly moves the result.
template <class T>
std::vector<Cluster<T>> clusterMid(const std::vector<Rect<T>>& rects, double overlap) {
  if (overlap >= 1.0) return Singles(rects);
  std::vector<Cluster<T>> clusters;
  std::vector<EdgeLists<T>> edges;
  for (const Rect<T>& r : rects) {
    const std::ptrdiff_t i = Taker<T>(clusters, r, overlap);
    if (i < 0) {
      clusters.push_back(Single(r, 1));
      edges.emplace_back();
      AppendEdges(edges.back(), r);
      continue;
    }
    GrowToBoundingBox(clusters[static_cast<size_t>(i)], r);
    AppendEdges(edges[static_cast<size_t>(i)], r);
  }
  for (size_t i = 0; i < clusters.size(); ++i) {
    EdgeLists<T>& lists = edges[i];
    // Each edge is sorted by itself, so the four medians may come from different members.
    for (auto& list : lists) std::sort(list.begin(), list.end());
    // An even number of members takes the upper of the two middle values. Lefts 0, 2, 9 give k = 1
    // and thus 2; lefts 0 and 2 also give 2. A list holds at least the edge that opened its
    // cluster, so k is a valid index.
    const size_t k = lists[0].size() / 2;
    Cluster<T>& c = clusters[i];
    c.x = Narrow<T>(lists[0][k]);
    c.y = Narrow<T>(lists[1][k]);
    c.width = Narrow<T>(lists[2][k] - lists[0][k] + 1);
    c.height = Narrow<T>(lists[3][k] - lists[1][k] + 1);
  }
  return clusters;
}

// Merges the cheapest pair, in place, until no cost is below the threshold or one group is left.
// On entry distances of group g must hold the costs to groups 0 to g - 1, in that order, so that a
// is less than b. Every round restores this layout.
template <class T>
void clusterWeighted(std::vector<WeightedCluster<T>>& groups, double threshold) {
  while (groups.size() > 1) {
    double best = threshold;
    size_t b = 0;
    size_t a = 0;
    bool found = false;
    for (size_t g = 0; g < groups.size(); ++g) {
      const std::vector<double>& costs = groups[g].distances;
      for (size_t j = 0; j < costs.size(); ++j) {
        // The comparison is strict: a cost equal to the threshold does not merge, and among equal
        // costs the first found wins.
        if (costs[j] < best) {
          best = costs[j];
          b = g;
          a = j;
          found = true;
        }
      }
    }
    if (!found) return;

    WeightedCluster<T> merged;
    const WeightedCluster<T>& ga = groups[a];
    const WeightedCluster<T>& gb = groups[b];
    merged.weight = ga.weight + gb.weight;
    for (int k = 0; k < 3; ++k) {
      // Weighted mean of the positions: 0 with weight 1 and 4 with weight 3 give 3. The weights
      // must not add up to 0.
      merged.position[k] = (gb.weight * gb.position[k] + ga.weight * ga.position[k]) / merged.weight;
    }
    const bool aFirst = ga.rects.size() >= gb.rects.size();
    const std::vector<Rect<T>>& longer = aFirst ? ga.rects : gb.rects;
    const std::vector<Rect<T>>& shorter = aFirst ? gb.rects : ga.rects;
    merged.rects.reserve(longer.size() + shorter.size());
    merged.rects.insert(merged.rects.end(), longer.begin(), longer.end());
    merged.rects.insert(merged.rects.end(), shorter.begin(), shorter.end());
    // This may reallocate groups, so ga, gb and the list references taken from them must not be
    // used after it.
    groups.push_back(std::move(merged));

    // b stands after a, so removing b first leaves a's index as it was.
    for (const size_t removed : {b, a}) {
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(removed));
      // Only groups behind the removed one hold a cost to it, and they now start at its index. The
      // last group is left out because it is the merged one, which has no costs yet.
      for (size_t g = removed; g + 1 < groups.size(); ++g) {
        std::vector<double>& costs = groups[g].distances;
        costs.erase(costs.begin() + static_cast<std::ptrdiff_t>(removed));
      }
    }
    if (groups.size() == 1) return;

    WeightedCluster<T>& m = groups.back();
    const double w = m.weight;
    m.distances.reserve(groups.size() - 1);
    for (size_t k = 0; k + 1 < groups.size(); ++k) {
      const WeightedCluster<T>& other = groups[k];
      const double d0 = m.position[0] - other.position[0];
      const double d1 = m.position[1] - other.position[1];
      const double d2 = m.position[2] - other.position[2];
      const double wk = other.weight;
      // Ward's merging cost: squared distance times w * wk / (w + wk). Positions 2 apart with
      // weights 1 and 3 cost 4 * 3 / 4 = 3. The costs supplied by the caller must be on the same
      // scale, as both are compared with one threshold.
      m.distances.push_back((d0 * d0 + d1 * d1 + d2 * d2) * w * wk / (w + wk));
    }
  }
}

template std::vector<Cluster<int>> cluster<int>(const std::vector<Rect<int>>&, double);
template std::vector<Cluster<double>> cluster<double>(const std::vector<Rect<double>>&, double);
template std::vector<Cluster<int>> cluster<int>(const std::vector<Cluster<int>>&, double);
template std::vector<Cluster<double>> cluster<double>(const std::vector<Cluster<double>>&, double);
template std::vector<Cluster<int>> clusterMax<int>(const std::vector<Rect<int>>&, double);
template std::vector<Cluster<double>> clusterMax<double>(const std::vector<Rect<double>>&, double);
template std::vector<Cluster<int>> clusterMid<int>(const std::vector<Rect<int>>&, double);
template std::vector<Cluster<double>> clusterMid<double>(const std::vector<Rect<double>>&, double);
template void clusterWeighted<int>(std::vector<WeightedCluster<int>>&, double);
template void clusterWeighted<double>(std::vector<WeightedCluster<double>>&, double);

}  // namespace vesko
