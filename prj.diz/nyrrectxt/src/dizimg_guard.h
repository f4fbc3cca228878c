// DizImgGuard: releases the pixels of the image header it points at when it goes out of scope, on
// every path; a header without pixels is only cleared. The header itself stays the caller's.
#ifndef NYRRECTXT_SRC_DIZIMG_GUARD_H
#define NYRRECTXT_SRC_DIZIMG_GUARD_H

#include "nyrimgapi/dizimg.h"

class DizImgGuard {
 public:
  explicit DizImgGuard(DizImg* image) noexcept : image_(image) {}
  DizImgGuard(const DizImgGuard&) = delete;
  DizImgGuard& operator=(const DizImgGuard&) = delete;
  // The status of the release is dropped: a destructor has no one to report it to.
  virtual ~DizImgGuard() {
    if (image_ != nullptr) FreeDizImage(image_);
  }

 private:
  DizImg* image_;
};

#endif  // NYRRECTXT_SRC_DIZIMG_GUARD_H
