// Geometry value types of the image helpers: image coordinates with x to the right and y downwards.
// Plain values, copied freely; no invariant is kept (a rectangle may have a negative size).
#pragma once

namespace ruvo {

template <class T>
struct TPoint {
  T x{};
  T y{};

  bool operator==(const TPoint&) const = default;
};

// Axis-aligned; (x, y) is the top-left corner.
template <class T>
struct TRect {
  T x{};
  T y{};
  T width{};
  T height{};

  bool operator==(const TRect&) const = default;
};

}  // namespace ruvo
