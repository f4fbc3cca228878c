/*
 * Builds an image shaped like a prototype, keeps the outcome in a status field because the
 * constructor is noexcept, and releases it through a guard.
 */
#include "ruvoimgprc/scoped-dizimg.h"

#include "nyrimgprc/imgguard.h"

Scoped_DizImg::Scoped_DizImg(const DizImg* prototype, bool allocate) noexcept {
  if (prototype == nullptr) return;
  status_ = NewDizImagePrototype(&image_, prototype->width, prototype->height, prototype->channels,
                                 prototype->element_type, 0, allocate ? AO_ALLOCATE : AO_EMPTY);
  if (status_ > 0) status_ = BAD_ARGS;
}

Scoped_DizImg::~Scoped_DizImg() { const imgGuard release(image_); }
