/*
 * Frees an image's pixels with the image and copies plain images.
 */
#include "subsystem-framework/image.h"

namespace tbf {

Image::~Image() { FreeDizImage(&image_); }

std::shared_ptr<Image> Image::createByCopy(const DizImg* image) { return createByCopyImpl<Image>(image); }

}  // namespace tbf
