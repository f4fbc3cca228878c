// Merging of included detections (see merge-included.h).
#include "object-detection/merge-included.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vesko {
namespace {

// Right and bottom edges of int rectangles are taken in 64 bits so that no sum overflows.
template <class T>
using Edge = std::conditional_t<std::is_integral_v<T>, long long, T>;

// Reduces a set of rectangles to those that no larger one contains, and adds the counts of the
// contained ones to their containers. Both public forms end in MergeSorted, which works on its own
// copy and leaves the caller's list unchanged. It sorts the greater rectangles first, so each one
// need only be compared with those already kept.
template <class T>
Rect<T> Intersection(const Rect<T>& c, const Rect<T>& q) {
  const T x = std::max(c.x, q.x);
  const T y = std::max(c.y, q.y);
  const Edge<T> right = std::min(Edge<T>(c.x) + c.width, Edge<T>(q.x) + q.width);
  const Edge<T> bottom = std::min(Edge<T>(c.y) + c.height, Edge<T>(q.y) + q.height);
  const Edge<T> width = right - x;
  const Edge<T> height = bottom - y;
  // Rectangles that only touch have no intersection. The negated form also catches a NaN size.
  if (!(width > 0) || !(height > 0)) return Rect<T>{};
  // The size cannot exceed that of either input, so the cast back to T loses nothing for integers.
  return Rect<T>{x, y, static_cast<T>(width), static_cast<T>(height)};
}

template <class T>
bool SameBits(const Rect<T>& a, const Rect<T>& b) {
  const T fa[4] = {a.x, a.y, a.width, a.height};
  const T fb[4] = {b.x, b.y, b.width, b.height};
  return std::memcmp(fa, fb, sizeof fa) == 0;
}

// Compares exactly, without tolerance. With kept {0, 0, 10, 10}, q {2, 3, 4, 5} is its own
// intersection and is included; {8, 3, 4, 5} is cut to width 2 and is not.
template <class T>
bool Includes(const Rect<T>& kept, const Rect<T>& q) {
  return SameBits(Intersection(kept, q), q);
}

template <class T>
std::vector<Cluster<T>> MergeSorted(std::vector<Cluster<T>> sorted) {
  std::vector<Cluster<T>> kept;
  if (sorted.empty()) return kept;
  // Stable, so that clusters of equal area keep their order and the result is the same with
  // every standard library.
  std::stable_sort(sorted.begin(), sorted.end(),
            [](const Cluster<T>& a, const Cluster<T>& b) { return compareRectsGreater<T>(a, b); });
  kept.push_back(sorted[0]);
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Cluster<T>& q = sorted[i];
    bool included = false;
    // There is no break after a match: a cluster of count 3 that lies in two kept ones adds 3 to
    // both.
    for (Cluster<T>& c : kept) {
      if (!Includes<T>(c, q)) continue;
      c.count += q.count;
      included = true;
    }
    // Added after the inner loop, since growing kept could invalidate the references that loop
    // uses.
    if (!included) kept.push_back(q);
  }
  return kept;
}

}  // namespace

template <class T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Cluster<T>>& clusters) {
  return MergeSorted(clusters);
}

template <class T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Rect<T>>& rects) {
  std::vector<Cluster<T>> clusters(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    // Assigns only the rectangle part of the cluster; the count is set separately, each plain
    // rectangle counting once.
    static_cast<Rect<T>&>(clusters[i]) = rects[i];
    clusters[i].count = 1;
  }
  return MergeSorted(std::move(clusters));
}

// The templates are defined in this source file, so other files can link only the types
// instantiated here. A new coordinate type needs its own pair of lines.
template std::vector<Cluster<int>> mergeIncluded<int>(const std::vector<Cluster<int>>&);
template std::vector<Cluster<double>> mergeIncluded<double>(const std::vector<Cluster<double>>&);
template std::vector<Cluster<int>> mergeIncluded<int>(const std::vector<Rect<int>>&);
template std::vector<Cluster<double>> mergeIncluded<double>(const std::vector<Rect<double>>&);

}  // namespace vesko
