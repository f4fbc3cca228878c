// A width and height pair, width first: the size argument of channel folding.
#ifndef NYRRECTXT_SRC_QX_SIZE2_H
#define NYRRECTXT_SRC_QX_SIZE2_H

namespace qx {

template <class T>
struct size2 {
  T width;
  T height;
};

}  // namespace qx

#endif  // NYRRECTXT_SRC_QX_SIZE2_H
