// Borders of the maps and of the integral images: whole rows and columns set to zero bytes
// through one-row and one-column views, so any element type and channel count is served.
#include "nyrimgapi/dizimg.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/map-support.h"

namespace vesko {

namespace {

// Zero bytes over the rectangle of img; 0 or the first negative code.
int ZeroRectangle(const DizImg& img, int x, int y, int width, int height) {
  DizImg view;
  const int status = detail::Region(&view, img, x, y, width, height);
  return status < 0 ? status : ZeroFillDizImage(&view);
}

}  // namespace

int ZeroImageBorders(const DizImg* img) {
  if (img == nullptr) return BAD_ARGS;
  const DizImg& image = *img;
  int status = ZeroRectangle(image, 0, 0, image.width, 1);
  if (status >= 0) status = ZeroRectangle(image, 0, image.height - 1, image.width, 1);
  if (status >= 0) status = ZeroRectangle(image, 0, 0, 1, image.height);
  if (status >= 0) status = ZeroRectangle(image, image.width - 1, 0, 1, image.height);
  return status < 0 ? status : NO_ERRORS;
}

void ZeroImageTopLeftBorder(const DizImg* img) {
  if (img == nullptr) return;
  ZeroRectangle(*img, 0, 0, img->width, 1);
  ZeroRectangle(*img, 0, 0, 1, img->height);
}

namespace detail {

void FillBorder8(const DizImg& image, uint8_t value) {
  const int last_row = image.height - 1, last_column = image.width - 1;
  for (int y = 0; y <= last_row; ++y) {
    uint8_t* row = Row(image, y);
    if (y == 0 || y == last_row) {
      for (int x = 0; x <= last_column; ++x) row[x] = value;
    } else {
      row[0] = value;
      row[last_column] = value;
    }
  }
}

}  // namespace detail

}  // namespace vesko
