// SaveHumanReadableImage: channel 0 of any image as bytes scaled so that its largest value is
// 255, saved as an LZW-compressed TIFF. Values are read by the element type (a narrow element read
// as a float would read past it); negative and NaN values give 0, and so does every value of an
// image without a positive one. The other channels are written as 0 so that no uninitialised byte
// reaches the file. The byte image is a scratch temporary.
#include <atomic>
#include <cmath>
#include <cstdio>

#include "image-files/image-files.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

std::atomic<unsigned> gHumanReadableCounter{0};

float ChannelZero(const DizImg* img, int x, int y) {
  return static_cast<float>(imagePixelAs<double>(img, x, y, 0));
}

}  // namespace

int SaveHumanReadableImage(const char* path, const DizImg* img) {
  if (const int status = detail::ValidStatus(img)) return status;
  diz::ScratchImage out([img](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, img, TYP_UINT8, AO_EMPTY); });
  if (const int status = out.status()) return status;
  float top = 0;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const float v = ChannelZero(img, x, y);
      if (v > top) top = v;
    }
  if (!detail::IsEmpty(img)) {
    if (const int status = ZeroFillDizImage(out.get())) return status;
    for (int y = 0; y < img->height; ++y) {
      uint8_t* row = detail::Row<uint8_t>(out.get(), y);
      for (int x = 0; x < img->width; ++x) {
        const float v = ChannelZero(img, x, y);
        // v / top * 255 lies in [0, 255] for 0 < v <= top; every other case (top 0, v not
        // positive, NaN) fails the comparison and keeps 0.
        if (top > 0 && v > 0) row[int64_t{x} * img->channels] = static_cast<uint8_t>(std::trunc(v / top * 255.0));
      }
    }
  }
  ExtImgProps props{};
  props.format = FMT_TIFF;
  props.compression = COMP_LZW;
  props.x_dpi = 0;
  props.y_dpi = 0;
  props.quality = 100;
  return SaveDizImageEx(path, out.get(), &props, 0);
}

int SaveHumanReadableImage(const DizImg* img) {
  char path[32];
  std::snprintf(path, sizeof path, "_hri%04u.tif", gHumanReadableCounter.fetch_add(1));
  return SaveHumanReadableImage(path, img);
}

}  // namespace ruvo
