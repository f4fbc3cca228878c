// Scoped_DizImg: the holder of an image that belongs to an object of the helper library (a
// filter's result, a modeler's working image). The pixels live as long as the holder and are
// released with it through the image library's own guard, so holders and guards share one
// release rule.
#pragma once

#include "nyrimgapi/dizimg.h"

class Scoped_DizImg {
 public:
  // An empty header: no size, no pixels.
  Scoped_DizImg() noexcept = default;
  // The prototype's width, height, channel count and element type (no stride, no pixels); with
  // `allocate` the pixels too, rows aligned to 16 bytes. status() tells how that went.
  explicit Scoped_DizImg(const DizImg* prototype, bool allocate = false) noexcept;
  Scoped_DizImg(const Scoped_DizImg&) = delete;
  Scoped_DizImg& operator=(const Scoped_DizImg&) = delete;
  virtual ~Scoped_DizImg();

  DizImg* get() noexcept { return &image_; }
  const DizImg* get() const noexcept { return &image_; }
  // The holder stands wherever an image operation takes a header.
  operator DizImg*() noexcept { return &image_; }
  operator const DizImg*() const noexcept { return &image_; }
  bool hasPixels() const noexcept { return image_.data != nullptr; }
  // 0, or the negative status of the constructor's description or allocation.
  int status() const noexcept { return status_; }
  // Releases the pixels and clears the header: FreeDizImage's status.
  int release() noexcept { return FreeDizImage(&image_); }

 private:
  DizImg image_{};
  int status_ = NO_ERRORS;
};
