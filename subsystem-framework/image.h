// A framework image: an object that owns the pixels of one DizImg. Images are made only by their
// creators, shared as pointers to const and never change afterwards, so any number of threads
// may read one without a lock.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/object.h"

#include <memory>

namespace tbf {

class Image;
using PImage = std::shared_ptr<const Image>;

class Image : public Object {
public:
  ~Image() override;

  // Lets an image stand wherever an image operation reads one.
  operator const DizImg*() const { return &image_; }

  // A copy of image in pixels of its own; empty when image is invalid or the copy fails.
  static std::shared_ptr<Image> createByCopy(const DizImg* image);

  // The copy creator for Image and its subclasses: a new T holding a copy of image.
  template <class T>
  static std::shared_ptr<T> createByCopyImpl(const DizImg* image);

protected:
  Image() = default;

  DizImg image_{};
};

template <class T>
std::shared_ptr<T> Image::createByCopyImpl(const DizImg* image) {
  if (AssureDizImageIsValid(image) != NO_ERRORS) return {};
  std::shared_ptr<T> object(new T());
  Image& base = *object;
  if (CloneDizImagePrototype(&base.image_, image, AO_ALLOCATE) != NO_ERRORS) return {};
  if (CopyDizImage(&base.image_, image) != NO_ERRORS) return {};
  return object;
}

}  // namespace tbf
