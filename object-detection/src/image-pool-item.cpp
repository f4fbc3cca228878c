// One image of the pool. The view header is allocated once and rewritten in place, so the
// address the pool hands out stays valid for the item's life; the buffer only grows while frames
// keep their element type and channel count, so a stable frame size allocates nothing.
#include <memory>

#include "nyrimgapi/dizimg.h"
#include "object-detection/image-pool.h"

namespace vesko {

ImagePoolItem::ImagePoolItem() : view_(std::make_unique<DizImg>()) {}

ImagePoolItem::ImagePoolItem(int width, int height, int channels, DizTyp type) : ImagePoolItem() {
  image(width, height, channels, type);
}

ImagePoolItem::~ImagePoolItem() {
  if (buffer_.data != nullptr) FreeDizImage(&buffer_);
}

DizImg* ImagePoolItem::image(int width, int height, int channels, DizTyp type) {
  const bool keep = buffer_.data != nullptr && buffer_.width >= width && buffer_.height >= height &&
                    buffer_.channels == channels && buffer_.element_type == type;
  if (!keep) {
    if (buffer_.data != nullptr) FreeDizImage(&buffer_);
    buffer_ = DizImg{};
    if (NewDizImagePrototype(&buffer_, width, height, channels, type, 0, AO_ALLOCATE) < 0 || buffer_.data == nullptr) {
      buffer_ = DizImg{};
      clearView();
      return view_.get();
    }
  }
  *view_ = DizImg{};
  if (GetDizImageRegion(view_.get(), &buffer_, 0, 0, width, height, 0) < 0) clearView();
  return view_.get();
}

void ImagePoolItem::clearView() { *view_ = DizImg{}; }

}  // namespace vesko
