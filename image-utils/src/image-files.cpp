// Image files into new images and real images into 8-bit files (contract in image-utils.h).
#include "image-files/image-files.h"

#include "image-utils/image-utils.h"
#include "image-utils/src/image-conversion.h"
#include "nyrimgapi/dizimg-scratch.h"

namespace qx::utils {

namespace {

// Describes, allocates (through `allocate`) and loads one page; the first negative code, else
// the load's result.
template <class Allocate>
int LoadPage(DizImg* image, const char* path, int page, bool extended, Allocate&& allocate) {
  int status = NO_ERRORS;
  if (extended) {
    ExtImgProps props{};
    status = GetDizImageFilePropsEx(image, &props, path, page);
  } else {
    status = GetDizImageFileProps(image, path, page);
  }
  if (status < 0) return status;
  if ((status = allocate()) < 0) return status;
  return LoadDizImage(image, path, page);
}

int LoadImage(DizImg* image, const char* path, int page, bool extended) {
  if (image == nullptr || path == nullptr) return BAD_ARGS;
  const int status = LoadPage(image, path, page, extended, [image] { return AllocDizImage(image, 16); });
  // A failed load may have written part of the image: the pixels go.
  if (status < 0 && image->data != nullptr) FreeDizImage(image);
  return status;
}

}  // namespace

int LoadImage(DizImg* image, const char* path) { return LoadImage(image, path, 0, false); }
int LoadImage(DizImg* image, const char* path, int page) { return LoadImage(image, path, page, true); }

int LoadImageAsFloat(DizImg* dst, const char* path) {
  if (dst == nullptr || path == nullptr) return BAD_ARGS;
  diz::ScratchImage loaded;
  DizImg* temporary = loaded.get();
  if (const int status = LoadPage(temporary, path, 0, false, [&loaded] { return loaded.Allocate(16); }); status < 0)
    return status;
  const int status = ConvertImageToFloat(dst, temporary);
  return status < 0 ? status : NO_ERRORS;
}

int SaveFloatImageAsUint8(const DizImg* src, const char* path) {
  if (src == nullptr || path == nullptr) return BAD_ARGS;
  diz::ScratchImage bytes(
      [src](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, src, TYP_UINT8, AO_EMPTY); });
  if (const int status = bytes.status()) return status;
  if (const int status = image_detail::Transform(bytes.get(), src, 255.0); status < 0) return status;
  return SaveDizImage(path, bytes.get(), 0);
}

}  // namespace qx::utils
