// Geometry values of the utility layer (points, rectangles, sizes): image coordinates with x to the
// right and y downwards.
// Plain values, copied freely; no invariant is kept.
#pragma once

namespace qx {

template <class T>
struct pnt2 {
  T x{};
  T y{};

  bool operator==(const pnt2&) const = default;
};

// Axis-aligned; (x, y) is the top-left corner. A width of 0 marks a rectangle not yet set.
template <class T>
struct rect2 {
  T x{};
  T y{};
  T width{};
  T height{};

  bool operator==(const rect2&) const = default;
};

// Width first.
template <class T>
struct size2 {
  T width{};
  T height{};

  bool operator==(const size2&) const = default;
};

}  // namespace qx
