// A rectangle of the image plane: left column, top row, width and height.
#ifndef NYRRECTXT_SRC_FEATURE_RECT2_H
#define NYRRECTXT_SRC_FEATURE_RECT2_H

namespace qx {

template <class T>
struct rect2 {
  T x;
  T y;
  T width;
  T height;
  friend bool operator==(const rect2&, const rect2&) = default;
};

}  // namespace qx

#endif  // NYRRECTXT_SRC_FEATURE_RECT2_H
