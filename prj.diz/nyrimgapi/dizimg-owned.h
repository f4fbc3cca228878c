// A temporary image owned by one operation: its pixels are released with FreeDizImage on every
// return path (also when nothing was ever allocated). The header starts empty; fill it through
// get() with a prototype function and AO_ALLOCATE.
#ifndef NYRIMGAPI_DIZIMG_OWNED_H
#define NYRIMGAPI_DIZIMG_OWNED_H

#ifdef __cplusplus

#include "nyrimgapi/dizimg.h"

namespace diz {

class OwnedDizImg {
 public:
  OwnedDizImg() = default;
  OwnedDizImg(const OwnedDizImg&) = delete;
  OwnedDizImg& operator=(const OwnedDizImg&) = delete;
  ~OwnedDizImg() { FreeDizImage(&image_); }

  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }

 private:
  DizImg image_{};
};

}  // namespace diz

#endif  // __cplusplus

#endif  // NYRIMGAPI_DIZIMG_OWNED_H
