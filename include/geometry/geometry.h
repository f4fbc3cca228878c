// tro::geom: the geometry values that every floor shares (points, sizes, rectangles, quadrangles
// and bands) in image coordinates with x to the right and y downwards. Plain values, copied
// freely; no invariant is kept (a rectangle may have a negative size).
//
// The three families that modules name are aliases of these templates, declared below, so that
// values pass between modules without converters:
//   ruvo::TPoint, ruvo::TRect                         (image helpers, settings, frame parts)
//   qx::pnt2, qx::rect2, qx::size2, qx::quad2, qx::bnd2 (utility layer, network features)
//   vesko::Point, vesko::Rect                          (object detection)
// Their own headers (ruvoimgprc/ruvo-geometry.h, json-utils/qx-geometry.h, object-detection/rect.h)
// include this one. Since an alias is the same type, no overload or specialisation may tell two
// families apart, and functions of the families' namespaces are not found by argument-dependent
// lookup on these values: call them qualified or from their own namespace.
#pragma once

namespace tro::geom {

template <class T>
struct Point {
  T x{};
  T y{};

  bool operator==(const Point&) const = default;
};

// Width first.
template <class T>
struct Size {
  T width{};
  T height{};

  bool operator==(const Size&) const = default;
};

// Axis-aligned; (x, y) is the top-left corner. The utility layer takes a width of 0 as a
// rectangle not yet set.
template <class T>
struct Rect {
  T x{};
  T y{};
  T width{};
  T height{};

  bool operator==(const Rect&) const = default;
};

// The corners onto which the rectangle (0, 0) .. (width, height) is mapped, in the order of the
// rectangle's corners (0, 0), (width, 0), (width, height), (0, height).
template <class T>
struct Quad {
  Point<T> corners[4]{};

  bool operator==(const Quad&) const = default;
};

// A band around a segment: the start and end of its centre line and its whole width.
template <class T>
struct Band {
  Point<T> start{};
  Point<T> end{};
  T width{};

  bool operator==(const Band&) const = default;
};

}  // namespace tro::geom

namespace ruvo {
template <class T>
using TPoint = tro::geom::Point<T>;
template <class T>
using TRect = tro::geom::Rect<T>;
}  // namespace ruvo

namespace qx {
template <class T>
using pnt2 = tro::geom::Point<T>;
template <class T>
using rect2 = tro::geom::Rect<T>;
template <class T>
using size2 = tro::geom::Size<T>;
template <class T>
using quad2 = tro::geom::Quad<T>;
template <class T>
using bnd2 = tro::geom::Band<T>;
}  // namespace qx

namespace vesko {
template <class T>
using Point = tro::geom::Point<T>;
template <class T>
using Rect = tro::geom::Rect<T>;
}  // namespace vesko
