// Eight-connected components of binary 8-bit images (set = non-zero) with their bounding boxes,
// and thin eight-connected curves collected into ordered point chains, drawn back into a label
// image. The outermost rows and columns are never labelled or scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"

namespace ruvo {

// The equivalence table of provisional labels: entry i holds the parent of label i, a root is its
// own parent, entry 0 is the background. The entries live in storage the caller provides.
class ConnComp {
 public:
  ConnComp(int32_t* storage, size_t capacity) : parent_(storage), capacity_(capacity) {
    if (capacity_ > 0) {
      parent_[0] = 0;
      size_ = 1;
    }
  }
  // The root of label; every entry on the way is pointed directly at it.
  int32_t get(int32_t label) {
    int32_t root = label;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[label] != root) {
      const int32_t next = parent_[label];
      parent_[label] = root;
      label = next;
    }
    return root;
  }
  // A new label, its own root. The caller sizes the storage for every label it can make.
  int32_t add() {
    const int32_t label = static_cast<int32_t>(size_);
    parent_[size_++] = label;
    return label;
  }
  void setParent(int32_t label, int32_t parent) { parent_[label] = parent; }
  size_t size() const { return size_; }

 private:
  int32_t* parent_;
  size_t capacity_;
  size_t size_ = 0;
};

// Labels the eight-connected components of src (TYP_UINT8, one channel) into labels (TYP_INT32,
// one channel), numbered 1 .. N by ascending root, 0 for the background and for the outermost rows
// and columns. Returns N + 1. Either image of another kind -3; sizes that differ -1 (a negative
// comparison answer as it is). Images under 3 x 3 get no labels and give 1.
int label8ConnectedComponents(const DizImg* labels, const DizImg* src);

// bounds[k - 1] = the bounding box of label k for k in 1 .. labelCount - 1: the list is resized to
// labelCount - 1 entries (emptied for labelCount < 1); entries already present are grown, added
// ones start unset (width 0). Labels outside 1 .. labelCount - 1 are ignored. labels valid (else
// its status or -1), TYP_INT32 with one channel (else -3).
int computeComponentBounds(std::vector<qx::rect2<int>>& bounds, const DizImg* labels, int labelCount);

// Collects the curves of img (TYP_UINT8, one channel; a negative check answer as it is, else -1)
// into segments (appended; each ordered from one end to the other), clearing every pixel it meets
// although the image is passed as const. A pixel with more than two set neighbours is a junction
// and starts no segment; a walk stops before a branch point, which is consumed. Neighbours beyond
// the image count as unset. Returns the number of segments in the list.
int collect8ConnectedCurveSegments(std::vector<std::deque<qx::pnt2<int>>>& segments, const DizImg* img);

// Segment i (from 1) writes i at each of its points, in order; dst is not cleared. dst TYP_INT32
// with one channel (else -3); a point outside dst ends the call with -1, the points before it
// written.
template <class Container>
int drawCCImpl(const DizImg* dst, const Container& segments) {
  if (AssureDizImageFits(dst, TYP_INT32, 1) != 0) return NOT_IMPLEMENTED;
  int32_t label = 0;
  for (const auto& segment : segments) {
    ++label;
    for (const auto& p : segment) {
      if (p.x < 0 || p.y < 0 || p.x >= dst->width || p.y >= dst->height) return BAD_ARGS;
      int32_t* row = reinterpret_cast<int32_t*>(dst->data + int64_t{p.y} * dst->stride);
      row[p.x] = label;
    }
  }
  return NO_ERRORS;
}

int drawConnectedComponents(const DizImg* dst, const std::vector<std::deque<qx::pnt2<int>>>& segments);

}  // namespace ruvo
