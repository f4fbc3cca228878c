// The flat functions' boundary: whatever a device or stream throws becomes a status code, so
// nothing escapes to the client (an allocation failure: DD_NO_MEMORY, anything else:
// DD_INTERNAL_ERROR).
#pragma once

#include <new>
#include <stdexcept>

#include "dd/dd.h"

namespace dd {

template <class Body>
int statusOfCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return DD_NO_MEMORY;
  } catch (const std::length_error&) {
    return DD_NO_MEMORY;
  } catch (...) {
    return DD_INTERNAL_ERROR;
  }
}

}  // namespace dd
