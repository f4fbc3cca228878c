// The owners of the temporary images of one call: ScopedDizImg, and GuardedImage whose pixels an
// imgGuard releases on every return path.
#ifndef NYRIMGPRC_SRC_GUARDED_IMAGE_H
#define NYRIMGPRC_SRC_GUARDED_IMAGE_H

#include <initializer_list>

#include "nyrimgapi/dizimg.h"
#include "nyrimgapi/dizimg-owned.h"
#include "nyrimgprc/imgguard.h"

namespace nyrimgprc {

// A temporary image of one call, released on every return path.
using ScopedDizImg = diz::OwnedDizImg;

// `describe_and_allocate(DizImg*)` fills the empty header (usually a Clone...DizImagePrototype
// call with AO_ALLOCATE) and answers its status; the guard takes the header over afterwards,
// so it releases whatever was allocated, also when the status is a failure.
class GuardedImage {
 public:
  template <class Allocate>
  explicit GuardedImage(Allocate&& describe_and_allocate)
      : status_(describe_and_allocate(&image_)), guard_(image_) {}
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  // 0, or the negative status of the allocation (a positive answer counts as success).
  int status() const { return status_ < 0 ? status_ : NO_ERRORS; }
  DizImg* get() { return &image_; }
  const DizImg& image() const { return image_; }

 private:
  DizImg image_{};
  int status_;
  imgGuard guard_;
};

// The status of the first image whose allocation failed, 0 when none did.
inline int FirstFailure(std::initializer_list<const GuardedImage*> images) {
  for (const GuardedImage* image : images)
    if (const int status = image->status()) return status;
  return NO_ERRORS;
}

// A clone of model's prototype with pixels at 16-byte rows.
inline auto CloneOf(const DizImg* model) {
  return [model](DizImg* target) { return CloneDizImagePrototype(target, model, AO_ALLOCATE); };
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_GUARDED_IMAGE_H
