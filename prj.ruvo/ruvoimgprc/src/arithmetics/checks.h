// The checks and row access shared by the helper library's sources.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "nyrimgapi/dizimg.h"

namespace ruvo::detail {

// A check's answer as a status: negative answers pass up unchanged, "does not hold" is -1.
inline int AsStatus(int answer) { return answer < 0 ? answer : (answer != 0 ? BAD_ARGS : NO_ERRORS); }

inline int ValidStatus(const DizImg* img) { return AsStatus(AssureDizImageIsValid(img)); }

// One-channel TYP_REAL32; the image is known to be valid.
inline bool IsReal(const DizImg* img) { return img->element_type == TYP_REAL32 && img->channels == 1; }

inline bool IsEmpty(const DizImg* img) { return img->width == 0 || img->height == 0 || img->channels == 0; }

// The library writes through headers it is handed as const: the header stays, the pixels change.
inline DizImg* Writable(const DizImg* img) { return const_cast<DizImg*>(img); }

template <class T>
T* Row(const DizImg* img, int y) {
  return reinterpret_cast<T*>(img->data + int64_t{y} * img->stride);
}

}  // namespace ruvo::detail
