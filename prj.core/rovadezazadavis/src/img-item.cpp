// The image item: a nearest-pixel copy at the item's scale, shown with OpenCV's window.
#include "rovadezazadavis/img-item.h"

#include <cmath>
#include <utility>

#include <opencv2/highgui.hpp>

#include "nyrimgprc/scale.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro {

namespace {

// The OpenCV depth of an element type, -1 for none.
int depthOf(int elementType) {
  switch (elementType) {
    case TYP_UINT8: return CV_8U;
    case TYP_UINT16: return CV_16U;
    case TYP_INT8: return CV_8S;
    case TYP_INT16: return CV_16S;
    case TYP_INT32: return CV_32S;
    case TYP_REAL32: return CV_32F;
    case TYP_REAL64: return CV_64F;
    default: return -1;
  }
}

}  // namespace

ImgItem::ImgItem(std::string windowName_, double scale_) : windowName(std::move(windowName_)), scale(scale_) {}

void ImgItem::update(const DizImg* img) {
  try {
    if (AssureDizImageIsValid(img) != 0) return;
    const double width = std::trunc(img->width * scale), height = std::trunc(img->height * scale);
    if (!(width >= 1 && height >= 1 && width <= img->width && height <= img->height)) return;
    const int depth = depthOf(img->element_type);
    if (depth < 0 || img->channels < 1 || img->channels > 4) return;
    Scoped_DizImg scaled;
    if (CloneResizedDizImagePrototype(scaled.get(), img, static_cast<int>(width), static_cast<int>(height)) != 0) return;
    if (ScaleImage(scaled.get(), img, QO_PIXEL) != 0) return;
    const DizImg* s = scaled.get();
    const cv::Mat view(s->height, s->width, CV_MAKETYPE(depth, s->channels), s->data, static_cast<size_t>(s->stride));
    image = view.clone();
    updated = true;
  } catch (...) {
    // The previous image stays: a failed copy must not stop the render.
  }
}

void ImgItem::draw() {
  if (updated) cv::imshow(windowName, image);
}

}  // namespace tro
