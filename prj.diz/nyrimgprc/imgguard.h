// imgGuard: the scope guard of one temporary image.
//
// The guard holds a copy of the temporary's header, taken after its pixels were allocated, and
// releases those pixels with FreeDizImage when it goes out of scope, on every return path. It
// neither allocates nor copies pixels; a header without pixels is only cleared. Whoever fills a
// guard hands the pixels over to it and must not free them again through its own header.
#ifndef NYRIMGPRC_IMGGUARD_H
#define NYRIMGPRC_IMGGUARD_H

#include "nyrimgapi/dizimg.h"

class imgGuard {
 public:
  explicit imgGuard(const DizImg& image) noexcept : image_(image) {}
  imgGuard(const imgGuard&) = delete;
  imgGuard& operator=(const imgGuard&) = delete;
  // The status of the release is dropped: a destructor has no one to report it to.
  virtual ~imgGuard() { FreeDizImage(&image_); }

 private:
  DizImg image_;
};

#endif  // NYRIMGPRC_IMGGUARD_H
