// Geometry values of the utility layer (points, rectangles, sizes, quadrangles, bands): image
// coordinates with x to the right and y downwards.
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

// The corners onto which the rectangle (0, 0) .. (width, height) is mapped, in the order of the
// rectangle's corners (0, 0), (width, 0), (width, height), (0, height).
template <class T>
struct quad2 {
  pnt2<T> corners[4]{};

  bool operator==(const quad2&) const = default;
};

// A band around a segment: the start and end of its centre line and its whole width.
template <class T>
struct bnd2 {
  pnt2<T> start{};
  pnt2<T> end{};
  T width{};

  bool operator==(const bnd2&) const = default;
};

}  // namespace qx
