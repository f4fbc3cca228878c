// The image item: a nearest-pixel copy at the item's scale, shown with OpenCV's window.
#include "rovadezazadavis/img-item.h"

#include <cmath>
#include <utility>

#include <opencv2/highgui.hpp>

#include "nyrimgprc/warp.h"
#include "rovadezazadavis/opencv-element-types.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro {

ImgItem::ImgItem(std::string windowName_, double scale_) : windowName(std::move(windowName_)), scale(scale_) {}

void ImgItem::update(const DizImg* img) {
  try {
    if (AssureDizImageIsValid(img) != 0) return;
    const double width = std::trunc(img->width * scale), height = std::trunc(img->height * scale);
    if (!(width >= 1 && height >= 1 && width <= img->width && height <= img->height)) return;
    const int depth = depthOfElementType(img->element_type);
    if (depth < 0 || img->channels < 1 || img->channels > 4) return;
    Scoped_DizImg scaled;
    if (CloneResizedDizImagePrototype(scaled.get(), img, static_cast<int>(width), static_cast<int>(height)) != 0) return;
    // ScaleImage box-averages whatever the quality once an axis shrinks; the warp with no
    // distortion picks source pixel trunc(x / scale), which at half size is every second one.
    if (RadialCorrectAndScaleImage(scaled.get(), img, 0, 0, 0, 1, 0, 0, 0, 0, 1.0 / scale, nullptr, QO_PIXEL) != 0)
      return;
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
